#!/usr/bin/env bash
# Runs a command inside a private session bus with an unlocked gnome-keyring Secret Service,
# in a throw-away home directory, without a display (so nothing autolaunches).
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/.local/share" "$tmp/run"
chmod 700 "$tmp/run"
export HOME="$tmp" XDG_DATA_HOME="$tmp/.local/share" XDG_RUNTIME_DIR="$tmp/run"
unset DISPLAY
exec dbus-run-session -- bash -c 'printf "test-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null; "$@"' _ "$@"
