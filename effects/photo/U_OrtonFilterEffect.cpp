/*
 * Blurs the source into a scratch copy, then screens that glow over the sharp pixels in one
 * parallel pass over the rows. The blur and the per-value tables must be complete before the pass
 * starts, since every row reads them and writes only its own part of the destination. Pixels stay
 * premultiplied throughout, and alpha is copied unchanged.
 */
#include "effects/photo/U_OrtonFilterEffect.h"
#include "effects/photo/U_PhotoRows.h"
#include "gfx/Filters.h"
#include <algorithm>
#include <cmath>
#include <cstring>

TOrtonSettings OrtonSettings(int P1, int P2, int P3, int P4, int P5) {
    return {float(P1), P2, P3, P4, 2 * P5 - 100};
}

void OrtonFilterEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4,
                       int P5, bool Preview) {
    if (!Source) return;
    const TOrtonSettings st = OrtonSettings(P1, P2, P3, P4, P5);
    const int w = std::min(Source->width(), Dest.width()), h = std::min(Source->height(), Dest.height());
    uint8_t* base = Dest.pixels();
    const size_t stride = Dest.rowBytes();
    if (w < Dest.width() || h < Dest.height()) std::memset(base, 0, stride * size_t(Dest.height()));
    if (w <= 0 || h <= 0) return;

    // The glow copy; the sharp copy is written straight into the destination below.
    ScratchVector<uint8_t> glow(size_t(w) * h * 4);
    const size_t gStride = size_t(w) * 4;
    gfx::GaussianBlurPixels(Source->pixels(), Source->rowBytes(), glow.data(), gStride, w, h, st.GlowRadius,
                            st.GlowRadius, gfx::TileMode::Clamp);

    // Per-value tables of the darkening and the exposure.
    const int f = st.DarkenLighten;
    uint8_t darken[256], expose[256];
    const float factor = float(f) / 100.0f + 1.0f;
    for (int c = 0; c < 256; ++c) {
        // Used only for negative f: at f = -40 the factor is 0.6 and 200 becomes 120.
        darken[c] = uint8_t(std::clamp(int(std::lrint(float(c) * factor)), 0, 255));
        // With Exposure 50, 100 becomes 100 + 5000 / 200 = 125; the cap keeps bright values within
        // a byte.
        expose[c] = uint8_t(std::min(c + c * st.Exposure / 200, 255));
    }
    const int vib = st.Vibrance + 100;

    ForRows(0, h, [&](int y) {
        const uint8_t* src = Source->row(y);
        const uint8_t* g = glow.data() + size_t(y) * gStride;
        uint8_t* d = base + size_t(y) * stride;
        for (int x = 0; x < w; ++x, src += 4, g += 4, d += 4) {
            const int a = src[3];
            std::memcpy(d, src, 4);
            // Nearly transparent pixels keep the plain source copy.
            if (a <= 5) continue;
            int S[3] = {src[0], src[1], src[2]};
            int B[3] = {g[0], g[1], g[2]};
            // Colour never exceeds alpha in premultiplied pixels: every clamp stops at the sharp
            // pixel's alpha, which the glow pixel takes over.
            for (int c = 0; c < 3; ++c) {
                if (f < 0) {
                    S[c] = std::min<int>(darken[S[c]], a);
                    B[c] = std::min<int>(darken[B[c]], a);
                } else if (f > 0) {
                    // Lightening adds to the sharp pixel alone, while darkening above scales the
                    // glow too.
                    S[c] = std::min(S[c] + f, a);
                }
                if (st.Exposure > 0) B[c] = std::min<int>(expose[B[c]], a);
                // Screen blend: 100 under a glow of 150 gives 255 - 155 * 105 / 255 = 192, and
                // Strength 50 then moves the opaque pixel to 146.
                const int s = 255 - ((255 - S[c]) * (255 - B[c])) / 255;
                S[c] = std::clamp(S[c] + (s - S[c]) * st.Strength / 100, 0, a);
            }
            if (st.Vibrance > 0) {
                // The weights add up to 256, so grey keeps its value. J is taken before the loop
                // because the loop overwrites S.
                const int J = (77 * S[2] + 150 * S[1] + 29 * S[0]) >> 8;
                for (int c = 0; c < 3; ++c) S[c] = std::clamp(J + (S[c] - J) * vib / 100, 0, a);
            }
            d[0] = uint8_t(S[0]);
            d[1] = uint8_t(S[1]);
            d[2] = uint8_t(S[2]);
        }
    });
}
