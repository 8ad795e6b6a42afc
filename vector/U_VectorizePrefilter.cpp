/*
 * Calms the picture so that the quantiser meets fewer stray colours. Prefilter takes the pixels
 * from SrcBuf through MedBuf and StBuf to RGBBuf: outliers are replaced, the result is blurred in
 * strips and smoothed, and the remaining edges are steepened. The row functions read one buffer
 * and write another, so their rows can run in parallel and in any order. ReadSource has to fill
 * SrcBuf first, and its pixels stay unchanged because later steps still test their alpha.
 */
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

// MedBuf must already be a copy of SrcBuf, because the row writes the replaced pixels and nothing
// else.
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
        // The centre has to stand out from all eight neighbours: with neighbours at 300 to 320 it
        // is replaced below 255 or above 365. One similar neighbour is enough to keep it, so thin
        // lines survive.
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

// Adds k times the difference between the centre and its weighted 3 x 3 mean to each channel; the
// weights sum to 16. RGBBuf must start as a copy of StBuf, since skipped pixels are not written.
void SteepenRow(TVectorizeRun& run, int y) {
    const int w = run.w;
    const uint32_t* st = run.StBuf.data();
    uint32_t* out = run.RGBBuf.data();
    const float k = run.SteepK;
    static constexpr int kWeight[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    const ptrdiff_t W = w;
    const ptrdiff_t off[9] = {-W - 1, -W, -W + 1, -1, 0, 1, W - 1, W, W + 1};
    for (int x = 1; x < w - 1; ++x) {
        const ptrdiff_t p = ptrdiff_t(y) * W + x;
        if (Alpha(st[p]) != 255) continue;
        uint32_t q[9];
        int d = 1 << 30, e = -1;
        for (int i = 0; i < 9; ++i) {
            q[i] = st[p + off[i]];
            const int br = Bright(q[i]);
            d = std::min(d, br);
            e = std::max(e, br);
        }
        // The centre in the darkest or brightest fifth of the local range keeps its colour.
        const int f = Bright(q[4]);
        // With d = 100 and e = 200 the centre is kept below 120 and above 180. When all nine are
        // equally bright both tests are false and the clamp below limits the change.
        if (5 * (f - d) < e - d || 5 * (e - f) < e - d) {
            out[p] = st[p];
            continue;
        }
        uint32_t px = q[4] & 0xFF000000u;
        for (int shift = 0; shift <= 16; shift += 8) {
            int sum = 0, lo = 255, hi = 0;
            for (int i = 0; i < 9; ++i) {
                const int v = int((q[i] >> shift) & 255);
                sum += kWeight[i] * v;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            const int g = int((q[4] >> shift) & 255);
            // A centre of 120 over a mean of 110 becomes 130 with k = 1, but 125 if no neighbour
            // exceeds 125. The clamp to the local range prevents halos.
            const int v = std::clamp(g + platform::RoundEven(k * float(g - sum / 16)), lo, hi);
            px |= uint32_t(v) << shift;
        }
        out[p] = px;
    }
}

void BlurInStrips(const gfx::ImagePtr& source, gfx::Surface& dest, float sigma) {
    const int w = std::min(source->width(), dest.width()), h = std::min(source->height(), dest.height());
    if (w <= 0 || h <= 0) return;
    // Margins beyond the blur's reach: the sampled kernel of a small sigma reaches 4 sigma, the
    // recursive filter of a larger one decays below rounding within 16 sigma.
    const int margin = sigma < 1.0f ? 8 : std::max(32, int(std::ceil(16.0f * sigma)));
    uint8_t* dst = dest.pixels();
    const size_t dstRow = dest.rowBytes();
    const int strips = (h + 127) / 128;
    ParallelFor(0, strips, [&](int s) {
        WaitWhilePaused();
        const int y0 = 128 * s, n = std::min(128, h - y0);
        const int top = std::max(0, y0 - margin), bottom = std::min(h, y0 + n + margin);
        TBytes strip(size_t(w) * 4 * size_t(bottom - top));
        gfx::GaussianBlurPixels(source->row(top), source->rowBytes(), strip.data(), size_t(w) * 4, w,
                                bottom - top, sigma, sigma, gfx::TileMode::Clamp);
        // The margin rows were blurred against the strip's artificial edge, so they are dropped.
        // Strips write separate rows of dest and need no lock.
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
        // A copy, not a move: the histogram and the look-up still read SrcBuf.
        run.RGBBuf = run.SrcBuf;
        return;
    }
    // A p2 of 50 gives radius 4, 2 passes and a range sigma of 60.
    const int radius = p2 / 15 + 1, passes = p2 / 40 + 1;
    const float rangeSigma = 0.8f * float(p2) + 20.0f;
    run.MedBuf = run.SrcBuf;
    if (w >= 3 && h >= 3) ParallelFor(1, h - 1, [&](int y) { ImpulseFilterRow(run, y); });
    // The picture of the impulse filter's output wraps MedBuf, which goes with the picture.
    auto med = std::make_shared<TPixels>(std::move(run.MedBuf));
    Release(run.MedBuf);
    // The release callback holds a reference to the pixels, so they live as long as the image.
    // Dropping the local reference next leaves the image as their owner.
    gfx::ImagePtr medImage = gfx::Image::WrapPixels(w, h, med->data(), size_t(w) * 4, [med]() mutable { med.reset(); });
    med.reset();
    // The working surface lies over StBuf, which the steepening reads afterwards.
    run.StBuf.resize(run.Pixels());
    run.SmoothSurf = gfx::Surface::MakeRasterDirect(w, h, run.StBuf.data(), size_t(w) * 4);
    if (!medImage || !run.SmoothSurf) throw std::bad_alloc();
    BlurInStrips(medImage, *run.SmoothSurf, 0.016f * float(p2) + 0.4f);
    medImage.reset();
    SimilaritySmoothSurface_MT(run.SmoothSurf.get(), nullptr, radius, 30, passes, true, 1.5f, rangeSigma, 0,
                               [&run](float f) { SmoothingProgress(run, f); }, 1);
    CheckCancellation();
    // The surface points into StBuf, so it goes before that buffer is released.
    run.SmoothSurf.reset();
    run.RGBBuf = run.StBuf;
    if (w >= 3 && h >= 3) {
        // Steepening stays at 1 up to a p2 of 40 and reaches 2.5 at 100; 70 gives 1.75.
        run.SteepK = p2 > 40 ? 1.0f + 1.5f * float(p2 - 40) / 60.0f : 1.0f;
        ParallelFor(1, h - 1, [&](int y) { SteepenRow(run, y); });
    }
    Release(run.StBuf);
}

}  // namespace vectorize
