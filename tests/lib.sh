# Sourced by the shell tests (install_test.sh, deb_test.sh,
# build_tree_test.sh, quiet_start_test.sh, mime_test.sh): their verdicts,
# their home, their waits and their X helpers, in one place. A test script starts with
#
#     . "$(dirname "$0")/lib.sh"
#     test_dirs "$@"
#
# which sets `src` and `build` from its two arguments, and, once it has a
# work folder, `private_home "$work"`.
set -u

test_dirs() {
    src=$(cd "$1" && pwd)
    build=$(cd "$2" && pwd)
}

# Runs the calling script again on a private X server when it has none.
need_x() {
    if [ -z "${DISPLAY:-}" ]; then
        exec sh "$src/tools/with-x.sh" sh "$0" "$@"
    fi
}

# Points HOME and the XDG folders at new folders under DIR, for this script
# and every program it starts: nothing a run does lands in the folders of
# whoever runs it. DIR is the script's own work folder, removed with it.
private_home() {
    mkdir -p "$1/home/.config" "$1/home/.cache" "$1/home/.local/share" "$1/home/.local/state" "$1/runtime"
    chmod 0700 "$1/runtime"
    HOME="$1/home"
    XDG_CONFIG_HOME="$1/home/.config"
    XDG_CACHE_HOME="$1/home/.cache"
    XDG_DATA_HOME="$1/home/.local/share"
    XDG_STATE_HOME="$1/home/.local/state"
    XDG_RUNTIME_DIR="$1/runtime"
    export HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_RUNTIME_DIR
}

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
pass() {
    echo "ok: $*"
}
show() {
    sed 's/^/    /' "$1"
}

# Ends the script with its verdict: "NAME passed" or "NAME: N failures".
finish() {
    if [ $failures -eq 0 ]; then
        echo "$1 passed"
        exit 0
    fi
    echo "$1: $failures failures"
    exit 1
}

# Every wait below ends as soon as what it waits for has happened; the
# deadline only turns a fault into a failure instead of a hang. It is long:
# the sanitizer build on a busy machine takes many seconds for a window or
# a dialog to come up and for the program to end.
patience=120

# Starts the clock of a wait; `waiting` is true until the deadline.
start_wait() {
    deadline=$(($(date +%s) + patience))
}
waiting() {
    [ "$(date +%s)" -lt "$deadline" ]
}

# Waits for a visible window whose name matches the pattern (xdotool's
# regular expression), of the process PID when one is given, and prints its
# id.
wait_window() {
    start_wait
    while waiting; do
        if [ $# -gt 1 ]; then
            w=$(xdotool search --all --onlyvisible --pid "$2" --name "$1" 2>/dev/null | head -n 1)
        else
            w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
        fi
        if [ -n "$w" ]; then
            echo "$w"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# Waits for the process to end.
wait_exit() {
    start_wait
    while kill -0 "$1" 2>/dev/null && waiting; do
        sleep 0.1
    done
    ! kill -0 "$1" 2>/dev/null
}

stop_program() {
    kill "$1" 2>/dev/null
    wait "$1" 2>/dev/null
}

# Quits the program of main window WINDOW and process PID by its menu's key
# and checks that it ended, with status 0; a failure names it NAME.
quit_program() {
    activate "$1" && xdotool key ctrl+q
    if wait_exit "$2"; then
        wait "$2"
        status=$?
        [ "$status" -eq 0 ] || fail "$3: exit status $status after Quit"
    else
        fail "$3: still running after Quit"
        stop_program "$2"
    fi
}

# Gives the window the keyboard, so that the keys sent next reach it: asks
# the window manager until it reports the window active. A window that has
# just opened may take the focus after it was asked for, so the answer is
# checked, not assumed.
activate() {
    start_wait
    while waiting; do
        xdotool windowactivate "$1" 2>/dev/null
        [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ] && return 0
        sleep 0.1
    done
    fail "window $1 never became active"
    return 1
}

# A menu or a dialog on the screen is one more visible window on the root.
top_windows() {
    xdotool search --maxdepth 1 --onlyvisible --name '' 2>/dev/null | wc -l
}

# Opens a menu by its key and waits for it to be on the screen before the
# keys that choose in it are sent.
menu() {
    before=$(top_windows)
    xdotool key "$1"
    start_wait
    while [ "$(top_windows)" -le "$before" ] && waiting; do
        sleep 0.1
    done
    # shellcheck disable=SC2086 # the keys after the menu's, one word each
    xdotool key $2
}

# Opens FILE through File > Open of the main window WINDOW, typing its name
# into the dialog; false when no dialog came.
open_by_dialog() {
    activate "$1"
    xdotool key ctrl+o
    dialog=$(wait_window '^Open a GCode file$') || return 1
    activate "$dialog"
    xdotool key ctrl+l
    xdotool type --delay 20 "$2"
    xdotool key Return
}
