#!/bin/sh
# Times Truchet tiles 504 (P1 = 7, about 47,000 tiles, on the 12-megapixel photo) and line halftone
# 506 (at 24 megapixels) next to G'MIC's fx_truchet and GEGL's newsprint on the same pixels, in
# one run; also the 1200 x 800 previews. Needs gmic and gegl.
#   bench/effects/stylize/compare_truchet_halftone.sh <build folder> [work folder]
set -eu
build=$1
work=${2:-${TMPDIR:-/tmp}/ql_truchet_compare}
mkdir -p "$work"
cd "$work"
bench="$build/bench/effects/stylize/truchet_halftone_bench"

QL_BENCH_DUMP_12MP="$work/photo12mp.png" "$bench" 2>/dev/null | awk '/^BM_/ { print "quillory", $0 }'
# Uncompressed pictures keep the tools' reading and writing small next to their work.
/usr/bin/convert photo12mp.png photo12mp.ppm
/usr/bin/convert photo12mp.png -resize 6000x4000! photo24mp.ppm

timed() {  # wall and CPU seconds of one run
    name=$1
    shift
    /usr/bin/time -f "tool $name: %e s wall, %U s user + %S s sys" "$@" >/dev/null 2>tool.err || true
    tail -n 1 tool.err
}
timed "gmic fx_truchet 32,5,1,1,0 (12 MP)" gmic photo12mp.ppm fx_truchet 32,5,1,1,0 -o truchet.ppm
timed "gegl newsprint, defaults (24 MP)" gegl photo24mp.ppm -o newsprint.ppm -- gegl:newsprint
# What reading and writing the pictures alone costs the tools.
timed "gmic read + write only (12 MP)" gmic photo12mp.ppm -o copy12.ppm
timed "gegl read + write only (24 MP)" gegl photo24mp.ppm -o copy24.ppm
