#!/usr/bin/env bash
# Runs the end-to-end suite (arguments go to e2e_test.py) in a private network namespace and a
# throw-away home (tests/support/private_session.sh), then on a private X display and session
# bus (run_gui.sh), with an unlocked keyring.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/private_session.sh"
unset NO_AT_BRIDGE
exec "$here/../support/run_gui.sh" bash -c '
  printf velmorin-e2e | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  exec /usr/bin/python3 -u -B "$@"' _ "$here/e2e_test.py" "$@"
