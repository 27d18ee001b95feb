#!/bin/sh
# Runs a command on a private X server (Xvfb) with a window manager, so that
# windows get the focus and simulated keys reach them as on a desktop.
# WITH_X_SCREEN sets the screen (default 1024x768x24).
set -u

# The server and the window manager keep their files (openbox its log and
# sessions) in a folder of their own, never in the caller's home.
own=$(mktemp -d)
numfile="$own/display"
: >"$numfile"

# Xvfb picks a free display itself and tells which (-displayfd): two runs
# started at the same moment cannot take the same number, as they could by
# looking for lock files first.
Xvfb -displayfd 3 -screen 0 "${WITH_X_SCREEN:-1024x768x24}" -nolisten tcp 3>"$numfile" >/dev/null 2>&1 &
xvfb_pid=$!
cleanup() {
    [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null
    kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$own"
}
trap cleanup EXIT INT TERM

i=0
until [ -n "$(cat "$numfile")" ]; do
    i=$((i + 1))
    if [ $i -gt 300 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
        echo "with-x: Xvfb did not start" >&2; exit 1
    fi
    sleep 0.1
done
display=":$(head -n 1 "$numfile" | tr -d ' \n')"

export DISPLAY="$display"
i=0
until xdpyinfo >/dev/null 2>&1; do
    i=$((i + 1))
    if [ $i -gt 300 ]; then echo "with-x: Xvfb did not start" >&2; exit 1; fi
    sleep 0.1
done
# The window manager is what makes simulated keys reach windows; a start
# that did not take (seen once on a busy machine) is tried again.
wm_ready() {
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"
}
for attempt in 1 2 3; do
    env HOME="$own" XDG_CONFIG_HOME="$own/.config" XDG_CACHE_HOME="$own/.cache" \
        XDG_DATA_HOME="$own/.local/share" XDG_STATE_HOME="$own/.local/state" openbox >/dev/null 2>&1 &
    wm_pid=$!
    i=0
    while ! wm_ready && kill -0 "$wm_pid" 2>/dev/null && [ $i -lt 300 ]; do
        i=$((i + 1))
        sleep 0.1
    done
    wm_ready && break
    kill "$wm_pid" 2>/dev/null
    wait "$wm_pid" 2>/dev/null
    wm_pid=""
done
wm_ready || echo "with-x: window manager did not start" >&2

"$@"
status=$?
exit $status
