#!/usr/bin/env bash
# Builds everything, the Qt app and its window and run tests included, with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/ and runs
# every test (windows offscreen). Any sanitizer report fails the test that
# caused it. tools/lsan-third-party.supp is the place for leaks inside Qt,
# fontconfig and the other libraries the window loads (their frames only,
# never ours); it holds none today.
#
#   tools/ci-sanitize.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VANTOREL_ASAN_DIR:-build-asan}
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g -O1"

cmake -S . -B "$build" \
  -DCMAKE_BUILD_TYPE=Debug \
  -DVANTOREL_BUILD_APP=ON \
  -DVANTOREL_STATIC_CONVERTER=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" -j"${VANTOREL_JOBS:-2}"

# Leaks count; the first report ends the process with a non-zero status, and
# the converter the tests start is itself built with the sanitizers.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tools/lsan-third-party.supp:print_suppressions=0}
export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --no-tests=error --output-on-failure -j"${VANTOREL_JOBS:-2}"
