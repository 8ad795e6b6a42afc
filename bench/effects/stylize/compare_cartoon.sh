#!/bin/sh
# Times Cartoon (501) next to the tools a user would otherwise pick, on the same 12-megapixel
# photo, in one run: G'MIC cartoon (its defaults), GEGL's cartoon (its defaults) and OpenCV
# stylization (sigma_s 60, sigma_r 0.45). Needs gmic, gegl and python3-opencv.
#   bench/effects/stylize/compare_cartoon.sh <build folder> [work folder]
# RUNS=n sets how many runs each tool gets (the best counts; default 1, the tools are slow).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
work=${2:-${TMPDIR:-/tmp}/ql_stylize_compare}
mkdir -p "$work"
cd "$work"

# The bench writes the photo it measures; the tools read the same pixels.
QL_BENCH_DUMP_12MP="$work/photo12mp.png" "$build/bench/effects/stylize/stylize_effects_bench" \
    --benchmark_filter='Cartoon501' 2>/dev/null |
    awk '/^BM_/ { print "quillory", $1, $2, $3 }'
convert photo12mp.png -alpha off -quality 95 photo12mp.jpg

BEST_RUNS=1
. "$here/../../support/best_of.sh"
best "io-only: gmic in.jpg -o out.ppm" gmic photo12mp.jpg -o io.ppm
# Its defaults spelled out: a bare "cartoon" would take the next word as its first argument.
best "gmic in.jpg cartoon 3,150,20,0.25,1.5,8 -o out.ppm" gmic photo12mp.jpg cartoon 3,150,20,0.25,1.5,8 -o cartoon.ppm
best "io-only: gegl in.jpg -o out.ppm" gegl photo12mp.jpg -o io.ppm
best "gegl in.jpg -- gegl:cartoon -o out.ppm" gegl photo12mp.jpg -o gegl_cartoon.ppm -- gegl:cartoon
/usr/bin/python3 - <<'PY'
import time, cv2
img = cv2.imread("photo12mp.jpg", cv2.IMREAD_COLOR)
t = time.perf_counter()
cv2.stylization(img, sigma_s=60, sigma_r=0.45)
print("tool opencv stylization(60, 0.45) %d ms (filter only)" % ((time.perf_counter() - t) * 1000))
PY
