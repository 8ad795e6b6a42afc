// Blend modes on premultiplied 8-bit pixels. Porter-Duff modes and Plus/Modulate work directly on
// premultiplied values; the separable and non-separable advanced modes use the W3C compositing
// form: result = (1 - Da) S + (1 - Sa) D + Sa Da B(Cs, Cb) with the unpremultiplied colours.
#include "gfx/Paint.h"
#include <algorithm>
#include <cmath>

namespace gfx {
namespace {

// The weights add up to 1, so adding the same amount to each channel shifts the result by that
// amount; SetLum relies on this.
inline float Lum(const float* c) { return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2]; }

// Pulls out-of-range channels towards the luminosity, which stays the same. For (1.2, 0.5, 0.2)
// the luminosity is 0.677 and the factor 0.323 / 0.523, giving about (1, 0.568, 0.382).
void ClipColor(float* c) {
    const float l = Lum(c);
    const float n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
    for (int i = 0; i < 3; ++i) {
        if (n < 0 && l - n > 0) c[i] = l + (c[i] - l) * l / (l - n);
        if (x > 1 && x - l > 0) c[i] = l + (c[i] - l) * (1 - l) / (x - l);
    }
}

void SetLum(float* c, float l) {
    const float d = l - Lum(c);
    for (int i = 0; i < 3; ++i) c[i] += d;
    ClipColor(c);
}

inline float Sat(const float* c) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }

// Stretches the channels so that the smallest becomes 0 and the largest s, the middle one keeping
// its relative place: (0.8, 0.5, 0.2) with s = 0.3 gives (0.3, 0.15, 0).
void SetSat(float* c, float s) {
    int imax = 0, imin = 0;
    for (int i = 1; i < 3; ++i) {
        if (c[i] > c[imax]) imax = i;
        if (c[i] < c[imin]) imin = i;
    }
    // Equal indices mean that all three channels are equal; grey has no hue to stretch, and range
    // would be 0.
    if (imax == imin) { c[0] = c[1] = c[2] = 0; return; }
    const int imid = 3 - imax - imin;
    const float range = c[imax] - c[imin];
    // Has to come first, since it still needs the old minimum.
    c[imid] = (c[imid] - c[imin]) * s / range;
    c[imax] = s;
    c[imin] = 0;
}

// Both branches give 0.5 at x = 0.25, so the curve has no jump there.
float SoftD(float x) { return x <= 0.25f ? ((16 * x - 12) * x + 4) * x : std::sqrt(x); }

// B(Cs, Cb) of the separable advanced modes, on unpremultiplied colour in 0..1.
inline float Separable(BlendMode m, float s, float d) {
    switch (m) {
        case BlendMode::Multiply: return s * d;
        case BlendMode::Screen: return s + d - s * d;
        case BlendMode::Overlay: return d <= 0.5f ? 2 * s * d : 1 - 2 * (1 - s) * (1 - d);
        case BlendMode::HardLight: return s <= 0.5f ? 2 * s * d : 1 - 2 * (1 - s) * (1 - d);
        case BlendMode::Darken: return std::min(s, d);
        case BlendMode::Lighten: return std::max(s, d);
        // The order of the tests matters: a black backdrop stays black even under a source of 1,
        // and s >= 1 is caught before the division by 1 - s. ColorBurn mirrors this with a white
        // backdrop.
        case BlendMode::ColorDodge: return d <= 0 ? 0 : s >= 1 ? 1 : std::min(1.0f, d / (1 - s));
        case BlendMode::ColorBurn: return d >= 1 ? 1 : s <= 0 ? 0 : 1 - std::min(1.0f, (1 - d) / s);
        case BlendMode::SoftLight: return s <= 0.5f ? d - (1 - 2 * s) * d * (1 - d) : d + (2 * s - 1) * (SoftD(d) - d);
        case BlendMode::Difference: return std::fabs(s - d);
        case BlendMode::Exclusion: return s + d - 2 * s * d;
        // An unlisted mode yields the source colour, which turns BlendPixel's formula into plain
        // source-over.
        default: return s;
    }
}

inline uint8_t Q(float v) {
    v = v * 255.0f + 0.5f;
    return uint8_t(v <= 0 ? 0 : v >= 255 ? 255 : v);
}

}  // namespace

void BlendPixel(BlendMode mode, const uint8_t* sp, uint8_t* dp) {
    const float k = 1.0f / 255;
    // Channels in R, G, B, A order for the formulas.
    const float S[4] = {sp[2] * k, sp[1] * k, sp[0] * k, sp[3] * k};
    const float D[4] = {dp[2] * k, dp[1] * k, dp[0] * k, dp[3] * k};
    const float sa = S[3], da = D[3];
    float R[4];
    switch (mode) {
        case BlendMode::Clear: R[0] = R[1] = R[2] = R[3] = 0; break;
        case BlendMode::Src: for (int i = 0; i < 4; ++i) R[i] = S[i]; break;
        case BlendMode::Dst: return;
        case BlendMode::SrcOver: for (int i = 0; i < 4; ++i) R[i] = S[i] + D[i] * (1 - sa); break;
        case BlendMode::DstOver: for (int i = 0; i < 4; ++i) R[i] = D[i] + S[i] * (1 - da); break;
        case BlendMode::SrcIn: for (int i = 0; i < 4; ++i) R[i] = S[i] * da; break;
        case BlendMode::DstIn: for (int i = 0; i < 4; ++i) R[i] = D[i] * sa; break;
        case BlendMode::SrcOut: for (int i = 0; i < 4; ++i) R[i] = S[i] * (1 - da); break;
        case BlendMode::DstOut: for (int i = 0; i < 4; ++i) R[i] = D[i] * (1 - sa); break;
        case BlendMode::SrcATop: for (int i = 0; i < 4; ++i) R[i] = S[i] * da + D[i] * (1 - sa); break;
        case BlendMode::DstATop: for (int i = 0; i < 4; ++i) R[i] = D[i] * sa + S[i] * (1 - da); break;
        case BlendMode::Xor: for (int i = 0; i < 4; ++i) R[i] = S[i] * (1 - da) + D[i] * (1 - sa); break;
        case BlendMode::Plus: for (int i = 0; i < 4; ++i) R[i] = std::min(1.0f, S[i] + D[i]); break;
        case BlendMode::Modulate: for (int i = 0; i < 4; ++i) R[i] = S[i] * D[i]; break;
        case BlendMode::Hue: case BlendMode::Saturation: case BlendMode::Color: case BlendMode::Luminosity: {
            float cs[3], cb[3];
            for (int i = 0; i < 3; ++i) {
                // Zero alpha would divide by zero; the cap at 1 covers a channel stored larger
                // than its alpha.
                cs[i] = sa > 0 ? std::min(1.0f, S[i] / sa) : 0;
                cb[i] = da > 0 ? std::min(1.0f, D[i] / da) : 0;
            }
            float b[3] = {cs[0], cs[1], cs[2]};
            // SetSat comes before SetLum, because moving the smallest channel to 0 changes the
            // luminosity that SetLum then sets.
            switch (mode) {
                case BlendMode::Hue: SetSat(b, Sat(cb)); SetLum(b, Lum(cb)); break;
                case BlendMode::Saturation: b[0] = cb[0]; b[1] = cb[1]; b[2] = cb[2]; SetSat(b, Sat(cs)); SetLum(b, Lum(cb)); break;
                case BlendMode::Color: SetLum(b, Lum(cb)); break;
                default: b[0] = cb[0]; b[1] = cb[1]; b[2] = cb[2]; SetLum(b, Lum(cs)); break;
            }
            for (int i = 0; i < 3; ++i) R[i] = (1 - da) * S[i] + (1 - sa) * D[i] + sa * da * b[i];
            R[3] = sa + da - sa * da;
            break;
        }
        default: {  // separable advanced modes
            for (int i = 0; i < 3; ++i) {
                const float cs = sa > 0 ? std::min(1.0f, S[i] / sa) : 0, cb = da > 0 ? std::min(1.0f, D[i] / da) : 0;
                R[i] = (1 - da) * S[i] + (1 - sa) * D[i] + sa * da * Separable(mode, cs, cb);
            }
            R[3] = sa + da - sa * da;
        }
    }
    const uint8_t a = Q(R[3]);
    dp[3] = a;
    // Keeps each colour at or below the stored alpha, the rule of premultiplied pixels.
    dp[2] = std::min(Q(R[0]), a);
    dp[1] = std::min(Q(R[1]), a);
    dp[0] = std::min(Q(R[2]), a);
}

namespace {
// Holds for the products used here, up to 255 x 255: 382 gives 1 and 383 gives 2, as 1.5 x 255 is
// 382.5.
inline unsigned Div255(unsigned v) { return (v + 128 + ((v + 128) >> 8)) >> 8; }  // round(v / 255)

// Exact integer forms of the modes effects use on whole pictures.
template <BlendMode M>
void BlendRowInt(const uint8_t* s, uint8_t* d, const uint8_t* cov, int n) {
    for (int i = 0; i < n; ++i, s += 4, d += 4) {
        const unsigned c = cov ? cov[i] : 255;
        if (c == 0) continue;
        unsigned r[4];
        if constexpr (M == BlendMode::Modulate) {
            for (int k = 0; k < 4; ++k) r[k] = Div255(unsigned(s[k]) * d[k]);
        } else {  // Multiply
            const unsigned sa = s[3], da = d[3];
            // For premultiplied values Sa Da Cs Cb is simply S D, so no division by alpha is
            // needed. Summing before the one Div255 rounds once, and the sum cannot exceed 65025
            // while colours stay within their alpha.
            for (int k = 0; k < 3; ++k) r[k] = Div255(unsigned(s[k]) * (255 - da) + unsigned(d[k]) * (255 - sa) + unsigned(s[k]) * d[k]);
            r[3] = sa + da - Div255(sa * da);
            for (int k = 0; k < 3; ++k) r[k] = std::min(r[k], r[3]);
        }
        if (c == 255) {
            for (int k = 0; k < 4; ++k) d[k] = uint8_t(r[k]);
        } else {
            // Partial coverage mixes old and new bytes, the 127 rounding to nearest: 200 towards
            // 100 at coverage 64 gives 44727 / 255, stored as 175.
            for (int k = 0; k < 4; ++k) d[k] = uint8_t((d[k] * (255 - c) + r[k] * c + 127) / 255);
        }
    }
}
}  // namespace

// Blends n pixels into d in place, using the integer rows for Modulate and Multiply and
// BlendPixel's float formulas otherwise, with shortcuts for opaque and transparent source-over
// pixels. A null cov means full coverage; coverage 0 leaves a pixel untouched.
void BlendRow(BlendMode mode, const uint8_t* s, uint8_t* d, const uint8_t* cov, int n) {
    if (mode == BlendMode::Dst) return;
    if (mode == BlendMode::Modulate) return BlendRowInt<BlendMode::Modulate>(s, d, cov, n);
    if (mode == BlendMode::Multiply) return BlendRowInt<BlendMode::Multiply>(s, d, cov, n);
    for (int i = 0; i < n; ++i, s += 4, d += 4) {
        const unsigned c = cov ? cov[i] : 255;
        if (c == 0) continue;
        if (mode == BlendMode::SrcOver && c == 255) {  // the common case, exact integer form
            const unsigned ia = 255 - s[3];
            if (ia == 0) { d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; d[3] = 255; continue; }
            if (s[3] == 0) continue;
        }
        // BlendPixel overwrites its second pixel, so it gets a copy and d keeps the old value for
        // the coverage mix.
        uint8_t r[4] = {d[0], d[1], d[2], d[3]};
        BlendPixel(mode, s, r);
        if (c == 255) {
            d[0] = r[0]; d[1] = r[1]; d[2] = r[2]; d[3] = r[3];
        } else {
            for (int k = 0; k < 4; ++k) d[k] = uint8_t((d[k] * (255 - c) + r[k] * c + 127) / 255);
        }
    }
}

namespace {
// Picks the lighter or darker of two pixels as a whole, alpha included, and moves the destination
// towards it by the mix.
class LumaPick final : public Blender {
public:
    LumaPick(float mix, bool lighten) : mix_(mix), lighten_(lighten) {}
    void blendRow(const uint8_t* s, const uint8_t* d, uint8_t* o, int n) const override {
        for (int i = 0; i < n; ++i, s += 4, d += 4, o += 4) {
            // Luma is taken from the premultiplied bytes, stored B, G, R, so a fully transparent
            // pixel counts as black.
            const float ls = 0.2126f * s[2] + 0.7152f * s[1] + 0.0722f * s[0];
            const float ld = 0.2126f * d[2] + 0.7152f * d[1] + 0.0722f * d[0];
            // A tie picks the source in both directions.
            const bool take = lighten_ ? ls >= ld : ls <= ld;
            const uint8_t* p = take ? s : d;
            for (int k = 0; k < 4; ++k) {
                // A mix_ of 0 leaves the destination and 1 gives the picked pixel; 100 towards 200
                // at 0.25 gives 125. Each channel is read before its output byte is written, so o
                // may be the same row as s or d.
                const float v = d[k] + (p[k] - d[k]) * mix_ + 0.5f;
                o[k] = uint8_t(v <= 0 ? 0 : v >= 255 ? 255 : v);
            }
            for (int k = 0; k < 3; ++k) o[k] = std::min(o[k], o[3]);
        }
    }
private:
    float mix_;
    bool lighten_;
};
}  // namespace

BlenderPtr MakeLumaPickBlender(float mix, bool lighten) { return std::make_shared<LumaPick>(mix, lighten); }

}  // namespace gfx
