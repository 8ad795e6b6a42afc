#!/bin/sh
# Times Watercolor (300) and Watercolor 2 (301) next to the tools a user would otherwise pick, on
# the same 12-megapixel photo, in one run: OpenCV stylization (sigma_s 60, sigma_r 0.45) and G'MIC
# kuwahara 5. Needs python3-opencv and gmic.
#   bench/effects/painting/compare_tools.sh <build folder> [work folder]
# RUNS=n sets how many runs each tool gets (the best counts; default 1, the tools are slow).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$1
work=${2:-${TMPDIR:-/tmp}/ql_painting_compare}
mkdir -p "$work"
cd "$work"

# The benches write the photo they measure; the tools read the same pixels.
QL_BENCH_DUMP_12MP="$work/photo12mp.png" "$build/bench/effects/painting/painting_wc300_bench" 2>/dev/null |
    awk '/^BM_/ { print "quillory", $1, $2, $3, $7 }'
"$build/bench/effects/painting/painting_wc301_bench" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true 2>/dev/null |
    awk '/_median/ { print "quillory", $1, $2, $3 }'
convert photo12mp.png -alpha off -quality 95 photo12mp.jpg

BEST_RUNS=1
. "$here/../../support/best_of.sh"
best "io-only: gmic in.jpg -o out.ppm" gmic photo12mp.jpg -o io.ppm
best "gmic in.jpg kuwahara 5 -o out.ppm" gmic photo12mp.jpg kuwahara 5 -o kuwahara.ppm
/usr/bin/python3 - <<'PY'
import time, cv2
img = cv2.imread("photo12mp.jpg", cv2.IMREAD_COLOR)
t = time.perf_counter()
cv2.stylization(img, sigma_s=60, sigma_r=0.45)
print("tool opencv stylization(60, 0.45) %d ms (filter only)" % ((time.perf_counter() - t) * 1000))
PY
