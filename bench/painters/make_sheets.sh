#!/bin/sh
# Contact sheets of the classic painter's analysis for astronaut, chelsea and coffee: source, our
# domain-transform smoothing, OpenCV's dtFilter (DTF_RF, 3 iterations, the same sigma 20 / 0.15),
# and the plane maps with the "abstract" and "modern" settings; plus one sheet of every preset's
# tubes and mixing grid. Needs python3-opencv (contrib) and ImageMagick.
#   bench/painters/make_sheets.sh <build folder> [out folder]
set -eu
build=$1
out=${2:-${TMPDIR:-/tmp}/ql_classic_sheets}
mkdir -p "$out"
"$build/bench/painters/painters_classic_sheets" "$out"
cd "$out"
/usr/bin/python3 - <<'PY'
import cv2, numpy as np
for n in ("astronaut", "chelsea", "coffee"):
    img = cv2.imread(n + "_src.png").astype(np.float32) / 255
    dt = cv2.ximgproc.dtFilter(img, img, 20, 0.15, mode=cv2.ximgproc.DTF_RF, numIters=3)
    cv2.imwrite(n + "_dt_opencv.png", np.clip(dt * 255 + 0.5, 0, 255).astype(np.uint8))
PY
for n in astronaut chelsea coffee; do
    set -- "$n"_src.png "$n"_dt.png "$n"_dt_opencv.png "$n"_planes_abstract.png "$n"_planes_modern.png
    montage -label '%t' "$@" -tile 5x1 -geometry +4+4 "$n"_sheet.png
    # 100 % crops of the middle
    for f in "$@"; do convert "$f" -gravity center -crop 200x150+0+0 +repage "crop_$f"; done
    montage crop_"$n"_src.png crop_"$n"_dt.png crop_"$n"_dt_opencv.png crop_"$n"_planes_abstract.png \
        crop_"$n"_planes_modern.png -tile 5x1 -geometry +4+4 "$n"_crops.png
done
montage -label '%t' palette_*.png -tile 4x -geometry +6+6 palettes_sheet.png
echo "sheets in $out"
