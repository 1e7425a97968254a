#!/usr/bin/env bash
# Builds every benchmark program and runs each once on a tiny input, so that
# no benchmark stops building or running unnoticed. A smoke run measures
# nothing: no timing is compared with any target here.
#
#   tools/ci-bench-smoke.sh
#
# Environment: VANTOREL_CONVERT, a converter already built (default: the one
# ./dev test built in build/, else the converter benchmark builds its own).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

work="$(mktemp -d "${TMPDIR:-/tmp}/vantorel-bench-smoke.XXXXXX")"
trap 'rm -rf "$work"' EXIT
step() { echo "== bench smoke: $* (at ${SECONDS}s)"; }
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi

# Every benchmark's entry script, each with its smoke run below. A script in
# bench/ that is not listed here fails this check: add its smoke run with it.
smoked=(
  bench/run-converter-bench.sh
  bench/run/run-bench.sh
  bench/scan/run-scan-bench.sh
  bench/list/run-list-bench.sh
  bench/watch/run-watch-bench.sh
)
unlisted=()
while IFS= read -r script; do
  printf '%s\n' "${smoked[@]}" | grep -qxF "$script" || unlisted+=("$script")
done < <(find bench -name 'run-*.sh' | sort)
if [ ${#unlisted[@]} -gt 0 ]; then
  echo "ci-bench-smoke: no smoke run for: ${unlisted[*]} (add one to tools/ci-bench-smoke.sh)" >&2
  exit 1
fi

step "converter benchmark (tiny corpus, one run per command)"
conv=${VANTOREL_CONVERT:-$repo/build/converter/vantorel-convert}
[ -x "$conv" ] && export VANTOREL_CONVERT="$conv"
VANTOREL_BENCH_DIR="$work/converter" VANTOREL_BENCH_BUILD="$work/build-converter" \
  bench/run-converter-bench.sh --smoke

step "batch run benchmark (3 rows, one run)"
VANTOREL_RUN_BENCH_BUILD="$work/build-run" BENCH_RUNS=1 bench/run/run-bench.sh 3

step "folder scan benchmark (a tree of 3 folders)"
tree="$work/scan-tree"
mkdir -p "$tree/shot/take"
for i in 1 2 3; do : >"$tree/shot/f$i.tga"; : >"$tree/shot/take/g$i.TGA"; done
: >"$tree/shot/notes.txt"
: >"$tree/.complete"   # the benchmark's mark of a finished tree: it makes none of its own
SCAN_BENCH_BUILD="$work/build-scan" RUNS=1 bench/scan/run-scan-bench.sh "$tree"

step "list benchmark (100 rows)"
LIST_BENCH_BUILD="$work/build-list" QT_QPA_PLATFORM=offscreen bench/list/run-list-bench.sh 100

step "watch mode benchmark (a few files, correctness only)"
bench/watch/run-watch-bench.sh --smoke

# Further benchmarks: one step each, with the smallest input that still runs
# every part of them, and the script added to the list at the top.

step "done"
