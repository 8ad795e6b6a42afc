/*
 * Turns a picture into a pen drawing: traced contours and hatching in ink over tinted paper or
 * over a base picture. PenSketch fetches the frame and hands it to PenSketchWith, which runs the
 * steps in a fixed order. Luminance is taken from the source, line, width, tone level and halo
 * planes are derived from it, and TPenStrokeGen makes strokes from those planes. The strokes are
 * drawn on up to four white layers, which are multiplied onto the base before the result is
 * published. Large planes are released once their last reader is done, so moving a step means
 * checking which planes still exist.
 */
#include "effects/drawing/U_PenSketch.h"
#include "core/U_EffectProgress.h"
#include "core/U_EffectSeed.h"
#include "core/U_KeptPicture.h"
#include "core/U_ParallelFor.h"
#include "effects/drawing/U_EdgeLineMask.h"
#include "effects/drawing/U_PenStrokes.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

using platform::RoundI;

// Lengths are multiples of the pen scale s, while tones and thresholds do not depend on it. The
// sliders are limited here too, so direct callers may pass values outside 0..100.
TPenSketchSettings PenSketchSettings(int P1, int P2, int P3, int P4, int P5, float s) {
    P1 = std::clamp(P1, 0, 100);
    P2 = std::clamp(P2, 0, 100);
    P3 = std::clamp(P3, 0, 100);
    P4 = std::clamp(P4, 0, 100);
    P5 = std::clamp(P5, 0, 100);
    TPenSketchSettings v{};
    v.Sigma1 = float((P1 * 1.1 / 100 + 0.5) * s);
    v.Eps = float(P2 * 0.06 / 100 - 0.05);
    v.Phi = float(P2 * 35.0 / 100 + 5);
    const double q = std::sqrt(P3 / 100.0);
    // P3 = 0 gives exactly 0, which switches hatching off. From P3 = 1 the limit jumps to about
    // 0.36, and it reaches 0.88 at P3 = 100.
    v.T1 = P3 > 0 ? float(0.58 * q + 0.3) : 0.0f;
    static const double kThr[6] = {1.0, 0.84, 0.7, 0.57, 0.45, 0.32};
    for (int i = 0; i < 6; ++i) v.Thr[i] = float(v.T1 * kThr[i]);
    v.HaloThr = float(0.55 - 0.25 * q);
    v.hs = float((16 - 12 * P4 / 100.0) * s);
    // P5 works in reverse: 0 gives the full amount 1, and 100 gives 0.
    v.j = float((100 - P5) / 100.0);
    const double j = v.j;
    v.tf = float(s * (0.25 * j + 0.35));
    v.tp = float((1 - 0.5 * j) * 0.65);
    v.pw = 0.9f * s;
    v.Lmax = 145 * s;
    v.gap = 3 * s;
    v.bridge = 7 * s;
    // The reach is split into whole pixels for the level map's dilation and a remainder for the
    // strokes. With j = 1 and s = 3 the reach is 4.5, so Dil is 4 and ext is 0.5.
    v.Dil = int(1.5 * j * s);
    v.ext = float(1.5 * j * s - v.Dil);
    v.NoiseCell = std::max(1, RoundI(s));
    return v;
}

namespace {

// One copy per thread, so results must be read on the thread that ran the effect. Each run resets
// it first, so an early return does not leave the previous run's numbers.
thread_local TPenSketchStats g_stats;

// A failed wrap becomes std::bad_alloc, so callers need no null check.
gfx::ImagePtr ImageOver(const uint32_t* plane, int w, int h) {
    gfx::ImagePtr img = gfx::Image::WrapPixels(w, h, plane, size_t(w) * 4);
    if (!img) throw std::bad_alloc();
    return img;
}

using Clock = std::chrono::steady_clock;

}  // namespace

const TPenSketchStats& LastPenSketchStats() { return g_stats; }

// Returns without touching Dest when the source is null, has no pixels or is one pixel wide or
// high, or when Dest is smaller than the source.
void PenSketchWith(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                   bool Preview, const TPenFrame& Frame) {
    g_stats = {};
    if (!Source) return;
    CheckCancellation();
    const int w = Source->width(), h = Source->height();
    if (w <= 1 || h <= 1) return;
    if (Dest.width() < w || Dest.height() < h) return;
    const size_t n = size_t(w) * size_t(h), W = size_t(w);
    P1 = std::clamp(P1, 0, 100);
    P2 = std::clamp(P2, 0, 100);

    // The source's own pixels (BGRA premultiplied) serve as the source buffer.
    if (!Source->pixels()) return;
    auto srcRow = [&Source](int y) { return reinterpret_cast<const uint32_t*>(Source->row(y)); };
    TPlane<uint8_t> AlphaArr(n);
    bool transparent = false;
    for (int y = 0; y < h; ++y) {
        const uint32_t* r = srcRow(y);
        uint8_t* a = AlphaArr.data() + size_t(y) * W;
        uint8_t all = 255;
        // The AND over a row stays 255 only if each alpha in it is 255, so a single translucent
        // pixel marks the picture as transparent.
        for (int x = 0; x < w; ++x) all &= a[x] = uint8_t(r[x] >> 24);
        transparent |= all != 255;
    }

    // Without a base image there is nothing to draw over, so paper is used even if the frame did
    // not ask for it. A failed read of the base below falls back the same way.
    bool DoClear = Frame.DoClear || !Frame.BaseImg;
    const bool Feedback = !Preview && Frame.Feedback;
    TPlane<uint32_t> BaseBuf;
    if (!DoClear) {
        gfx::SurfacePtr bs = PenNewSurface(w, h);
        bs->canvas().clear(gfx::kTransparent);
        bs->canvas().drawImage(*Frame.BaseImg, 0, 0);
        bs->canvas().flush();
        BaseBuf.resize(n);
        if (!bs->snapshot()->readPixels(BaseBuf.data(), W * 4, w, h, 0, 0)) DoClear = true;
    }

    // Scale and seed come from the full picture's size when it is known, so a preview crop gets
    // the same pen size and seed as the whole.
    const float s = PenScale(Frame.FullW > 0 ? Frame.FullW : w, Frame.FullH > 0 ? Frame.FullH : h);
    const TPenSketchSettings v = PenSketchSettings(P1, P2, P3, P4, P5, s);
    const uint32_t seed = PenSeed(Frame.FullW > 0 ? Frame.FullW : w, Frame.FullH > 0 ? Frame.FullH : h, EffectSeed(0));
    g_stats.Scale = s;
    g_stats.Seed = seed;
    PenReport(Preview, 5);

    // Luminance of the picture composited over white, lifted towards its brightest channel.
    TPlane<float> Lum(n);
    TPlane<uint8_t> LumBuf(n);  // grey picture of the first luminance
    PenRows(h, [&](int y) {
        // Shifts the row pointer back by y * W so that the whole-picture index i reads row y,
        // whatever the source's row stride is.
        const uint32_t* src = srcRow(y) - size_t(y) * W;
        for (size_t i = size_t(y) * W, e = i + W; i < e; ++i) {
            const uint32_t p = src[i];
            const int A = int(p >> 24), R = int((p >> 16) & 255), G = int((p >> 8) & 255), B = int(p & 255);
            // The colours are premultiplied, so adding 255 - A composites them over white: a red
            // of 64 at alpha 128 becomes 191.
            const int ea = 255 - A;
            const float f = (0.2126f * float(R + ea) + 0.7152f * float(G + ea) + 0.0722f * float(B + ea)) / 255;
            const float mx = float(std::max({R, G, B}) + ea) / 255;
            // Saturated colours would come out too dark by luminance alone. Pure blue has f =
            // 0.072 and mx = 1, so g becomes 0.397; the S-curve on the next line then takes it to
            // about 0.385.
            const float g = f < mx ? f + (mx - f) * 0.35f : f;
            const float l = g + (g * g * (3 - 2 * g) - g) * 0.25f;
            Lum[i] = l;
            LumBuf[i] = uint8_t(std::clamp(RoundI(l * 255.0f), 0, 255));
        }
    });
    CheckCancellation();

    std::vector<uint8_t> LineMap(n), WidthMap;
    {
        TPlane<uint8_t> G1 = PenBlurGrey(LumBuf.data(), w, h, v.Sigma1);
        PenReport(Preview, 12);
        TPlane<uint8_t> G2 = PenBlurGrey(LumBuf.data(), w, h, 1.6f * v.Sigma1);
        PenReport(Preview, 20);
        PenRows(h, [&](int y) {
            for (size_t i = size_t(y) * W, e = i + W; i < e; ++i) {
                // Difference of two blurs: a falls below Eps where a pixel is darker than its
                // wider surroundings. Responses under 0.35 are dropped, so a kept line pixel
                // starts at about 80 and not at a faint value.
                const float a = PenUnit(G1[i]) - 0.98f * PenUnit(G2[i]);
                const float b = a >= v.Eps ? 0.0f : -std::tanh(v.Phi * (a - v.Eps));
                LineMap[i] = b >= 0.35f ? uint8_t(std::min(255, RoundI(b * 229.5f))) : 0;
            }
        });
    }
    CheckCancellation();

    PenThin(LineMap, WidthMap, w, h, 24);
    // Line width from the deepest removal next to each line pixel. Only line pixels are written and
    // only non-line neighbours are read, so rows do not depend on each other.
    PenRows(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * W + size_t(x);
            if (!LineMap[i]) continue;
            int dmax = 0;
            for (int yy = std::max(y - 1, 0); yy <= std::min(y + 1, h - 1); ++yy)
                for (int xx = std::max(x - 1, 0); xx <= std::min(x + 1, w - 1); ++xx) {
                    const size_t j = size_t(yy) * W + size_t(xx);
                    if (!LineMap[j]) dmax = std::max<int>(dmax, WidthMap[j]);
                }
            // A removed neighbour's depth d gives a width of 2d + 1: depth 2 means 5 pixels, and a
            // line with no removed neighbour is 1 wide.
            WidthMap[i] = uint8_t(std::min(255, 2 * dmax + 1));
        }
    });
    CheckCancellation();

    if (P2 > 0) {
        std::vector<uint8_t> CTemp;
        // The mask is built from an opaque picture on white, which matches the white assumed for
        // the luminance above.
        if (transparent) {
            gfx::SurfacePtr es = PenNewSurface(w, h);
            es->canvas().clear(gfx::kWhite);
            es->canvas().drawImage(*Source, 0, 0);
            es->canvas().flush();
            BuildEdgeLineMask(es->snapshot(), w, h, P2, 0, CTemp);
        } else {
            BuildEdgeLineMask(Source, w, h, P2, 0, CTemp);
        }
        // Gives 1, 3 or 5 pixels. With P1 = 100, s = 1 yields int(1.5) = 1 and so 3, while s = 2
        // reaches the cap of 2 and so 5.
        const int ContourW = 2 * std::min(int(P1 * 0.5 * s * 0.03), 2) + 1;
        PenRows(h, [&](int y) {
            for (size_t i = size_t(y) * W, e = i + W; i < e; ++i) {
                const int c = std::min(255, RoundI(CTemp[i] * 1.1));
                // The stronger of the two line sources wins. This merge runs after thinning, so
                // pixels from the mask are not thinned and need a width of their own.
                if (LineMap[i] < c) {
                    LineMap[i] = uint8_t(c);
                    WidthMap[i] = uint8_t(std::max<int>(WidthMap[i], ContourW));
                }
            }
        });
        PenReport(Preview, 28);
        CheckCancellation();
    }

    // Paper (faint blocks laid over the whole picture) or the picture drawn over.
    TPlane<uint32_t> BaseCol(n);
    PenRows(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * W + size_t(x);
            // DoClear must be tested first: BaseBuf is empty when no base was read and must not be
            // indexed then. Fully transparent base pixels show paper as well.
            if (DoClear || (BaseBuf[i] >> 24) == 0) {
                const int a = AlphaArr[i];
                if (a == 0) {
                    BaseCol[i] = 0;
                    continue;
                }
                // The frame's origin is added so that the paper blocks of a crop line up with
                // those of the whole picture.
                const int e = PaperTint(int64_t(x) + Frame.OriginX, int64_t(y) + Frame.OriginY, v.NoiseCell);
                const int r = RoundI((e + 245) * a / 255.0), g = RoundI((e + 244) * a / 255.0),
                          b = RoundI((e + 240) * a / 255.0);
                BaseCol[i] = (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
            } else {
                BaseCol[i] = BaseBuf[i];
            }
        }
    });
    PenRelease(BaseBuf);
    gfx::ImagePtr BaseColImg = ImageOver(BaseCol.data(), w, h);
    {
        gfx::SurfacePtr over = gfx::Surface::MakeRasterDirect(w, h, BaseCol.data(), W * 4);
        if (Preview) {
            SafeUpdatePreview(over.get(), 30);
        } else {
            if (Feedback && over) PenSketchPushFeedback(*over, 30);
            SafeUpdateProgress(30);
        }
    }
    Clock::time_point lastFeedback = Clock::now();
    CheckCancellation();

    std::vector<uint8_t> LevelMap(n, 0), HaloMap(n, 0);
    // With P3 = 0 both maps stay zero and Lum keeps its first values.
    if (v.T1 > 0) {
        // The three blurs read LumBuf, which keeps the first luminance, so they are unaffected by
        // the rewrite of Lum below.
        TPlane<uint8_t> Halo = PenBlurGrey(LumBuf.data(), w, h, 40 * s);
        TPlane<uint8_t> Fine = PenBlurGrey(LumBuf.data(), w, h, 6 * s);
        TPlane<uint8_t> Mid = PenBlurGrey(LumBuf.data(), w, h, 20 * s);
        TPlane<uint8_t> DevBuf(n);
        PenRows(h, [&](int y) {
            for (size_t i = size_t(y) * W, e = i + W; i < e; ++i)
                DevBuf[i] = uint8_t(std::clamp(RoundI(std::fabs(PenUnit(Fine[i]) - PenUnit(Mid[i])) * 255.0f), 0, 255));
        });
        TPlane<uint8_t> Dev = PenBlurGrey(DevBuf.data(), w, h, 20 * s);
        // Equalisation of the dark tones.
        float LUT[256];
        {
            int64_t hist[256] = {}, count = 0;
            for (size_t i = 0; i < n; ++i)
                if (Lum[i] < v.T1) {
                    ++hist[std::clamp(int(Lum[i] * 255.0f), 0, 255)];
                    ++count;
                }
            int64_t sum = 0;
            for (int i = 0; i < 256; ++i) {
                sum += hist[i];
                // Cumulative share of the dark pixels, scaled to T1: if half of them lie at or
                // below tone i, the entry is T1 / 2. The max avoids a division by zero when no
                // pixel is darker than T1.
                LUT[i] = float(double(v.T1) * double(sum) / double(std::max<int64_t>(count, 1)));
            }
        }
        PenRows(h, [&](int y) {
            for (size_t i = size_t(y) * W, e = i + W; i < e; ++i) {
                const float L = Lum[i];
                float b = L;
                const float c = 1.25f * PenUnit(Dev[i]);
                // Local contrast is boosted only where it is weak: dd exceeds 1 for c below 0.13
                // and is capped at 2. The factor g leaves nearly flat areas alone (c up to 0.012),
                // and the last factor fades the boost out as diff goes from 0.1 to 0.2. For c =
                // 0.05 and diff = 0.04, b rises by 0.04.
                const float dd = std::min(2.0f, 0.14f / (c + 0.01f));
                if (dd > 1) {
                    const float diff = PenUnit(Fine[i]) - PenUnit(Mid[i]);
                    const float g = std::clamp((c - 0.012f) / 0.025f, 0.0f, 1.0f);
                    b += diff * (dd - 1) * g * (1 - std::clamp((std::fabs(diff) - 0.1f) / 0.1f, 0.0f, 1.0f));
                    b = std::clamp(b, 0.0f, 1.0f);
                }
                if (b < v.T1) b += (LUT[std::clamp(int(b * 255.0f), 0, 255)] - b) * 0.35f;
                const float out = std::clamp(b + (L - PenUnit(Halo[i])) * 0.32f + (L - PenUnit(Fine[i])) * 0.15f, 0.0f, 1.0f);
                // Overwriting in place is possible because each pixel reads only its own Lum entry
                // and the LUT is already complete. Stroke generation later reads these adjusted
                // tones.
                Lum[i] = out;
                DevBuf[i] = uint8_t(RoundI(out * 255.0f));
            }
        });
        PenRelease(Fine);
        PenRelease(Mid);
        PenRelease(Dev);
        Mid = PenBlurGrey(DevBuf.data(), w, h, 4.5f * s);
        PenRelease(DevBuf);
        PenRows(h, [&](int y) {
            for (size_t i = size_t(y) * W, e = i + W; i < e; ++i) {
                int lv = 0;
                // The level is the number of thresholds above the blurred tone, 0 (no hatching) to
                // 6. At P3 = 100 the thresholds are about 0.88, 0.74, 0.62, 0.50, 0.40 and 0.28,
                // so a tone of 0.45 gets level 4.
                for (int k = 0; k < 6; ++k) lv += v.Thr[k] > PenUnit(Mid[i]);
                LevelMap[i] = uint8_t(lv);
                // Marks pixels whose wide surroundings are dark; at P3 = 100 that means a blurred
                // tone below 0.70.
                HaloMap[i] = 1 - PenUnit(Halo[i]) > v.HaloThr ? 1 : 0;
            }
        });
        PenRelease(Halo);
        PenRelease(Mid);
        PenMaxFilter(LevelMap.data(), w, h, v.Dil);
    }
    PenRelease(LumBuf);
    PenReport(Preview, 32);
    CheckCancellation();

    // Strokes.
    TPenLists lists;
    TPenGenValues gv;
    gv.s = s;
    gv.j = v.j;
    gv.T1 = v.T1;
    gv.P1 = float(P1);
    gv.hs = v.hs;
    gv.tf = v.tf;
    gv.tp = v.tp;
    gv.pw = v.pw;
    gv.Lmax = v.Lmax;
    gv.gap = v.gap;
    gv.bridge = v.bridge;
    gv.ext = v.ext;
    gv.seed = seed;
    gv.OriginX = float(Frame.OriginX);
    gv.OriginY = float(Frame.OriginY);
    // Holds bare pointers into the planes, so each plane must live until the generator's last read
    // of it.
    TPenPlanes planes{w, h, Lum.data(), LineMap.data(), WidthMap.data(), LevelMap.data(), HaloMap.data()};
    int64_t total = 0;
    {
        TPenStrokeGen gen(planes, gv, lists);
        // Contours come first because LineMap and WidthMap are released right after them; Hatch
        // must not read those two planes.
        g_stats.Contours = gen.TraceContours();
        PenRelease(LineMap);
        PenRelease(WidthMap);
        g_stats.Hatches = gen.Hatch();
        total = int64_t(g_stats.Contours) + g_stats.Hatches;
    }
    PenRelease(LevelMap);
    PenRelease(HaloMap);
    PenRelease(Lum);
    PenReport(Preview, 40);
    CheckCancellation();

    std::vector<gfx::SurfacePtr> layers;
    // Without strokes no layers are made, and the multiplication below passes the base through
    // unchanged.
    if (total > 0) {
        for (int k = 0; k < 4; ++k) {
            layers.push_back(PenNewSurface(w, h));
            layers.back()->canvas().clear(gfx::kWhite);
            layers.back()->canvas().flush();
        }
        std::vector<const TPenStrokeList*> groups[4];
        // Nine lists are dealt out to four groups, so group 0 gets lists 0, 4 and 8. Each group
        // has its own layer, so the tasks of a round do not share a surface.
        for (int k = 0; k < 9; ++k) groups[k % 4].push_back(&lists[size_t(k)]);
        // Several rounds only serve to show intermediate pictures; without a preview or feedback
        // everything is drawn in one.
        const int rounds = Preview || Feedback ? 8 : 1;
        TPenDrawCtx ctx;
        for (int r = 0; r < rounds; ++r) {
            std::vector<std::future<void>> tasks;
            for (int k = 0; k < 4; ++k) tasks.push_back(PenSketchDrawTask(groups[k], r, rounds, *layers[size_t(k)], ctx));
            const int pct = PenWaitTasks(tasks, ctx, total, Preview);
            // The wait above ends the round before the layers are composed. The last round is
            // skipped because the finished picture follows, and updates are at least 250 ms apart
            // to limit their cost.
            if (r < rounds - 1 && Clock::now() - lastFeedback >= std::chrono::milliseconds(250)) {
                gfx::SurfacePtr comp = PenSketchComposeFeedback(BaseColImg, layers, 3, w, h);
                if (Preview) SafeUpdatePreview(comp.get(), pct);
                else PenSketchPushFeedback(*comp, pct);
                lastFeedback = Clock::now();
            }
        }
    }
    BaseColImg.reset();
    for (auto& l : lists) PenRelease(l.Items);
    std::vector<gfx::ImagePtr> LayerPix;
    for (auto& l : layers) {
        LayerPix.push_back(l->snapshot());
        l.reset();
    }
    PenReport(Preview, 90);
    CheckCancellation();

    // Multiply the ink layers onto the paper.
    TPlane<uint32_t> OutBuf(n);
    PenRows(h, [&](int y) {
        const uint32_t* lr[4] = {};
        for (size_t k = 0; k < LayerPix.size(); ++k) lr[k] = reinterpret_cast<const uint32_t*>(LayerPix[k]->row(y));
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * W + size_t(x);
            const uint32_t b = BaseCol[i];
            // Fully transparent pixels take no ink, so strokes cannot show outside the picture's
            // shape.
            if ((b >> 24) == 0) {
                OutBuf[i] = b;
                continue;
            }
            float fr = 1, fg = 1, fb = 1;
            for (size_t k = 0; k < LayerPix.size(); ++k) {
                const uint32_t p = lr[k][x];
                // White layer pixels give a factor of 1 and leave the paper alone, and the order
                // of the layers does not matter. Paper 245 under two layers of 128 becomes 245 *
                // 0.502 * 0.502, about 62. Factors never exceed 1, so a premultiplied colour stays
                // within its alpha, which is copied unchanged.
                fr = fr * float((p >> 16) & 255) / 255;
                fg = fg * float((p >> 8) & 255) / 255;
                fb = fb * float(p & 255) / 255;
            }
            const int r = RoundI(float((b >> 16) & 255) * fr), g = RoundI(float((b >> 8) & 255) * fg),
                      bl = RoundI(float(b & 255) * fb);
            OutBuf[i] = (b & 0xFF000000u) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(bl);
        }
    });
    PenRelease(BaseCol);
    LayerPix.clear();
    if (!Preview) SafeUpdateProgress(95);
    CheckCancellation();
    PenPublish(OutBuf.data(), w, h, Dest, Preview);
}

void PenSketch(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
               bool Preview) {
    // Checked here as well because the source's size is read before PenSketchWith makes its own
    // check.
    if (!Source) return;
    TPenFrame frame = PenRunFrame(Preview, Source->width(), Source->height(), true);
    // Intermediate pictures are pushed only in a full run with no kept picture override in place.
    frame.Feedback = !Preview && !KeptPictureOverride();
    PenSketchWith(Source, Dest, P1, P2, P3, P4, P5, Preview, frame);
}
