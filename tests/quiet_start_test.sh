#!/bin/sh
# A start with nothing wrong says nothing on the terminal: the program is
# started bare and with a program to open, its window comes up, it is quit
# from its menu, and nothing was written on its standard output or error in
# the whole run. A build with the toolkit's debug messages (the sanitizer
# build, the Debian package's) shows those too.
#
# Usage: quiet_start_test.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR holds the built veldo)
. "$(dirname "$0")/lib.sh"
test_dirs "$@"
need_x "$@"

work=$(mktemp -d)
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
private_home "$work"
mkdir -p "$HOME/programs"
printf '%%\nO1000 (FACE)\nG21 G90 G17\nG0 X0 Y0\nM30\n%%\n' >"$HOME/programs/face.ngc"

# Starts the program with the words after $1, waits for its window (titled
# by the pattern $1) and quits it by its menu's key.
start_and_quit() {
    title=$1
    shift
    "$build/veldo" "$@" >"$work/out" 2>"$work/err" &
    pid=$!
    if ! main=$(wait_window "$title" "$pid"); then
        fail "veldo $*: no main window titled $title"
        stop_program "$pid"
        pid=""
        return
    fi
    quit_program "$main" "$pid" "veldo $*"
    pid=""
    for stream in out err; do
        if [ -s "$work/$stream" ]; then
            fail "veldo $*: wrote on std$stream:"
            show "$work/$stream"
        else
            pass "veldo $*: nothing on std$stream"
        fi
    done
}

start_and_quit '^VELDO$'
start_and_quit 'face\.ngc' "$HOME/programs/face.ngc"

finish "quiet start test"
