#!/bin/sh
# Times the photo-lab effects next to the tools a user would otherwise pick, on the same
# 12-megapixel photo, in one run. Needs libvips-tools, imagemagick and python3-opencv.
#   bench/effects/photo/compare_tools.sh <build folder> [work folder]
# RUNS=n sets how many runs each tool gets (the best counts; default 3).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$1
work=${2:-$(mktemp -d)}
mkdir -p "$work"
cd "$work"
bench="$build/bench/effects/photo/photo_effects_bench"
im=/usr/bin/convert

# The bench writes the photo it measures; the tools read it in their own fastest formats.
QL_BENCH_DUMP_12MP="$work/photo12mp.png" "$bench" --benchmark_filter='Preview|Full' \
    --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null |
    awk '/_median/ { print "quillory", $1, $2, $3 }'
vips extract_band photo12mp.png photo.v 0 --n 3
"$im" photo12mp.png -alpha off photo.mpc

. "$here/../../support/best_of.sh"
orton() { vips gaussblur photo.v blur.v 40 && vips composite2 photo.v blur.v orton.v screen; }
best "io-only (convert mpc null:)" "$im" photo.mpc null:
best "io-only (vips copy .v)" vips copy photo.v copy.v
best "orton: vips gaussblur 40 + composite2 screen" orton
best "adjust: convert -modulate 102,110 -sigmoidal-contrast 2x50% -sharpen 0x0.7" \
    "$im" photo.mpc -modulate 102,110 -sigmoidal-contrast 2x50% -sharpen 0x0.7 null:
best "vintage: convert -sepia-tone 80% -vignette 0x200" \
    "$im" photo.mpc -sepia-tone 80% -background black -vignette 0x200 null:
best "denoise: convert -enhance" "$im" photo.mpc -enhance null:
/usr/bin/python3 - <<'PY'
import time, cv2
img = cv2.imread("photo12mp.png", cv2.IMREAD_COLOR)
t = time.perf_counter()
cv2.fastNlMeansDenoisingColored(img, None, 5, 5, 7, 21)
print("tool denoise: opencv fastNlMeansDenoisingColored(5, 5, 7, 21) %d ms" % ((time.perf_counter() - t) * 1000))
PY
