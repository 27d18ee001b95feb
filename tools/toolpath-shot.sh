#!/bin/sh
# Pictures the toolpath view beside a program: starts the program with the
# file, opens the view (F6) over it, waits until the screen stops changing (a large program is drawn in steps) and saves
# the screen. Run on an X display of 1600 x 900 or more
# (WITH_X_SCREEN=1600x900x24 sh tools/with-x.sh ...).
# Usage: toolpath-shot.sh PROGRAM FILE OUTPUT.png [SECONDS [READ_SECONDS]]
# READ_SECONDS: how long the window takes to read a large FILE, during which
# it takes no keys (F6 is pressed after it).
set -u
program=$(readlink -f "$1")
file=$2
out=$3
limit=${4:-120}
reading=${5:-1}

"$program" "$file" &
pid=$!
i=0
until win=$(xdotool search --onlyvisible --pid "$pid" --name "VELDO" 2>/dev/null | head -1) && [ -n "$win" ]; do
    i=$((i + 1))
    if [ $i -gt $((limit * 10)) ] || ! kill -0 "$pid" 2>/dev/null; then
        echo "toolpath-shot: no window" >&2; kill "$pid" 2>/dev/null; exit 1
    fi
    sleep 0.1
done
sleep "$reading"
xdotool windowactivate --sync "$win" 2>/dev/null
xdotool key F6
i=0
until sleep 1; view=$(xdotool search --onlyvisible --pid "$pid" --name "^Toolpath$" 2>/dev/null | head -1) && [ -n "$view" ]; do
    i=$((i + 1))
    if [ $i -gt "$limit" ]; then
        echo "toolpath-shot: the view did not open" >&2; kill "$pid" 2>/dev/null; exit 1
    fi
done
until xwininfo -id "$view" 2>/dev/null | grep -q IsViewable; do sleep 0.2; done
xdotool windowactivate --sync "$view" 2>/dev/null
sleep 2
# Drawn once two pictures a second apart are the same.
tmp=$(mktemp -d)
i=0
shot() { import -window root -crop 1600x900+0+0 +repage "$1"; }
shot "$tmp/a.png"
while :; do
    sleep 1
    shot "$tmp/b.png"
    if [ "$(compare -metric AE "$tmp/a.png" "$tmp/b.png" null: 2>&1)" = "0" ]; then
        break
    fi
    mv "$tmp/b.png" "$tmp/a.png"
    i=$((i + 1))
    if [ $i -gt "$limit" ]; then
        echo "toolpath-shot: the view kept changing" >&2; break
    fi
done
mv "$tmp/b.png" "$out"
rm -rf "$tmp"
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
echo "the toolpath view is pictured in $out"
