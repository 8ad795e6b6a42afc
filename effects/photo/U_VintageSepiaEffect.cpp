/*
 * Tones a picture sepia one pixel at a time, through a lambda handed to the shared film runner
 * along with the vignette and blur strengths. The lambda unpremultiplies, draws the colour towards
 * its luma, mixes in a fixed sepia matrix and adds grain. Slider values become integer weights out
 * of 256 beforehand. The film texture's luma is fetched only when grain is on, from a cache that
 * outlives the call.
 */
#include "effects/photo/U_VintageSepiaEffect.h"
#include "effects/photo/U_FilmLook.h"
#include "effects/photo/U_PhotoRows.h"
#include "gfx/Pixel.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Luma plane and mean luma of the film texture.
struct TTextureLuma {
    int W = 0, H = 0, Mean = 0;
    std::vector<uint8_t> Luma;
};

// Each row sums locally and touches the shared total once. The texture must not be empty, as the
// mean divides by its area.
std::shared_ptr<const TTextureLuma> ComputeTextureLuma(const gfx::Image& tex) {
    auto out = std::make_shared<TTextureLuma>();
    out->W = tex.width();
    out->H = tex.height();
    out->Luma.resize(size_t(out->W) * out->H);
    std::atomic<int64_t> total{0};
    ForRows(0, out->H, [&](int y) {
        const uint8_t* s = tex.row(y);
        uint8_t* l = out->Luma.data() + size_t(y) * out->W;
        int64_t sum = 0;
        for (int x = 0; x < out->W; ++x, s += 4) {
            l[x] = uint8_t((77u * s[2] + 150u * s[1] + 29u * s[0]) >> 8);
            sum += l[x];
        }
        total.fetch_add(sum, std::memory_order_relaxed);
    });
    out->Mean = int(total.load() / (int64_t(out->W) * out->H));
    return out;
}

// The luma of the texture in use, computed once per texture picture.
std::shared_ptr<const TTextureLuma> TextureLuma(const gfx::ImagePtr& tex) {
    if (!tex || tex->width() <= 0 || tex->height() <= 0) return nullptr;
    static std::mutex lock;
    static uint64_t cachedId = 0;
    static std::shared_ptr<const TTextureLuma> cached;
    {
        std::lock_guard<std::mutex> g(lock);
        if (cached && cachedId == tex->uniqueId()) return cached;
    }
    // Computed outside the lock, so two threads may both do the work and the later one's result
    // stays cached. Holders of an older plane keep it alive through their shared pointer.
    std::shared_ptr<const TTextureLuma> made = ComputeTextureLuma(*tex);
    std::lock_guard<std::mutex> g(lock);
    cachedId = tex->uniqueId();
    cached = made;
    return made;
}

}  // namespace

TVintageSettings VintageSettings(int P1, int P2, int P3, int P4, int P5) {
    TVintageSettings s{};
    s.ColorKeep = P1 * 256 / 100;
    s.SepiaMix = P2 * 256 / 100;
    s.Vignette = P3;
    s.Grain = P4;
    s.GrainAmp = platform::RoundI(P4 * 0.306);
    s.BlurSigma = float(P5) * 0.0375f;
    return s;
}

void VintageSepiaEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4,
                        int P5, bool Preview) {
    if (!Source) return;
    LimitSliders(P1, P2, P3, P4, P5);
    const TVintageSettings st = VintageSettings(P1, P2, P3, P4, P5);
    const std::shared_ptr<const TTextureLuma> tex = st.Grain > 0 ? TextureLuma(OldFilmTexture()) : nullptr;
    const int k1 = st.ColorKeep, k2 = st.SepiaMix, amp = st.GrainAmp;
    RunFilmEffect(*Source, Dest, Preview, st.Vignette, st.BlurSigma,
                  [&](const uint8_t* px, int x, int y, int& OR, int& OG, int& OB) {
        const int a = px[3];
        int R = px[2], G = px[1], B = px[0];
        if (a < 255) {
            R = gfx::Unpremul(uint8_t(R), uint8_t(a));
            G = gfx::Unpremul(uint8_t(G), uint8_t(a));
            B = gfx::Unpremul(uint8_t(B), uint8_t(a));
        }
        const int Y = (77 * R + 150 * G + 29 * B) >> 8;
        // A weight of 0 leaves the grey Y and 256 the full colour: R = 200, Y = 100, k1 = 128
        // gives 150.
        const int R1 = Y + (R - Y) * k1 / 256, G1 = Y + (G - Y) * k1 / 256, B1 = Y + (B - Y) * k1 / 256;
        // The red and green weights add up to more than 256 and need the limit; blue's add up to
        // 199, so white becomes 255, 255, 198.
        const int SR = std::min((112 * R1 + 195 * G1 + 50 * B1) >> 8, 255);
        const int SG = std::min((86 * R1 + 170 * G1 + 42 * B1) >> 8, 255);
        const int SB = (56 * R1 + 117 * G1 + 26 * B1) >> 8;
        OR = R1 + (SR - R1) * k2 / 256;
        OG = G1 + (SG - G1) * k2 / 256;
        OB = B1 + (SB - B1) * k2 / 256;
        if (st.Grain > 0) {
            int g = GrainValue(x, y, amp);
            // The texture repeats by modulo, and only its departure from the mean counts: luma
            // 150, mean 120 and Grain 50 add 15.
            if (tex) g += (int(tex->Luma[size_t(y % tex->H) * tex->W + size_t(x % tex->W)]) - tex->Mean) * st.Grain / 100;
            OR = std::clamp(OR + g, 0, 255);
            OG = std::clamp(OG + g, 0, 255);
            OB = std::clamp(OB + g, 0, 255);
        }
    });
}
