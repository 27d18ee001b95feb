#!/bin/sh
# Pictures for the README: the editor with a coloured program, the VELDO240
# page and the About dialog. Run on an X display (tools/with-x.sh does).
# Usage: readme-shots.sh PROGRAM OUTPUT_DIR
set -u
program=$(readlink -f "$1")
out=$2
root=$(dirname "$0")/..
mkdir -p "$out"
work=$(mktemp -d)
cp "$root/docs/sample.ngc" "$work/pocket.ngc"
cd "$root"

"$program" "$work/pocket.ngc" &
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
rm -rf "$work"
echo "pictures in $out"
