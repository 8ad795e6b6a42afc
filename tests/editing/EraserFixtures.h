#pragma once
// Small synthetic pictures and holes for the eraser's tests.
#include "editing/U_EraserGeometry.h"
#include "gfx/Image.h"
#include <cmath>
#include <cstdint>
#include <cstring>

namespace qltest {

inline uint32_t Grey(int v) {
    const uint32_t g = uint32_t(std::clamp(v, 0, 255));
    return 0xFF000000u | g << 16 | g << 8 | g;
}
inline uint32_t Rgb(int r, int g, int b) { return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); }

template <class F>
TPixels MakePixels(int W, int H, F&& f) {
    TPixels p(size_t(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) p[size_t(y) * W + x] = f(x, y);
    return p;
}
template <class F>
TBytes MakeMask(int W, int H, F&& f) {
    TBytes m(size_t(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) m[size_t(y) * W + x] = f(x, y) ? 1 : 0;
    return m;
}
inline TBytes Disc(int W, int H, double cx, double cy, double r) {
    return MakeMask(W, H, [&](int x, int y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; });
}

// Pixels to a picture and back (rows of packed 32-bit pixels).
inline gfx::ImagePtr ToImage(const TPixels& p, int W, int H) { return gfx::Image::CopyPixels(W, H, p.data(), size_t(W) * 4); }
inline TPixels FromImage(const gfx::Image& img) {
    TPixels p(size_t(img.width()) * img.height());
    for (int y = 0; y < img.height(); ++y) std::memcpy(&p[size_t(y) * img.width()], img.row(y), size_t(img.width()) * 4);
    return p;
}

// PSNR over the hole pixels (blue, green, red), in dB.
inline double HolePsnr(const TPixels& a, const TPixels& b, const TBytes& hole) {
    double se = 0;
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (hole[i])
            for (int k = 0; k < 24; k += 8) {
                const double d = double((a[i] >> k) & 255) - double((b[i] >> k) & 255);
                se += d * d, ++n;
            }
    if (n == 0 || se == 0) return 99.0;
    return 10 * std::log10(255.0 * 255.0 / (se / n));
}

}  // namespace qltest
