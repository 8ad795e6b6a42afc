/*
 * Shrinks a picture to a small grid, turns it into luminance and runs a Sobel filter over it.
 * GradientMapHeight gives the row count that keeps the picture's proportions for a chosen width.
 * Callers index the result as y * GW + x.
 */
#include "effects/painting/U_GradientMap.h"
#include "gfx/Sampling.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>

int GradientMapHeight(int W, int H, int GW) {
    if (W <= 0) return 1;
    // A 400 x 300 picture with GW = 100 gives 75; very wide pictures still get one row.
    return std::max(1, platform::RoundI(double(H) * (double(GW) / double(W))));
}

std::vector<TGradientInfo> BuildGradientMap(const gfx::Image& Picture, int GW, int GH) {
    std::vector<TGradientInfo> map;
    if (GW < 1 || GH < 1) return map;
    map.assign(size_t(GW) * size_t(GH), TGradientInfo{});
    gfx::ImagePtr small = gfx::Resize(Picture, GW, GH, gfx::SamplingOptions::Medium());
    // A failed resize yields a full-size zeroed map, unlike the empty one for bad dimensions.
    if (!small || !small->pixels() || small->width() != GW || small->height() != GH) return map;
    std::vector<int> L(size_t(GW) * size_t(GH));
    for (int y = 0; y < GH; ++y) {
        const uint8_t* row = small->row(y);
        for (int x = 0; x < GW; ++x) {
            const uint8_t* p = row + size_t(x) * 4;
            L[size_t(y) * GW + x] = (p[2] * 30 + p[1] * 59 + p[0] * 11) / 100;
        }
    }
    // Border cells lack neighbours, so they stay zero.
    for (int y = 1; y <= GH - 2; ++y)
        for (int x = 1; x <= GW - 2; ++x) {
            auto l = [&](int dx, int dy) { return L[size_t(y + dy) * GW + size_t(x + dx)]; };
            const int a = l(-1, -1), b = l(0, -1), c = l(1, -1), d = l(-1, 0), e = l(1, 0), f = l(-1, 1),
                      g = l(0, 1), h = l(1, 1);
            const int gx = (c + 2 * e + h) - (a + 2 * d + f);
            const int gy = (f + 2 * g + h) - (a + 2 * b + c);
            TGradientInfo& gi = map[size_t(y) * GW + x];
            // Clamp before narrowing: a vertical edge from 0 to 100 gives gx = 400, stored as 255.
            gi.Magnitude = uint8_t(std::min(std::abs(gx) + std::abs(gy), 255));
            gi.Angle = std::atan2(float(gy), float(gx));
        }
    return map;
}
