#!/bin/sh
# Times the space-filling mosaics 500, 502 and 503 next to G'MIC's polygonize and circle
# abstraction and GEGL's cubism and triangle mosaic (G'MIC's fx_mosaic wants arguments this
# version gives no defaults for), on the same 12-megapixel photo and its
# 1200 x 800 preview cut-out, in one run. Each Quillory case runs in its own process, so that its
# peak memory is its own. Needs gmic and gegl (peers only, never a build or test dependency).
#   bench/effects/stylize/compare_tools.sh <build folder> [work folder] [case filter]
set -eu
build=$1
work=${2:-${TMPDIR:-/tmp}/ql_stylize_compare}
filter=${3:-.}
mkdir -p "$work"
cd "$work"
bench="$build/bench/effects/stylize/stylize_effects_bench"

dump="$work/photo12mp.png"  # the first case also writes the photo for the peers
for case in $("$bench" --benchmark_list_tests | grep -E "$filter"); do
    if [ -n "$dump" ]; then
        QL_BENCH_DUMP_12MP="$dump" "$bench" --benchmark_filter="^$case\$" 2>/dev/null
    else
        "$bench" --benchmark_filter="^$case\$" 2>/dev/null
    fi | awk '/^BM_/ { print "quillory", $0 }'
    dump=""
done
[ -s photo12mp.png ] || QL_BENCH_DUMP_12MP="$work/photo12mp.png" "$bench" --benchmark_filter='Preview/8' >/dev/null 2>&1

/usr/bin/convert photo12mp.png -alpha off -quality 95 photo12mp.jpg
/usr/bin/convert photo12mp.png -alpha off -crop 1200x800+1592+970 +repage -quality 95 cut.jpg

timed() {  # wall and CPU seconds and peak memory of one run
    name=$1
    shift
    /usr/bin/time -f "tool $name: %e s wall, %U s user + %S s sys, %M KiB peak" "$@" >/dev/null 2>tool.err || true
    tail -n 1 tool.err
}
# The peers write PPM, so that no encoder's time counts as the filter's; the io-only lines give
# each tool's reading and writing alone.
for pic in cut photo12mp; do
    timed "io-only: gmic ($pic)" gmic $pic.jpg -o io.ppm
    timed "io-only: gegl ($pic)" gegl $pic.jpg -o io.ppm
    timed "gmic fx_polygonize 300,10,10,10,10,0,0,0,255,0,50,50 ($pic)" \
        gmic $pic.jpg fx_polygonize 300,10,10,10,10,0,0,0,255,0,50,50 -o out_polygonize.ppm
    timed "gegl gegl:cubism ($pic)" gegl $pic.jpg -o out_cubism.ppm -- gegl:cubism
    timed "gegl gegl:mosaic tile-type=triangles ($pic)" gegl $pic.jpg -o out_gmosaic.ppm -- gegl:mosaic tile-type=triangles
    timed "gmic fx_circle_abstraction 8,5,0.8,0,1,1,1,0,50,50 ($pic)" \
        gmic $pic.jpg fx_circle_abstraction 8,5,0.8,0,1,1,1,0,50,50 -o out_circles.ppm
done
