#!/bin/sh
# Times Brushstrokes 2 (305), Smooth painting (306) and Stochastic painting (307) next to the
# painterly filters of other tools, on the same 12-megapixel photo and its 1200 x 800 preview
# cut-out, in one run: GraphicsMagick and ImageMagick "-paint 4", GEGL oilify and G'MIC
# fx_painting 5,2.5,1.5,50,1,0,50,50. Needs gm, convert, gegl and gmic.
#   bench/effects/painting/compare_tools_305_307.sh <build folder> [work folder]
# RUNS=n sets how many runs each tool gets (the best counts; default 1, the tools are slow).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
work=${2:-${TMPDIR:-/tmp}/ql_painting3_compare}
bench=painting_p305_307_bench
. "$here/compare_prepare.sh"

BEST_RUNS=1
. "$here/../../support/best_of.sh"
for f in photo12mp cut; do paint_peers best $f.jpg; done
