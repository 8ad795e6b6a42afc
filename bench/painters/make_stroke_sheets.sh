#!/bin/sh
# Contact sheets of single classic-painter strokes, rendered lit: brush kinds 0 to 5 by radii 3,
# 8, 20 and 60 along a synthetic swirl and the flows of astronaut, chelsea and coffee, in four
# style variants, with 100 % crops of the small strokes, a big stroke's end and a long stroke's
# middle. Needs ImageMagick.
#   bench/painters/make_stroke_sheets.sh <build folder> [out folder]
set -eu
build=$1
out=${2:-${TMPDIR:-/tmp}/ql_stroke_sheets}
mkdir -p "$out"
"$build/bench/painters/painters_stroke_sheets" "$out"
cd "$out"
for n in swirl astronaut chelsea coffee; do
    montage -label '%t' strokes_"$n"_plain.png strokes_"$n"_twotone.png strokes_"$n"_wet.png \
        strokes_"$n"_highlight.png -tile 4x1 -geometry 600x850+4+4 "$n"_sheet.png
    for v in plain twotone wet highlight; do
        convert strokes_"$n"_"$v".png -crop 400x520+0+0 +repage crop_small_"$n"_"$v".png
        convert strokes_"$n"_"$v".png -crop 600x520+600+0 +repage crop_big_"$n"_"$v".png
        convert strokes_"$n"_"$v".png -crop 700x260+250+1440 +repage crop_long_"$n"_"$v".png
    done
done
echo "sheets in $out"
