/*
 * Builds a cartoon from the area shared by source and destination, in tightly packed premultiplied
 * BGRA buffers. A smoothed copy of the photo gets its colours changed through a table, while
 * outlines are detected on the photo itself and then darkened into that copy. The result either
 * stands alone or is merged pixel by pixel over the picture shown before, and the destination is
 * cleared and written once all stages are done. Stages run in sequence with cancellation checks
 * between them; inside a stage, bands of rows run in parallel and write only their own rows.
 */
#include "effects/stylize/U_Cartoon.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectProgress.h"
#include "core/U_ImageHelpers.h"
#include "core/U_KeptPicture.h"
#include "core/U_ParallelFor.h"
#include "core/U_RunContext.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "effects/drawing/U_EdgeLineMask.h"
#include "gfx/Canvas.h"
#include "gfx/Filters.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

using platform::RoundI;

// P1 drives all the smoothing values: 40 gives a blur sigma of 1.52, radius 9, 5 passes and a
// range sigma of 72, and a preview cuts this to radius 6 and 2 passes.
TCartoonSettings CartoonSettings(int P1, int P2, int P3, int P4, int P5, bool Preview) {
    (void)P2;
    TCartoonSettings s{};
    s.PreBlurSigma = float(0.018 * P1 + 0.8);
    s.SmoothRadius = RoundI(0.1 * P1) + 5;
    s.SmoothPasses = RoundI(0.05 * P1) + 3;
    if (Preview) {
        s.SmoothRadius = std::min(s.SmoothRadius, 6);
        s.SmoothPasses = std::min(s.SmoothPasses, 2);
    }
    s.RangeSigma = float(0.8 * P1 + 40);
    s.LumiBoost = float(0.0016 * P3 + 1);
    s.SatBoost = float(0.014 * P4 + 1);
    s.Radius = RoundI(0.05 * P5);
    // Exceeds Radius by at least 1: a Radius of 0 gives 1, and 5 gives 7.
    s.MaxRadius = s.Radius + std::max(s.Radius / 2, 1);
    return s;
}

namespace {

template <class T>
void Release(std::vector<T>& v) { std::vector<T>().swap(v); }

// The alpha must not be 0. The limit catches a colour byte larger than its alpha, which would
// otherwise pass 255.
inline int Unpremultiply(int c, int a) { return std::min(255, c * 255 / a); }

// Rows [0, n) in bands on the shared pool; each band writes only its own rows.
template <class F>
void Rows(int n, const F& f) {
    ParallelForRange(0, n, [&f](int lo, int hi) { f(lo, hi); }, 16);
}

// The colour step's result for a channel c about the grey mean avg, both 0..255: saturation, then
// brightness, each rounded and limited. A table, because it depends on these two bytes alone.
std::vector<uint8_t> ColourTable(float SatBoost, float LumiBoost) {
    std::vector<uint8_t> t(256 * 256);
    for (int avg = 0; avg < 256; ++avg)
        for (int c = 0; c < 256; ++c) {
            // With avg 100, c 150, SatBoost 1.7 and LumiBoost 1.08 the first step gives 185 and
            // the second 200. The limit between the steps means that brightness acts on a value
            // already held to 0..255.
            const int c1 = std::clamp(RoundI(double(avg) + double(c - avg) * double(SatBoost)), 0, 255);
            t[size_t(avg) * 256 + size_t(c)] = uint8_t(std::clamp(RoundI(double(c1) * double(LumiBoost)), 0, 255));
        }
    return t;
}

// The outline bytes of the line pixels (state 3): strength from the suppressed magnitude, radius
// from the gradient's turn. Every write keeps the larger value, so bands of output rows, each
// stamping the line pixels within reach of its rows and writing only its own, give the same bytes
// for any worker count.
std::vector<uint8_t> StampOutlines(const TEdgeLines& E, const TEdgeLineMaskSettings& es, const TCartoonSettings& cs,
                                   int P2, int P3) {
    const int W = E.W, H = E.H;
    const size_t Wz = size_t(W);
    std::vector<uint8_t> out(Wz * size_t(H), 0);
    // Kept at 1 or more because the strength formula divides by it.
    const int Thi = std::max(es.HighThreshold, 1);
    const int reach = cs.MaxRadius + 1;
    std::vector<std::vector<float>> stamps(size_t(cs.MaxRadius) + 1);
    // The index is the radius itself, so entry 0 stays empty.
    for (int r = 1; r <= cs.MaxRadius; ++r) stamps[size_t(r)] = EdgeStampCoverage(r);
    Rows(H, [&](int y0, int y1) {
        auto put = [&](int x, int y, int v) {
            // Dropping writes outside the band is what lets the bands share one output buffer
            // without a lock.
            if (y < y0 || y >= y1 || x < 0 || x >= W) return;
            uint8_t& cell = out[size_t(y) * Wz + size_t(x)];
            if (v > cell) cell = uint8_t(v);
        };
        // Scans beyond the band on both sides, because a line pixel in a neighbouring band can
        // stamp into this one. Such a pixel is stamped by both bands, each keeping its own rows.
        for (int y = std::max(0, y0 - reach); y < std::min(H, y1 + reach); ++y) {
            const size_t o = size_t(y) * Wz;
            for (int x = 0; x < W; ++x) {
                if (E.State[o + size_t(x)] != 3) continue;
                const int n = E.N[o + size_t(x)];
                // With P2 = 50, n equal to Thi and P3 = 100 this is 10 + 175 + 20 = 205. P3 scales
                // the whole sum, so at 0 there are no outlines.
                const int I = std::min(255, RoundI(double((P2 / 5 + (175 * n) / Thi + 20) * P3) / 100.0));
                if (I <= 0) continue;
                const int rad = n > 0 ? EdgeLineRadius(E, x, y, cs.Radius, cs.MaxRadius) : cs.Radius;
                if (y + rad + 1 < y0 || y - rad - 1 >= y1) continue;
                EdgeStampLine(x, y, rad, I, stamps, put);
            }
        }
    });
    return out;
}

// A transparent pixel reads as black instead of dividing by zero, so an empty base is compared
// with the photo as black.
inline void Unpremul3(const uint8_t* p, int& r, int& g, int& b) {
    const int a = p[3];
    if (a == 0) {
        r = g = b = 0;
        return;
    }
    b = Unpremultiply(p[0], a);
    g = Unpremultiply(p[1], a);
    r = Unpremultiply(p[2], a);
}

}  // namespace

void CartoonEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                   bool Preview) {
    if (!Source) return;
    const int w = std::min(Source->width(), Dest.width()), h = std::min(Source->height(), Dest.height());
    if (w < 2 || h < 2) return;
    if (!Preview) SafeUpdateProgress(5);
    const size_t W = size_t(w), n = W * size_t(h), rowBytes = 4 * W;

    // The source pixels and their alpha.
    std::vector<uint8_t> src(n * 4);
    // Copied row by row, since the source rows may be spaced wider than the packed buffer's.
    for (int y = 0; y < h; ++y) std::memcpy(src.data() + size_t(y) * rowBytes, Source->row(y), rowBytes);
    CheckCancellation();
    if (!Preview) SafeUpdateProgress(8);

    // Start: the erase switch (run's own copy) and, with it off, the picture shown before.
    bool doClear = true, origLoaded = false;
    std::vector<uint8_t> orig;
    const QRect pr = GetPreviewRect();
    // A preview that does not paint over the result skips this block and keeps doClear true, so it
    // shows the cartoon alone.
    if (!Preview || PreviewPaintsOverResult(Preview)) {
        doClear = RunOptions().FEraseBdChecked;
        if (!doClear) {
            orig.assign(n * 4, 0);
            // The effect brush's picture belongs to this thread: read it here.
            const gfx::ImagePtr override = KeptPictureOverride();
            gfx::ImagePtr previous;
            auto look = [&] { previous = override ? override : GetPreviousResultFor(Preview, pr); };
            // The lookup runs on the user-interface thread in either case, and synchronously, so
            // previous is set before it is tested below.
            if (IsUiThread())
                look();
            else
                RunOnUiSync(look);
            // A picture of another size is not used; the base then stays fully transparent.
            if (previous && previous->width() == w && previous->height() == h) {
                for (int y = 0; y < h; ++y) std::memcpy(orig.data() + size_t(y) * rowBytes, previous->row(y), rowBytes);
                origLoaded = true;
            }
        }
    }

    const TCartoonSettings cs = CartoonSettings(P1, P2, P3, P4, P5, Preview);
    std::vector<uint8_t> smoothed(n * 4, 0);  // the cartoon picture being built
    std::vector<uint8_t> plain;               // smoothed before the colour step (full runs painting over)
    // With P4 at 0 there is no smoothing or colour, and smoothed stays zero until the outline step
    // fills it with lines on white.
    if (P4 != 0) {
        gfx::SurfacePtr surf = gfx::Surface::MakeRaster(w, h);
        gfx::GaussianBlurPixels(src.data(), rowBytes, surf->pixels(), surf->rowBytes(), w, h, cs.PreBlurSigma,
                                cs.PreBlurSigma, gfx::TileMode::Clamp);
        SimilaritySmoothSurface_MT(
            surf.get(), nullptr, cs.SmoothRadius, 30, cs.SmoothPasses, true, 1.5f, cs.RangeSigma, 0,
            [&](float x) {
                if (Preview)
                    SafeUpdatePreview(*surf, RoundI(50.0 * double(x)) + 10);
                else
                    SafeUpdateProgress(RoundI(48.0 * double(x)) + 10);
            },
            0);
        if (Preview)
            SafeUpdatePreview(*surf, 62);
        else
            SafeUpdateProgress(62);
        CheckCancellation();
        const uint8_t* sp = surf->pixels();
        for (int y = 0; y < h; ++y) std::memcpy(smoothed.data() + size_t(y) * rowBytes, sp + size_t(y) * surf->rowBytes(), rowBytes);
        // Taken before the colour step, so the later distance test measures the smoothing without
        // the added saturation and light.
        if (!Preview && !doClear) plain = smoothed;
        if (!Preview) {
            const gfx::ImagePtr snap = surf->snapshot();
            if (snap)
                RunOnUiSync([&] {
                    if (EffectHostExists() && Work().FCurrentEffectNumber.load() != -1) PushFeedbackImage(snap, -1);
                });
        }
        surf.reset();

        // Colour: more saturation about the grey mean, then a little more light.
        const std::vector<uint8_t> table = ColourTable(cs.SatBoost, cs.LumiBoost);
        Rows(h, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                uint8_t* p = smoothed.data() + size_t(y) * rowBytes;
                for (int x = 0; x < w; ++x, p += 4) {
                    const int a = p[3];
                    if (a == 0) continue;
                    int b = p[0], g = p[1], r = p[2];
                    if (a < 255) {
                        b = Unpremultiply(b, a);
                        g = Unpremultiply(g, a);
                        r = Unpremultiply(r, a);
                    }
                    // The mean selects the table row and the channel the column. Both stay within
                    // 0..255 because the unpremultiplied values are limited.
                    const uint8_t* row = table.data() + size_t((r + g + b) / 3) * 256;
                    int nb = row[b], ng = row[g], nr = row[r];
                    if (a < 255) {
                        nb = nb * a / 255;
                        ng = ng * a / 255;
                        nr = nr * a / 255;
                    }
                    p[0] = uint8_t(nb);
                    p[1] = uint8_t(ng);
                    p[2] = uint8_t(nr);
                }
            }
        });
        if (!Preview) SafeUpdateProgress(67);
        CheckCancellation();
    }

    // Outlines from the edge line mask's detector on the lightly blurred photo.
    std::vector<uint8_t> outline;
    {
        const TEdgeLineMaskSettings es = EdgeLineMaskSettings(P2, 0, w, h);
        TEdgeLines E;
        // Works on the photo's pixels and not on the smoothed ones, so the smoothing sliders do
        // not move the outlines.
        std::vector<uint8_t> blurred = EdgeBlurredCopy(src.data(), rowBytes, w, h);
        EdgeGradients(blurred, w, h, E);
        if (!Preview) SafeUpdateProgress(76);
        CheckCancellation();
        // Needs the gradients already in E; the stamping below then reads the states set here.
        EdgeLineStates(es, E);
        if (!Preview) SafeUpdateProgress(87);
        CheckCancellation();
        outline = StampOutlines(E, es, cs, P2, P3);
    }
    Rows(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const uint8_t* s = src.data() + size_t(y) * rowBytes;
            uint8_t* p = smoothed.data() + size_t(y) * rowBytes;
            const uint8_t* l = outline.data() + size_t(y) * W;
            for (int x = 0; x < w; ++x, s += 4, p += 4) {
                const int a = s[3];
                if (a == 0) continue;
                // 255 where there is no line, down to 0 under a full-strength one.
                const int ink = 255 - l[x];
                if (P4 == 0) {
                    // White paper darkened by the line, then premultiplied: ink 155 at alpha 128
                    // gives 77.
                    const uint8_t v = uint8_t(ink * a / 255);
                    p[0] = p[1] = p[2] = v;
                    p[3] = uint8_t(a);
                } else if (l[x] > 0) {
                    // These bytes are already premultiplied, so scaling them down keeps them
                    // within the alpha, which is left as it is.
                    for (int c = 0; c < 3; ++c) p[c] = uint8_t(p[c] * ink / 255);
                }
            }
        }
    });
    if (!Preview) SafeUpdateProgress(94);
    CheckCancellation();

    // Output: the cartoon, or over the base the pixels where it lies nearer to the photo.
    const uint8_t* result = smoothed.data();
    if (!doClear) {
        if (!origLoaded) orig.assign(n * 4, 0);
        // False in previews and when P4 is 0: then only outline pixels replace the base.
        const bool compare = !plain.empty();
        Rows(h, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const size_t o = size_t(y) * rowBytes;
                const uint8_t* l = outline.data() + size_t(y) * W;
                for (int x = 0; x < w; ++x) {
                    const size_t i = o + 4 * size_t(x);
                    if (src[i + 3] == 0) continue;
                    // A pixel touched by an outline is taken without comparing, so lines are not
                    // broken up by the base.
                    bool take = l[x] != 0;
                    if (!take && compare) {
                        int oR, oG, oB, sR, sG, sB, bR, bG, bB;
                        Unpremul3(&src[i], oR, oG, oB);
                        Unpremul3(&plain[i], sR, sG, sB);
                        Unpremul3(&orig[i], bR, bG, bB);
                        const int dS = (oR - sR) * (oR - sR) + (oG - sG) * (oG - sG) + (oB - sB) * (oB - sB);
                        const int dB = (oR - bR) * (oR - bR) + (oG - bG) * (oG - bG) + (oB - bB) * (oB - bB);
                        // Squared distances in unpremultiplied colour, at most 3 * 255 * 255 and
                        // so well within an int. On a tie the base stays.
                        take = dS < dB;
                    }
                    // Copies the finished cartoon pixel, with its colour step and lines, although
                    // the test was made on the plain one.
                    if (take) std::memcpy(&orig[i], &smoothed[i], 4);
                }
            }
        });
        result = orig.data();
    }
    // Clears the destination beyond the w by h about to be written as well. It has to come before
    // the pixels, which it would otherwise wipe out.
    Dest.canvas().clear(0);
    Dest.canvas().flush();
    Dest.writePixels(result, rowBytes, w, h, 0, 0);
    Dest.canvas().flush();
    if (Preview)
        SafeUpdatePreview(Dest, 101);
    else
        SafeUpdateProgress(100);
}
