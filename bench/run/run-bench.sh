#!/usr/bin/env bash
# Builds and runs the batch run benchmark (see README.md).
#   bench/run/run-bench.sh [rows]          default 50 rows, 3 runs
# Environment: VANTOREL_RUN_BENCH_BUILD (build folder, default <repo>/build-run-bench),
#              BENCH_RUNS (runs of the whole batch, default 3).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${VANTOREL_RUN_BENCH_BUILD:-$repo/build-run-bench}
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target run_bench -j2 >/dev/null
exec "$build/run_bench" "${1:-50}" "${BENCH_RUNS:-3}"
