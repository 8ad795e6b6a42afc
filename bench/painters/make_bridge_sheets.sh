#!/bin/sh
# Contact sheets of what a user gets from the palette knife (309, at its defaults and at opacity
# 60) and the camera-style effects (612, 613, defaults) on astronaut, chelsea and rocket: whole
# pictures and 100 % crops of the middle, each run through the program's "--wctest" mode (the
# same single-effect run the CTest entries make). Needs ImageMagick.
#   bench/painters/make_bridge_sheets.sh <build folder> [out folder]
set -eu
build=$(cd "$1" && pwd)
out=${2:-${TMPDIR:-/tmp}/ql_bridge_sheets}
photos=${QL_TESTDATA_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)/shared/testdata}/photos
runner=$build/tests/app/doc/ql_wctest_runner
mkdir -p "$out"
cd "$out"
# name, effect, P1..P5
runs="309_defaults 309 8 31 25 100 12
309_opacity60 309 8 31 25 60 12
612 612 50 50 50 50 50
613 613 50 50 50 50 50"
for n in astronaut chelsea rocket; do
    src=$(ls "$photos/$n".* | head -n 1)
    convert "$src" "$n"_src.png
    set -- "$n"_src.png
    echo "$runs" | while read -r name effect p1 p2 p3 p4 p5; do
        QT_QPA_PLATFORM=offscreen "$runner" --wctest "$src" "$out/${n}_$name.png" $p1 $p2 $p3 $p4 $p5 "$effect" >/dev/null
        printf '%s %s: %s\n' "$n" "$name" "$(cat "$out/wctest_status.txt")"
    done
    for f in "$n"_src.png "$n"_309_defaults.png "$n"_309_opacity60.png "$n"_612.png "$n"_613.png; do
        convert "$f" -gravity center -crop 220x160+0+0 +repage "crop_$f"
    done
    montage -label '%t' "$n"_src.png "$n"_309_defaults.png "$n"_309_opacity60.png "$n"_612.png "$n"_613.png \
        -tile 5x1 -geometry 320x320+4+4 "$n"_sheet.png
    montage -label '%t' crop_"$n"_src.png crop_"$n"_309_defaults.png crop_"$n"_309_opacity60.png \
        crop_"$n"_612.png crop_"$n"_613.png -tile 5x1 -geometry +4+4 "$n"_crops.png
done
echo "sheets in $out"
