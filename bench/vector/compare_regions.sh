#!/bin/sh
# Our Vectorize region stages next to ImageMagick's colour reduction, in one run on the same
# 12-megapixel photo: for each slider set, our palette size N, CPU seconds and peak memory, then
# "convert +dither -colors N" with its CPU seconds, and the palette error of both against the
# photo (mean 2 dR^2 + 4 dG^2 + 3 dB^2 and plain RGB mean squared error per channel).
#   bench/vector/compare_regions.sh <build folder> [work folder]
set -eu
build=$(cd "$1" && pwd)
work=${2:-${TMPDIR:-/tmp}/ql_vector_compare}
mkdir -p "$work"
cd "$work"
report="$build/bench/vector/vectorize_regions_report"
[ -f photo12mp.png ] || QL_BENCH_DUMP_12MP="$work/photo12mp.png" "$build/bench/vector/vectorize_regions_bench" \
    --benchmark_filter='Defaults_Preview' >/dev/null 2>&1
for set in "30 15 50" "24 40 50" "100 100 0"; do
    # shellcheck disable=SC2086
    "$report" photo12mp.png - $set > ours.txt 2>/dev/null
    n=$(awk '/^palette [0-9]/ { print $2 }' ours.txt)
    echo "== sliders $set: palette $n"
    sed 's/^/quillory /' ours.txt
    /usr/bin/time -f "tool convert +dither -colors $n: %U user %S sys s, %M KiB peak" \
        convert photo12mp.png +dither -colors "$n" im.png
    echo "convert $("$report" --error photo12mp.png im.png)"
done
