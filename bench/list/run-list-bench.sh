#!/bin/sh
# The 100,000-row list benchmark, the list alone and shown in the window's
# list control (offscreen), then the rows' previews of 8000 x 6000 files. Not
# a test: it measures and prints.
#
#   bench/list/run-list-bench.sh [ROWS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${LIST_BENCH_BUILD:-$repo/build-list-bench}
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target list_bench -j2 >/dev/null
"$build/list_bench" "${1:-100000}"
if cmake --build "$build" --target list_bench_qt -j2 >/dev/null 2>&1; then
  QT_QPA_PLATFORM=offscreen "$build/list_bench_qt" "${1:-100000}"
fi
if cmake --build "$build" --target preview_bench -j2 >/dev/null 2>&1; then
  "$build/preview_bench"
fi
