#!/bin/sh
# Times the classic painter's creation (the whole analysis) and its lit render next to the
# nearest single calls of other tools, in one run on the same pixels: OpenCV edgePreservingFilter
# (recursive, sigma_s 60, sigma_r 0.4) and stylization (60, 0.45) on the 12 MP photo and the
# 1200 x 800 cut, and G'MIC's anisotropic smoothing (smooth 60,0.7,0.3,0.6,1.1) on the same
# files. None of them does what the painter's analysis does (graded scene, importance, stroke
# directions); they are the edge-aware filters a user would reach for. Needs python3-opencv and gmic.
#   bench/painters/compare_painter.sh <build folder> [work folder]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
work=${2:-${TMPDIR:-/tmp}/ql_painter_compare}
mkdir -p "$work"
cd "$work"
QL_BENCH_DUMP_12MP="$work/photo12mp.png" "$build/bench/painters/painters_painter_bench" 2>/dev/null |
    awk '/^BM_/ { print "quillory", $0 }'
convert photo12mp.png -gravity northwest -crop 1200x800+1592+970 +repage cut1200.png
BEST_RUNS=1
. "$here/../support/best_of.sh"
best "io-only: gmic 12mp -o" gmic photo12mp.png -o io.ppm
best "gmic 12mp smooth 60,0.7,0.3,0.6,1.1" gmic photo12mp.png smooth 60,0.7,0.3,0.6,1.1 -o smooth.ppm
best "io-only: gmic cut -o" gmic cut1200.png -o io.ppm
best "gmic cut smooth 60,0.7,0.3,0.6,1.1" gmic cut1200.png smooth 60,0.7,0.3,0.6,1.1 -o smooth.ppm
/usr/bin/python3 - <<'PY'
import time, cv2
def best(f, runs=3):
    b = 1e9
    for _ in range(runs):
        t = time.perf_counter(); f(); b = min(b, time.perf_counter() - t)
    return b * 1000
for name in ("photo12mp.png", "cut1200.png"):
    img = cv2.imread(name, cv2.IMREAD_COLOR)
    runs = 1 if name.startswith("photo") else 3
    print("tool opencv edgePreservingFilter(1, 60, 0.4) %s %.0f ms" % (name, best(lambda: cv2.edgePreservingFilter(img, flags=1, sigma_s=60, sigma_r=0.4), runs)))
    print("tool opencv stylization(60, 0.45) %s %.0f ms" % (name, best(lambda: cv2.stylization(img, sigma_s=60, sigma_r=0.45), runs)))
PY
