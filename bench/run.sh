#!/bin/sh
# Every performance figure of VELDO on a generated 100 MB milling program, one
# line each, beside its floor or peer measured in the same run. Needs a
# display: `make bench` runs it on a private X server. With BENCH_SIZE=1000
# the figures of a 1 GB program follow, each beside its floor or peer too.
#
#   sh bench/run.sh BUILD_DIR [REPETITIONS]
#
# Each figure is the median of REPETITIONS runs (5 unless told); typing is
# the median of the 99th percentiles of 200 keystrokes per run.
set -eu

build=${1:?usage: sh bench/run.sh BUILD_DIR [REPETITIONS]}
reps=${2:-5}
tools=$build/bench
data=$build/bench-data
mkdir -p "$data"
# The recovery journals of the programs the figures start (and kill) are
# kept here, not in the user's own state folder.
export XDG_STATE_HOME="$data/state"

# The programs are made here, not kept in the repository; the generator
# writes the same bytes every time, so they are made again only when it
# changed. The 1 KB peer is the large program's last whole lines, so that
# typing there draws the same kind of lines.
large=$data/program-100MB.ngc
small=$data/program-1KB.ngc
if [ ! -s "$large" ] || [ "$tools/gen-gcode" -nt "$large" ]; then
    "$tools/gen-gcode" "$large" 100000000 >/dev/null
fi
tail -c 1024 "$large" | tail -n +2 >"$small"

echo "program: $(wc -c <"$large") bytes, $(wc -l <"$large") lines ($large)"
"$tools/lexer_speed" "$large" "$reps"
# BENCH_MEMORY=warm starts each program right after memory was freed
# instead of after a pause (docs/performance.md says why it matters).
memory=${BENCH_MEMORY:-cold}
# The motion interpreter on a program of the same blocks whose arcs end on
# their circles (the large program's arcs end anywhere, which would have it
# mark a tenth of the lines instead of drawing them).
toolpath=$data/toolpath-100MB.ngc
if [ ! -s "$toolpath" ] || [ "$tools/gen-gcode" -nt "$toolpath" ]; then
    "$tools/gen-gcode" --toolpath "$toolpath" 100000000 >/dev/null
fi
"$tools/toolpath_speed" "$toolpath" "$reps"
"$tools/journal_replay" "$large" "$reps"
peer=$(command -v geany || true)
# The program as shipped, timed from outside as a user starts it: a copy in a
# folder of its own, so that the file it remembers is not the build's.
outside=$data/outside
mkdir -p "$outside"
cp "$build/veldo" "$outside/veldo"
for dir in help rc; do
    [ -e "$outside/$dir" ] || ln -s "$(cd "$(dirname "$0")/.." && pwd)/$dir" "$outside/$dir"
done
"$tools/startup_bench" --empty --memory "$memory" ${peer:+--peer "$peer"} --without "$tools/veldo-probe-plain" \
    --program "$outside/veldo" "$tools/veldo-probe" "$large" "$reps"
# The toolkit's own chatter goes to a log, shown only when the run fails.
if ! "$tools/editor_bench" "$large" "$small" "$data" "$reps" 2>"$data/editor_bench.log"; then
    tail -n 20 "$data/editor_bench.log" >&2
    exit 1
fi

# Typing as a person sees it: keys sent to the X server, timed until the
# window's pixels change. VELDO with its colouring beside the same program
# on the same text in the default language (no colouring) and, when
# installed, Geany on the same file.
geany=$(command -v geany || true)
"$tools/keypixels" "$large" "$reps" 100MB "$build/veldo" $geany

# Select all, copy, cut, paste, delete, undo and the selection keys on the
# large program, each beside the same key presses in the peer editor when it
# is installed, both started as a user starts them. Text read back over X
# must be the program's bytes.
if ! "$tools/clipboard_bench" "$build/veldo" "$(dirname "$0")/.." "$large" "$data" "$reps" geany \
        2>"$data/clipboard_bench.log"; then
    tail -n 20 "$data/clipboard_bench.log" >&2
    exit 1
fi

# The toolpath view: the program drawn, an edit redrawn, the caret's line
# lit, pan and zoom at 1280 x 1024 and the plot's memory (bench/toolpath.sh).
tail -c 1024 "$toolpath" | tail -n +2 >"$data/toolpath-1KB.ngc"
sh "$(dirname "$0")/toolpath.sh" "$build" "$reps" "$toolpath" "$data/toolpath-1KB.ngc"

# BENCH_SIZE=1000: a 1 GB program (the 100 MB one ten times). Its start is
# timed in turns with the 100 MB start and with Geany's start on it; the
# jump to its end and typing there are measured inside the window as on
# 100 MB, and typing once more as a person sees it.
if [ "${BENCH_SIZE:-100}" -ge 1000 ]; then
    huge=$data/program-1GB.ngc
    if [ ! -s "$huge" ] || [ "$large" -nt "$huge" ]; then
        # Made aside and renamed when whole: a disk that fills up half way
        # must not leave a short program to be measured next time.
        (for i in 1 2 3 4 5 6 7 8 9 10; do cat "$large" || exit 1; done) >"$huge.part"
        mv "$huge.part" "$huge"
    fi
    echo "program: $(wc -c <"$huge") bytes, $(wc -l <"$huge") lines ($huge)"
    # The interpreter's program is generated whole: ten copies would end
    # nine times in M30, after which nothing is interpreted.
    hugepath=$data/toolpath-1GB.ngc
    if [ ! -s "$hugepath" ] || [ "$tools/gen-gcode" -nt "$hugepath" ]; then
        "$tools/gen-gcode" --toolpath "$hugepath.part" 1000000000 >/dev/null
        mv "$hugepath.part" "$hugepath"
    fi
    "$tools/toolpath_speed" "$hugepath" "$reps"
    "$tools/startup_bench" --memory "$memory" --base "$large" ${peer:+--peer "$peer"} \
        --without "$tools/veldo-probe-plain" --program "$outside/veldo" "$tools/veldo-probe" "$huge" "$reps"
    if ! "$tools/editor_bench" --only-end "$huge" "$large" "$reps" 2>"$data/editor_bench-1GB.log"; then
        tail -n 20 "$data/editor_bench-1GB.log" >&2
        exit 1
    fi
    # Without Geany: on 1 GB it left a key undrawn for longer than the five
    # seconds the probe waits. The judged peer is VELDO without colouring.
    "$tools/keypixels" "$huge" "$reps" 1GB "$build/veldo"
    # The view on 1 GB: drawn within 5 s, its progress shown on the way.
    sh "$(dirname "$0")/toolpath.sh" "$build" "$reps" "$hugepath" "$data/toolpath-1KB.ngc"
fi
