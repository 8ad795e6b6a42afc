#!/bin/sh
# Times whole classic-painter runs (600, 603, 604, 605 at slider defaults, 1, 2, 4 and 8 threads)
# on the 12-megapixel photo and its 1200 x 800 preview cut, next to the tools a user would
# otherwise pick, in one run: G'MIC fx_painting and fx_brushify, GraphicsMagick and ImageMagick
# "-paint 4", GEGL oilify, OpenCV xphoto oilPainting. Our runs and the tools run side by side (two
# halves started together) to keep the whole within the hour; the load average is printed at the
# start and the end, and every line gives processor time beside wall time.
# Needs gm, convert, gegl, gmic and python3-opencv.
#   bench/painters/compare_classic.sh <build folder> [work folder]
# FILTER picks our benchmarks (Google Benchmark regular expression). Each tool runs once.
set -eu
build=$(cd "$1" && pwd)
work=${2:-${TMPDIR:-/tmp}/ql_classic_compare}
mkdir -p "$work"
cd "$work"
echo "load at start: $(uptime)"
QL_BENCH_DUMP_12MP="$work/photo12mp.png" "$build/bench/painters/painters_classic_run_bench" \
    --benchmark_filter='BM_ClassicRun/1/600/1/' >/dev/null 2>&1
convert photo12mp.png -alpha off -crop 1200x800+1592+970 +repage cut.png
"$build/bench/painters/painters_classic_run_bench" --benchmark_filter="${FILTER:-.}" >bench.txt 2>/dev/null &
ours=$!

timed() {
    name=$1
    shift
    /usr/bin/time -f "%e %U %S" -o time.txt "$@" >/dev/null 2>&1
    awk -v n="$name" '{ printf "tool %s %d ms wall, %d ms cpu\n", n, $1 * 1000, ($2 + $3) * 1000 }' time.txt
}
for p in cut photo12mp; do
    timed "io-only: gm convert $p.png out.ppm" gm convert $p.png io_gm.ppm
    timed "gm convert $p.png -paint 4 out.ppm" gm convert $p.png -paint 4 gm_paint.ppm
    timed "convert $p.png -paint 4 out.ppm" convert $p.png -paint 4 im_paint.ppm
    timed "gegl $p.png -o out.ppm -- gegl:oilify" gegl $p.png -o gegl_oilify.ppm -- gegl:oilify
    timed "gmic $p.png fx_painting 5,2.5,1.5,50,1,0,50,50" gmic $p.png fx_painting 5,2.5,1.5,50,1,0,50,50 -o gmic_painting.ppm
    timed "gmic $p.png fx_brushify 7,0.25,4,64,25,12,0,2,4,0.2,0.5,30,1,1,1,5,0,0.2,1" \
        gmic $p.png fx_brushify 7,0.25,4,64,25,12,0,2,4,0.2,0.5,30,1,1,1,5,0,0.2,1 -o gmic_brushify.ppm
done
/usr/bin/python3 - <<'PY'
import time, cv2
for name in ("cut", "photo12mp"):
    img = cv2.imread(name + ".png", cv2.IMREAD_COLOR)
    t, c = time.perf_counter(), time.process_time()
    cv2.xphoto.oilPainting(img, 4, 1)
    print("tool %s opencv xphoto oilPainting(4, 1) %d ms wall, %d ms cpu (filter only)"
          % (name, (time.perf_counter() - t) * 1000, (time.process_time() - c) * 1000))
PY
wait $ours
awk '/^BM_/ { printf "quillory %s %s %s", $1, $2, $3; for (i = 7; i <= NF; i++) printf " %s", $i; print "" }' bench.txt
echo "load at end: $(uptime)"
