# Sourced by the scripts that run the whole program (tests/e2e/run.sh, bench/e2e/run.sh). The
# program talks to the service port it was built for (8787), so the calling script runs again in
# a private network namespace where the stand-in can take that port whatever else runs on the
# machine; there it gets a throw-away home (HOME and the XDG folders), removed on exit.
if [ -z "${VELMORIN_PRIVATE_SESSION:-}" ]; then
  export VELMORIN_PRIVATE_SESSION=1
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
