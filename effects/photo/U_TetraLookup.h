#pragma once
// Tetrahedral lookup of BGRA8888 premultiplied pixels in a 3-D lattice of (R, G, B) floats, shared
// by the .cube tables and the palette-transfer table. Each channel byte maps to a lattice cell
// through a 256-entry axis table, so the per-pixel work is integer un-premultiplying and one
// interpolation of four lattice points.
#include "gfx/Pixel.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

struct TTetraAxis {
    int Lo[256];      // offset of the cell's lower point, in floats
    int Up[256];      // offset from the lower to the upper point (0 at the lattice's last point)
    float Frac[256];  // position inside the cell
};

namespace tetra {

inline int ToByte(float v) {
    v *= 255.f;
    if (!(v > 0)) return 0;  // also NaN
    if (v >= 255.f) return 255;
    return int(std::nearbyint(v));
}

inline int Blend(int in, int out, float k) {
    const int r = int(std::nearbyint(float(in) + float(out - in) * k));
    return r < 0 ? 0 : (r > 255 ? 255 : r);
}

}  // namespace tetra

// amount 0..1 blends toward the un-premultiplied input; src and dst may be the same buffer.
inline void TetraMapRow(const float* lattice, const TTetraAxis& ar, const TTetraAxis& ag,
                        const TTetraAxis& ab, float amount, const uint8_t* src, uint8_t* dst, int count) {
    const bool blend = amount < 1.f;
    for (int i = 0; i < count; ++i, src += 4, dst += 4) {
        const unsigned a = src[3];
        if (a == 0) {
            std::memcpy(dst, src, 4);
            continue;
        }
        unsigned b = src[0], g = src[1], r = src[2];
        if (a < 255) {
            b = gfx::Unpremul(uint8_t(b), uint8_t(a));
            g = gfx::Unpremul(uint8_t(g), uint8_t(a));
            r = gfx::Unpremul(uint8_t(r), uint8_t(a));
        }
        const float fr = ar.Frac[r], fg = ag.Frac[g], fb = ab.Frac[b];
        const int dr = ar.Up[r], dg = ag.Up[g], db = ab.Up[b];
        // Walk the axes in order of decreasing fraction; ties give the same value either way.
        float f1, f2, f3;
        int d1, d2, d3;
        if (fr >= fg) {
            if (fg >= fb) { f1 = fr; d1 = dr; f2 = fg; d2 = dg; f3 = fb; d3 = db; }
            else if (fr >= fb) { f1 = fr; d1 = dr; f2 = fb; d2 = db; f3 = fg; d3 = dg; }
            else { f1 = fb; d1 = db; f2 = fr; d2 = dr; f3 = fg; d3 = dg; }
        } else {
            if (fb >= fg) { f1 = fb; d1 = db; f2 = fg; d2 = dg; f3 = fr; d3 = dr; }
            else if (fb >= fr) { f1 = fg; d1 = dg; f2 = fb; d2 = db; f3 = fr; d3 = dr; }
            else { f1 = fg; d1 = dg; f2 = fr; d2 = dr; f3 = fb; d3 = db; }
        }
        const float* c0 = lattice + ar.Lo[r] + ag.Lo[g] + ab.Lo[b];
        const float* c1 = c0 + d1;
        const float* c2 = c1 + d2;
        const float* c3 = c2 + d3;
        const float w0 = 1.f - f1, w1 = f1 - f2, w2 = f2 - f3, w3 = f3;
        int orr = tetra::ToByte(w0 * c0[0] + w1 * c1[0] + w2 * c2[0] + w3 * c3[0]);
        int og = tetra::ToByte(w0 * c0[1] + w1 * c1[1] + w2 * c2[1] + w3 * c3[1]);
        int ob = tetra::ToByte(w0 * c0[2] + w1 * c1[2] + w2 * c2[2] + w3 * c3[2]);
        if (blend) {
            orr = tetra::Blend(int(r), orr, amount);
            og = tetra::Blend(int(g), og, amount);
            ob = tetra::Blend(int(b), ob, amount);
        }
        if (a < 255) {
            orr = gfx::Premul(uint8_t(orr), uint8_t(a));
            og = gfx::Premul(uint8_t(og), uint8_t(a));
            ob = gfx::Premul(uint8_t(ob), uint8_t(a));
        }
        dst[0] = uint8_t(ob);
        dst[1] = uint8_t(og);
        dst[2] = uint8_t(orr);
        dst[3] = uint8_t(a);
    }
}
