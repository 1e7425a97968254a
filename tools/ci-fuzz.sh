#!/usr/bin/env bash
# Fuzzes the TGA decoder for a bounded time with libFuzzer.
#
#   tools/ci-fuzz.sh [SECONDS]     default 60
#
# Builds build-fuzz/ with clang (ASan + UBSan + libFuzzer), replays every file
# in fuzz/regressions/, then fuzzes from a seed corpus made of the TGA files in
# ../shared/tga-suite (relative to the repository root) plus whatever the
# corpus in build-fuzz/corpus has gathered before. Fails on a crash, a leak,
# an input that takes longer than the per-input timeout, or memory beyond the
# fixed bound. A failing input is saved in build-fuzz/artifacts/; copy it into
# fuzz/regressions/ once the decoder is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-${VANTOREL_FUZZ_SECONDS:-60}}
build=$root/build-fuzz
cxx=${FUZZ_CXX:-clang++-14}
cc=${FUZZ_CC:-clang-14}

if ! command -v "$cxx" >/dev/null; then
  echo "ci-fuzz: $cxx not found (apt-get install clang-14 libclang-rt-14-dev)" >&2
  exit 1
fi

CC=$cc CXX=$cxx cmake -S fuzz -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target tga_fuzzer -j2

fuzzer=$build/tga_fuzzer
mkdir -p "$build/corpus" "$build/seeds" "$build/artifacts"

# Memory and time bounds shared by the replay and the fuzzing run. The target
# itself refuses images above 4 MiB decoded; one allocation above 256 MiB or
# a process above 2 GiB is a failure, and so is one input taking over 10 s.
bounds=(-rss_limit_mb=2048 -malloc_limit_mb=256 -timeout=10)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# 1. Every saved crasher must now decode (or be refused) cleanly.
shopt -s nullglob
regressions=("$root"/fuzz/regressions/*)
regressions=("${regressions[@]/*README*/}")
files=()
for f in "${regressions[@]}"; do [ -n "$f" ] && [ -f "$f" ] && files+=("$f"); done
if [ ${#files[@]} -gt 0 ]; then
  echo "ci-fuzz: replaying ${#files[@]} regression file(s)"
  "$fuzzer" "${bounds[@]}" "${files[@]}" 2>"$build/replay.log" || { cat "$build/replay.log" >&2; exit 1; }
fi

# 2. Seeds: the conformance files, flattened and named by content.
suite=$root/../shared/tga-suite
if [ -d "$suite" ]; then
  while IFS= read -r -d '' f; do
    cp -f "$f" "$build/seeds/$(sha1sum <"$f" | cut -c1-40).tga"
  done < <(find "$suite" -type f -iname '*.tga' -print0)
else
  echo "ci-fuzz: no seed corpus at $suite; fuzzing from the saved corpus and regressions only" >&2
  for f in "${files[@]}"; do cp -f "$f" "$build/seeds/"; done
fi
echo "ci-fuzz: $(ls "$build/seeds" | wc -l) seed file(s), fuzzing for ${seconds}s"

# 3. Fuzz. New inputs go to build-fuzz/corpus (the first directory).
log=$build/fuzz.log
set +e
"$fuzzer" "${bounds[@]}" \
  -max_total_time="$seconds" -max_len=131072 -len_control=20 \
  -dict="$root/fuzz/tga.dict" -print_final_stats=1 \
  -artifact_prefix="$build/artifacts/" \
  "$build/corpus" "$build/seeds" >"$log" 2>&1
status=$?
set -e

# The figures: executions, coverage edges and features, corpus size.
grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)' "$log" | tail -2 || true
grep -E '^stat::' "$log" || true
if [ $status -ne 0 ]; then
  echo "ci-fuzz: FAILED (exit $status); the end of the log:" >&2
  tail -60 "$log" >&2
  ls -l "$build/artifacts" >&2
  exit 1
fi
echo "ci-fuzz: passed"
