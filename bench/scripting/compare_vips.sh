#!/bin/sh
# Times the script commands RESIZE and BLEND next to libvips on the same 6000 x 4000 picture, in
# one run. Needs libvips-tools.
#   bench/scripting/compare_vips.sh <build folder> [work folder]
# RUNS=n sets how many runs each tool gets (the best counts; default 3).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$1
work=${2:-$(mktemp -d)}
mkdir -p "$work"
cd "$work"
bench="$build/bench/scripting/scripting_bench"

QL_BENCH_DUMP_24MP="$work/photo24mp.png" "$bench" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true 2>/dev/null | awk '/_median/ { print "quillory", $1, $2, $3 }'
# The tools read their own uncompressed format; the overlay is the picture upside down at 50 %.
vips copy photo24mp.png photo.v
vips flip photo.v flipped.v vertical
vips extract_band flipped.v flipped3.v 0 --n 3
vips bandjoin_const flipped3.v over.v 128

. "$here/../support/best_of.sh"
best "io-only: vips copy .v" vips copy photo.v copy.v
best "resize 50%: vips resize 0.5 --kernel mitchell" vips resize photo.v out.v 0.5 --kernel mitchell
best "resize 200%: vips resize 2 --kernel mitchell" vips resize photo.v out.v 2 --kernel mitchell
for mode in over multiply screen overlay darken lighten soft-light hard-light difference; do
    best "blend $mode 50%: vips composite2" vips composite2 photo.v over.v out.v "$mode"
done
