#!/bin/sh
# Contact sheets of what a classic painter makes of astronaut, chelsea and rocket at creation:
# source, the graded scenes of 600, 605, 609 and 610, importance, stroke directions, skin mask,
# the lit underpainted canvas of 604; and 100 % crops of a part painted alone beside the same
# part of the whole picture. Needs ImageMagick.
#   bench/painters/make_painter_sheets.sh <build folder> [out folder]
set -eu
build=$1
out=${2:-${TMPDIR:-/tmp}/ql_painter_sheets}
mkdir -p "$out"
"$build/bench/painters/painters_painter_sheets" "$out"
cd "$out"
for n in astronaut chelsea rocket; do
    set -- "$n"_src.png "$n"_scene_600.png "$n"_scene_605.png "$n"_scene_609.png "$n"_scene_610.png \
        "$n"_importance.png "$n"_flow.png "$n"_flesh_609.png "$n"_lit_604.png
    montage -label '%t' "$@" -tile 5x2 -geometry 360x360+4+4 "$n"_sheet.png
    convert "$n"_lit_604.png -gravity center -crop 240x180+0+0 +repage crop_"$n"_lit_604.png
    convert "$n"_flow.png -gravity center -crop 240x180+0+0 +repage crop_"$n"_flow.png
    montage -label '%t' "$n"_crop_lit.png "$n"_whole_lit_cut.png crop_"$n"_lit_604.png crop_"$n"_flow.png \
        -tile 4x1 -geometry +4+4 "$n"_crops.png
done
echo "sheets in $out"
