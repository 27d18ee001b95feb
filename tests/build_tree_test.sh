#!/bin/sh
# The program straight from the build folder, as `make run` starts it
# (./build/veldo from the source folder) and from a folder of its own: the
# build folder must hold help/ and rc/ beside the program. Help > Help...
# opens the book, and the help window lies wholly on the screen.
#
# Usage: build_tree_test.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR holds the built veldo)
set -u

src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)

if [ -z "${DISPLAY:-}" ]; then
    exec sh "$src/tools/with-x.sh" sh "$0" "$@"
fi

work=$(mktemp -d)
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
pass() {
    echo "ok: $*"
}

for f in "$build/help/veldo.hhp" "$build/help/index.html" "$build/rc/veldo.xrc"; do
    [ -f "$f" ] || fail "not in the build folder: $f"
done

# Waits up to 30 s for a visible window of the process whose name matches
# the pattern (xdotool's regular expression), and prints its id.
wait_window() {
    i=0
    while [ $i -lt 300 ]; do
        w=$(xdotool search --all --onlyvisible --pid "$1" --name "$2" 2>/dev/null | head -n 1)
        if [ -n "$w" ]; then
            echo "$w"
            return 0
        fi
        i=$((i + 1))
        sleep 0.1
    done
    return 1
}

top_windows() {
    xdotool search --maxdepth 1 --onlyvisible --name '' 2>/dev/null | wc -l
}

screen=$(xdotool getdisplaygeometry)
screen_w=${screen% *}
screen_h=${screen#* }

# Starts the program from folder $1 by the path $2, opens the help book with
# the keyboard and checks where its window lies.
try_from() {
    label=$1
    (cd "$2" && exec "$3") >"$work/veldo.log" 2>&1 &
    pid=$!
    if ! main=$(wait_window "$pid" 'VELDO$'); then
        fail "$label: no main window"
        cat "$work/veldo.log"
        return
    fi
    xdotool windowactivate --sync "$main" 2>/dev/null
    before=$(top_windows)
    xdotool key alt+h
    i=0
    while [ "$(top_windows)" -le "$before" ] && [ $i -lt 150 ]; do
        i=$((i + 1))
        sleep 0.1
    done
    xdotool key h
    if help=$(wait_window "$pid" '^Help: Welcome to VELDO$'); then
        pass "$label: help book opened"
        # Position and size of the window's contents; the frame around them
        # lies further out still, so the contents must keep clear of the
        # edges.
        eval "$(xdotool getwindowgeometry --shell "$help")"
        if [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le "$screen_w" ] &&
            [ $((Y + HEIGHT)) -le "$screen_h" ]; then
            pass "$label: help window on the screen (${WIDTH}x${HEIGHT} at $X,$Y on ${screen_w}x${screen_h})"
        else
            fail "$label: help window off the screen (${WIDTH}x${HEIGHT} at $X,$Y on ${screen_w}x${screen_h})"
        fi
    else
        fail "$label: no help window with the book's start page"
    fi
    if xdotool search --all --onlyvisible --pid "$pid" --name '^VELDO Error$' >/dev/null 2>&1; then
        fail "$label: an error box came up"
    fi
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    pid=""
}

# As `make run` does: the build folder's program by a relative path, from
# the folder above it.
parent=$(dirname "$build")
try_from "make run" "$parent" "./$(basename "$build")/veldo"

# From a folder without help/ or rc/ of its own, by a relative path.
mkdir -p "$work/elsewhere"
try_from "elsewhere" "$work/elsewhere" "$(realpath --relative-to="$work/elsewhere" "$build")/veldo"

if [ $failures -eq 0 ]; then
    echo "build tree test passed"
    exit 0
fi
echo "build tree test: $failures failures"
exit 1
