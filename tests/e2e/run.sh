#!/usr/bin/env bash
# Runs the end-to-end suite (arguments go to e2e_test.py). The program talks to the service
# port it was built for (8787), so everything runs in a private network namespace where the
# stand-in can take that port whatever else runs on the machine; then on a private X display
# and session bus (run_gui.sh), in a throw-away home with an unlocked keyring.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${VELMORIN_E2E_INSIDE:-}" ]; then
  export VELMORIN_E2E_INSIDE=1
  if [ "$(id -u)" -eq 0 ]; then exec unshare --net "$0" "$@"; fi
  exec unshare --map-root-user --net "$0" "$@"
fi
ip link set lo up

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/run"
chmod 700 "$tmp/run"
export HOME="$tmp" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache" \
  XDG_RUNTIME_DIR="$tmp/run"
unset NO_AT_BRIDGE
exec "$here/../support/run_gui.sh" bash -c '
  printf velmorin-e2e | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  exec /usr/bin/python3 -u -B "$@"' _ "$here/e2e_test.py" "$@"
