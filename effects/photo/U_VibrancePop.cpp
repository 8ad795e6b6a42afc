/*
 * Lifts the colour of premultiplied BGRA pixels about their own luma, with one row routine behind
 * three entry points: a bare row, a surface rewritten in place, and a source rendered to a private
 * raster and then copied. The sliders are clamped and scaled once into a small struct that the
 * parallel rows only read. A pixel's result depends on that pixel alone, so rows can run in any
 * order and source and destination may be the same row.
 */
#include "effects/photo/U_VibrancePop.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectProgress.h"
#include "core/U_UiThread.h"
#include "core/U_ParallelFor.h"
#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Sliders as fractions: v, s and c run from -1 to 1, p and m from 0 to 1. The limits keep the
// later factors in range, such as s + 1 in 0..2.
struct TControls {
    float v, s, c, p, m;
    TControls(int vibrance, int saturation, int contrast, int protection, int amount)
        : v(float(std::clamp(vibrance, -100, 100)) / 100.f),
          s(float(std::clamp(saturation, -100, 100)) / 100.f),
          c(float(std::clamp(contrast, -100, 100)) / 100.f),
          p(float(std::clamp(protection, 0, 100)) / 100.f),
          m(float(std::clamp(amount, 0, 100)) / 100.f) {}
};

// byte / 255 by byte.
constexpr std::array<float, 256> kByteUnit = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[size_t(i)] = float(i) / 255.f;
    return t;
}();

// nearbyint(v) for 0 <= v < 2^22: adding 2^23 rounds to an integer as the rounding mode says, without
// the library call.
inline float RoundSmall(float v) { return (v + 8388608.f) - 8388608.f; }

void PopRow(const TControls& k, const uint8_t* src, uint8_t* dst, int count) {
    for (int i = 0; i < count; ++i, src += 4, dst += 4) {
        const unsigned A = src[3];
        float ch[3];  // r, g, b
        for (int c = 0; c < 3; ++c) {
            const float byte = float(src[2 - c]);
            // Alpha 0 takes the table path, which avoids a division by zero. A byte of 64 at alpha
            // 128 gives 0.5.
            ch[c] = (A > 0 && A < 255) ? byte * 255.f / float(A) / 255.f : kByteUnit[src[2 - c]];
        }
        const float r = ch[0], g = ch[1], b = ch[2];
        const float Y = 0.299f * r + 0.587f * g + 0.114f * b;
        const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
        const float spread = mx - mn;
        // Without vibrance the lift is 0 whatever the power: it is left out.
        const float lift = k.v != 0 ? k.v * 2.f * std::pow(std::max(0.f, 1.f - spread), 1.5f) : 0.f;
        // Muted pixels gain more: at v = 1 and s = 0 a spread of 0.75 gives 2 * 0.25^1.5 + 1 =
        // 1.25, while a spread near 0 gives almost 3.
        float gain = (lift + 1.f) * std::max(0.f, k.s + 1.f);
        // Contrast turns about 0.5 and moves the luma only; at c = 1 a Y of 0.75 becomes 0.95.
        const float base = k.c != 0 ? (Y - 0.5f) * (k.c * 0.8f + 1.f) + 0.5f : Y;
        if (k.p > 0) {
            float h = 0;
            if (spread > 0) {
                if (mx == r) h = 60.f * (g - b) / spread;
                else if (mx == g) h = 60.f * ((b - r) / spread + 2.f);
                else h = 60.f * ((r - g) / spread + 4.f);
                if (h < 0) h += 360.f;
            }
            float d = std::fabs(h - 35.f);
            // Takes the shorter way round the hue circle: hue 350 is 315 from 35 directly but 45
            // across zero.
            if (d > 180.f) d = 360.f - d;
            const float q0 = std::max(0.f, 1.f - d / 30.f);
            // Protection pulls the gain towards 1, which means no change, and not towards 0. At p
            // = 1 and hue 35 a gain of 2 becomes 1.3; from 30 degrees away q0 is 0 and the gain
            // stands.
            gain = (gain - 1.f) * (1.f - k.p * 0.7f * q0 * q0) + 1.f;
        }
        uint8_t out[3];
        for (int c = 0; c < 3; ++c) {
            const float lifted = std::clamp(base + gain * (ch[c] - Y), 0.f, 1.f);
            const float fin = std::clamp((1.f - k.m) * ch[c] + k.m * lifted, 0.f, 1.f);
            int v = int(RoundSmall(fin * 255.f));
            // Premultiplies again, rounding down; since v is at most 255, no colour byte exceeds
            // A.
            if (A < 255) v = int(unsigned(v) * A / 255u);
            out[c] = uint8_t(std::clamp(v, 0, 255));
        }
        dst[0] = out[2];
        dst[1] = out[1];
        dst[2] = out[0];
        dst[3] = uint8_t(A);
    }
}

}  // namespace

void VibrancePopRow(const uint8_t* src, uint8_t* dst, int count, int vibrance, int saturation, int contrast,
                    int protection, int amount) {
    PopRow(TControls(vibrance, saturation, contrast, protection, amount), src, dst, count);
}

void VibrancePopInPlace(gfx::Surface& dest, int vibrance, int saturation, int contrast, int protection, int amount) {
    const TControls k(vibrance, saturation, contrast, protection, amount);
    uint8_t* const px = dest.pixels();
    const size_t rb = dest.rowBytes();
    const int w = dest.width();
    // Each pixel's colour is read before it is written.
    ParallelFor(0, dest.height(), [&](int y) {
        WaitWhilePaused();
        uint8_t* row = px + size_t(y) * rb;
        PopRow(k, row, row, w);
    });
    if (EffectHostExists()) RunOnUiSync([] { EffectHost().RedrawCanvas(); });
}

void VibrancePop(const gfx::ImagePtr& source, gfx::Surface& dest, int vibrance, int saturation, int contrast,
                 int protection, int amount, bool preview) {
    if (!source || source->width() <= 0 || source->height() <= 0) return;
    const int W = source->width(), H = source->height();
    gfx::SurfacePtr out = gfx::Surface::MakeRaster(W, H);
    if (!out) return;
    const TControls k(vibrance, saturation, contrast, protection, amount);
    uint8_t* base = out->pixels();
    const size_t rb = out->rowBytes();
    ParallelFor(0, H, [&](int y) {
        WaitWhilePaused();
        PopRow(k, source->row(y), base + size_t(y) * rb, W);
    });
    const gfx::ImagePtr result = out->snapshot();
    // The canvas never shows a half-written destination: dest changes in one user-interface step.
    RunOnUiSync([&] {
        uint8_t* d = dest.pixels();
        const size_t drb = dest.rowBytes();
        const int w = std::min(W, dest.width()), h = std::min(H, dest.height());
        // The destination may be larger than the source, so all of it is zeroed before the
        // overlapping part is copied in.
        for (int y = 0; y < dest.height(); ++y) std::fill_n(d + size_t(y) * drb, size_t(dest.width()) * 4, uint8_t(0));
        dest.writePixels(result->pixels(), result->rowBytes(), w, h, 0, 0);
        if (EffectHostExists()) EffectHost().RedrawCanvas();
    });
}
