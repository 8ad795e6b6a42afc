#pragma once
// What the vintage (402) and retro film (403) effects share: the whole-picture frame of a preview
// crop, the vignette, the hash grain, the final premultiplication and the row loop with its
// cancellation and progress points.
#include "effects/photo/U_PhotoRows.h"
#include "gfx/Image.h"
#include "gfx/Surface.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

// The crop's origin inside the whole picture and the whole picture's size; a full run is its own
// frame (0, 0, aw, ah).
void PreviewFrame(bool preview, int aw, int ah, int& ox, int& oy, int& fw, int& fh);

// Vignette centred on the whole picture, in surface coordinates.
struct TVignette {
    bool On = false;
    float Cx = 0, Cy = 0;  // centre
    float R0 = 0;          // inner radius, where darkening starts
    float Band = 0;        // from R0 to the half-diagonal
    float Depth = 0;       // darkening at the half-diagonal
};
// slider 0..100; ox, oy, fw, fh as PreviewFrame gives them.
TVignette MakeVignette(int slider, int ox, int oy, int fw, int fh);

// Darkening factor at squared distance d2 from the centre (1 inside R0).
inline float VignetteFactor(const TVignette& v, float d2) {
    if (!(d2 > v.R0 * v.R0)) return 1.0f;
    float t = (std::sqrt(d2) - v.R0) / v.Band;
    if (t > 1.0f) t = 1.0f;
    return 1.0f - t * t * v.Depth;
}

// Hash noise of pixel (x, y) in -256..255.
inline int GrainNoise(int x, int y) {
    uint32_t h = uint32_t(x) * 0x9e3779b1u;
    h ^= uint32_t(y) * 0x85ebca77u;
    h ^= h >> 13;
    h *= 0xc2b2ae3du;
    h ^= h >> 16;
    return int(h & 0x1ffu) - 256;
}
// Grain of amplitude a at (x, y): noise * a / 256, truncated toward zero.
inline int GrainValue(int x, int y, int a) { return GrainNoise(x, y) * a / 256; }

// Vignette on unpremultiplied channels, then premultiplication by alpha; writes BGRA.
inline void FinishFilmPixel(uint8_t* px, int r, int g, int b, int a, float vig) {
    if (vig != 1.0f) {
        r = RoundEven(float(r) * vig);
        g = RoundEven(float(g) * vig);
        b = RoundEven(float(b) * vig);
    }
    if (a < 255) {
        r = r * a / 255;
        g = g * a / 255;
        b = b * a / 255;
    }
    px[0] = uint8_t(b < 0 ? 0 : b > 255 ? 255 : b);
    px[1] = uint8_t(g < 0 ? 0 : g > 255 ? 255 : g);
    px[2] = uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
}

// Draws the source onto cleared dest, blurred with sigma when sigma > 0.
void DrawFilmBase(const gfx::Image& src, gfx::Surface& dest, float sigma);

// Runs row(y) for every row of h, in parallel. A full run checks for cancellation before every
// band of 64 rows (a cancelled run ends with the rows done so far) and reports y * 100 div h.
// Answers false when the run was cancelled.
bool ForFilmRows(int h, bool preview, const std::function<void(int)>& row);

// Limits each slider to 0..100.
inline void LimitSliders(int& p1, int& p2, int& p3, int& p4, int& p5) {
    for (int* p : {&p1, &p2, &p3, &p4, &p5}) *p = *p < 0 ? 0 : *p > 100 ? 100 : *p;
}

// The frame of both effects: the base drawing (blurred when sigma > 0), the vignette of the whole
// picture for slider vignette, and the row loop. pixel(px, x, y, r, g, b) turns each pixel whose
// alpha is 5 or more into unpremultiplied channels; the vignette and premultiplication follow.
template <class PixelFn>
void RunFilmEffect(const gfx::Image& src, gfx::Surface& dest, bool preview, int vignette, float sigma,
                   const PixelFn& pixel) {
    DrawFilmBase(src, dest, sigma);
    const int w = std::min(src.width(), dest.width()), h = std::min(src.height(), dest.height());
    if (w <= 0 || h <= 0) return;
    int ox, oy, fw, fh;
    PreviewFrame(preview, src.width(), src.height(), ox, oy, fw, fh);
    const TVignette vig = MakeVignette(vignette, ox, oy, fw, fh);
    uint8_t* base = dest.pixels();
    const size_t stride = dest.rowBytes();
    ForFilmRows(h, preview, [&](int y) {
        uint8_t* px = base + size_t(y) * stride;
        const float dy = float(y) - vig.Cy;
        for (int x = 0; x < w; ++x, px += 4) {
            const int a = px[3];
            if (a < 5) continue;
            int r, g, b;
            pixel(px, x, y, r, g, b);
            float f = 1.0f;
            if (vig.On) {
                const float dx = float(x) - vig.Cx;
                f = VignetteFactor(vig, dx * dx + dy * dy);
            }
            FinishFilmPixel(px, r, g, b, a, f);
        }
    });
}

// The film texture of the asset repository (null while it is missing).
gfx::ImagePtr OldFilmTexture();
