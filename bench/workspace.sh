#!/usr/bin/env bash
# The views on a private display: the message list with 10,000 items (keystroke and scroll frame
# times, rows built, resident memory), the whole workspace with 10,000 loaded messages (the worst
# frame of each interaction) and the reading pane. Usage: bench/workspace.sh [build dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
ninja -C "$build" velmorin_view_bench >/dev/null
exec "$root/tests/support/run_gui.sh" "$build/bench/velmorin_view_bench" --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true
