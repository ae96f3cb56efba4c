#!/usr/bin/env bash
# The message list with 10,000 items on a private display: keystroke and scroll frame times,
# rows built, resident memory. Usage: bench/workspace.sh [build dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
ninja -C "$build" velmorin_view_bench >/dev/null
exec "$root/tests/support/run_gui.sh" "$build/bench/velmorin_view_bench" --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true
