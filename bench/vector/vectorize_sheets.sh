#!/bin/sh
# Contact sheets for looking at Vectorize (505) as the user gets it: the "-vectsvg" run writes the
# SVG of a full run; rsvg-convert draws it at its size and at four times it; the sheet shows, per
# photo and slider setting, the photo, the drawing, a 100 % crop of both and a 400 % crop of both
# (the photo's pixels enlarged, the drawing sharp). Needs ImageMagick and librsvg2-bin.
#   bench/vector/vectorize_sheets.sh <build folder> <work folder> PHOTO...
# Each photo's crop is taken round its centre; the sheet is <work>/sheet_<photo>.png.
set -eu
build=$(cd "$1" && pwd)
work=$2
shift 2
mkdir -p "$work" "$work/home"
# The program runs in a home of its own, so the user's settings neither change nor count.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
    XDG_CACHE_HOME="$work/home/cache"
# name P1 P2 P3 P4 P5
settings="defaults 30 15 50 35 35
p1_100 100 15 50 35 35
p3_0 30 15 0 35 35
p4_100 30 15 50 100 35
p5_0 30 15 50 35 0
p5_100 30 15 50 35 100"
for photo in "$@"; do
    base=$(basename "$photo")
    base=${base%.*}
    convert "$photo" -alpha off "$work/${base}_src.png"
    dims=$(identify -format '%w %h' "$work/${base}_src.png")
    w=${dims% *}
    h=${dims#* }
    cx=$((w / 2 - 75))
    cy=$((h / 2 - 50))
    qx=$((w / 2 - 25))
    qy=$((h / 2 - 17))
    convert "$work/${base}_src.png" -crop 150x100+$cx+$cy +repage "$work/${base}_src_c100.png"
    convert "$work/${base}_src.png" -crop 50x34+$qx+$qy +repage -filter point -resize 400% "$work/${base}_src_c400.png"
    tiles=""
    echo "$settings" | while read -r name p1 p2 p3 p4 p5; do
        svg="$work/${base}_$name.svg"
        rm -f "$svg" "$svg.FAILED.txt"
        QT_QPA_PLATFORM=offscreen timeout 600 "$build/quillory" -vectsvg "$work/${base}_src.png" "$svg" \
            "$p1" "$p2" "$p3" "$p4" "$p5" >/dev/null 2>&1 || true
        if [ ! -f "$svg" ]; then
            echo "$base $name: no SVG"
            continue
        fi
        rsvg-convert -w "$w" -h "$h" -b white -o "$work/${base}_${name}_1x.png" "$svg"
        rsvg-convert -w $((w * 4)) -h $((h * 4)) -b white -o "$work/${base}_${name}_4x.png" "$svg"
        convert "$work/${base}_${name}_1x.png" -crop 150x100+$cx+$cy +repage "$work/${base}_${name}_c100.png"
        convert "$work/${base}_${name}_4x.png" -crop 200x136+$((qx * 4))+$((qy * 4)) +repage "$work/${base}_${name}_c400.png"
        echo "$base $name: $(wc -c < "$svg") bytes, $(grep -o '<path' "$svg" | wc -l) paths"
    done
    set --
    for name in $(echo "$settings" | cut -d' ' -f1); do
        [ -f "$work/${base}_${name}_1x.png" ] || continue
        set -- "$@" -label "$name" "$work/${base}_${name}_1x.png" -label "$name 100%" "$work/${base}_${name}_c100.png" \
            -label "$name 400%" "$work/${base}_${name}_c400.png"
    done
    montage -label photo "$work/${base}_src.png" -label "photo 100%" "$work/${base}_src_c100.png" \
        -label "photo 400%" "$work/${base}_src_c400.png" "$@" \
        -tile 3x -geometry '+4+4' -background '#bbbbbb' "$work/sheet_$base.png"
    echo "sheet: $work/sheet_$base.png"
done
