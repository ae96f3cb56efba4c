#!/usr/bin/env bash
# Start-up time of the program to its first frame (window mapped), median of N runs, on a
# private Xvfb. Usage: bench/startup.sh [bundle dir] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
bundle=${1:-build/ci/bundle}
runs=${2:-9}
exec tests/support/run_gui.sh 2>/dev/null bash -c '
  bundle=$1; runs=$2; times=()
  export XDG_DATA_HOME=$(mktemp -d) NO_AT_BRIDGE=1
  for i in $(seq "$runs"); do
    start=$(date +%s%N)
    "$bundle/velmorin_mail_desktop" >/dev/null 2>&1 &
    pid=$!
    # Poll finely: xdotool --sync only looks twice a second.
    until xdotool search --onlyvisible --pid "$pid" --name "^Velmorin$" >/dev/null 2>&1; do sleep 0.005; done
    end=$(date +%s%N)
    kill "$pid"; wait "$pid" 2>/dev/null || true
    times+=($(( (end - start) / 1000000 )))
  done
  sorted=$(printf "%s\n" "${times[@]}" | sort -n)
  median=$(echo "$sorted" | sed -n "$(( (runs + 1) / 2 ))p")
  echo "start-up to first frame: runs=${runs} median=${median} ms all=[$(echo $sorted | tr " " ",")]"
' _ "$bundle" "$runs"
