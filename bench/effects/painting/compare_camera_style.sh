#!/bin/sh
# Times the camera-style engine (both modes) and the brushstroke frames next to G'MIC's painting
# filter (fx_painting at its defaults 5,2.5,1.5,50,1) on the same pixels, in one run: the bench
# writes the photos it measures (1138 x 1138 and 4552 x 3414), G'MIC reads them. Needs gmic; the
# 4552 x 3414 G'MIC run takes minutes.
#   bench/effects/painting/compare_camera_style.sh <build folder> [work folder]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$1
work=${2:-${TMPDIR:-/tmp}/ql_camera_compare}
mkdir -p "$work"

QL_BENCH_DUMP_DIR="$work" "$build/bench/effects/painting/painting_frames_camstyle_bench" 2>/dev/null |
    awk '/^BM_/ { print "quillory", $0 }'

BEST_RUNS=1
. "$here/../../support/best_of.sh"
cd "$work"
for size in 1138x1138 4552x3414; do
    best "gmic photo_$size.png fx_painting 5,2.5,1.5,50,1 -o out.ppm" \
        gmic photo_$size.png fx_painting 5,2.5,1.5,50,1 -o gmic_$size.ppm
    best "io-only: gmic photo_$size.png -o out.ppm" gmic photo_$size.png -o io_$size.ppm
done
