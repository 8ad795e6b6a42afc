#!/bin/sh
# Side-by-side timings of the graphics layer against vips and libjpeg-turbo's tools on the same
# 12-megapixel photo (written by gfx_bench on its first run). Needs libvips-tools and
# libjpeg-turbo-progs, installed by hand (not a dependency of the program).
# Usage: bench/gfx/compare.sh <build folder>
set -e
B=${1:-build}
T=${TMPDIR:-/tmp}
"$B/bench/gfx/gfx_bench" --benchmark_filter='Sigma40|Mitchell|Jpeg' --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true 2>/dev/null | grep -E '_median' || true
vips copy "$T/ql_bench_12mp.png" "$T/ql_bench_12mp.v"
djpeg -ppm -outfile "$T/ql_bench_12mp.ppm" "$T/ql_bench_12mp.jpg"
best() {  # best wall time of 5 runs, in ms
    b=999999
    for i in 1 2 3 4 5; do
        s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N)
        t=$(( (e - s) / 1000000 )); [ $t -lt $b ] && b=$t
    done
    echo "$b ms  $*"
}
best vips gaussblur "$T/ql_bench_12mp.v" "$T/ql_out.v" 40
best vips resize "$T/ql_bench_12mp.v" "$T/ql_out.v" 0.342309 --kernel mitchell
best djpeg -ppm -outfile "$T/ql_out.ppm" "$T/ql_bench_12mp.jpg"
best cjpeg -quality 90 -outfile "$T/ql_out.jpg" "$T/ql_bench_12mp.ppm"
