#!/bin/sh
# Contact sheets for looking at SVG files opened through our reader beside rsvg-convert: per file,
# our picture at the automatic open size and rsvg-convert's at the same size, then a 400 % crop of
# both (ours drawn again from the vector document at four times its size). Needs ImageMagick and
# librsvg2-bin.
#   bench/vector/svg_open_sheets.sh <build folder> <work folder> FILE.svg...
# The sheet is <work>/svg_sheet.png; the reader that answered is printed per file.
set -eu
build=$(cd "$1" && pwd)
work=$2
shift 2
mkdir -p "$work"
tiles=""
for f in "$@"; do
    b=$(basename "$f" .svg)
    line=$("$build/bench/vector/svg_open_file" "$f" "$work/${b}_ours.png" -1 || true)
    echo "$line"
    [ -f "$work/${b}_ours.png" ] || continue
    dims=$(identify -format '%w %h' "$work/${b}_ours.png")
    w=${dims% *}
    h=${dims#* }
    rsvg-convert -w "$w" -h "$h" -o "$work/${b}_rsvg.png" "$f" || continue
    rsvg-convert -w $((w * 4)) -h $((h * 4)) -o "$work/${b}_rsvg4.png" "$f" || continue
    case "$line" in
    *own* | *generic*) "$build/bench/vector/svg_open_file" "$f" "$work/${b}_ours4.png" -1 4 >/dev/null ;;
    *) convert "$work/${b}_ours.png" -filter point -resize 400% "$work/${b}_ours4.png" ;;
    esac
    # The 400 % crop: the centre quarter of the width and height, at four times the size.
    for k in ours4 rsvg4; do
        convert "$work/${b}_$k.png" -gravity center -crop "${w}x${h}+0+0" +repage "$work/${b}_${k}c.png"
    done
    tiles="$tiles $work/${b}_ours.png $work/${b}_rsvg.png $work/${b}_ours4c.png $work/${b}_rsvg4c.png"
done
# shellcheck disable=SC2086
montage $tiles -tile 4x -geometry '400x400>+4+4' -background '#bbbbbb' "$work/svg_sheet.png"
echo "sheet: $work/svg_sheet.png (per row: ours, rsvg-convert, ours 400 %, rsvg-convert 400 %)"
