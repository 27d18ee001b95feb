#!/bin/sh
# The program straight from the build folder, as `make run` starts it
# (./build/veldo from the source folder) and from a folder of its own: the
# build folder must hold help/ and rc/ beside the program. Help > Help...
# opens the book, and the help window lies wholly on the screen.
#
# Usage: build_tree_test.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR holds the built veldo)
. "$(dirname "$0")/lib.sh"
test_dirs "$@"
need_x "$@"

work=$(mktemp -d)
private_home "$work"
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

for f in "$build/help/veldo.hhp" "$build/help/index.html" "$build/rc/veldo.xrc"; do
    [ -f "$f" ] || fail "not in the build folder: $f"
done

screen=$(xdotool getdisplaygeometry)
screen_w=${screen% *}
screen_h=${screen#* }

# Starts the program from folder $1 by the path $2, opens the help book with
# the keyboard and checks where its window lies.
try_from() {
    label=$1
    (cd "$2" && exec "$3") >"$work/veldo.log" 2>&1 &
    pid=$!
    if ! main=$(wait_window 'VELDO$' "$pid"); then
        fail "$label: no main window"
        cat "$work/veldo.log"
        return
    fi
    xdotool windowactivate --sync "$main" 2>/dev/null
    menu alt+h h
    if help=$(wait_window '^Help: Welcome to VELDO$' "$pid"); then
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
    stop_program "$pid"
    pid=""
}

# As `make run` does: the build folder's program by a relative path, from
# the folder above it.
parent=$(dirname "$build")
try_from "make run" "$parent" "./$(basename "$build")/veldo"

# From a folder without help/ or rc/ of its own, by a relative path.
mkdir -p "$work/elsewhere"
try_from "elsewhere" "$work/elsewhere" "$(realpath --relative-to="$work/elsewhere" "$build")/veldo"

finish "build tree test"
