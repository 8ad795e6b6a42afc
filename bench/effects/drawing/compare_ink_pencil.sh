#!/bin/sh
# Times pencil sketches 2 and 3, black and white ink, stippling and felt-tip pen next to G'MIC's
# ink wash and pen drawing filters and GraphicsMagick's charcoal, on the same 12-megapixel photo,
# in one run. Needs gmic and gm.
#   bench/effects/drawing/compare_ink_pencil.sh <build folder> [work folder]
set -eu
build=$1
work=${2:-${TMPDIR:-/tmp}/ql_ink_pencil_compare}
mkdir -p "$work"
cd "$work"
bench="$build/bench/effects/drawing/drawing_ink_pencil_bench"

QL_BENCH_DUMP_12MP="$work/photo12mp.png" "$bench" --benchmark_min_time=0.5 2>/dev/null |
    awk '/^BM_/ { print "quillory", $0 }'
gm convert photo12mp.png -quality 95 photo12mp.jpg

timed() {  # wall and CPU seconds of one run
    name=$1
    shift
    /usr/bin/time -f "tool $name: %e s wall, %U s user + %S s sys" "$@" >/dev/null 2>tool.err || true
    tail -n 1 tool.err
}
# PPM out, so that no encoder's time counts as the filter's; io-only is each tool's reading and writing.
timed "io-only: gmic" gmic photo12mp.jpg -o io.ppm
timed "io-only: gm" gm convert photo12mp.jpg io.ppm
timed "gmic fx_ink_wash 0.14,23,0,0.5,0.54,2.25,0,2,6,5,20" \
    gmic photo12mp.jpg fx_ink_wash 0.14,23,0,0.5,0.54,2.25,0,2,6,5,20 -o ink_wash.ppm
timed "gmic fx_pen_drawing 10,0,50,50" gmic photo12mp.jpg fx_pen_drawing 10,0,50,50 -o pen_drawing.ppm
timed "gm convert -charcoal 2" gm convert photo12mp.jpg -charcoal 2 charcoal.ppm
