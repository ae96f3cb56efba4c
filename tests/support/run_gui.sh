#!/usr/bin/env bash
# Runs a command on a private Xvfb display inside its own session bus. The display number is
# picked by Xvfb itself, so several runs can go side by side.
set -euo pipefail
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -f "$fifo"' EXIT
read -r display <"$fifo"
export DISPLAY=":$display"
dbus-run-session -- "$@"
