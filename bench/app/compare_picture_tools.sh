#!/bin/sh
# Resize (50 %, 200 %, cubic Mitchell) and fine rotation (7.3 degrees, cubic) of the 24-megapixel
# photo: Quillory's benchmark beside vips, ImageMagick and OpenCV's warpAffine, in one run.
# Medians of three runs, wall milliseconds. Usage: compare_picture_tools.sh [build dir]
set -e
build=${1:-build}
img=${TMPDIR:-/tmp}/ql_tools_24mp.png
out=${TMPDIR:-/tmp}/ql_tools_out
mkdir -p "$out"
median() { sort -n | sed -n 2p; }
ms() { s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N); echo $(( (e - s) / 1000000 )); }
three() { for i in 1 2 3; do ms "$@"; done | median; }

echo "== Quillory (app_picture_tools_bench, medians of 3)"
QL_BENCH_DUMP_24MP=$img QT_QPA_PLATFORM=offscreen "$build/bench/app/app_picture_tools_bench" \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null | grep median
# The peers read an uncompressed copy so that decoding PNG does not dominate.
vips copy "$img" "$out/in.v"
echo "== vips (includes reading and writing the .v file)"
echo "resize 0.5 mitchell:  $(three vips resize "$out/in.v" "$out/a.v" 0.5 --kernel mitchell) ms"
echo "resize 2 mitchell:    $(three vips resize "$out/in.v" "$out/a.v" 2 --kernel mitchell) ms"
echo "rotate 7.3 bicubic:   $(three vips rotate "$out/in.v" "$out/a.v" 7.3 --interpolate bicubic) ms"
echo "== ImageMagick (includes reading and writing MPC)"
convert "$img" "$out/in.mpc"
echo "-filter Mitchell -resize 50%:  $(three convert "$out/in.mpc" -filter Mitchell -resize 50% "$out/a.mpc") ms"
echo "-filter Mitchell -resize 200%: $(three convert "$out/in.mpc" -filter Mitchell -resize 200% "$out/a.mpc") ms"
echo "-distort SRT 7.3:              $(three convert "$out/in.mpc" -virtual-pixel transparent +distort SRT 7.3 "$out/a.mpc") ms"
echo "== OpenCV warpAffine / resize, in memory"
/usr/bin/python3 - "$img" <<'PY'
import sys, time, cv2, numpy as np
a = cv2.imread(sys.argv[1], cv2.IMREAD_UNCHANGED)
h, w = a.shape[:2]
def t(f):
    r = []
    for _ in range(3):
        s = time.perf_counter(); f(); r.append((time.perf_counter() - s) * 1000)
    return sorted(r)[1]
print("resize 0.5 cubic:  %.0f ms" % t(lambda: cv2.resize(a, (w // 2, h // 2), interpolation=cv2.INTER_CUBIC)))
print("resize 2 cubic:    %.0f ms" % t(lambda: cv2.resize(a, (w * 2, h * 2), interpolation=cv2.INTER_CUBIC)))
m = cv2.getRotationMatrix2D((w / 2, h / 2), -7.3, 1.0)
c, s_ = abs(m[0, 0]), abs(m[0, 1])
nw, nh = int(h * s_ + w * c), int(h * c + w * s_)
m[0, 2] += nw / 2 - w / 2; m[1, 2] += nh / 2 - h / 2
print("warpAffine 7.3 cubic: %.0f ms" % t(lambda: cv2.warpAffine(a, m, (nw, nh), flags=cv2.INTER_CUBIC)))
PY
