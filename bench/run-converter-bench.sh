#!/usr/bin/env bash
# Times vantorel-convert against cjpeg, ImageMagick, Pillow and the floor
# program on a corpus made from real photographs. See bench/README.md.
#
#   bench/run-converter-bench.sh [--only rgb24,rgb24q90,meta24,rle32a,gray8,cmap8,big24,start,batch,batchform]
#   bench/run-converter-bench.sh --smoke   every command once on a tiny corpus (CI: it still builds and runs)
#
# Environment:
#   VANTOREL_BENCH_DIR    work folder (corpus cache, tools, results);
#                         default ${TMPDIR:-/tmp}/vantorel-bench
#   VANTOREL_BENCH_BUILD  CMake build folder for the converter; default <repo>/build-bench
#   VANTOREL_CONVERT      use this converter binary instead of building one
#   VANTOREL_INSTALLED_CONVERT
#                         the converter as the package links it; default: built
#                         in <build>-deb with tools/deb-configure.sh
#   BENCH_RUNS_SMALL / BENCH_RUNS_BIG / BENCH_RUNS_BATCH
#                         hyperfine runs per command (default 15 / 5 / 3)
#   BENCH_PROFILE=1       afterwards, profile vantorel-convert on the 1080p
#                         24-bit file with perf and print the hottest symbols
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
work=${VANTOREL_BENCH_DIR:-${TMPDIR:-/tmp}/vantorel-bench}
build=${VANTOREL_BENCH_BUILD:-$repo/build-bench}
py=/usr/bin/python3   # Debian's interpreter: python3-pil belongs to it
smoke=0
for arg in "$@"; do [ "$arg" = --smoke ] && smoke=1; done

say() { printf '== %s\n' "$*" >&2; }

# 1. Tools the benchmark needs, from Debian.
need=()
photos=mate-backgrounds
[ $smoke = 1 ] && photos=   # the smoke corpus is generated, not cut from photos
for p in hyperfine libjpeg-turbo-progs imagemagick python3 python3-pil $photos time valgrind \
         cmake g++ gcc pkg-config libturbojpeg0-dev dpkg-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if ((${#need[@]})); then
  say "installing ${need[*]}"
  sudo=; [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# 2. The converter under test (a Release build unless told otherwise).
if [ -n "${VANTOREL_CONVERT:-}" ]; then
  conv=$VANTOREL_CONVERT
else
  say "building vantorel-convert in $build"
  cmake -S "$repo" -B "$build" -DVANTOREL_BUILD_APP=OFF -DVANTOREL_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target vantorel-convert -j2 >/dev/null
  conv=$(find "$build" -type f -name vantorel-convert -perm -u+x -print -quit)
fi
[ -x "$conv" ] || { echo "vantorel-convert not found (looked for: ${conv:-nothing built})" >&2; exit 1; }

# The converter as the Debian package builds it (shared libturbojpeg,
# Debian's hardening flags), for the installed converter's start.
if [ -n "${VANTOREL_INSTALLED_CONVERT:-}" ]; then
  installed=$VANTOREL_INSTALLED_CONVERT
else
  say "building vantorel-convert as the package does in $build-deb"
  "$repo/tools/deb-configure.sh" "$build-deb" -DVANTOREL_BUILD_APP=OFF -DVANTOREL_REQUIRE_MAN_PAGES=OFF
  cmake --build "$build-deb" --target vantorel-convert -j2 >/dev/null
  installed=$build-deb/converter/vantorel-convert
fi
[ -x "$installed" ] || { echo "the package's vantorel-convert not found at $installed" >&2; exit 1; }

# 3. The floor program and the PSNR helper.
mkdir -p "$work/bin"
tj=$(pkg-config --cflags --libs libturbojpeg)
${CC:-cc} -O2 -o "$work/bin/floor" "$here/floor.c" $tj
# The floor linked as the source build links the converter: statically,
# against libturbojpeg.a.
tja=$(find "$(pkg-config --variable=libdir libturbojpeg)" -name libturbojpeg.a -print -quit)
[ -n "$tja" ] || { echo "libturbojpeg.a not found (libturbojpeg0-dev)" >&2; exit 1; }
${CC:-cc} -O2 -static -o "$work/bin/floor-static" "$here/floor.c" $(pkg-config --cflags libturbojpeg) "$tja"
${CC:-cc} -O2 -o "$work/bin/psnr" "$here/psnr.c" $tj -lm

# 4. The corpus, rebuilt only when its generator's version changes.
want=$($py "$here/make_corpus.py" --version)
corpus=$work/corpus
corpus_args=()
if [ $smoke = 1 ]; then corpus=$work/corpus-smoke; corpus_args=(--smoke); want="$want smoke"; fi
if [ "$(cat "$corpus/STAMP" 2>/dev/null)" != "$want" ]; then
  say "building the corpus in $corpus"
  rm -rf "$corpus"
  $py "$here/make_corpus.py" "${corpus_args[@]}" "$corpus"
  [ $smoke = 1 ] && echo "$want" >"$corpus/STAMP"
fi

# 5. Timings, memory, size and PSNR, and the table.
say "timing (hyperfine output goes to $work/results/hyperfine.log)"
$py "$here/bench.py" --work "$work" --corpus "$corpus" --converter "$conv" --installed "$installed" \
  --floor "$work/bin/floor" --floor-static "$work/bin/floor-static" --psnr "$work/bin/psnr" \
  --runs-small "${BENCH_RUNS_SMALL:-15}" --runs-big "${BENCH_RUNS_BIG:-5}" --runs-batch "${BENCH_RUNS_BATCH:-3}" "$@"

# 6. Optional: where the converter spends its time on the 1080p 24-bit file.
if [ "${BENCH_PROFILE:-0}" = 1 ]; then
  if ! command -v perf >/dev/null; then
    say "BENCH_PROFILE=1 needs perf (Debian package linux-perf); skipped"
  else
    say "profiling vantorel-convert (20 conversions of rgb24_bl.tga)"
    prof=$work/results/perf.data
    perf record -q -F 4999 -o "$prof" -- sh -c "for i in \$(seq 20); do \"$conv\" -q 85 -out jpeg -o \"$work/results/prof.jpg\" \"$work/corpus/rgb24_bl.tga\"; done" >/dev/null 2>&1
    perf report -i "$prof" --no-children --sort dso,sym --stdio 2>/dev/null | grep -v '^#' | grep -v '^$' | grep '%' | head -25
  fi
fi
