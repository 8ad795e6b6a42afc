#!/bin/sh
# Reading and drawing a 20 MB SVG file at 12 megapixels, ours beside rsvg-convert, ImageMagick and
# Inkscape on the same files: our own file (read back as the vector document and rendered), a foreign drawing
# (the generic reader, then the document's rendering) and librsvg through our fallback. Each of
# ours runs in a process of its own, so its peak memory is its own; then every file is opened by
# every tool, one after the other, timed with /usr/bin/time (wall, user and system seconds, peak
# resident KB), each stopped after LIMIT seconds (default 600). The peers are installed by hand
# (librsvg2-bin, inkscape, ImageMagick 6 with its SVG coder: libmagickcore-6.q16-6-extra); they
# are never a dependency of the program.
# The same tools open a real Vectorize result of the 12-megapixel photo (written by vectorize_bench).
# BEFORE=<another build folder> also opens each file with that build's svg_open_file and counts
# the pixels that differ from ours.
# Usage: bench/vector/compare_svg_read.sh <build folder>
set -e
B=${1:-build}
T=${TMPDIR:-/tmp}/ql_svg_read_compare
LIMIT=${LIMIT:-600}
mkdir -p "$T"
echo "load: $(uptime)"
for b in ParseOwnOnly ParseGenericOnly ReadOwn ReadForeign RenderForeignLibrsvg; do
    QL_BENCH_SVG_OUT="$T" timeout "$LIMIT" "$B/bench/vector/svg_read_bench" --benchmark_filter="^$b/" 2>/dev/null |
        grep -E "^$b" || echo "$b: failed or stopped after $LIMIT s"
done
ls -l "$T/own.svg" "$T/foreign.svg" | awk '{print $9, $5, "bytes"}'
# run NAME COMMAND...: the command's output is dropped, the measure printed.
run() {
    name=$1
    shift
    if /usr/bin/time -f "$name: %e s wall, %U s user, %S s sys, %M KB peak" -o "$T/time.txt" \
        timeout "$LIMIT" "$@" >/dev/null 2>&1; then
        cat "$T/time.txt"
    else
        echo "$name: failed or stopped after $LIMIT s ($(tail -n 1 "$T/time.txt"))"
    fi
}
# A real Vectorize result at 12 megapixels (P1 = 100, P3 = 0), opened as the program opens a file.
vect=vectorize_p1max_p3zero
[ -f "$T/$vect.svg" ] || QL_BENCH_SVG_OUT="$T" "$B/bench/vector/vectorize_bench" \
    --benchmark_filter='Full_P1Max_P3Zero' >/dev/null 2>&1 || true
[ -f "$T/$vect.svg" ] && ls -l "$T/$vect.svg" | awk '{print $9, $5, "bytes"}'
for f in own foreign $vect; do
    [ -f "$T/$f.svg" ] || continue
    run "quillory $f (svg_open_file)" "$B/bench/vector/svg_open_file" "$T/$f.svg" "$T/ours_$f.png" 0
    if [ -n "$BEFORE" ]; then
        run "quillory before $f (svg_open_file)" "$BEFORE/bench/vector/svg_open_file" "$T/$f.svg" "$T/before_$f.png" 0
        echo "pixels differing from before: $(compare -metric AE "$T/before_$f.png" "$T/ours_$f.png" null: 2>&1)," \
            "by more than 10 %: $(compare -metric AE -fuzz 10% "$T/before_$f.png" "$T/ours_$f.png" null: 2>&1)"
    fi
    if command -v rsvg-convert >/dev/null; then
        run "rsvg-convert $f" rsvg-convert -w 4384 -h 2740 -o "$T/rsvg_$f.png" "$T/$f.svg"
    fi
    # ImageMagick's own SVG renderer (MSVG), at the file's own size (4384 x 2740 for all three).
    if command -v convert-im6.q16 >/dev/null; then
        run "imagemagick $f (MSVG)" convert-im6.q16 "MSVG:$T/$f.svg" "$T/im_$f.png"
    fi
    if command -v inkscape >/dev/null; then
        run "inkscape $f" inkscape --export-type=png --export-width=4384 --export-height=2740 \
            --export-filename="$T/inkscape_$f.png" "$T/$f.svg"
    fi
done
echo "load: $(uptime)"
