#!/bin/sh
# Starts the program on the current X display, waits until its main window is
# mapped and drawn, saves a picture of the screen and ends the program.
# Usage: screenshot.sh PROGRAM OUTPUT.png [ARGUMENTS...]
set -u
program=$1
output=$2
shift 2

"$program" "$@" &
pid=$!
i=0
until xdotool search --onlyvisible --pid "$pid" --name "VELDO" >/dev/null 2>&1; do
    i=$((i + 1))
    if [ $i -gt 200 ] || ! kill -0 "$pid" 2>/dev/null; then
        echo "screenshot: the window of $program did not appear" >&2
        kill "$pid" 2>/dev/null
        exit 1
    fi
    sleep 0.1
done
# The window is mapped; give the toolkit a moment to paint its contents.
sleep 1
import -window root "$output"
status=$?
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
if [ $status -eq 0 ]; then
    echo "The window of VELDO is pictured in $output"
fi
exit $status
