#!/usr/bin/env bash
# Checks a built package the way a desktop and a user meet it: the desktop entry and the
# metainfo pass their validators, the package installs with its dependencies, and the
# installed program starts and shows its window on a private display.
#
#   packaging/check-package.sh dist/velmorin-mail_1.0.0_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(realpath "$1")
id=com.velmorin.velmorin_mail_desktop
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
dpkg-deb -x "$deb" "$stage"
desktop-file-validate "$stage/usr/share/applications/$id.desktop"
appstreamcli validate --no-net "$stage/usr/share/metainfo/$id.metainfo.xml"
for size in 16 24 32 48 64 128 256 512; do
  test -s "$stage/usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "$deb" >/dev/null
# The program, without the field code of the link it is given (Exec=... %u).
exec_line=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' /usr/share/applications/$id.desktop)
grep -qx 'MimeType=x-scheme-handler/mailto;' /usr/share/applications/$id.desktop
test -x "$exec_line"

# Started from its desktop entry's command, it shows its window (the sign-in screen: no
# service is needed for that).
export VELMORIN_CHECK_EXEC="$exec_line"
tests/support/run_gui.sh bash -c '
  home=$(mktemp -d)
  HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share "$VELMORIN_CHECK_EXEC" &
  app=$!
  window=$(timeout 30 xdotool search --sync --onlyvisible --name "^Velmorin" | head -n1)
  alive=0
  kill -0 $app 2>/dev/null && alive=1
  kill $app 2>/dev/null || true
  wait $app 2>/dev/null || true
  rm -rf "$home"
  test -n "$window" && test $alive = 1
'
echo "check-package: $(basename "$deb") validates, installs and starts"
