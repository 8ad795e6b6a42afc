/*
 * Shades a picture with a tiled texture by adding strength times (texture mean minus texture
 * lightness) to the colour channels, so texture points brighter than the mean darken the picture.
 * The texture first becomes a lightness grid with its mean, then strength, scale and tile periods
 * are set on it. Horizontal sampling positions are computed once per picture width and shared
 * read-only by the rows, which run in parallel and each write only their own pixels.
 */
#include "effects/photo/U_CustomTexture.h"
#include "core/U_RunRandom.h"
#include "core/U_EffectSeed.h"
#include "core/U_ParallelFor.h"
#include "gfx/Surface.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cmath>

TLumaGrid BitmapToLumaGrid(const gfx::ImagePtr& bitmap, int32_t& mean) {
    TLumaGrid g;
    mean = 128;
    if (!bitmap || bitmap->width() <= 0 || bitmap->height() <= 0) return g;
    g.Rows = bitmap->height();
    g.Cols = bitmap->width();
    g.V.resize(size_t(g.Rows) * size_t(g.Cols));
    // 64 bits, since at 255 per pixel a 32-bit sum would overflow beyond about 8.4 million pixels.
    int64_t sum = 0;
    for (int y = 0; y < g.Rows; ++y) {
        const uint8_t* p = bitmap->row(y);
        int32_t* out = &g.V[size_t(y) * size_t(g.Cols)];
        for (int x = 0; x < g.Cols; ++x, p += 4) {
            out[x] = int32_t(std::nearbyint(0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0]));
            sum += out[x];
        }
    }
    mean = int32_t(sum / int64_t(g.V.size()));
    return g;
}

void SetTextureOverlayAmount(TTextureOverlay& t, float strengthPercent, float scale) {
    t.K = strengthPercent / 100.f;
    // NaN fails the comparison too; a stored 0 makes valid() false.
    t.Scale = scale > 0 && std::isfinite(scale) ? scale : 0.f;
    // Tile periods in picture pixels, kept within int range for absurd scales.
    auto period = [&](int n) {
        // 100 texels at scale 0.5 repeat every 50 pixels; 3 texels at 0.1 round to 0 and become 1,
        // because the period is used as a divisor.
        const double p = std::nearbyint(double(float(n) * scale));
        return p > 0 ? int(std::min(p, 1073741824.0)) : 1;
    };
    t.PeriodX = t.Scale > 0 ? period(t.Grid.Cols) : 1;
    t.PeriodY = t.Scale > 0 ? period(t.Grid.Rows) : 1;
}

TTextureOverlay MakeTextureOverlay(const gfx::ImagePtr& texture, float strengthPercent, float scale) {
    TTextureOverlay t;
    if (!texture || !(scale > 0) || !std::isfinite(scale)) return t;
    t.Grid = BitmapToLumaGrid(texture, t.Mean);
    SetTextureOverlayAmount(t, strengthPercent, scale);
    return t;
}

TTextureColumns TextureColumns(const TTextureOverlay& t, int width, int offset) {
    TTextureColumns c;
    if (!t.valid() || width <= 0) return c;
    c.Ix.resize(size_t(width));
    c.Ix1.resize(size_t(width));
    c.Fx.resize(size_t(width));
    const int cols = t.Grid.Cols;
    for (int x = 0; x < width; ++x) {
        // With 4 columns at scale 2.5 the period is 10: x = 7 and offset 5 give 12 % 10 = 2, then
        // 2 / 2.5 = 0.8, so columns 0 and 1 blend with fraction 0.8. A negative offset could yield
        // a negative index.
        const float tx = float(int((int64_t(x) + offset) % t.PeriodX)) / t.Scale;
        const int ix = int(std::trunc(tx)) % cols;
        c.Ix[size_t(x)] = ix;
        // The last column blends into column 0, which joins neighbouring tiles.
        c.Ix1[size_t(x)] = (ix + 1) % cols;
        c.Fx[size_t(x)] = tx - std::trunc(tx);
    }
    return c;
}

// Needs a valid overlay, as the row count and PeriodY are divisors, and columns built with the
// same offset.
void TextureOverlayRow(const TTextureOverlay& t, const TTextureColumns& c, uint8_t* p, int width, int y, int offset) {
    const int rows = t.Grid.Rows, cols = t.Grid.Cols;
    const float ty = float(int((int64_t(y) + offset) % t.PeriodY)) / t.Scale;
    const int iy = int(std::trunc(ty)) % rows, iy1 = (iy + 1) % rows;
    const float fy = ty - std::trunc(ty);
    const int32_t* r0 = &t.Grid.V[size_t(iy) * size_t(cols)];
    const int32_t* r1 = &t.Grid.V[size_t(iy1) * size_t(cols)];
    const int n = std::min(width, int(c.Ix.size()));
    for (int x = 0; x < n; ++x, p += 4) {
        const int a = p[3];
        if (a == 0) continue;
        const int ix = c.Ix[size_t(x)], ix1 = c.Ix1[size_t(x)];
        const float fx = c.Fx[size_t(x)];
        const float top = float(r0[ix]) * (1 - fx) + float(r0[ix1]) * fx;
        const float bot = float(r1[ix]) * (1 - fx) + float(r1[ix1]) * fx;
        const int v = platform::RoundEven(top * (1 - fy) + bot * fy);
        // Strength 50, mean 128 and lightness 100 give 0.5 * 28 = +14.
        const float delta = t.K * float(t.Mean - v);
        // Colour stays within alpha so that premultiplied pixels remain valid.
        for (int k = 0; k < 3; ++k) p[k] = uint8_t(platform::RoundEven(std::clamp(float(p[k]) + delta, 0.f, float(a))));
    }
}

void ApplyCustomTextureAt(gfx::ImagePtr& image, const gfx::ImagePtr& texture, int strength, float scale,
                          int offset) {
    if (!image) return;
    const TTextureOverlay t = MakeTextureOverlay(texture, float(strength), scale);
    if (!t.valid()) return;
    // A valid grid has at least one row and column, so the upper bound is never below 0.
    const int o = std::clamp(offset, 0, std::min(t.Grid.Rows, t.Grid.Cols) - 1);
    gfx::SurfacePtr surf = gfx::Surface::MakeFromImage(*image);
    if (!surf) return;
    const int W = surf->width(), H = surf->height();
    uint8_t* base = surf->pixels();
    const size_t rb = surf->rowBytes();
    const TTextureColumns cols = TextureColumns(t, W, o);
    ParallelFor(0, H, [&](int y) { TextureOverlayRow(t, cols, base + size_t(y) * rb, W, y, o); });
    // Assigned last, so the early returns leave the caller's image as it was.
    image = surf->snapshot();
}

void ApplyCustomTexture(gfx::ImagePtr& image, const gfx::ImagePtr& texture, int strength, float scale) {
    if (!image || !texture || texture->width() <= 0 || texture->height() <= 0) return;
    // Checked before the draw, so a rejected call takes no number from the shared generator.
    if (!(scale > 0) || !std::isfinite(scale)) return;
    const int offset = Random(std::min(texture->width(), texture->height()));
    ApplyCustomTextureAt(image, texture, strength, scale, offset);
}
