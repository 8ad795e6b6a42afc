#!/bin/sh
# Times the brush effects 302 to 304 next to the tools a user would otherwise pick for a painted
# look, on the same 12-megapixel photo, in one run: GraphicsMagick "-paint 4" and G'MIC
# fx_brushify with the parameters below. Needs gm and gmic.
#   bench/effects/painting/compare_brush_tools.sh <build folder> [work folder]
# RUNS=n sets how many runs each tool gets (the best counts; default 1, the tools are slow).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
work=${2:-${TMPDIR:-/tmp}/ql_brush_compare}
mkdir -p "$work"
cd "$work"

# The bench writes the photo it measures; the tools read the same pixels.
QL_BENCH_DUMP_12MP="$work/photo12mp.png" QT_QPA_PLATFORM=offscreen \
    "$build/bench/effects/painting/painting_brush_bench" ${BENCH_FILTER:+--benchmark_filter="$BENCH_FILTER"} 2>/dev/null |
    awk '/^BM_/ { print "quillory", $1, $2, $3, $4, $5, $7, $8 }'
convert photo12mp.png -alpha off -quality 95 photo12mp.jpg

BEST_RUNS=1
. "$here/../../support/best_of.sh"
best "io-only: gm convert in.jpg out.ppm" gm convert photo12mp.jpg io_gm.ppm
best "gm convert in.jpg -paint 4 out.ppm" gm convert photo12mp.jpg -paint 4 paint4.ppm
best "io-only: gmic in.jpg -o out.ppm" gmic photo12mp.jpg -o io_gmic.ppm
best "gmic in.jpg fx_brushify 7,0.25,4,64,25,12,0,2,4,0.2,0.5,30,1,1,1,5,0,0.2,1 -o out.ppm" \
    gmic photo12mp.jpg fx_brushify 7,0.25,4,64,25,12,0,2,4,0.2,0.5,30,1,1,1,5,0,0.2,1 -o brushify.ppm
