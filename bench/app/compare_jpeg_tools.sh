#!/bin/sh
# Times libjpeg-turbo's own tools on the 24-megapixel fixture that bench_picture_files leaves in /tmp
# (run the benchmark first). Needs libjpeg-turbo-progs; medians of five runs, in milliseconds.
set -e
f=${TMPDIR:-/tmp}/ql_bench_24mp.jpg
[ -f "$f" ] || { echo "run bench_picture_files first" >&2; exit 1; }
median() { sort -n | sed -n 3p; }
ms() { s=$(date +%s%N); "$@" >/dev/null; e=$(date +%s%N); echo $(( (e - s) / 1000000 )); }
bmp=$(dirname "$f")/ql_bench_24mp.bmp
djpeg -bmp "$f" > "$bmp"
echo "djpeg (decode to BMP): $(for i in 1 2 3 4 5; do ms djpeg -outfile /dev/null "$f"; done | median) ms"
echo "cjpeg -quality 90:     $(for i in 1 2 3 4 5; do ms cjpeg -quality 90 -outfile /dev/null "$bmp"; done | median) ms"
