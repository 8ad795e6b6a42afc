#!/bin/sh
# Times the table library's mapping next to ffmpeg's lut3d filter (tetrahedral, the same 33-point
# table, the same pixels) in one run: the 540 x 405 preview and the 12-megapixel picture.
# ffmpeg's time includes reading the PNG, so its "-vf null" run is printed too (reading alone).
#   bench/app/compare_lut_tools.sh <build folder> [work folder]
# RUNS=n sets how many runs each tool gets (the best counts; default 3).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
work=${2:-$(mktemp -d)}
mkdir -p "$work"
cd "$work"
bench="$build/bench/app/app_galleries_bench"

QL_BENCH_CUBE="$work/bench33.cube" QL_BENCH_DUMP_12MP="$work/photo12mp.png" QL_BENCH_DUMP_540="$work/photo540.png" \
    "$bench" --benchmark_filter='MapLUT' --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null |
    awk '/_median/ { print "quillory", $1, $2, $3 }'

. "$here/../support/best_of.sh"
for pic in photo540 photo12mp; do
    best "ffmpeg $pic -vf null (read only)" ffmpeg -v error -nostdin -i $pic.png -vf null -f null -
    best "ffmpeg $pic -vf lut3d=bench33.cube:interp=tetrahedral" \
        ffmpeg -v error -nostdin -i $pic.png -vf lut3d=file=bench33.cube:interp=tetrahedral -f null -
done
# ffmpeg's own counters: real time of the lut3d run, then of the reading-only run.
for pic in photo540 photo12mp; do
    for vf in lut3d=file=bench33.cube:interp=tetrahedral null; do
        printf 'ffmpeg %s %s: ' "$pic" "$vf"
        ffmpeg -nostdin -benchmark -i $pic.png -vf $vf -f null - 2>&1 | grep 'bench: utime'
    done
done
