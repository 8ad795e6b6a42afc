/*
 * Enhances a private copy of the picture in a fixed order: a histogram yields a tone table, blue
 * areas are smoothed, the table is applied with a colour lift, and local contrast is added last.
 * Each stage rewrites the pixel buffer that the next one reads. The three planes in TPlanes are
 * reused by the smoothing and contrast stages, with lum filled afresh before each blur. The input
 * image is never modified.
 */
#include "effects/photo/U_AutoEnhance.h"
#include "core/U_ParallelFor.h"
#include "gfx/Surface.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

namespace {

// Half of the normalised 11-tap Gaussian of sigma 2.
struct TKernel {
    double k[6];
    TKernel() {
        double sum = 0;
        for (int i = 0; i <= 5; ++i) {
            k[i] = std::exp(-double(i * i) / 8.0);
            // The centre counts once and the other taps twice, since they serve both sides; after
            // the division the full 11 taps sum to 1 and flat areas keep their level.
            sum += i == 0 ? k[i] : 2 * k[i];
        }
        for (double& v : k) v /= sum;
    }
};
const TKernel kGK5;

// Rounds halves to the even neighbour in the default rounding mode (2.5 gives 2), then limits the
// result to 0..hi.
inline int RoundClamp(double v, int hi) {
    const int r = int(std::nearbyint(v));
    return r < 0 ? 0 : (r > hi ? hi : r);
}

inline int Luma(const uint8_t* p) { return RoundClamp(0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0], 255); }

// 11-tap blur, edges repeated: along a row, and down the columns one output row at a time.
void BlurRow(const uint8_t* src, uint8_t* dst, int n) {
    const double* k = kGK5.k;
    auto edge = [&](int x) {
        double v = k[0] * src[x];
        for (int j = 1; j <= 5; ++j) v += k[j] * (src[std::max(0, x - j)] + src[std::min(n - 1, x + j)]);
        dst[x] = uint8_t(RoundClamp(v, 255));
    };
    // Splits the row so that the middle loop needs no bounds checks. For n = 7 both limits are 5
    // and the edge code handles the whole row; for n = 3 both are 3.
    const int a = std::min(5, n), b = std::max(a, n - 5);
    for (int x = 0; x < a; ++x) edge(x);
    for (int x = a; x < b; ++x) {
        double v = k[0] * src[x];
        for (int j = 1; j <= 5; ++j) v += k[j] * (src[x - j] + src[x + j]);
        dst[x] = uint8_t(RoundClamp(v, 255));
    }
    for (int x = b; x < n; ++x) edge(x);
}

// Reads up to five rows on either side of y and writes row y alone, so rows can run in parallel as
// long as src and dst are different planes.
void BlurColumnsAtRow(const uint8_t* src, uint8_t* dst, int w, int h, int y) {
    const uint8_t* up[6];
    const uint8_t* dn[6];
    for (int j = 0; j <= 5; ++j) {
        up[j] = src + size_t(std::max(0, y - j)) * w;
        dn[j] = src + size_t(std::min(h - 1, y + j)) * w;
    }
    uint8_t* out = dst + size_t(y) * w;
    for (int x = 0; x < w; ++x) {
        double v = kGK5.k[0] * up[0][x];
        for (int j = 1; j <= 5; ++j) v += kGK5.k[j] * (up[j][x] + dn[j][x]);
        out[x] = uint8_t(RoundClamp(v, 255));
    }
}

// Every byte of these planes is written before it is read, so they are not zero-filled.
struct TPlanes {
    int w, h;
    std::unique_ptr<uint8_t[]> lum, horiz, blur;
    TPlanes(int w_, int h_)
        : w(w_), h(h_), lum(std::make_unique_for_overwrite<uint8_t[]>(size_t(w_) * h_)),
          horiz(std::make_unique_for_overwrite<uint8_t[]>(size_t(w_) * h_)),
          blur(std::make_unique_for_overwrite<uint8_t[]>(size_t(w_) * h_)) {}
    void blurLum() {
        ParallelFor(0, h, [&](int y) { BlurRow(&lum[size_t(y) * w], &horiz[size_t(y) * w], w); });
        // A separate loop because each output row needs finished horizontal results from the rows
        // around it.
        ParallelFor(0, h, [&](int y) { BlurColumnsAtRow(horiz.get(), blur.get(), w, h, y); });
    }
};

}  // namespace

gfx::ImagePtr AutoEnhanceImage(const gfx::ImagePtr& image) {
    if (!image || image->width() <= 0 || image->height() <= 0) return image;
    const int W = image->width(), H = image->height();
    const size_t N = size_t(W) * H;
    std::unique_ptr<uint8_t[]> px;
    std::unique_ptr<TPlanes> planes;
    try {
        px = std::make_unique_for_overwrite<uint8_t[]>(N * 4);
        planes = std::make_unique<TPlanes>(W, H);
    } catch (const std::bad_alloc&) {
        return image;
    }
    TPlanes& pl = *planes;
    if (!image->readPixels(px.get(), size_t(W) * 4, W, H, 0, 0)) return image;
    auto pix = [&](size_t i) { return &px[i * 4]; };
    // Colour stays within alpha so that premultiplied pixels remain valid.
    auto cap = [&](size_t i) { return int(px[i * 4 + 3]); };

    // Black and white points, ignoring the extreme 0.2 %.
    std::vector<uint64_t> hist(256, 0);
    for (size_t i = 0; i < N; ++i) ++hist[Luma(pix(i))];
    // A picture of 1000 x 1000 ignores about 2000 pixels at each end; the minimum of 1 makes tiny
    // pictures use their darkest and lightest levels.
    const uint64_t clip = std::max<uint64_t>(1, uint64_t(std::nearbyint(0.002 * double(W) * double(H))));
    int lo = 0, hi = 255;
    for (uint64_t run = 0; lo < 255; ++lo)
        if ((run += hist[lo]) >= clip) break;
    for (uint64_t run = 0; hi > 0; --hi)
        if ((run += hist[hi]) >= clip) break;
    // A picture of a single level would otherwise divide by zero in the table below.
    if (hi <= lo) lo = 0, hi = 255;

    int lut[256];
    const double pi = std::numbers::pi;
    for (int v = 0; v < 256; ++v) {
        const double t = std::clamp(double(v - lo) / double(hi - lo), 0.0, 1.0);
        // Darkens below the middle and brightens above it. The next lines soften the shadow dip,
        // add a small lift below 0.45 and fade the highlight gain to nothing at white. With lo = 0
        // and hi = 255, level 51 becomes 48 and level 204 becomes 217.
        double s = std::sin(pi * t) * 0.28 * (2 * t - 1);
        if (t < 0.5 && s < 0) s = s * t * 1.5;
        if (t < 0.45) s += std::sin(pi * t / 0.45) * 0.02;
        if (t > 0.6 && s > 0) s = s * (1 - (t - 0.6) / 0.4);
        lut[v] = RoundClamp(std::clamp(t + s, 0.0, 1.0) * 255, 255);
    }
    // Bright pictures are brightened less, and not at all from a mean luma of 185.
    double m0 = 0, m1 = 0;
    for (int v = 0; v < 256; ++v) {
        m0 += double(hist[v]) * v;
        m1 += double(hist[v]) * lut[v];
    }
    m0 /= double(N);
    m1 /= double(N);
    const double g = std::clamp((m0 - 135) / 50, 0.0, 1.0);
    // Applies when the curve raised the mean. With m0 = 160 and m1 = 170, g is 0.5 and the table
    // is scaled by 165 / 170; at g = 1 the mean returns to about m0.
    if (g > 0 && m1 > m0 && m1 > 0.5)
        for (int& v : lut) v = RoundClamp(v * (m1 + g * (m0 - m1)) / m1, 255);

    // Sky: smooth strongly blue, flat areas channel by channel (blue, green, red).
    for (int c = 0; c < 3; ++c) {
        // Here lum holds one colour channel rather than luma. The copy keeps the blur input fixed
        // while the pixels are rewritten.
        ParallelFor(0, H, [&](int y) {
            for (size_t i = size_t(y) * W, e = i + W; i < e; ++i) pl.lum[i] = px[i * 4 + c];
        });
        pl.blurLum();
        ParallelFor(0, H, [&](int y) {
            for (size_t i = size_t(y) * W, e = i + W; i < e; ++i) {
                const uint8_t* p = pix(i);
                // The green and red passes test the blue value already smoothed by the first pass.
                const int mx = std::max(p[2], p[1]);
                if (p[0] <= 110 || p[0] <= mx + 20) continue;
                // Full strength needs blue to lead by 40, and detail differing from the blur by 25
                // or more is left alone. A lead of 30 and a difference of 20 give 0.5 * 0.5 =
                // 0.25, so 120 over a blur of 100 becomes 115.
                const double f = std::min(1.0, double(p[0] - mx - 20) / 20);
                const double gg = std::clamp((25 - std::abs(double(pl.lum[i]) - double(pl.blur[i]))) / 10, 0.0, 1.0);
                const double fg = f * gg;
                if (fg > 0) px[i * 4 + c] = uint8_t(RoundClamp(pl.lum[i] * (1 - fg) + pl.blur[i] * fg, cap(i)));
            }
        });
    }

    // Tone curve on luma, with the colour's distance from grey scaled by a lift factor per level.
    double lift[256];
    for (int e = 0; e < 256; ++e) {
        double k = 1 + 0.08 * (255 - e) / 255 + 0.15 * std::sin(pi * e / 255);
        // Fades the lift out between 120 and 160: level 140 keeps half of it, and from 160 on
        // colour is not boosted.
        if (e > 120) k = 1 + (k - 1) * std::max(0.0, (160.0 - e) / 40);
        lift[e] = k;
    }
    ParallelFor(0, H, [&](int y) {
        for (size_t i = size_t(y) * W, e = i + W; i < e; ++i) {
            uint8_t* p = pix(i);
            const int Y = Luma(p);
            if (Y < 1) {
                p[0] = p[1] = p[2] = 0;
                continue;
            }
            const double ev = lut[Y], k = lift[lut[Y]];
            const double r = ev / Y;
            // Scaling by r brings the pixel to the new luma, then k widens its distance from that
            // grey. With Y = 100 mapped to 110, a red of 150 becomes 165 and, at k = 1.192, 176,
            // unless alpha is lower.
            for (int c = 0; c < 3; ++c) p[c] = uint8_t(RoundClamp(ev + (p[c] * r - ev) * k, cap(i)));
        }
    });

    // Local contrast, fading out in the highlights.
    ParallelFor(0, H, [&](int y) {
        // Luma is taken again because the tone curve changed the pixels and lum still holds the
        // red channel.
        for (size_t i = size_t(y) * W, e = i + W; i < e; ++i) pl.lum[i] = uint8_t(Luma(pix(i)));
    });
    pl.blurLum();
    ParallelFor(0, H, [&](int y) {
        for (size_t i = size_t(y) * W, e = i + W; i < e; ++i) {
            const double Y = pl.lum[i];
            if (Y <= 0) continue;
            const double w = std::max(0.0, 1 - std::max(0.0, Y - 180) / 75);
            // Adds 60 % of the difference from the blur: 100 over 80 becomes 112, a ratio of 1.12.
            // The weight drops from 1 at 180 to 0 at 255, and the lower limit of 1 keeps dark
            // detail from turning black.
            const double t = std::clamp(Y + (Y - pl.blur[i]) * 0.6 * w, 1.0, 255.0);
            const double q = std::min(4.0, t / Y);
            uint8_t* p = pix(i);
            for (int c = 0; c < 3; ++c) p[c] = uint8_t(RoundClamp(p[c] * q, cap(i)));
        }
    });

    gfx::SurfacePtr out = gfx::Surface::MakeRaster(W, H);
    if (!out) return image;
    out->writePixels(px.get(), size_t(W) * 4, W, H, 0, 0);
    return out->snapshot();
}
