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
/usr/bin/time -f "quillory process: %U user %S sys s, %M KiB peak" \
    "$build/bench/vector/vectorize_bench" --benchmark_filter='Full_Defaults' 2>&1 |
    tr ' ' '\n' | grep -E '^(BM_|[0-9]+ ms$|regions=|segments=|arcs=|proc_cpu_s=|peak_MiB=|quillory|process:)' | tr '\n' ' '
echo

echo "== ImageMagick -colors 16 + potrace per colour layer"
/usr/bin/time -f "convert: %U user %S sys s, %M KiB peak" convert photo12mp.png +dither -colors 16 q.png
convert q.png -unique-colors -depth 8 txt:- | awk 'NR > 1 { print $3 }' > colours.txt
rm -f layer_*.svg
cat > layers.sh <<'INNER'
#!/bin/sh
set -eu
i=0
while read -r c; do
    convert q.png -alpha off -fill white +opaque "$c" -fill black -opaque "$c" layer.pbm
    potrace -s -o "layer_$i.svg" layer.pbm
    i=$((i + 1))
done < colours.txt
INNER
/usr/bin/time -f "layers (convert masks + potrace): %U user %S sys s, %M KiB peak" sh layers.sh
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
