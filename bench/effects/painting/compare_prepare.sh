# Sourced by the painting comparison scripts once build, work and bench (the bench program's name)
# are set. Runs the bench in the work folder; it writes the photo it measures, so the tools read
# the same pixels. FILTER picks benchmarks (a Google Benchmark regular expression; default all).
# Results land in bench.txt as they finish. Leaves photo12mp.jpg and its 1200 x 800 preview
# cut-out cut.jpg for the tools.
mkdir -p "$work"
cd "$work"
QL_BENCH_DUMP_12MP="$work/photo12mp.png" "$build/bench/effects/painting/$bench" \
    --benchmark_filter="${FILTER:-.}" >bench.txt 2>/dev/null
awk '/^BM_/ { print "quillory", $1, $2, $3, $8 }' bench.txt
convert photo12mp.png -alpha off -quality 95 photo12mp.jpg
convert photo12mp.png -alpha off -crop 1200x800+1592+970 +repage -quality 95 cut.jpg
