#!/bin/sh
# Pictures for the README: the editor with a coloured program, the VELDO240
# page and the About dialog. Run on an X display (tools/with-x.sh does):
#
#     sh tools/with-x.sh sh tools/readme-shots.sh build/veldo docs
#
# The title bar names the program's whole path, so the program is opened
# from a machinist's own folder, /home/machinist/programs, as a reader's
# would be. That home is made for the run on a file system of its own in a
# private mount namespace (util-linux's unshare), so nothing under the real
# /home is touched.
# Usage: readme-shots.sh PROGRAM OUTPUT_DIR
set -u
program=$(readlink -f "$1")
mkdir -p "$2"
out=$(readlink -f "$2")
root=$(cd "$(dirname "$0")/.." && pwd)

if [ -z "${VELDO_SHOTS_HOME:-}" ]; then
    VELDO_SHOTS_HOME=/home/machinist
    export VELDO_SHOTS_HOME
    exec unshare --mount --map-root-user sh -c \
        'mount -t tmpfs tmpfs /home && exec sh "$0" "$@"' "$0" "$program" "$out"
fi
export HOME="$VELDO_SHOTS_HOME" XDG_CONFIG_HOME="$VELDO_SHOTS_HOME/.config" \
    XDG_CACHE_HOME="$VELDO_SHOTS_HOME/.cache" XDG_DATA_HOME="$VELDO_SHOTS_HOME/.local/share"
mkdir -p "$HOME/programs"
cp "$root/docs/sample.ngc" "$HOME/programs/pocket.ngc"
# A copy of the program in that home keeps the settings it writes beside
# itself (the file it opened last) out of the build folder.
mkdir -p "$HOME/.local/lib/veldo"
cp "$program" "$HOME/.local/lib/veldo/veldo"
program=$HOME/.local/lib/veldo/veldo
cd "$root"

"$program" "$HOME/programs/pocket.ngc" &
pid=$!
i=0
until win=$(xdotool search --onlyvisible --pid "$pid" --name "VELDO" 2>/dev/null | head -1) && [ -n "$win" ]; do
    i=$((i + 1)); [ $i -gt 200 ] && { echo "no window" >&2; kill $pid; exit 1; }
    sleep 0.1
done
sleep 1
import -window "$win" -frame "$out/editor.png" 2>/dev/null || import -window root -crop 800x600+0+0 "$out/editor.png"
# The second page of the notebook: Ctrl+PageDown switches notebook pages.
xdotool windowactivate --sync "$win" 2>/dev/null
xdotool mousemove --window "$win" 130 40 click 1
sleep 1
import -window root -crop 800x600+0+0 "$out/controller.png"
xdotool mousemove --window "$win" 40 40 click 1
sleep 0.5
xdotool key shift+F1
sleep 1.5
import -window root "$out/about-full.png"
convert "$out/about-full.png" -trim +repage "$out/about.png" 2>/dev/null || mv "$out/about-full.png" "$out/about.png"
rm -f "$out/about-full.png"
xdotool key Return
sleep 0.3
kill $pid 2>/dev/null
wait $pid 2>/dev/null
echo "pictures in $out"
