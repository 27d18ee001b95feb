#!/bin/sh
# Installs the Debian packages the build, the tests and the program need,
# only those that are missing. Works as root or through sudo.
set -eu

# `install-deps.sh bench`: what the bench needs beyond the build, which is
# only its peer editor.
if [ "${1:-}" = bench ]; then
    PACKAGES="geany"
else
PACKAGES="cmake g++ make pkg-config libwxgtk3.2-dev libgtest-dev xvfb xauth openbox xdotool x11-utils imagemagick librsvg2-bin desktop-file-utils clang libclang-rt-14-dev libxtst-dev libxdamage-dev libgtk-3-dev acl attr appstream debhelper lintian"
fi

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
else
    SUDO="sudo"
fi
echo "Installing:$missing"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
