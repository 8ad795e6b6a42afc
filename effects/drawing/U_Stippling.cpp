/*
 * Shrinks the picture to one pixel per cell, drives each pixel towards black, a strong colour or
 * white while handing the difference to its neighbours, then paints the result. StipplingEffect
 * runs the steps: StipplingSettings turns the parameters into numbers, StipplingDiffuse rewrites
 * the pixel buffer in place and calls StipplingSpreadError after each pixel. The buffer is what
 * the steps share, so drawing starts only once the diffusion has finished.
 */
#include "effects/drawing/U_Stippling.h"
#include "core/U_EffectProgress.h"
#include "effects/drawing/U_DrawingPlanes.h"
#include "gfx/Canvas.h"
#include "gfx/Surface.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cmath>
#include <new>

using platform::RoundEven;
using platform::RoundI;

TStipplingSettings StipplingSettings(int P1, int P2, int P3) {
    return {float(P1 / 255.0), RoundI(P2 / 100.0 * 7) + 1, float(P3 / 50.0)};
}

void StipplingSpreadError(uint8_t* Grid, int cw, int ch, int x, int y, const float err[3]) {
    static const int kSpread[6][2] = {{1, 0}, {2, 0}, {-1, 1}, {0, 1}, {1, 1}, {0, 2}};
    for (const auto& d : kSpread) {
        const int nx = x + d[0], ny = y + d[1];
        // The offsets reach only pixels later in row order, so a finished pixel is not changed
        // again; ny never drops below 0 and needs no test.
        if (nx < 0 || nx >= cw || ny >= ch) continue;
        uint8_t* q = Grid + 4 * (size_t(ny) * cw + nx);
        // The sum goes back into a byte, so small shares vanish: 100 with err 0.001 gives 100.255
        // and stays 100.
        for (int j = 0; j < 3; ++j) q[2 - j] = uint8_t(RoundEven(std::clamp(q[2 - j] / 255.0f + err[j], 0.0f, 1.0f) * 255));
    }
}

void StipplingDiffuse(std::vector<uint32_t>& Grid, int cw, int ch, const TStipplingSettings& S,
                      const std::function<void(int)>& Report) {
    uint8_t* g = reinterpret_cast<uint8_t*>(Grid.data());  // b, g, r, a per pixel
    const size_t n = size_t(cw) * size_t(ch);
    // Saturation must cover the whole grid first, because the diffusion below writes into pixels
    // ahead of the current one. F = 0 gives grey, F = 1 keeps the colour.
    for (size_t i = 0; i < n; ++i) {
        uint8_t* p = g + 4 * i;
        const float Y = 0.299f * p[2] + 0.587f * p[1] + 0.114f * p[0];
        for (int k = 0; k < 3; ++k) p[k] = uint8_t(RoundEven(std::clamp(Y + (float(p[k]) - Y) * S.F, 0.0f, 255.0f)));
    }
    for (int y = 0; y < ch; ++y) {
        if (y % 50 == 0 && Report) Report(y);
        for (int x = 0; x < cw; ++x) {
            uint8_t* p = g + 4 * (size_t(y) * cw + x);
            // Channel order r, g, b as the rules name them.
            const float c[3] = {p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f};
            const float m = std::min({c[0], c[1], c[2]});
            float o[3];
            // Turning a pixel white passes on a negative error: 0.9 with D = 0.8 gives (0.9 - 1) /
            // 8 = -0.0125, which darkens the neighbours.
            if (m >= S.D) {
                o[0] = o[1] = o[2] = 1;
            } else {
                const float L = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
                // Above the 0.01 floor k is at most 1 - m, so the darkest channel lands at 0 or
                // below: grey 0.5 has k = 0.5 and becomes 0. The floor keeps the division finite
                // near white.
                const float k = std::max(std::min(1 - m, std::max(0.6f, 1 - L)), 0.01f);
                for (int j = 0; j < 3; ++j) o[j] = 1 - (1 - c[j]) / k;
            }
            float err[3];
            for (int j = 0; j < 3; ++j) {
                p[2 - j] = uint8_t(RoundEven(std::max(o[j], 0.0f) * 255));
                // Uses o before its clamp to 0, so the part below black also lightens the
                // neighbours.
                err[j] = (c[j] - o[j]) / 8;
            }
            StipplingSpreadError(g, cw, ch, x, y, err);
        }
    }
}

void StipplingEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                     bool Preview) {
    (void)P4;
    (void)P5;
    if (!Source) return;
    const TStipplingSettings S = StipplingSettings(P1, P2, P3);
    const int W = Source->width(), H = Source->height();
    // Whole cells only; a picture narrower or lower than one cell leaves Dest untouched.
    const int C = S.C, cw = W / C, ch = H / C;
    if (cw <= 0 || ch <= 0) return;
    gfx::ImagePtr grid = Source;
    if (C > 1) {
        gfx::SurfacePtr small = gfx::Surface::MakeRaster(cw, ch);
        if (!small) return;
        small->canvas().drawImageRect(*Source, QRectF(0, 0, W, H), QRectF(0, 0, cw, ch), gfx::SamplingOptions::Mitchell());
        small->canvas().flush();
        grid = small->snapshot();
        if (!grid) return;
    }
    std::vector<uint32_t> px(size_t(cw) * size_t(ch));
    if (!grid->readPixels(px.data(), size_t(cw) * 4, cw, ch, 0, 0, gfx::ColorOrder::BGRA, gfx::AlphaType::Unpremul))
        return;
    grid.reset();
    StipplingDiffuse(px, cw, ch, S, [&](int y) {
        const int pct = RoundI(double(y) / std::max(ch - 1, 1) * 100);
        if (Preview) SafeUpdatePreview(Dest, pct);
        else SafeUpdateProgress(pct);
    });

    gfx::Canvas& dc = Dest.canvas();
    // The diffused pixels are still unpremultiplied with their alpha kept, so they are
    // premultiplied before being drawn.
    if (C == 1) {
        std::vector<uint32_t> pm(px.size());
        PremultiplyRows(px.data(), cw, ch, reinterpret_cast<uint8_t*>(pm.data()), size_t(cw) * 4);
        gfx::ImagePtr img = gfx::Image::WrapPixels(cw, ch, pm.data(), size_t(cw) * 4);
        if (img) {
            dc.drawImage(*img, 0, 0);
            dc.flush();
        }
    } else {
        dc.clear(gfx::kWhite);
        gfx::Paint paint;
        paint.antiAlias = true;
        paint.style = gfx::PaintStyle::Fill;
        const double r = 0.5 * C;
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                const uint32_t p = px[size_t(y) * cw + x];
                if ((p & 0x00FFFFFFu) == 0x00FFFFFFu) continue;
                paint.color = 0xFF000000u | (p & 0x00FFFFFFu);
                // Neighbouring dots just touch: with C = 4, cell x = 2 has its centre at 10 and
                // spans 8 to 12.
                dc.drawCircle((x + 0.5) * C, (y + 0.5) * C, r, paint);
            }
        dc.flush();
    }
    if (Preview) {
        SetLastUiTick(0);
        SafeUpdatePreview(Dest, 101);
    } else {
        SafeUpdateProgress(101);
    }
}
