/*
 * Draws a picture as a pen sketch: soft contour lines and up to four layers of hatching over
 * tinted paper or a base image. The source gives an alpha plane, a luminance plane and a mask
 * where strokes should stop; luminance then becomes a level map telling how many layers cover each
 * pixel. The generator walks parallel lines over that map, turns runs into wobbly strokes and
 * stores them in one list per layer. The lists are drawn on separate white surfaces in parallel,
 * and a last pass multiplies contours, layers and paper into the output. One seeded random
 * sequence drives the strokes.
 */
#include "effects/drawing/U_PenHatch.h"
#include "core/U_EffectProgress.h"
#include "core/U_EffectSeed.h"
#include "core/U_ParallelFor.h"
#include "effects/drawing/U_EdgeLineMask.h"
#include "gfx/Filters.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cmath>
#include <cstring>

using platform::RoundI;

TPenHatchSettings PenHatchSettings(int P1, int P2, int P3, int P4, int P5, float s) {
    P1 = std::clamp(P1, 0, 100);
    P2 = std::clamp(P2, 0, 100);
    P3 = std::clamp(P3, 0, 100);
    P4 = std::clamp(P4, 0, 100);
    P5 = std::clamp(P5, 0, 100);
    TPenHatchSettings v{};
    v.ci = float(P1 / 100.0);
    // The contour threshold runs from -0.05 to 0.01 and the steepness from 5 to 40 as P2 goes from
    // 0 to 100, so lines become both more frequent and harder.
    v.Eps = float(P2 * 0.06 / 100 - 0.05);
    v.Phi = float(P2 * 35.0 / 100 + 5);
    // Zero switches hatching off altogether, while P3 = 1 already starts just above 0.25. At P3 =
    // 100 T is 0.8 and the four thresholds are 0.8, 0.56, 0.384 and 0.24.
    v.T = P3 > 0 ? float(P3 * 0.55 / 100 + 0.25) : 0.0f;
    static const double kThr[4] = {1.0, 0.7, 0.48, 0.3};
    for (int k = 0; k < 4; ++k) v.Thr[k] = float(v.T * kThr[k]);
    v.hs = float((P4 * 11.0 / 100 + 3) * s);
    v.R = float(P5 / 100.0);
    v.Sigma = 1.8f * s;
    v.PtSpacing = 2.5f * s;
    v.LookAhead = std::max(3.0f, 5 * s);
    v.pw = 1.2f * s;
    v.Lmax = 120 * s;
    v.MinLen = 3 * s;
    v.Gap = 2.5f * s;
    // The overshoot past a tone's border is split in two: the filter on the level map can widen by
    // whole pixels only, and SplitRun adds the rest to the run's ends. R = 0.5 and s = 1.5 give
    // 2.25, so Dil is 2 and ext is 0.25.
    const double dil = 3.0 * double(v.R) * double(s);
    v.Dil = int(dil);
    v.ext = float(dil - v.Dil);
    v.NoiseCell = std::max(1, RoundI(s));
    return v;
}

namespace {

// One set per thread, so LastPenHatchStats reports the last run made on the calling thread, and
// the reference it returns changes with the next run there.
thread_local TPenHatchStats g_stats;

constexpr uint32_t kBlackInk = 0xD9000000u;
constexpr double kTwoPi = 6.283185307179586;

}  // namespace

TPenHatchGen::TPenHatchGen(const TPenHatchPlanes& P, const TPenHatchSettings& V, float s, TPHStrokeList* Lists)
    : P_(P), V_(V), s_(s), Lists_(Lists) {
    c0x_ = P_.w / 2.0;
    c0y_ = P_.h / 2.0;
    // Half the diagonal plus one pixel: a line farther from the centre than this cannot meet the
    // picture.
    Rd_ = std::sqrt(double(P_.w) * P_.w + double(P_.h) * P_.h) * 0.5 + 1;
}

// Sets the layer's direction u, its normal v and its spacing. Each layer is denser than the one
// before: hs = 8 with m = 1 gives 8, 6, 4.5 and 3.375 pixels. The floor of 2 also keeps the line
// loop advancing.
void TPenHatchGen::BeginLine(int k, float l) {
    static const double kAngle[4] = {45, -45, 0, 90};
    k_ = k;
    sp_ = std::max(2.0f, float(double(V_.hs) * std::pow(0.75, k) * double(m)));
    theta_ = kAngle[k] * 0.017453292519943295;
    ux_ = std::cos(theta_);
    uy_ = std::sin(theta_);
    vx_ = -uy_;
    vy_ = ux_;
    l_ = l;
}

void TPenHatchGen::EmitHatchLines(int k) {
    BeginLine(k, 0);
    const int w = P_.w, h = P_.h, k8 = k;
    const uint8_t* lv = P_.LevelMap;
    // The random start phase moves the whole layer by up to one spacing.
    double l = double(sp_) * Rnd.Next() - Rd_;
    while (l <= Rd_) {
        l_ = l;
        // Walk t = -Rd, -Rd + 1, ... <= Rd. Steps whose point lies clearly outside the picture only
        // end runs, so the walk starts and stops a step beyond the picture's box.
        const double bx = c0x_ + vx_ * l, by = c0y_ + vy_ * l;
        const int nSteps = int(std::floor(2 * Rd_)) + 1;  // t = -Rd + i, i in [0, nSteps)
        int i0 = 0, i1 = nSteps - 1;
        {
            double lo = -1e300, hi = 1e300;
            auto clip = [&](double b, double u, double lim) {
                // The horizontal and vertical layers run parallel to two of the borders. Dividing
                // by a component near zero would be useless there, so the line is either wholly
                // between those borders or missed, which the crossed range 1..0 records.
                if (std::fabs(u) < 1e-12) {
                    if (b < 0 || b >= lim) { lo = 1; hi = 0; }
                    return;
                }
                double ta = (0 - b) / u, tb = (lim - b) / u;
                if (ta > tb) std::swap(ta, tb);
                lo = std::max(lo, ta);
                hi = std::min(hi, tb);
            };
            clip(bx, ux_, w);
            clip(by, uy_, h);
            if (lo > hi) {
                i0 = 1;
                i1 = 0;
            } else {
                i0 = std::max(0, int(std::floor(lo + Rd_)) - 1);
                i1 = std::min(nSteps - 1, int(std::ceil(hi + Rd_)) + 1);
            }
        }
        bool open = false;
        double a = 0, last = 0;
        for (int i = i0; i <= i1; ++i) {
            const double t = -Rd_ + i;
            const double qx = bx + ux_ * t, qy = by + uy_ * t;
            // The sign tests must come before the casts, because int(-0.5) is 0 and would count as
            // inside. A pixel of level 2 is hatched by layers 0 and 1.
            const bool inside = qx >= 0 && qy >= 0 && int(qx) < w && int(qy) < h &&
                                lv[size_t(int(qx)) + size_t(int(qy)) * size_t(w)] > k8;
            if (inside && !open) {
                open = true;
                a = t;
            } else if (!inside && open) {
                open = false;
                // The run ended one step earlier, at the last point that was still inside.
                SplitRun(float(a), float(t - 1));
            }
            last = t;
        }
        if (open) SplitRun(float(a), float(last));
        // The step varies by up to 35 percent at R = 1 and is constant at R = 0. The random number
        // is drawn either way.
        l += double(sp_) * ((double(Rnd.Next()) - 0.5) * 0.7 * V_.R + 1);
    }
}

// Cuts a run into strokes with small gaps, as a hand would lift the pen. Runs and leftovers
// shorter than MinLen are dropped.
void TPenHatchGen::SplitRun(float A, float B) {
    if (B - A < V_.MinLen) return;
    double e = double(A) - V_.ext, d = double(B) + V_.ext;
    if (d - e <= V_.Lmax) {
        AddStroke(float(e), float(d), 0);
        return;
    }
    while (d - e >= V_.MinLen) {
        const double r1 = Rnd.Next();
        // A piece is 0.6 to 1.1 times Lmax long, or ends with the run. At s = 1 that is 72 to 132
        // pixels, so a run just over 120 may still come out as one stroke.
        const double f = std::min(e + double(V_.Lmax) * (0.5 * r1 + 0.6), d);
        const double r2 = Rnd.Next();
        AddStroke(float(e), float(f), float((r2 - 0.5) * 0.6 * sp_ * V_.R));
        e = f + double(V_.Gap) * (double(Rnd.Next()) + 0.5);
    }
}

void TPenHatchGen::AddStroke(float T0, float T1, float Offset) {
    const double R = V_.R, s = s_;
    TShape S;
    S.half = (double(T1) - T0) / 2 * ((double(Rnd.Next()) - 0.5) * 0.4 * R + 1);
    // Leaves before PointAt and the arcsine below divide by this half length.
    if (S.half < 0.5) return;
    const double mid = (double(T0) + T1) / 2, off = l_ + Offset;
    S.qx = c0x_ + vx_ * off + ux_ * mid;
    S.qy = c0y_ + vy_ * off + uy_ * mid;
    // The tilt is at most 6 degrees times R, and also small enough that an end moves sideways by
    // no more than 2 s. With half = 60 and s = 1 the second limit wins at about 1.9 degrees, so
    // long strokes do not run into their neighbours.
    const double delta = std::min(0.10471975511965978 * R, std::asin(std::min(1.0, 2 * s / S.half)));
    const double phi = theta_ + (double(Rnd.Next()) - 0.5) * 2 * delta;
    S.ex = std::cos(phi);
    S.ey = std::sin(phi);
    S.bow = (double(Rnd.Next()) - 0.5) * 2 * std::min(2 * S.half * (0.05 * R + 0.015), 2.5 * s);
    S.amp = 1.6 * R * s;
    S.lam1 = 60 * s * (0.6 * Rnd.Next() + 0.7);
    S.lam2 = 17 * s * (0.6 * Rnd.Next() + 0.7);
    S.ph1 = kTwoPi * Rnd.Next();
    S.ph2 = kTwoPi * Rnd.Next();
    // Later layers use a wider pen, up to 1.45 times for the fourth, and R varies the width by up
    // to half. The floor keeps very small scales from producing invisible strokes.
    const float W = std::max(0.3f, float(double(V_.pw) * (0.15 * k_ + 1) * ((double(Rnd.Next()) - 0.5) * R + 1)));
    const uint32_t color = InkColorAt(float(S.qx), float(S.qy));
    // Both ends are searched outwards from the middle, so the shape must be complete by now.
    // Cutting an end does not change the curve, because PointAt still works from the full half
    // length.
    const double lo = FreeExtent(S, -1), hi = FreeExtent(S, +1);
    EmitPoints(S, -lo, hi, W, color);
}

// D is the signed distance from the stroke's middle. The bow is full there and zero at both ends,
// and the two sine weights add up to 1, so the wobble stays within amp.
QPointF TPenHatchGen::PointAt(const TShape& S, double D) const {
    const double r = D / S.half;
    const double o = S.bow * (1 - r * r) +
                     S.amp * (0.65 * std::sin(kTwoPi * D / S.lam1 + S.ph1) + 0.35 * std::sin(kTwoPi * D / S.lam2 + S.ph2));
    return {S.qx + S.ex * D - S.ey * o, S.qy + S.ey * D + S.ex * o};
}

double TPenHatchGen::FreeExtent(const TShape& S, int Sign) const {
    const int w = P_.w, h = P_.h;
    auto inside = [w, h](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h; };
    double b = 0;
    while (b < S.half) {
        b = std::min(b + 1, S.half);
        const QPointF p = PointAt(S, Sign * b);
        const int px = int(p.x()), py = int(p.y());
        if (!inside(px, py) || P_.Stop[size_t(px) + size_t(py) * size_t(w)] == 0) continue;
        // An edge alone does not end the stroke. If the tone just beyond it is still dark enough
        // for this layer, the stroke crosses; the undilated levels are used so that the widened
        // rim does not count as dark ground.
        const QPointF q = PointAt(S, Sign * (b + V_.LookAhead));
        const int qx = int(q.x()), qy = int(q.y());
        if (inside(qx, qy) && P_.LevelCopy[size_t(qx) + size_t(qy) * size_t(w)] > k_) continue;
        return b - 1;
    }
    return S.half;
}

void TPenHatchGen::EmitPoints(const TShape& S, double A, double B, float W, uint32_t Color) {
    const double diff = B - A;
    if (diff < V_.MinLen) return;
    // Rounding up keeps the points at most PtSpacing apart along D, and both ends are included: 10
    // pixels at spacing 2.5 give 4 segments and 5 points.
    const int n = int(std::ceil(diff / V_.PtSpacing));
    pts_.resize(size_t(n) + 1);
    for (int i = 0; i <= n; ++i) pts_[size_t(i)] = PointAt(S, A + diff * i / n);
    Lists_[k_].Add(pts_.data(), n + 1, W, Color);
}

// Gaussian blur evaluated for a single pixel, rows first and then the column of row sums. Sigma 2
// means radius 6 and 169 reads. Coordinates outside the picture repeat the border, and Sigma must
// be above zero because the weights divide by it.
uint32_t BlurredPixelAt(const uint32_t* Pixels, int W, int H, int X, int Y, float Sigma) {
    const int r = std::max(1, int(std::ceil(3.0 * Sigma)));
    thread_local std::vector<double> k;
    k.resize(size_t(2 * r + 1));
    double sum = 0;
    for (int i = -r; i <= r; ++i) sum += k[size_t(i + r)] = std::exp(-0.5 * i * i / (double(Sigma) * Sigma));
    for (double& v : k) v /= sum;
    double acc[4] = {};
    for (int dy = -r; dy <= r; ++dy) {
        const uint32_t* row = Pixels + size_t(std::clamp(Y + dy, 0, H - 1)) * size_t(W);
        double racc[4] = {};
        for (int dx = -r; dx <= r; ++dx) {
            const uint32_t p = row[std::clamp(X + dx, 0, W - 1)];
            const double w = k[size_t(dx + r)];
            racc[0] += w * double(p & 255);
            racc[1] += w * double((p >> 8) & 255);
            racc[2] += w * double((p >> 16) & 255);
            racc[3] += w * double(p >> 24);
        }
        const double w = k[size_t(dy + r)];
        for (int c = 0; c < 4; ++c) acc[c] += w * racc[c];
    }
    auto b = [](double v) { return uint32_t(std::clamp(RoundI(v), 0, 255)); };
    return b(acc[0]) | (b(acc[1]) << 8) | (b(acc[2]) << 16) | (b(acc[3]) << 24);
}

uint32_t TPenHatchGen::InkColorAt(float X, float Y) const {
    if (!P_.Color) return kBlackInk;
    const int x = std::clamp(int(X), 0, P_.w - 1), y = std::clamp(int(Y), 0, P_.h - 1);
    // Strokes are few next to pixels: their ink is sampled from the blurred picture on demand.
    const uint32_t p = P_.ColorSigma > 0 ? BlurredPixelAt(P_.Color, P_.w, P_.h, x, y, P_.ColorSigma)
                                         : P_.Color[size_t(x) + size_t(y) * size_t(P_.w)];
    const int a = int(p >> 24);
    if (a == 0) return kBlackInk;
    // Dividing by alpha undoes the premultiplication; fully transparent pixels were sent to black
    // ink above and cannot divide by zero here.
    const double r = double((p >> 16) & 255) / a, g = double((p >> 8) & 255) / a, b = double(p & 255) / a;
    const double lum = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    // 0.85 of 255 is 216.75, which rounds to 217, the alpha 0xD9. The channels therefore never
    // exceed alpha and the colour stays valid as premultiplied. A lower ci darkens the ink towards
    // black.
    const double k = 0.85 * V_.ci * 255;
    // Pushes the channel away from the luminance by 1.3: 0.8 at luminance 0.5 becomes 0.89.
    // Clamping comes before the scaling, so the limit above holds.
    auto ch = [&](double c) { return uint32_t(RoundI(std::clamp(lum + (c - lum) * 1.3, 0.0, 1.0) * k)); };
    return 0xD9000000u | (ch(r) << 16) | (ch(g) << 8) | ch(b);
}

const TPenHatchStats& LastPenHatchStats() { return g_stats; }

void PenHatchWith(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                  bool Preview, const TPenFrame& Frame) {
    g_stats = {};
    if (!Source) return;
    CheckCancellation();
    const int w = Source->width(), h = Source->height();
    if (w <= 1 || h <= 1 || !Source->pixels()) return;
    if (Dest.width() < w || Dest.height() < h) return;
    const size_t n = size_t(w) * size_t(h), W = size_t(w);
    // P2 is clamped here as well because the mask choices below use it directly; PenHatchSettings
    // clamps only its own copies.
    P2 = std::clamp(P2, 0, 100);
    auto srcRow = [&Source](int y) { return reinterpret_cast<const uint32_t*>(Source->row(y)); };

    TPlane<uint8_t> AlphaArr(n);
    PenRows(h, [&](int y) {
        const uint32_t* r = srcRow(y);
        uint8_t* a = AlphaArr.data() + size_t(y) * W;
        for (int x = 0; x < w; ++x) a[x] = uint8_t(r[x] >> 24);
    });

    // Scale and seed come from the full picture's size when the frame gives one, so a part is
    // hatched with the pen size of the whole.
    const int fw = Frame.FullW > 0 ? Frame.FullW : w, fh = Frame.FullH > 0 ? Frame.FullH : h;
    const float s = PenScale(fw, fh);
    const TPenHatchSettings v = PenHatchSettings(P1, P2, P3, P4, P5, s);
    const uint32_t seed = PenSeed(fw, fh, EffectSeed(0));
    g_stats.Scale = s;
    g_stats.Seed = seed;
    PenReport(Preview, 5);

    // Luminance of the premultiplied bytes as they are, with a gentle S-curve.
    TPlane<float> Lum(n);
    TPlane<uint8_t> LumBuf(n);
    PenRows(h, [&](int y) {
        const uint32_t* src = srcRow(y);
        for (int x = 0; x < w; ++x) {
            const uint32_t p = src[x];
            const float c = (0.2126f * float((p >> 16) & 255) + 0.7152f * float((p >> 8) & 255) +
                             0.0722f * float(p & 255)) / 255;
            // Blends 30 percent of a smoothstep into the value: 0.25 drops to about 0.222, while
            // 0, 0.5 and 1 stay put. The float feeds the hatch thresholds and the byte copy feeds
            // the blurs.
            const float l = c + (c * c * (3 - 2 * c) - c) * 0.3f;
            const size_t i = size_t(y) * W + size_t(x);
            Lum[i] = l;
            LumBuf[i] = uint8_t(std::clamp(RoundI(l * 255.0f), 0, 255));
        }
    });
    CheckCancellation();

    TPlane<float> Lines(n);
    {
        TPlane<uint8_t> G1 = PenBlurGrey(LumBuf.data(), w, h, v.Sigma);
        PenReport(Preview, 15);
        TPlane<uint8_t> G2 = PenBlurGrey(LumBuf.data(), w, h, 1.6f * v.Sigma);
        PenRelease(LumBuf);
        PenReport(Preview, 25);
        PenRows(h, [&](int y) {
            for (size_t i = size_t(y) * W, e = i + W; i < e; ++i) {
                const float a = PenUnit(G1[i]) - 0.98f * PenUnit(G2[i]);
                // Difference of two blurs with a soft threshold: at or above Eps the paper stays
                // clear, below it the line darkens smoothly. With P2 = 100, Eps is 0.01 and Phi is
                // 40, so a = -0.04 leaves about 0.04 of the light.
                const float c = a >= v.Eps ? 1.0f : 1 + std::tanh(v.Phi * (a - v.Eps));
                Lines[i] = std::max(0.0f, c);
            }
        });
    }
    CheckCancellation();

    std::vector<uint8_t> CTemp, Stop(n);
    // At P2 = 0 the mask stays empty, which the final pass tests before using it.
    if (P2 > 0) BuildEdgeLineMask(Source, w, h, P2, std::clamp(RoundI(35 * s), 0, 100), CTemp);
    {
        std::vector<uint8_t> second;
        // Strokes need outlines to stop at even when few or none are drawn, so below 50 a separate
        // mask of detail 50 serves for stopping only.
        if (P2 < 50) BuildEdgeLineMask(Source, w, h, 50, 0, second);
        const std::vector<uint8_t>& M = P2 < 50 ? second : CTemp;
        PenRows(h, [&](int y) {
            for (size_t i = size_t(y) * W, e = i + W; i < e; ++i) Stop[i] = M[i] > 7 ? 1 : 0;
        });
    }

    // The ink colour comes from the picture blurred with sigma 2 s, sampled at each stroke.
    TPlane<uint32_t> ColorPlane;
    if (v.ci > 0) {
        ColorPlane.resize(n);
        // Copied row by row into a packed plane, since BlurredPixelAt assumes rows exactly W
        // pixels apart.
        for (int y = 0; y < h; ++y) std::memcpy(ColorPlane.data() + size_t(y) * W, srcRow(y), W * 4);
    }
    PenReport(Preview, 30);
    CheckCancellation();

    TPlane<uint8_t> LevelMap(n), LevelCopy;
    if (v.T > 0) {
        PenRows(h, [&](int y) {
            for (size_t i = size_t(y) * W, e = i + W; i < e; ++i) {
                int lv = 0;
                // The thresholds fall with k, so the count is the number of layers a pixel gets.
                // At P3 = 100 a luminance of 0.3 lies below three of them and gets level 3.
                for (int k = 0; k < 4; ++k) lv += v.Thr[k] > Lum[i];
                LevelMap[i] = uint8_t(lv);
            }
        });
        // The copy has to be taken before the filter widens the dark areas: runs follow the
        // widened map, while FreeExtent checks the true tones.
        LevelCopy = LevelMap;
        PenMaxFilter(LevelMap.data(), w, h, v.Dil);
    } else {
        std::fill(LevelMap.begin(), LevelMap.end(), uint8_t(0));
    }
    PenRelease(Lum);
    PenReport(Preview, 32);
    CheckCancellation();

    TPHStrokeList lists[4];
    int total = 0;
    if (v.T > 0) {
        // The generator works on pointers into these planes, so they are released only after the
        // strokes have been made.
        TPenHatchPlanes planes{w, h, LevelMap.data(), LevelCopy.data(), Stop.data(),
                               ColorPlane.empty() ? nullptr : ColorPlane.data(), 2 * s};
        TPenHatchGen gen(planes, v, s, lists);
        // The callback can be run again with another gen.m, which scales the line spacing: it
        // restores the seed and empties the lists, so a repeat does not add to the earlier
        // strokes.
        total = PenStrokeCap("PenHatch", gen.m, [&] {
            gen.Rnd.SetState(seed);
            int c = 0;
            for (int k = 0; k < 4; ++k) {
                lists[k].Count = 0;
                lists[k].PtCount = 0;
                gen.EmitHatchLines(k);
                c += lists[k].Count;
            }
            return c;
        });
        for (int k = 0; k < 4; ++k) g_stats.Strokes[k] = lists[k].Count;
    }
    PenRelease(LevelMap);
    PenRelease(LevelCopy);
    PenRelease(Stop);
    PenRelease(ColorPlane);
    PenReport(Preview, 40);
    CheckCancellation();

    gfx::SurfacePtr layers[4];
    {
        TPHDrawCtx ctx;
        std::vector<std::future<void>> tasks;
        try {
            for (int k = 0; k < 4; ++k) {
                if (lists[k].Count == 0) continue;
                layers[k] = PenNewSurface(w, h);
                layers[k]->canvas().clear(gfx::kWhite);
                layers[k]->canvas().flush();
                tasks.push_back(PHDrawTask(lists[k], *layers[k], ctx));
            }
        } catch (...) {
            // Tasks already started use ctx, the lists and the surfaces. They are told to stop and
            // waited for before the exception unwinds what they refer to.
            ctx.Abort.store(true);
            for (auto& t : tasks) t.wait();
            throw;
        }
        if (!tasks.empty()) PenWaitTasks(tasks, ctx, total, Preview);
    }
    std::vector<gfx::ImagePtr> LevelPix;
    for (int k = 0; k < 4; ++k) {
        PenRelease(lists[k].Items);
        PenRelease(lists[k].Pts);
        if (!layers[k]) continue;
        // Empty layers are left out, so an index in LevelPix is not a layer number. Multiplication
        // does not depend on the order.
        LevelPix.push_back(layers[k]->snapshot());
        if (!LevelPix.back()) throw std::runtime_error("PenHatch: hatch read-back failed");
        layers[k].reset();
    }
    PenReport(Preview, 90);
    CheckCancellation();

    bool DoClear = Frame.DoClear || !Frame.BaseImg;
    TPlane<uint32_t> BaseBuf;
    if (!DoClear) {
        gfx::SurfacePtr bs = PenNewSurface(w, h);
        bs->canvas().clear(gfx::kWhite);
        bs->canvas().drawImage(*Frame.BaseImg, 0, 0);
        bs->canvas().flush();
        BaseBuf.resize(n);
        // If the base image cannot be read back, the sketch falls back to tinted paper.
        if (!bs->snapshot()->readPixels(BaseBuf.data(), W * 4, w, h, 0, 0)) DoClear = true;
    }

    TPlane<uint32_t> OutBuf(n);
    PenRows(h, [&](int y) {
        const uint32_t* lr[4] = {};
        for (size_t k = 0; k < LevelPix.size(); ++k) lr[k] = reinterpret_cast<const uint32_t*>(LevelPix[k]->row(y));
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * W + size_t(x);
            // Almost transparent pixels become fully empty and the others are written opaque, so
            // OutBuf holds no partial alpha.
            if (AlphaArr[i] <= 9) {
                OutBuf[i] = 0;
                continue;
            }
            float b = Lines[i];
            // The mask takes light away: value 51 leaves 0.8 of the contour plane's light and 255
            // gives black.
            if (!CTemp.empty()) b = b * float(255 - CTemp[i]) / 255;
            float fr = b, fg = b, fb = b;
            for (size_t k = 0; k < LevelPix.size(); ++k) {
                const uint32_t p = lr[k][x];
                fr = fr * float((p >> 16) & 255) / 255;
                fg = fg * float((p >> 8) & 255) / 255;
                fb = fb * float(p & 255) / 255;
            }
            int br, bg, bb;
            if (DoClear) {
                // The grain is looked up in full-picture coordinates, so parts with different
                // origins share one paper pattern.
                const int e = PaperTint(int64_t(x) + Frame.OriginX, int64_t(y) + Frame.OriginY, v.NoiseCell);
                br = e + 244;
                bg = e + 240;
                bb = e + 233;
            } else {
                const uint32_t p = BaseBuf[i];
                br = int((p >> 16) & 255);
                bg = int((p >> 8) & 255);
                bb = int(p & 255);
            }
            OutBuf[i] = 0xFF000000u | (uint32_t(std::min(255, RoundI(float(br) * fr))) << 16) |
                        (uint32_t(std::min(255, RoundI(float(bg) * fg))) << 8) |
                        uint32_t(std::min(255, RoundI(float(bb) * fb)));
        }
    });
    PenRelease(Lines);
    PenRelease(BaseBuf);
    LevelPix.clear();
    if (!Preview) SafeUpdateProgress(95);
    CheckCancellation();
    // Until this call Dest was only asked for its size, so a cancel at the check above leaves its
    // pixels unchanged.
    PenPublish(OutBuf.data(), w, h, Dest, Preview);
}

void PenHatch(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
              bool Preview) {
    if (!Source) return;
    const TPenFrame frame = PenRunFrame(Preview, Source->width(), Source->height(), false);
    PenHatchWith(Source, Dest, P1, P2, P3, P4, P5, Preview, frame);
}
