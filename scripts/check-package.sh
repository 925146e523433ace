#!/usr/bin/env bash
# The Debian package's round trip on this machine: builds it (scripts/package.sh), prints what
# lintian says of it, installs it with apt, checks the installed game with
# tests/e2e/check_package.py (the font link, the icons, the game started by `gravelock` in
# another folder and by the desktop entry's command), validates the desktop entry, removes the
# package and checks that nothing of it is left. It installs and removes a system package, so
# run it where that is welcome; it stops at once if gravelock is installed already.
set -euo pipefail
cd "$(dirname "$0")/.."
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if dpkg-query -W -f='${Status}' gravelock 2>/dev/null | grep -q "install ok installed"; then
    echo "gravelock is installed already; remove it first: sudo apt remove gravelock" >&2
    exit 1
fi
for tool in lintian:lintian desktop-file-validate:desktop-file-utils; do
    command -v "${tool%%:*}" >/dev/null ||
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${tool#*:}"
done
[ -x build/gravelock ] && [ -x build/tests/wm_close ] || scripts/build.sh build >/dev/null

scripts/package.sh
deb=$(ls gravelock_*.deb)
echo "== lintian $deb (errors fail the check; warnings, info and experimental tags are listed)"
lintian --display-info --pedantic --display-experimental "$deb"

echo "== apt install ./$deb"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "./$deb"
status=0
PYTHONPATH=. /usr/bin/python3 tests/e2e/check_package.py --build build --source . || status=1
desktop-file-validate /usr/share/applications/gravelock.desktop || status=1

echo "== apt remove gravelock"
DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq gravelock
left=$(ls -d /usr/bin/gravelock /usr/lib/gravelock /usr/share/gravelock \
             /usr/share/applications/gravelock.desktop /usr/share/man/man6/gravelock.6.gz \
             /usr/share/doc/gravelock /usr/share/icons/hicolor/*/apps/gravelock.png 2>/dev/null ||
       true)
if [ -n "$left" ]; then
    echo "left behind by apt remove: $left" >&2
    status=1
fi
[ "$status" -eq 0 ] && echo "package round trip: passed" || echo "package round trip: FAILED"
exit "$status"
