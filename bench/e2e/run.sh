#!/usr/bin/env bash
# Whole-program figures (see README.md here). Usage: bench/e2e/run.sh [build dir] [options of
# whole_program.py, e.g. --runs 9 --json figures.json]. Like the end-to-end suite it runs in a
# private network namespace and a throw-away home (tests/support/private_session.sh), on a
# private X display and session bus, with an unlocked keyring.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tests/support/private_session.sh"
build=$(cd "${1:-$here/../../build}" && pwd)
[ $# -gt 0 ] && shift
export LC_ALL=C.UTF-8 TZ=UTC
mkdir -p "$build/bench"
exec "$here/../../tests/support/run_gui.sh" /usr/bin/python3 -u -B "$here/whole_program.py" \
  --bundle "$build/bundle" --service "$build/tools/velmorin_dev_service" --json "$build/bench/e2e-figures.json" "$@"
