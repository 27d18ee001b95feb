#!/bin/sh
# The toolpath view's figures on the bench's programs, on an X server of its
# own whose screen holds a 1280 x 1024 picture beside the window's bars.
#
#   sh bench/toolpath.sh BUILD_DIR REPETITIONS PROGRAM SMALL_PROGRAM
set -eu
: "${4:?usage: sh bench/toolpath.sh BUILD_DIR REPETITIONS PROGRAM SMALL_PROGRAM}"
build=$(cd "$1" && pwd)
reps=$2
program=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
small=$(cd "$(dirname "$4")" && pwd)/$(basename "$4")
here=$(cd "$(dirname "$0")" && pwd)
log=$build/bench-data/toolpath_bench-$(basename "$3").log
if ! WITH_X_SCREEN=1600x1200x24 sh "$here/../tools/with-x.sh" \
        "$build/bench/toolpath_bench" "$program" "$small" "$reps" 2>"$log"; then
    tail -n 20 "$log" >&2
    exit 1
fi
