#!/usr/bin/env python3
"""Writes painters/U_CPVedutaRefs.cpp: the city view's reference colours of sky, water and land.

Each table starts with four chosen colours; the rest are drawn by a fixed-seed xorshift32 (the
classic painter's own generator) as variations of those four at luminances spread over the
table's range, then shifted together until the table's mean is its target. Deterministic: the
same script always writes the same file.

    python3 tools/veduta_refs.py painters/U_CPVedutaRefs.cpp
"""
import sys

TABLES = [
    # name, count, target mean (R, G, B), luminance range, the first four, seed
    ("VedutaSkyRefColors", 1400, (157, 185, 200), (139, 227),
     [(140, 168, 186), (183, 203, 207), (147, 184, 211), (155, 182, 203)], 611001),
    ("VedutaWaterRefColors", 800, (103, 124, 110), (69, 173),
     [(98, 120, 112), (115, 138, 137), (126, 151, 150), (124, 145, 116)], 611002),
    ("VedutaLandRefColors", 2400, (98, 86, 57), (10, 204),
     [(57, 78, 48), (102, 66, 7), (157, 80, 27), (53, 28, 7)], 611003),
]


class Rand:
    def __init__(self, seed):
        self.s = (seed * 2654435761 + 1013904223) & 0xFFFFFFFF or 1

    def next(self):
        s = self.s
        s ^= (s << 13) & 0xFFFFFFFF
        s ^= s >> 17
        s ^= (s << 5) & 0xFFFFFFFF
        self.s = s
        return (s >> 8) / 16777216.0


def lum(c):
    return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]


def clamp(v):
    return max(0, min(255, v))


def table(count, mean, rng, first, seed):
    lo, hi = rng
    r = Rand(seed)
    my = lum(mean)
    cols = list(first)

    def draw():
        while True:
            p = first[min(3, int(r.next() * 4))]
            # Triangular luminance about the mean, reaching both ends of the range.
            u = r.next() + r.next() - 1
            y = my + u * (hi - my if u > 0 else my - lo)
            k = y / max(1.0, lum(p))
            c = tuple(clamp(round(p[i] * k + (r.next() - 0.5) * 24)) for i in range(3))
            if lo <= lum(c) <= hi:
                return c

    while len(cols) < count:
        cols.append(draw())
    # Shift the drawn colours together toward the target mean; a colour pushed out of the range
    # is drawn again, until the mean is within half a level.
    for _ in range(200):
        sums = [sum(c[i] for c in cols) for i in range(3)]
        delta = [(mean[i] * count - sums[i]) / (count - 4) for i in range(3)]
        if all(abs(d) * (count - 4) / count < 0.5 for d in delta):
            break
        for j in range(4, count):
            c = cols[j]
            n = tuple(clamp(round(c[i] + delta[i] + (r.next() - 0.5))) for i in range(3))
            cols[j] = n if lo <= lum(n) <= hi else draw()
    return cols


def main(path):
    out = ["// The city view's reference colours (R, G, B), drawn by tools/veduta_refs.py; do not edit.",
           '#include "painters/U_CPVeduta.h"', ""]
    for name, count, mean, rng, first, seed in TABLES:
        cols = table(count, mean, rng, first, seed)
        out.append("const uint8_t %s[%d] = {" % (name, count * 3))
        for i in range(0, count, 8):
            out.append("    " + " ".join("%d, %d, %d," % c for c in cols[i:i + 8]))
        out.append("};")
        out.append("")
    with open(path, "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "painters/U_CPVedutaRefs.cpp")
