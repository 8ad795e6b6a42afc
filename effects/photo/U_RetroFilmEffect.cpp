/*
 * Tints a picture pixel by pixel: a fixed colour matrix with a warmth offset, saturation about the
 * luma, contrast about middle grey, then grain. RetroSettings turns the limited sliders into
 * factors, and RunFilmEffect calls the pixel function and takes the vignette strength.
 */
#include "effects/photo/U_RetroFilmEffect.h"
#include "effects/photo/U_FilmLook.h"
#include "platform/Numeric.h"
#include <algorithm>

namespace {
inline float Clamp01(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }
}  // namespace

// The neutral points are not at the slider middle: saturation is 1 near P1 = 33, warmth 0 at P2 =
// 40 and contrast 1 at P3 = 25.
TRetroSettings RetroSettings(int P1, int P2, int P3, int P4, int P5) {
    TRetroSettings s{};
    s.Saturation = float(P1) / 100.0f * 1.5f + 0.5f;
    s.Warmth = float(P2) / 100.0f * 0.1f - 0.04f;
    s.Contrast = float(P3) / 100.0f * 0.8f + 0.8f;
    s.Grain = P4;
    s.GrainAmp = platform::RoundI(P4 * 0.408);
    s.Vignette = P5;
    return s;
}

void RetroFilmEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4,
                     int P5, bool Preview) {
    if (!Source) return;
    LimitSliders(P1, P2, P3, P4, P5);
    const TRetroSettings st = RetroSettings(P1, P2, P3, P4, P5);
    const float warm = st.Warmth, sat = st.Saturation, con = st.Contrast;
    const int amp = st.GrainAmp;
    RunFilmEffect(*Source, Dest, Preview, st.Vignette, 0.0f, [&](const uint8_t* px, int x, int y, int& iR, int& iG, int& iB) {
        const int a = px[3];
        float r, g, b;
        if (a == 255) {
            r = float(px[2]) / 255.0f;
            g = float(px[1]) / 255.0f;
            b = float(px[0]) / 255.0f;
        } else {
            // Undoes the premultiplication: a byte of 64 at alpha 128 gives 0.5.
            r = float(px[2]) * 255.0f / float(a) / 255.0f;
            g = float(px[1]) * 255.0f / float(a) / 255.0f;
            b = float(px[0]) * 255.0f / float(a) / 255.0f;
        }
        // Warmth raises red fully and green by 0.4 of it, and lowers blue by half. At warmth 0
        // white keeps red at 1 but blue drops to 0.87.
        float R = Clamp01(1.12f * r + 0.05f * g - 0.02f * b + (0.03f + warm));
        float G = Clamp01(-0.02f * r + 1.0f * g + 0.05f * b + (0.01f + 0.4f * warm));
        float B = Clamp01(-0.04f * r - 0.04f * g + 0.9f * b + (0.05f - 0.5f * warm));
        const float L = 0.299f * R + 0.587f * G + 0.114f * B;
        // L was taken before the channels change, so all three move about the same luma and a grey
        // stays grey.
        R = Clamp01(L + (R - L) * sat);
        G = Clamp01(L + (G - L) * sat);
        B = Clamp01(L + (B - L) * sat);
        // With contrast 1.6 a value of 0.7 becomes 0.82, while 0.5 stays put.
        R = Clamp01((R - 0.5f) * con + 0.5f);
        G = Clamp01((G - 0.5f) * con + 0.5f);
        B = Clamp01((B - 0.5f) * con + 0.5f);
        iR = RoundEven(R * 255.0f);
        iG = RoundEven(G * 255.0f);
        iB = RoundEven(B * 255.0f);
        if (st.Grain > 0) {
            // One value for all three channels makes the grain vary brightness rather than colour,
            // apart from clamping at the ends.
            const int n = GrainValue(x, y, amp);
            iR = std::clamp(iR + n, 0, 255);
            iG = std::clamp(iG + n, 0, 255);
            iB = std::clamp(iB + n, 0, 255);
        }
    });
}
