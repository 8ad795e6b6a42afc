#!/bin/sh
# Reading and drawing a 20 MB SVG file at 12 megapixels, ours beside rsvg-convert and Inkscape on
# the same files: our own file (read back as the vector document and rendered), a foreign drawing
# (the generic reader, then the document's rendering) and librsvg through our fallback. Each of
# ours runs in a process of its own, so its peak memory is its own; the peers are timed with
# /usr/bin/time (wall seconds, peak resident KB). The peers are installed by hand (librsvg2-bin,
# inkscape); they are never a dependency of the program.
# The same three open a real Vectorize result of the 12-megapixel photo (written by vectorize_bench).
# Usage: bench/vector/compare_svg_read.sh <build folder>
set -e
B=${1:-build}
T=${TMPDIR:-/tmp}/ql_svg_read_compare
mkdir -p "$T"
for b in ParseOwnOnly ParseGenericOnly ReadOwn ReadForeign RenderForeignLibrsvg; do
    QL_BENCH_SVG_OUT="$T" "$B/bench/vector/svg_read_bench" --benchmark_filter="^$b/" 2>/dev/null | grep -E "^$b" || true
done
ls -l "$T/own.svg" "$T/foreign.svg" | awk '{print $9, $5, "bytes"}'
# run NAME COMMAND...: the command's output is dropped, the measure printed.
run() {
    name=$1
    shift
    if /usr/bin/time -f "$name: %e s wall, %U s user, %M KB peak" -o "$T/time.txt" "$@" >/dev/null 2>&1; then
        cat "$T/time.txt"
    else
        echo "$name: failed"
    fi
}
# A real Vectorize result at 12 megapixels (P1 = 100, P3 = 0), opened as the program opens a file.
vect=vectorize_p1max_p3zero
[ -f "$T/$vect.svg" ] || QL_BENCH_SVG_OUT="$T" "$B/bench/vector/vectorize_bench" \
    --benchmark_filter='Full_P1Max_P3Zero' >/dev/null 2>&1 || true
if [ -f "$T/$vect.svg" ]; then
    ls -l "$T/$vect.svg" | awk '{print $9, $5, "bytes"}'
    run "quillory open $vect (svg_open_file)" "$B/bench/vector/svg_open_file" "$T/$vect.svg" "$T/ours_$vect.png" 0
fi
for f in own foreign $vect; do
    [ -f "$T/$f.svg" ] || continue
    if command -v rsvg-convert >/dev/null; then
        run "rsvg-convert $f" rsvg-convert -w 4384 -h 2740 -o "$T/rsvg_$f.png" "$T/$f.svg"
    fi
    if command -v inkscape >/dev/null; then
        run "inkscape $f" timeout 900 inkscape --export-type=png --export-width=4384 --export-height=2740 \
            --export-filename="$T/inkscape_$f.png" "$T/$f.svg"
    fi
done
