#!/bin/sh
# Times the city view's stages, the cubist facets, the pop-art portrait and whole runs of 507, 508
# and 611 (with their stage times) next to the nearest single calls of other tools, in one run on
# the same pixels (the 12 MP photo and its 1200 x 800 cut): G'MIC fx_painting 5,2.5,1.5,50,1,0,50,50
# (a painted look, beside 611 and 508), gegl:cubism (beside 507 and 508), G'MIC warhol 2,2 (beside
# 614) and OpenCV stylization (60, 0.45).
# Needs gmic, gegl and python3-opencv.
#   bench/painters/compare_citypopart.sh <build folder> [work folder]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
work=${2:-${TMPDIR:-/tmp}/ql_citypopart_compare}
mkdir -p "$work"
cd "$work"
uptime
QL_BENCH_DUMP_12MP="$work/photo12mp.png" "$build/bench/painters/painters_citypopart_bench" --benchmark_min_time=0.5 \
    2>/dev/null | awk '/^BM_/ { print "quillory", $0 }'
convert photo12mp.png -gravity northwest -crop 1200x800+1592+970 +repage cut1200.png
BEST_RUNS=1
. "$here/../support/best_of.sh"
for f in photo12mp.png cut1200.png; do
    best "io-only: gmic $f -o" gmic "$f" -o io.ppm
    best "gmic $f fx_painting 5,2.5,1.5,50,1,0,50,50" gmic "$f" fx_painting 5,2.5,1.5,50,1,0,50,50 -o out.ppm
    best "gmic $f warhol 2,2" gmic "$f" warhol 2,2 -o out.ppm
    # gegl:cubism crashes on some inputs; a crash is reported, not timed.
    t0=$(date +%s%N)
    if gegl -i "$f" -o out.png -- gegl:cubism >/dev/null 2>&1; then
        echo "tool gegl $f cubism $(( ($(date +%s%N) - t0) / 1000000 )) ms"
    else
        echo "tool gegl $f cubism failed"
    fi
done
/usr/bin/python3 - <<'PY'
import time, cv2
for name in ("photo12mp.png", "cut1200.png"):
    img = cv2.imread(name, cv2.IMREAD_COLOR)
    t = time.perf_counter(); cv2.stylization(img, sigma_s=60, sigma_r=0.45)
    print("tool opencv stylization(60, 0.45) %s %.0f ms" % (name, (time.perf_counter() - t) * 1000))
PY
