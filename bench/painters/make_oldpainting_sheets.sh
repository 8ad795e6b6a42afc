#!/bin/sh
# Contact sheets of 310, 311 and 312 at their defaults on astronaut, chelsea and coffee: the
# source and the three paintings whole, and 100 % crops of the middle of each. Needs ImageMagick.
#   bench/painters/make_oldpainting_sheets.sh <build folder> [out folder]
set -eu
build=$1
out=${2:-${TMPDIR:-/tmp}/ql_oldpainting_sheets}
mkdir -p "$out"
"$build/bench/painters/painters_oldpainting_sheets" "$out"
cd "$out"
for n in astronaut chelsea coffee; do
    montage -label '%t' "$n"_src.png "$n"_310.png "$n"_311.png "$n"_312.png -tile 4x1 -geometry 420x420+4+4 "$n"_sheet.png
    for f in src 310 311 312; do
        convert "$n"_$f.png -gravity center -crop 240x200+0+0 +repage crop_"$n"_$f.png
    done
    montage -label '%t' crop_"$n"_src.png crop_"$n"_310.png crop_"$n"_311.png crop_"$n"_312.png \
        -tile 4x1 -geometry +4+4 "$n"_crops.png
done
echo "sheets in $out"
