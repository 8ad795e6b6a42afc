#!/bin/sh
# Our rendering of a 50,000-region, 12-megapixel vector document beside rsvg-convert and Inkscape
# rendering the SVG file we write of it: wall time (best of BEST_RUNS) and the mean absolute pixel
# difference to our rendering (ImageMagick compare). The peers are installed by hand
# (librsvg2-bin, inkscape); they are never a dependency of the program.
# Usage: bench/vector/compare_svg_tools.sh <build folder>
set -e
B=${1:-build}
T=${TMPDIR:-/tmp}/ql_vector_compare
mkdir -p "$T"
. "$(dirname "$0")/../support/best_of.sh"
QL_BENCH_VECT_OUT="$T" "$B/bench/vector/vector_bench" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true 2>/dev/null | grep -E '_median' || true
ls -l "$T/doc.svg" | awk '{print "svg bytes", $5}'
if command -v rsvg-convert >/dev/null; then
    best rsvg-convert rsvg-convert -w 4384 -h 2740 -o "$T/rsvg.png" "$T/doc.svg"
    echo "rsvg-convert MAE $(compare -metric MAE "$T/ours.png" "$T/rsvg.png" null: 2>&1)"
fi
if command -v inkscape >/dev/null; then
    best inkscape inkscape --export-type=png --export-width=4384 --export-height=2740 \
        --export-filename="$T/inkscape.png" "$T/doc.svg"
    echo "inkscape MAE $(compare -metric MAE "$T/ours.png" "$T/inkscape.png" null: 2>&1)"
fi
