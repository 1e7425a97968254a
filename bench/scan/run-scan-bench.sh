#!/bin/sh
# Folder import benchmark: a tree of 100,000 files in 10,000 folders, scanned
# by `find DIR -iname '*.tga'` and by our import scan (AddFilesFromFolderTree
# with the pattern "*.tga", appending into the program's file list).
# Targets: our scan and append take at most 1.5x the time of find, also with a
# Qt event loop pumped at every yield, and no stretch between two pumps (the
# window cannot repaint) is longer than 50 ms.
#
#   bench/scan/run-scan-bench.sh [TREE_DIR]
#
# TREE_DIR defaults to $TMPDIR/vt-scan-tree (made once, reused). The driver is
# built in $SCAN_BENCH_BUILD (default: build-scan-bench beside the sources).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
tree=${1:-${TMPDIR:-/tmp}/vt-scan-tree}
build=${SCAN_BENCH_BUILD:-$repo/build-scan-bench}
runs=${RUNS:-7}

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target scan_bench -j2 >/dev/null
driver=$build/scan_bench
qt_driver=
if cmake --build "$build" --target scan_bench_qt -j2 >/dev/null 2>&1; then qt_driver=$build/scan_bench_qt; fi

if [ ! -f "$tree/.complete" ]; then
  echo "making $tree ..."
  python3 - "$tree" <<'PY'
import os, sys
top = sys.argv[1]
# 100 folders, each with 99 subfolders: 10,000 folders; 10 files in each:
# eight .tga, one .TGA, one .txt.
for a in range(100):
    level1 = os.path.join(top, "shot%03d" % a)
    folders = [level1] + [os.path.join(level1, "take%02d" % b) for b in range(99)]
    for f in folders:
        os.makedirs(f, exist_ok=True)
        for i in range(10):
            name = "frame%04d.%s" % (i, "txt" if i == 9 else "TGA" if i == 8 else "tga")
            open(os.path.join(f, name), "wb").close()
open(os.path.join(top, ".complete"), "w").close()
PY
fi

folders=$(find "$tree" -type d | wc -l)
files=$(find "$tree" -type f ! -name .complete | wc -l)
found=$(find "$tree" -iname '*.tga' | wc -l)
rows=$("$driver" "$tree" '*.tga' | sed 's/.*rows=\([0-9]*\).*/\1/')
echo "tree: $folders folders, $files files; find: $found matches; scan: $rows rows"
[ "$found" = "$rows" ] || { echo "row count differs from find" >&2; exit 1; }

python3 - "$tree" "$driver" "$runs" "$qt_driver" <<'PY'
import statistics, subprocess, sys, time
tree, driver, runs, qt_driver = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
def timed(cmd):
    subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)  # warm the caches
    times, out = [], ""
    for _ in range(runs):
        t = time.perf_counter()
        p = subprocess.run(cmd, stdout=subprocess.PIPE, text=True, check=True)
        times.append(time.perf_counter() - t)
        out = p.stdout
    return statistics.median(times), min(times), out
def gap(out):
    return float(out.split("longest_gap_ms=")[1].split()[0])
f_med, f_min, _ = timed(["find", tree, "-iname", "*.tga"])
s_med, s_min, out = timed([driver, tree, "*.tga"])
print("find -iname '*.tga'   median %.3f s  (best %.3f s)" % (f_med, f_min))
print("import scan + append  median %.3f s  (best %.3f s)" % (s_med, s_min))
print("driver: %s" % out.strip())
print("ratio (median): %.2fx  (target <= 1.5x)" % (s_med / f_med))
print("longest stretch between pumps: %.1f ms  (target <= 50 ms)" % gap(out))
if qt_driver:
    q_med, q_min, out = timed([qt_driver, tree, "*.tga"])
    print("with a Qt event loop  median %.3f s  (best %.3f s)  ratio %.2fx  (target <= 1.5x)"
          % (q_med, q_min, q_med / f_med))
    print("driver: %s" % out.strip())
    print("longest stretch between pumps with Qt: %.1f ms  (target <= 50 ms)" % gap(out))
PY
