#!/bin/sh
# Times the palette knife (309) and the camera-style effects (612, 613) through the painter bridges
# next to the tools a user would otherwise pick, on the same 12-megapixel photo and its 1200 x 800
# preview cut, in one run: GraphicsMagick and ImageMagick "-paint 4", GEGL oilify, OpenCV xphoto
# oilPainting (size 4, ratio 1) beside 309; OpenCV stylization (60, 0.45) and G'MIC
# fx_painting 5,2.5,1.5,50,1,0,50,50 beside 612 and 613. Needs gm, convert, gegl, gmic and
# python3-opencv.
#   bench/painters/compare_bridges.sh <build folder> [work folder]
# FILTER picks our benchmarks (Google Benchmark regular expression). Each tool runs once.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
work=${2:-${TMPDIR:-/tmp}/ql_bridges_compare}
mkdir -p "$work"
cd "$work"

QL_BENCH_DUMP_12MP="$work/photo12mp.png" "$build/bench/painters/painters_bridges_bench" \
    --benchmark_filter="${FILTER:-.}" >bench.txt 2>/dev/null
awk '/^BM_/ { printf "quillory %s %s %s", $1, $2, $3; for (i = 7; i <= NF; i++) printf " %s", $i; print "" }' bench.txt
convert photo12mp.png -alpha off -crop 1200x800+1592+970 +repage cut.png

# On a shared machine wall time is inflated by the others' load: every tool's line also gives the
# processor time (user + system, all its threads) of the same run.
timed() {
    name=$1
    shift
    /usr/bin/time -f "%e %U %S" -o time.txt "$@" >/dev/null 2>&1
    awk -v n="$name" '{ printf "tool %s %d ms wall, %d ms cpu\n", n, $1 * 1000, ($2 + $3) * 1000 }' time.txt
}
. "$here/../support/best_of.sh"
for p in photo12mp cut; do paint_peers timed $p.png; done
/usr/bin/python3 - <<'PY'
import time, cv2
for name in ("photo12mp", "cut"):
    img = cv2.imread(name + ".png", cv2.IMREAD_COLOR)
    for label, run in (("xphoto oilPainting(4, 1)", lambda: cv2.xphoto.oilPainting(img, 4, 1)),
                       ("stylization(60, 0.45)", lambda: cv2.stylization(img, sigma_s=60, sigma_r=0.45))):
        t, c = time.perf_counter(), time.process_time()
        run()
        print("tool %s opencv %s %d ms wall, %d ms cpu (filter only)"
              % (name, label, (time.perf_counter() - t) * 1000, (time.process_time() - c) * 1000))
PY
