#!/bin/sh
# Times pencil sketch 100, ballpoint pen 204 and the edge line mask next to G'MIC's pencil filters
# and OpenCV's pencilSketch and Canny, on the same 12-megapixel photo (the mask and Canny at 24
# megapixels), in one run; then crosshatch 103, crosshatch 2 104 and comic print 203 next to G'MIC's
# engraving, GEGL's newsprint and GraphicsMagick's charcoal. Needs gmic, python3-opencv, gegl and
# graphicsmagick. QL_COMPARE_ONLY=hatch runs the second group alone.
#   bench/effects/drawing/compare_tools.sh <build folder> [work folder]
set -eu
build=$1
work=${2:-${TMPDIR:-/tmp}/ql_drawing_compare}
mkdir -p "$work"
cd "$work"
bench="$build/bench/effects/drawing/drawing_effects_bench"

if [ "${QL_COMPARE_ONLY:-}" != hatch ]; then
QL_BENCH_DUMP_12MP="$work/photo12mp.png" "$bench" --benchmark_filter='Pencil|Pen204' --benchmark_min_time=0.5 2>/dev/null |
    awk '/^BM_/ { print "quillory", $0 }'
"$bench" --benchmark_filter='EdgeMask' --benchmark_min_time=0.5 2>/dev/null | awk '/^BM_/ { print "quillory", $0 }'
/usr/bin/convert photo12mp.png -alpha off -quality 95 photo12mp.jpg

timed() {  # wall and CPU seconds of one run
    name=$1
    shift
    /usr/bin/time -f "tool $name: %e s wall, %U s user + %S s sys" "$@" >/dev/null 2>tool.err || true
    tail -n 1 tool.err
}
timed "gmic pencilbw 0.3,60" gmic photo12mp.jpg pencilbw 0.3,60 -o pencilbw.ppm
timed "gmic fx_sketchbw" gmic photo12mp.jpg fx_sketchbw 3,45,180,30,1.75,0.02,0.5,0.75,0.1,0.7,3,6,0,1,4,0,50,50 -o sketchbw.ppm
/usr/bin/python3 - <<'PY'
import time, cv2
img = cv2.imread("photo12mp.png", cv2.IMREAD_COLOR)
t = time.perf_counter()
cv2.pencilSketch(img, sigma_s=60, sigma_r=0.07, shade_factor=0.05)
print("tool opencv pencilSketch(60, 0.07, 0.05) 12 MP: %d ms" % ((time.perf_counter() - t) * 1000))
big = cv2.resize(img, (6000, 4000), interpolation=cv2.INTER_CUBIC)
gray = cv2.cvtColor(cv2.GaussianBlur(big, (0, 0), 1.0), cv2.COLOR_BGR2GRAY)
t = time.perf_counter()
cv2.Canny(gray, 60, 200)
print("tool opencv Canny(60, 200) 24 MP (after blur and grey): %d ms" % ((time.perf_counter() - t) * 1000))
PY
fi

# Crosshatch 103, crosshatch 2 104 and comic print 203 (default sliders), then their peers.
QL_BENCH_DUMP_12MP="$work/photo12mp.png" "$bench" --benchmark_filter='Crosshatch103|PenHatch104|Comic203' \
    --benchmark_min_time=0.5 2>/dev/null | awk '/^BM_/ { print "quillory", $0 }'
[ -f photo12mp.jpg ] || /usr/bin/convert photo12mp.png -alpha off -quality 95 photo12mp.jpg
timed2() {  # wall and CPU seconds of one run
    name=$1
    shift
    /usr/bin/time -f "tool $name: %e s wall, %U s user + %S s sys" "$@" >/dev/null 2>tool.err || true
    tail -n 1 tool.err
}
# PPM out, so that no encoder's time counts as the filter's; io-only is each tool's reading and writing.
timed2 "io-only: gmic" gmic photo12mp.jpg -o io.ppm
timed2 "io-only: gegl" gegl photo12mp.jpg -o io.ppm
timed2 "io-only: gm" gm convert photo12mp.jpg io.ppm
timed2 "gmic fx_engrave" gmic photo12mp.jpg fx_engrave 0.5,50,0,8,40,0,0,0,10,1,0,0,0,1,0,50,50 -o engrave.ppm
timed2 "gegl:newsprint" gegl photo12mp.jpg -o newsprint.ppm -- gegl:newsprint
timed2 "gm -charcoal 2" gm convert photo12mp.jpg -charcoal 2 charcoal.ppm
