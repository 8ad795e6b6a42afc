#!/bin/sh
# Times Gouache painting (308) next to the painterly filters of other tools, on the same
# 12-megapixel photo and its 1200 x 800 preview cut-out, in one run: ImageMagick "-paint 4", GEGL
# oilify and G'MIC fx_painting 5,2.5,1.5,50,1,0,50,50. Needs convert, gegl and gmic.
#   bench/effects/painting/compare_tools_308.sh <build folder> [work folder]
# RUNS=n sets how many runs each tool gets (the best counts; default 1, the tools are slow).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
work=${2:-${TMPDIR:-/tmp}/ql_gouache_compare}
bench=painting_gouache_bench
. "$here/compare_prepare.sh"

BEST_RUNS=1
. "$here/../../support/best_of.sh"
for f in cut photo12mp; do
    best "io-only: convert $f.jpg out.ppm" convert $f.jpg io.ppm
    best "convert $f.jpg -paint 4 out.ppm" convert $f.jpg -paint 4 im_paint.ppm
    best "gegl $f.jpg -o out.ppm -- gegl:oilify" gegl $f.jpg -o oilify.ppm -- gegl:oilify
    best "gmic $f.jpg fx_painting 5,2.5,1.5,50,1,0,50,50 -o out.ppm" \
        gmic $f.jpg fx_painting 5,2.5,1.5,50,1,0,50,50 -o painting.ppm
done
