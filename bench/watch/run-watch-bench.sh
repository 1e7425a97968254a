#!/usr/bin/env bash
# The watch mode's benchmark: close-to-JPEG latency of a 256x256 file less the
# conversion's own time (target <= 5 ms), CPU time while idle (target 0), and
# 10,000 files moved in at once (all converted, none twice, throughput within
# 10 % of the batch form on the same files). See watch_bench.py.
#
#   bench/watch/run-watch-bench.sh [--smoke] [--files N] [--side PIXELS]
#
# --smoke: tiny inputs and no timing target checked (correctness only).
# VANTOREL_CONVERT names the converter; otherwise a Release build is made in
# VANTOREL_BENCH_BUILD (default <repo>/build-bench).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
if [ -n "${VANTOREL_CONVERT:-}" ]; then
  converter=$VANTOREL_CONVERT
else
  build=${VANTOREL_BENCH_BUILD:-$repo/build-bench}
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target vantorel-convert -j2 >/dev/null
  converter=$build/converter/vantorel-convert
fi
exec python3 "$here/watch_bench.py" "$converter" "$@"
