#!/bin/sh
# Times impressionist (310), watercolour 3 (311) and brushstrokes 3 (312) at their defaults next to
# the tools a user would otherwise pick, on the same 12-megapixel photo and its 1200 x 800 preview
# cut, in one run: G'MIC fx_brushify and GraphicsMagick "-paint 4" beside 310 and 312, G'MIC
# fx_painting and OpenCV stylization beside 311. Needs gm, convert, gmic and python3-opencv.
#   bench/painters/compare_oldpaintings.sh <build folder> [work folder]
# FILTER picks our benchmarks (Google Benchmark regular expression); RUNS sets the tools' runs.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
work=${2:-${TMPDIR:-/tmp}/ql_oldpaintings_compare}
mkdir -p "$work"
cd "$work"
uptime

QL_BENCH_DUMP_12MP="$work/photo12mp.png" "$build/bench/painters/painters_oldpaintings_bench" \
    --benchmark_filter="${FILTER:-.}" >bench.txt 2>/dev/null
awk '/^BM_/ { printf "quillory %s %s %s", $1, $2, $3; for (i = 7; i <= NF; i++) printf " %s", $i; print "" }' bench.txt
convert photo12mp.png -alpha off -crop 1200x800+1592+970 +repage cut.png

BEST_RUNS=1
. "$here/../support/best_of.sh"
for p in photo12mp cut; do
    best "io-only: gm convert $p.png out.ppm" gm convert $p.png io_gm.ppm
    best "gm convert $p.png -paint 4 out.ppm" gm convert $p.png -paint 4 gm_paint.ppm
    best "gmic $p.png fx_brushify 7,0.25,4,64,25,12,0,2,4,0.2,0.5,30,1,1,1,5,0,0.2,1 -o out.ppm" \
        gmic $p.png fx_brushify 7,0.25,4,64,25,12,0,2,4,0.2,0.5,30,1,1,1,5,0,0.2,1 -o gmic_brushify.ppm
    best "gmic $p.png fx_painting 5,2.5,1.5,50,1,0,50,50 -o out.ppm" \
        gmic $p.png fx_painting 5,2.5,1.5,50,1,0,50,50 -o gmic_painting.ppm
done
/usr/bin/python3 - <<'PY'
import time, cv2
for name in ("photo12mp", "cut"):
    img = cv2.imread(name + ".png", cv2.IMREAD_COLOR)
    t = time.perf_counter()
    cv2.stylization(img, sigma_s=60, sigma_r=0.45)
    print("tool %s opencv stylization(60, 0.45) %d ms (filter only)" % (name, (time.perf_counter() - t) * 1000))
PY
uptime
