#!/bin/sh
# Builds the Debian package of VELDO with the Debian tools and debian/.
#
#   build-deb.sh SOURCE OUTDIR           from source: source and binary package
#   build-deb.sh SOURCE OUTDIR BUILD     the programs already built in BUILD,
#                                        binary package only (the package test)
#
# The package is built in a clean copy of the sources below OUTDIR, so that
# neither the source tree nor the folder above it gets the build's files, and
# two builds side by side keep apart. The .deb lands in OUTDIR, beside its
# .changes and .buildinfo (and the source package for a build from source).
set -eu

[ $# -ge 2 ] && [ $# -le 3 ] || { echo "usage: $0 SOURCE OUTDIR [BUILD]" >&2; exit 2; }
src=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
prebuilt=""
if [ $# -eq 3 ]; then
    prebuilt=$(cd "$3" && pwd)
fi

version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
copy=$out/veldo-$version
rm -rf "$copy" "$out"/veldo_* "$out"/veldo-dbgsym_*
mkdir -p "$copy"
# Everything of the sources but version control, build folders (a folder
# with a CMake cache is one, whatever its name) and the output folder.
for entry in "$src"/* "$src"/.[!.]*; do
    [ -e "$entry" ] || continue
    case $(basename "$entry") in .git | build | build-*) continue ;; esac
    [ "$entry" = "$out" ] && continue
    [ -f "$entry/CMakeCache.txt" ] && continue
    cp -a "$entry" "$copy/"
done

cd "$copy"
if [ -n "$prebuilt" ]; then
    # -nc: no clean first, which for a CMake build would remove the build
    # folder (debian/rules leaves a given one alone anyway).
    # No debugging symbols package: nobody installs this one but the test.
    VELDO_PREBUILT=$prebuilt DEB_BUILD_OPTIONS="noautodbgsym ${DEB_BUILD_OPTIONS:-}" \
        dpkg-buildpackage -b -nc -us -uc
else
    dpkg-buildpackage -us -uc
fi
cd "$out"
rm -rf "$copy"
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
echo "built $out/veldo_${version}_$arch.deb"
