#!/bin/sh
# Vectorize (505) on the 12-megapixel photo next to the usual tool chains, in one run on the same
# pixels: our full run at the slider defaults (wall ms, process CPU s, regions, segments, peak
# memory), ImageMagick "+dither -colors 16" followed by potrace on every colour layer (CPU
# seconds of both, peak memory, curve and line segments), and G'MIC's fx_vector_painting 9,0,50,50
# (a raster "vector painting" filter: CPU seconds and peak memory only).
#   bench/vector/compare_vectorize.sh <build folder> [work folder]
set -eu
build=$(cd "$1" && pwd)
work=${2:-${TMPDIR:-/tmp}/ql_vectorize_compare}
mkdir -p "$work"
cd "$work"
[ -f photo12mp.png ] || QL_BENCH_DUMP_12MP="$work/photo12mp.png" "$build/bench/vector/vectorize_regions_bench" \
    --benchmark_filter='Defaults_Preview' >/dev/null 2>&1

echo "== quillory Vectorize 30,15,50,35,35"
/usr/bin/time -o ours_time.txt -f "quillory process: %U user %S sys s, %M KiB peak" \
    "$build/bench/vector/vectorize_bench" --benchmark_filter='Full_Defaults' 2>/dev/null | grep '^BM_'
cat ours_time.txt

echo "== ImageMagick -colors 16 + potrace per colour layer"
/usr/bin/time -f "convert: %U user %S sys s, %M KiB peak" convert photo12mp.png +dither -colors 16 q.png
convert q.png -unique-colors -depth 8 txt:- | awk 'NR > 1 { print $3 }' > colours.txt
rm -f layer_*.svg
rm -f layer_*.pbm
cat > masks.sh <<'INNER'
#!/bin/sh
set -eu
i=0
while read -r c; do
    convert q.png -alpha off -fill white +opaque "$c" -fill black -opaque "$c" "layer_$i.pbm"
    i=$((i + 1))
done < colours.txt
INNER
cat > trace.sh <<'INNER'
#!/bin/sh
set -eu
for f in layer_*.pbm; do potrace -s -o "${f%.pbm}.svg" "$f"; done
INNER
/usr/bin/time -f "layer masks (convert): %U user %S sys s, %M KiB peak" sh masks.sh
/usr/bin/time -f "potrace on all layers: %U user %S sys s, %M KiB peak" sh trace.sh
python3 - <<'PY'
import glob, re
curves = lines = 0
for f in glob.glob("layer_*.svg"):
    for d in re.findall(r' d="([^"]*)"', open(f).read()):
        for cmd, args in re.findall(r'([MmCcLlZz])([^MmCcLlZz]*)', d):
            n = len(re.findall(r'-?[0-9.]+', args))
            if cmd in 'Cc': curves += n // 6
            elif cmd in 'Ll': lines += n // 2
print(f"potrace segments: {curves + lines} ({curves} curves, {lines} lines) over {len(glob.glob('layer_*.svg'))} layers")
PY

echo "== G'MIC fx_vector_painting 9,0,50,50"
/usr/bin/time -o gmic_time.txt -f "gmic: %U user %S sys s, %M KiB peak" \
    gmic -input photo12mp.png fx_vector_painting 9,0,50,50 -output gm.png >/dev/null 2>&1 || echo "gmic failed"
cat gmic_time.txt
