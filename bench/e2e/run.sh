#!/usr/bin/env bash
# Whole-program figures (see README.md here). Usage: bench/e2e/run.sh [build dir] [options of
# whole_program.py, e.g. --runs 9 --json figures.json]. Like the end-to-end suite it runs in a
# private network namespace (the program's service port 8787 is ours there), on a private X
# display and session bus, in a throw-away home with an unlocked keyring.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${VELMORIN_BENCH_INSIDE:-}" ]; then
  export VELMORIN_BENCH_INSIDE=1
  if [ "$(id -u)" -eq 0 ]; then exec unshare --net "$0" "$@"; fi
  exec unshare --map-root-user --net "$0" "$@"
fi
ip link set lo up
build=$(cd "${1:-$here/../../build}" && pwd)
[ $# -gt 0 ] && shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/run"
chmod 700 "$tmp/run"
export HOME="$tmp" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache" \
  XDG_RUNTIME_DIR="$tmp/run" LC_ALL=C.UTF-8 TZ=UTC
mkdir -p "$build/bench"
exec "$here/../../tests/support/run_gui.sh" /usr/bin/python3 -u -B "$here/whole_program.py" \
  --bundle "$build/bundle" --service "$build/tools/velmorin_dev_service" --json "$build/bench/e2e-figures.json" "$@"
