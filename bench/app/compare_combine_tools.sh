#!/bin/sh
# Combining two 24-megapixel pictures: Quillory's benchmark (preview per slider step, the preview's
# reduced copies once per opening, Apply; text commit and frame render) beside ImageMagick
# "-compose Multiply -composite" and "vips composite ... multiply", in one run. Medians of three,
# wall milliseconds; the peers include reading and writing their uncompressed files, and their CPU
# time is given too. Usage: compare_combine_tools.sh [build dir]
set -e
build=${1:-build}
dir=${TMPDIR:-/tmp}/ql_combine_24mp
mkdir -p "$dir"
median() { sort -n | sed -n 2p; }
run3() {  # wall and CPU (user + sys) milliseconds of three runs: the medians
  for i in 1 2 3; do
    /usr/bin/time -f "%e %U %S" "$@" >/dev/null 2>>"$dir/times" || true
  done
  tail -3 "$dir/times" | awk '{ printf "%d %d\n", $1 * 1000, ($2 + $3) * 1000 }' > "$dir/t3"
  echo "wall $(cut -d' ' -f1 "$dir/t3" | median) ms, cpu $(cut -d' ' -f2 "$dir/t3" | median) ms"
}
echo "load: $(uptime)"
echo "== Quillory (app_picture_tools2_bench, medians of 3; cpu is the calling thread's)"
QL_BENCH_DUMP_24MP=$dir QT_QPA_PLATFORM=offscreen "$build/bench/app/app_picture_tools2_bench" \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null | grep median
vips copy "$dir/base.png" "$dir/base.v"
vips copy "$dir/blend.png" "$dir/blend.v"
convert "$dir/base.png" "$dir/base.mpc"
convert "$dir/blend.png" "$dir/blend.mpc"
: > "$dir/times"
echo "== ImageMagick -compose Multiply -composite (MPC in and out)"
echo "  $(run3 convert "$dir/base.mpc" "$dir/blend.mpc" -compose Multiply -composite "$dir/out.mpc")"
echo "== vips composite, mode 14 = multiply (.v in and out)"
echo "  $(run3 vips composite "$dir/base.v $dir/blend.v" "$dir/out.v" 14)"
echo "load: $(uptime)"
