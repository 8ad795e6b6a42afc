#include "vector/U_VectorizePrefilter.h"
#include "core/U_EffectProgress.h"
#include "core/U_ImageHelpers.h"
#include "core/U_ParallelFor.h"
#include "gfx/Filters.h"
#include "platform/Numeric.h"
#include "vector/U_VectorizeLabel.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace vectorize {

namespace {
inline int Bright(uint32_t px) { return int((px >> 16) & 255) + int((px >> 8) & 255) + int(px & 255); }
}  // namespace

void ImpulseFilterRow(TVectorizeRun& run, int y) {
    const int w = run.w;
    const uint32_t* src = run.SrcBuf.data();
    uint32_t* med = run.MedBuf.data();
    const ptrdiff_t W = w;
    const ptrdiff_t off[8] = {-W - 1, -W, -W + 1, -1, 1, W - 1, W, W + 1};
    for (int x = 1; x < w - 1; ++x) {
        const ptrdiff_t p = ptrdiff_t(y) * W + x;
        if (Alpha(src[p]) != 255) continue;
        const int b = Bright(src[p]);
        int nb[8], mn = 1 << 30, mx = -1;
        for (int k = 0; k < 8; ++k) {
            nb[k] = Bright(src[p + off[k]]);
            mn = std::min(mn, nb[k]);
            mx = std::max(mx, nb[k]);
        }
        if (!(b > mx + 45 || b < mn - 45)) continue;
        // Stable insertion sort of the neighbours by brightness; the fourth darkest replaces p.
        int order[8];
        for (int k = 0; k < 8; ++k) {
            int j = k;
            while (j > 0 && nb[order[j - 1]] > nb[k]) {
                order[j] = order[j - 1];
                --j;
            }
            order[j] = k;
        }
        med[p] = src[p + off[order[3]]];
    }
}

void SteepenRow(TVectorizeRun& run, int y) {
    const int w = run.w;
    const uint32_t* st = run.StBuf.data();
    uint32_t* out = run.RGBBuf.data();
    const float k = run.SteepK;
    for (int x = 1; x < w - 1; ++x) {
        const size_t p = size_t(y) * size_t(w) + size_t(x);
        if (Alpha(st[p]) != 255) continue;
        int sum[3] = {0, 0, 0}, lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
        int d = 1 << 30, e = -1;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const uint32_t q = st[size_t(ptrdiff_t(p) + ptrdiff_t(dy) * w + dx)];
                const int wt = (2 - std::abs(dy)) * (2 - std::abs(dx));
                for (int c = 0; c < 3; ++c) {
                    const int v = int((q >> (16 - 8 * c)) & 255);
                    sum[c] += wt * v;
                    lo[c] = std::min(lo[c], v);
                    hi[c] = std::max(hi[c], v);
                }
                const int br = Bright(q);
                d = std::min(d, br);
                e = std::max(e, br);
            }
        const int f = Bright(st[p]);
        if (5 * (f - d) < e - d || 5 * (e - f) < e - d) {
            out[p] = st[p];
            continue;
        }
        uint32_t px = st[p] & 0xFF000000u;
        for (int c = 0; c < 3; ++c) {
            const int g = int((st[p] >> (16 - 8 * c)) & 255);
            const int v = std::clamp(g + platform::RoundEven(k * float(g - sum[c] / 16)), lo[c], hi[c]);
            px |= uint32_t(v) << (16 - 8 * c);
        }
        out[p] = px;
    }
}

void BlurInStrips(const gfx::ImagePtr& source, gfx::Surface& dest, float sigma) {
    const int w = std::min(source->width(), dest.width()), h = std::min(source->height(), dest.height());
    if (w <= 0 || h <= 0) return;
    // The recursive blur reaches a few sigmas; 32 rows keep the strips equal to one whole blur.
    const int margin = std::max(32, int(std::ceil(8.0f * sigma)));
    uint8_t* dst = dest.pixels();
    const size_t dstRow = dest.rowBytes();
    const int strips = (h + 127) / 128;
    ParallelFor(0, strips, [&](int s) {
        WaitWhilePaused();
        const int y0 = 128 * s, n = std::min(128, h - y0);
        const int top = std::max(0, y0 - margin), bottom = std::min(h, y0 + n + margin);
        std::vector<uint8_t> strip(size_t(w) * 4 * size_t(bottom - top));
        gfx::GaussianBlurPixels(source->row(top), source->rowBytes(), strip.data(), size_t(w) * 4, w,
                                bottom - top, sigma, sigma, gfx::TileMode::Clamp);
        for (int y = 0; y < n; ++y)
            std::memcpy(dst + size_t(y0 + y) * dstRow, strip.data() + size_t(y0 + y - top) * size_t(w) * 4,
                        size_t(w) * 4);
    });
}

bool ReadSource(TVectorizeRun& run, const gfx::ImagePtr& source) {
    if (!source || source->width() != run.w || source->height() != run.h) return false;
    run.SrcBuf.resize(run.Pixels());
    return source->readPixels(run.SrcBuf.data(), size_t(run.w) * 4, run.w, run.h, 0, 0);
}

namespace {
void SmoothingProgress(TVectorizeRun& run, float f) {
    const int pct = platform::RoundI(25.0 * double(f)) + 5;
    if (run.Quiet || run.HistOnly) {
        PreviewProgressOnly(MapPercent(run.ProgLo, run.ProgSpan, pct));
    } else if (run.Preview) {
        SafeUpdatePreview(run.SmoothSurf.get(), MapPercent(run.ProgLo, run.ProgSpan, pct));
    } else {
        SafeUpdateProgress(pct);
        const uint32_t now = EffectTick();
        if (now - run.FeedbackTick > 500) {
            run.FeedbackTick = now;
            PushVectFeedback(SurfaceSnapshot(run.SmoothSurf.get()));
        }
    }
}
}  // namespace

void Prefilter(TVectorizeRun& run, int p2) {
    const int w = run.w, h = run.h;
    if (p2 <= 0) {
        run.RGBBuf = run.SrcBuf;
        return;
    }
    const int radius = p2 / 15 + 1, passes = p2 / 40 + 1;
    const float rangeSigma = 0.8f * float(p2) + 20.0f;
    run.MedBuf = run.SrcBuf;
    if (w >= 3 && h >= 3) ParallelFor(1, h - 1, [&](int y) { ImpulseFilterRow(run, y); });
    gfx::ImagePtr med = gfx::Image::CopyPixels(w, h, run.MedBuf.data(), size_t(w) * 4);
    std::vector<uint32_t>().swap(run.MedBuf);
    run.SmoothSurf = gfx::Surface::MakeRaster(w, h);
    if (!med || !run.SmoothSurf) throw std::bad_alloc();
    BlurInStrips(med, *run.SmoothSurf, 0.016f * float(p2) + 0.4f);
    med.reset();
    SimilaritySmoothSurface_MT(run.SmoothSurf.get(), nullptr, radius, 30, passes, true, 1.5f, rangeSigma, 0,
                               [&run](float f) { SmoothingProgress(run, f); }, 1);
    CheckCancellation();
    run.RGBBuf.resize(run.Pixels());
    for (int y = 0; y < h; ++y)
        std::memcpy(run.RGBBuf.data() + size_t(y) * size_t(w), run.SmoothSurf->row(y), size_t(w) * 4);
    run.SmoothSurf.reset();
    if (w >= 3 && h >= 3) {
        run.SteepK = p2 > 40 ? 1.0f + 1.5f * float(p2 - 40) / 60.0f : 1.0f;
        run.StBuf = run.RGBBuf;
        ParallelFor(1, h - 1, [&](int y) { SteepenRow(run, y); });
        std::vector<uint32_t>().swap(run.StBuf);
    }
}

}  // namespace vectorize
