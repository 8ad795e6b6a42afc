#pragma once
// Small synthetic pictures and holes for the eraser's tests.
#include "editing/U_EraserGeometry.h"
#include "editing/U_SmartEraser.h"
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

// A thin tall stroke erased from a textured picture (the classical path runs its seam pass on
// it); the pixels of the result.
inline TPixels EraseThinStroke() {
    constexpr int W = 220, H = 180;
    const TPixels scene = MakePixels(W, H, [](int x, int y) {
        uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
        h ^= h >> 13, h *= 0x5bd1e995u, h ^= h >> 15;
        const int n = int(h & 31);
        const int base = (x + y / 2) % 97 < 48 ? 150 : 90;
        return Rgb(base + n, base / 2 + (y % 50) + n, 200 - base / 2 + n);
    });
    const TPixels mask = MakePixels(
        W, H, [](int x, int y) { return x >= 100 && x < 106 && y >= 40 && y < 140 ? 0xFFFFFFFFu : 0u; });
    gfx::ImagePtr erased;
    return FromImage(*SmartErase(ToImage(scene, W, H), ToImage(mask, W, H), nullptr, QRect(100, 40, 6, 100), erased));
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
