#!/bin/sh
# Times the watercolour (300) next to the tools a user would otherwise pick, on the same
# 12-megapixel photo, in one run: OpenCV stylization (sigma_s 60, sigma_r 0.45) and G'MIC
# "kuwahara 5". Needs gmic and python3-opencv.
#   bench/effects/painting/compare_tools.sh <build folder> [work folder]
# RUNS=n sets how many runs each tool gets (the best counts; default 1: each takes seconds).
set -eu
build=$1
work=${2:-/tmp/ql_painting_compare}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
cd "$work"
bench="$build/bench/effects/painting/painting_wc300_bench"

# The bench writes the photo it measures; the tools read the same pixels.
QL_BENCH_DUMP_12MP="$work/photo12mp.png" "$bench" 2>/dev/null |
    awk '/^BM_/ { print "quillory", $1, $2, $3, $7 }'
/usr/bin/convert photo12mp.png -alpha off -quality 95 photo12mp.jpg

DEFAULT_RUNS=1
. "$here/../../support/compare_common.sh"
best "io-only: gmic in.jpg -o out.jpg" gmic photo12mp.jpg -o gmic_io.jpg
best "gmic in.jpg kuwahara 5 -o out.jpg" gmic photo12mp.jpg kuwahara 5 -o gmic_kuwahara.jpg
/usr/bin/python3 - <<'PY'
import time, cv2
img = cv2.imread("photo12mp.png", cv2.IMREAD_COLOR)
t = time.perf_counter()
cv2.stylization(img, sigma_s=60, sigma_r=0.45)
print("tool opencv stylization(60, 0.45) %d ms" % ((time.perf_counter() - t) * 1000))
PY
