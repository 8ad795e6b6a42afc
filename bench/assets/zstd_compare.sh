#!/bin/sh
# Decode speed of our Zstandard decoder beside Debian's `zstd -d`, on the same 64 MiB corpus
# (32 MiB of generated text, 32 MiB of raw RGB pixels of the test photos) compressed by zstd at
# levels 3 and 19. zstd is only used here, never by the program or its tests.
# Usage: bench/assets/zstd_compare.sh <build folder>
set -e
B=${1:-build}
root=$(cd "$(dirname "$0")/../.." && pwd)
T=${TMPDIR:-/tmp}
C=$T/ql_zstd_corpus
if [ ! -f "$C" ]; then
    python3 -c '
import random, sys
rng = random.Random(7)
v = [("".join(rng.choice("etaoinshrdlcumwfgypbvkjxqz") for _ in range(rng.randrange(2, 10)))) for _ in range(4000)]
w = rng.choices(v, k=6_000_000)
out = " ".join(w).encode()
sys.stdout.buffer.write(out[: 32 << 20])
' > "$C.text"
    : > "$C.pix"
    for p in "$root"/../shared/testdata/photos/*.jpg "$root"/../shared/testdata/photos/*.png; do
        convert "$p" rgb:- >> "$C.pix" 2>/dev/null || true
        [ "$(stat -c %s "$C.pix")" -ge $((32 << 20)) ] && break
    done
    head -c $((32 << 20)) "$C.pix" > "$C.pix32"
    cat "$C.text" "$C.pix32" > "$C"
    rm -f "$C.text" "$C.pix" "$C.pix32"
fi
for l in 3 19; do
    [ -f "$C.l$l.zst" ] || zstd -q -f -$l -T3 "$C" -o "$C.l$l.zst"
done
size=$(stat -c %s "$C")
echo "corpus: $size bytes; compressed: l3 $(stat -c %s "$C.l3.zst"), l19 $(stat -c %s "$C.l19.zst")"
QL_ZSTD_BENCH_FILES="$C.l3.zst:$C.l19.zst" "$B/bench/assets/assets_bench" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true 2>/dev/null | grep -E '_median' || true
BEST_RUNS=5
. "$root/bench/support/best_of.sh"
for l in 3 19; do
    line=$(best "zstd -d -c level $l" zstd -d -c "$C.l$l.zst")
    ms=$(echo "$line" | awk '{ print $(NF-1) }')
    echo "$line  $(( size * 1000 / ms / 1048576 )) MiB/s"
done
