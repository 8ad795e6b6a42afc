/*
 * Redraws a picture as pen hatching in dark ink. The blurred picture becomes a tone field, and its
 * smoothed gradients give a stroke direction per pixel. Six passes place strokes where the tone is
 * dark enough, trace each until the tone changes and multiply them onto one opaque layer; contour
 * mask and source alpha are applied last. Strokes are generated serially from one random generator
 * that runs on through the passes, while drawing is parallel, so the order of the random draws
 * shapes the picture.
 */
#include "effects/drawing/U_Crosshatch.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectProgress.h"
#include "core/U_EffectSeed.h"
#include "core/U_ParallelFor.h"
#include "core/U_UiThread.h"
#include "effects/drawing/U_EdgeLineMask.h"
#include "gfx/Canvas.h"
#include "gfx/Filters.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cmath>
#include <cstring>

using platform::RoundI;

// The thresholds fall from pass to pass, so darker places collect more layers: tone 0.9 gets no
// stroke, tone 0.5 gets the first two passes, and tone 0 gets all six.
const TCrosshatchPass kCrosshatchPasses[6] = {
    {0, 0.84f, 1.0f}, {90, 0.60f, 1.0f}, {45, 0.43f, 1.05f}, {135, 0.28f, 0.92f}, {20, 0.15f, 0.80f}, {110, 0.06f, 0.72f},
};

namespace {

constexpr float kJ = 0.2f;  // jitter
constexpr uint32_t kInkGrey = 18;

// One count per finished pass of the latest run on this thread; CrosshatchWith clears it before
// its own checks, so a rejected picture leaves it empty.
thread_local std::vector<int> g_strokes;

// One line of the box smoothing: n values with stride step, into out (same stride).
void BoxLine(const float* in, float* out, int n, size_t step, int r) {
    // Running sum over a window cut off at both ends and divided by the samples really in it, so
    // borders are not darkened. With r = 1, out[0] is the mean of two values and out[1] the mean
    // of three. in and out must be different memory, because old inputs are subtracted later.
    float sum = 0;
    int count = 0;
    for (int k = 0; k <= std::min(r, n - 1); ++k) {
        sum += in[size_t(k) * step];
        ++count;
    }
    out[0] = sum / float(count);
    for (int k = 1; k < n; ++k) {
        if (k + r < n) {
            sum += in[size_t(k + r) * step];
            ++count;
        }
        if (k - r - 1 >= 0) {
            sum -= in[size_t(k - r - 1) * step];
            --count;
        }
        out[size_t(k) * step] = sum / float(count);
    }
}

inline float SegDist2(float px, float py, float ax, float ay, float bx, float by) {
    const float dx = bx - ax, dy = by - ay, ex = px - ax, ey = py - ay;
    const float L = dx * dx + dy * dy;
    // A segment of zero length takes t = 0, which turns the result into the distance to its single
    // point instead of dividing by zero.
    float t = L > 0 ? (ex * dx + ey * dy) / L : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    const float qx = ex - t * dx, qy = ey - t * dy;
    return qx * qx + qy * qy;
}

// Multiplies one stroke into rows y0..y1 of the layer: an anti-aliased pen line of the stroke's
// width along both segments, round at the ends and at the bend, whose coverage across the line adds
// up to its width (thin lines get lighter rather than wider).
void StrokeRows(const TCrosshatchStroke& s, uint32_t* layer, int W, int y0, int y1) {
    // From width 1 up, coverage is full to reach - 1 and falls to 0 at reach: width 3 has reach 2,
    // full coverage up to distance 1. Thinner lines use a tent of height w and half-width 1, so
    // width 0.5 peaks at 0.5.
    const float w = s.Width, reach = w >= 1 ? w * 0.5f + 0.5f : 1.0f;
    const int xa = std::max(0, int(std::floor(std::min({s.X0, s.XM, s.X1}) - reach))),
              xb = std::min(W - 1, int(std::ceil(std::max({s.X0, s.XM, s.X1}) + reach)));
    const int ya = std::max(y0, int(std::floor(std::min({s.Y0, s.YM, s.Y1}) - reach))),
              yb = std::min(y1 - 1, int(std::ceil(std::max({s.Y0, s.YM, s.Y1}) + reach)));
    const float a = float(s.Alpha) / 255 * (1 - float(kInkGrey) / 255);  // darkening at full coverage
    const float r2 = reach * reach;
    // Columns of row centre py that the segment a-b can reach: its part within reach of the row
    // in y, widened by the reach (a superset of the capsule's chord).
    auto span = [reach](float py, float ax, float ay, float bx, float by, float& lo, float& hi) {
        float t0 = 0, t1 = 1;
        const float dy = by - ay;
        // A nearly level segment would divide by almost zero, so it is taken over its whole length
        // if the row lies within reach.
        if (std::fabs(dy) > 1e-6f) {
            float ta = (py - reach - ay) / dy, tb = (py + reach - ay) / dy;
            if (ta > tb) std::swap(ta, tb);
            t0 = std::max(t0, ta);
            t1 = std::min(t1, tb);
        } else if (std::fabs(py - ay) > reach) {
            // Returning without touching lo and hi keeps them inverted; if neither segment reaches
            // the row, lo > hi skips it below.
            return;
        }
        if (t0 > t1) return;
        const float xa0 = ax + (bx - ax) * t0, xa1 = ax + (bx - ax) * t1;
        lo = std::min(lo, std::min(xa0, xa1) - reach);
        hi = std::max(hi, std::max(xa0, xa1) + reach);
    };
    for (int y = ya; y <= yb; ++y) {
        uint32_t* row = layer + size_t(y) * size_t(W);
        const float py = float(y) + 0.5f;
        float lo = 1e30f, hi = -1e30f;
        span(py, s.X0, s.Y0, s.XM, s.YM, lo, hi);
        span(py, s.XM, s.YM, s.X1, s.Y1, lo, hi);
        if (lo > hi) continue;
        const int x0 = std::max(xa, int(std::floor(lo - 0.5f))), x1 = std::min(xb, int(std::ceil(hi)));
        for (int x = x0; x <= x1; ++x) {
            const float px = float(x) + 0.5f;
            // Taking the nearer of the two segments inks the bend once; drawing them separately
            // would multiply the overlap twice and leave a dark spot there.
            const float d2 = std::min(SegDist2(px, py, s.X0, s.Y0, s.XM, s.YM), SegDist2(px, py, s.XM, s.YM, s.X1, s.Y1));
            if (d2 >= r2) continue;
            const float d = std::sqrt(d2);
            const float cov = w >= 1 ? std::min(1.0f, reach - d) : w * (1 - d);
            // At Alpha 255 and full coverage f is 255 - 237 = 18, so one such stroke turns white
            // paper into exactly kInkGrey.
            const int f = 255 - RoundI(255 * a * cov);  // multiply factor of the ink at this pixel
            if (f >= 255) continue;
            const uint32_t p = row[x];
            auto mul = [f](uint32_t c) { return (c * uint32_t(f) + 127) / 255; };
            row[x] = (p & 0xFF000000u) | (mul((p >> 16) & 255) << 16) | (mul((p >> 8) & 255) << 8) | mul(p & 255);
        }
    }
}

// Strokes of one pass multiplied onto the opaque layer in bands of rows, every band in the
// strokes' order. A pixel's result depends only on the strokes over it and their order, so it does
// not depend on the bands or the worker count.
void DrawStrokes(const std::vector<TCrosshatchStroke>& strokes, uint32_t* layer, int W, int H) {
    constexpr int kBandRows = 32;
    const int bands = (H + kBandRows - 1) / kBandRows;
    ParallelForRange(0, bands, [&](int b0, int b1) {
        for (int b = b0; b < b1; ++b) {
            const int y0 = b * kBandRows, y1 = std::min(H, y0 + kBandRows);
            for (const TCrosshatchStroke& s : strokes) {
                // This reach is at least as large as the one in StrokeRows for any width, so the
                // quick band test cannot drop a stroke that would touch the band.
                const float reach = s.Width * 0.5f + 1;
                const float lo = std::min({s.Y0, s.YM, s.Y1}) - reach, hi = std::max({s.Y0, s.YM, s.Y1}) + reach;
                if (hi < float(y0) || lo > float(y1)) continue;
                StrokeRows(s, layer, W, y0, y1);
            }
        }
    }, 1);
}

}  // namespace

// For sliders from 0 to 100, s runs from 30 down to 2, u from -1 to 1, L from 3 to 150 and Wd from
// 0.3 to 3.5. The second slider has no part here; it is the detail of the contour mask.
TCrosshatchSettings CrosshatchSettings(int P1, int, int P3, int P4, int P5) {
    TCrosshatchSettings v{};
    v.s = std::max(1.6f, float(30 - P1 / 100.0 * 28));
    v.u = float((P3 - 50) / 50.0);
    v.L = float(P4 / 100.0 * 147 + 3);
    v.Wd = float(P5 / 100.0 * 3.2 + 0.3);
    v.Box = std::clamp(RoundI(v.s), 2, 24);
    return v;
}

// Blends the luminance with its smoothstep curve, then stretches contrast around 0.5, which stays
// fixed. With u = 0, v = 0.25 becomes 0.203 after the blend and 0.144 after the factor 1.2. A
// larger u strengthens both steps.
float CrosshatchTone(int R, int G, int B, float u) {
    const float v = float((0.299 * R + 0.587 * G + 0.114 * B) / 255);
    const double vd = v;
    const float w = float(vd + (0.45 * u + 0.5) * (vd * vd * (3 - 2 * vd) - vd));
    return std::clamp(float((double(w) - 0.5) * (0.5 * u + 1.2) + 0.5), 0.0f, 1.0f);
}

void CrosshatchBoxSmooth(float* Field, int W, int H, int r) {
    if (r < 1 || W <= 0 || H <= 0) return;
    TPlane<float> tmp(size_t(W) * size_t(H));
    ParallelForRange(0, H, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) BoxLine(Field + size_t(y) * W, tmp.data() + size_t(y) * W, W, 1, r);
    }, 8);
    // The vertical pass runs the same sums as BoxLine for a group of columns at once, row by row,
    // so that it walks memory in order.
    ParallelForRange(0, W, [&](int lo, int hi) {
        // Each worker owns the columns lo to hi - 1 and reads tmp alone, so writing back into
        // Field is free of conflicts. A column's additions keep the same order however the columns
        // are grouped, which keeps the float results identical.
        const int nc = hi - lo;
        std::vector<float> sum(size_t(nc), 0.0f);
        const float* in = tmp.data();
        int count = 0;
        for (int k = 0; k <= std::min(r, H - 1); ++k) {
            const float* row = in + size_t(k) * W + lo;
            for (int j = 0; j < nc; ++j) sum[size_t(j)] += row[j];
            ++count;
        }
        for (int j = 0; j < nc; ++j) Field[size_t(lo + j)] = sum[size_t(j)] / float(count);
        for (int k = 1; k < H; ++k) {
            if (k + r < H) {
                const float* row = in + size_t(k + r) * W + lo;
                for (int j = 0; j < nc; ++j) sum[size_t(j)] += row[j];
                ++count;
            }
            if (k - r - 1 >= 0) {
                const float* row = in + size_t(k - r - 1) * W + lo;
                for (int j = 0; j < nc; ++j) sum[size_t(j)] -= row[j];
                --count;
            }
            float* out = Field + size_t(k) * W + lo;
            for (int j = 0; j < nc; ++j) out[j] = sum[size_t(j)] / float(count);
        }
    }, 64);
}

// Tests points at 1.5, 3, 4.5 and so on and returns the last accepted distance: a failure at 3
// gives 1.5, a failure at the first point gives 0. If no point fails the result is Max itself, so
// with Max = 5 the piece beyond 4.5 is not tested.
float CrosshatchTrace(const float* Tone, int W, int H, float px, float py, float dx, float dy, float Max, float t0) {
    float k = 1.5f;
    while (k <= Max) {
        const int x = RoundI(float(double(px) + double(dx) * k)), y = RoundI(float(double(py) + double(dy) * k));
        if (x < 0 || y < 0 || x >= W || y >= H || std::fabs(double(Tone[size_t(y) * W + size_t(x)]) - t0) > 0.16)
            return float(double(k) - 1.5);
        k = float(double(k) + 1.5);
    }
    return Max;
}

// Walks a jittered grid and turns each dark enough cell into one stroke. The number of Next calls
// differs per cell: two for a point outside the picture, three above the threshold, five for a
// stroke too short, seven for a finished one. Moving a draw or a test therefore changes the
// strokes that follow, in later passes too.
void CrosshatchPassStrokes(int Pass, const TCrosshatchSettings& S, const float* Tone, const float* Theta, int W,
                           int H, TCrosshatchRandom& Rnd, std::vector<TCrosshatchStroke>& Out) {
    const TCrosshatchPass& P = kCrosshatchPasses[Pass];
    // The lower limit holds after the pass factor as well: s = 2 with factor 0.72 would give 1.44
    // and is raised to 1.6, which bounds the number of grid cells.
    const float sp = std::max(1.6f, float(double(S.s) * P.Spacing));
    // jit is 0.88, so a point moves at most 0.44 of a cell from its grid position along each axis.
    const double jit = 0.9 * kJ + 0.7, thr = P.Thr;
    for (float y = float(sp * 0.5); y < float(H); y = float(double(y) + sp)) {
        for (float x = float(sp * 0.5); x < float(W); x = float(double(x) + sp)) {
            const double r1 = Rnd.Next(), r2 = Rnd.Next();
            const float px = float(x + (r1 - 0.5) * sp * jit), py = float(y + (r2 - 0.5) * sp * jit);
            const int ix = RoundI(px), iy = RoundI(py);
            if (ix < 0 || iy < 0 || ix >= W || iy >= H) continue;
            const size_t at = size_t(iy) * size_t(W) + size_t(ix);
            const double t = Tone[at];
            const double r3 = Rnd.Next();
            // The random shift of up to 0.035 either way softens the border of a tone band: with
            // threshold 0.43, tones below 0.395 pass, tones above 0.465 fail, and those between
            // are left to chance.
            if (!(thr + (r3 - 0.5) * 0.07 > t)) continue;
            // The sine adds a slow sway of up to 0.2 radians across the picture, shifted by the
            // pass number, so strokes over a flat area are not strictly parallel.
            const float aoff = float(P.Offset * 0.0174533 + 0.2 * std::sin(0.012 * px + 0.015 * py + Pass));
            const double r4 = Rnd.Next();
            const float ang = float(double(Theta[at]) + aoff + (r4 - 0.5) * (0.55 * kJ + 0.1));
            // Depth below the threshold: close to 1 at black and slightly negative for tones that
            // passed through the random shift. Length uses the clamped value; opacity uses d
            // directly, so those borderline strokes come out fainter.
            const float d = float((thr - t) / (thr + 0.001));
            const double dc = std::clamp(double(d), 0.0, 1.0);
            const double r5 = Rnd.Next();
            // Half the wanted length, longer in darker tone. L = 76.5, r5 = 0.5 and dc = 1 give
            // 76.5 * 0.765 * 1.05 / 2, about 30.7 pixels each way.
            const float half = float(double(float(S.L * (r5 * (0.6 * kJ + 0.85) + 0.28) * (0.35 * dc + 0.7))) * 0.5);
            const float ca = std::cos(ang), sa = std::sin(ang);
            // Both ways are traced against the tone at the seed point, so a stroke stops at a tone
            // edge on either side and its two halves may differ in length.
            const float back = CrosshatchTrace(Tone, W, H, px, py, -ca, -sa, half, float(t));
            const float fwd = CrosshatchTrace(Tone, W, H, px, py, ca, sa, half, float(t));
            if (double(back) + fwd < 1.5) continue;
            const float a = std::min(float(0.46 * d + 0.28), 0.9f);
            const double r6 = Rnd.Next();
            const float width = float(S.Wd * (0.6 * r6 + 0.8));
            const double r7 = Rnd.Next();
            // Sideways shift of the middle point, at most 0.45 of the bracket: with Wd = 1.9 and
            // 60 pixels of length that is 0.45 * 7.3, about 3.3 pixels. Longer strokes may bend
            // further.
            const float bend = float((r7 - 0.5) * (S.Wd + 0.09 * (double(back) + fwd)) * (kJ + 0.7));
            TCrosshatchStroke st;
            st.X0 = float(px - double(ca) * back);
            st.Y0 = float(py - double(sa) * back);
            st.XM = float(px - double(sa) * bend);
            st.YM = float(py + double(ca) * bend);
            st.X1 = float(px + double(ca) * fwd);
            st.Y1 = float(py + double(sa) * fwd);
            st.Width = width;
            st.Alpha = uint8_t(std::clamp(RoundI(255 * double(a)), 0, 255));
            Out.push_back(st);
        }
    }
}

// The reference is to the calling thread's own vector, which the next run on that thread
// overwrites; copy it to keep the counts.
const std::vector<int>& LastCrosshatchStrokes() { return g_strokes; }

// Pictures under 2 x 2 pixels, missing pixels or a Dest smaller than the source end the run before
// anything is drawn, leaving Dest as it was.
void CrosshatchWith(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                    bool Preview, const TPenFrame& Frame) {
    g_strokes.clear();
    if (!Source) return;
    CheckCancellation();
    const int W = Source->width(), H = Source->height();
    if (W < 2 || H < 2 || !Source->pixels()) return;
    if (Dest.width() < W || Dest.height() < H) return;
    const size_t Wz = size_t(W), n = Wz * size_t(H);
    const TCrosshatchSettings S = CrosshatchSettings(P1, P2, P3, P4, P5);

    // Taken from the unblurred source, because the layer stays opaque while strokes are multiplied
    // in and the picture's shape must be put back at the end.
    TPlane<uint8_t> Alpha(n);
    for (int y = 0; y < H; ++y) {
        const uint8_t* r = Source->row(y);
        for (int x = 0; x < W; ++x) Alpha[size_t(y) * Wz + size_t(x)] = r[4 * size_t(x) + 3];
    }
    CheckCancellation();

    TPlane<float> Tone(n);
    {
        TPlane<uint8_t> blurred(n * 4);
        for (int y = 0; y < H; ++y) std::memcpy(blurred.data() + size_t(y) * Wz * 4, Source->row(y), Wz * 4);
        gfx::GaussianBlurPixels(blurred.data(), Wz * 4, blurred.data(), Wz * 4, W, H, 1.0f, 1.0f,
                                gfx::TileMode::Clamp);
        ParallelForRange(0, H, [&](int y0, int y1) {
            for (size_t i = size_t(y0) * Wz, e = size_t(y1) * Wz; i < e; ++i) {
                const uint8_t* p = blurred.data() + i * 4;
                Tone[i] = CrosshatchTone(p[2], p[1], p[0], S.u);
            }
        }, 8);
    }
    PenReport(Preview, 15);
    CheckCancellation();

    // Structure tensor, smoothed, and the stroke direction along the edges.
    TPlane<float> Theta(n);
    {
        TPlane<float> Jxx(n), Jxy(n), Jyy(n);
        ParallelForRange(0, H, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const float* up = Tone.data() + size_t(std::max(y - 1, 0)) * Wz;
                const float* dn = Tone.data() + size_t(std::min(y + 1, H - 1)) * Wz;
                const float* row = Tone.data() + size_t(y) * Wz;
                for (int x = 0; x < W; ++x) {
                    // Neighbours are clamped at the borders. The differences are not halved, so
                    // the small bias added below is weighed against these doubled slopes.
                    const float dx = row[std::min(x + 1, W - 1)] - row[std::max(x - 1, 0)];
                    const float dy = dn[x] - up[x];
                    const size_t i = size_t(y) * Wz + size_t(x);
                    Jxx[i] = dx * dx;
                    Jxy[i] = dx * dy;
                    Jyy[i] = dy * dy;
                }
            }
        }, 8);
        // The products are smoothed rather than the slopes: the two sides of a thin line have
        // opposite slopes that would cancel, while their products add up.
        CrosshatchBoxSmooth(Jxx.data(), W, H, S.Box);
        CrosshatchBoxSmooth(Jxy.data(), W, H, S.Box);
        CrosshatchBoxSmooth(Jyy.data(), W, H, S.Box);
        CheckCancellation();
        const float phi0 = float(M_PI / 4);
        // The bias decides the direction where the picture has no structure. It amounts to by =
        // 0.0007 with bx practically 0, so a flat area gets pi/4 + pi/2, a steady 135 degrees,
        // instead of noise.
        const float bx = float(std::cos(2.0 * phi0) * 0.0007), by = float(std::sin(2.0 * phi0) * 0.0007);
        ParallelForRange(0, H, [&](int y0, int y1) {
            for (size_t i = size_t(y0) * Wz, e = size_t(y1) * Wz; i < e; ++i) {
                const float a = float(2.0 * Jxy[i] + by), b = float(double(Jxx[i]) - Jyy[i] + bx);
                // Half the atan2 angle points across the edge; the added quarter turn points along
                // it. At a vertical edge Jxx dominates, the first term is near 0 and Theta is
                // about 1.57, a vertical stroke.
                Theta[i] = float(0.5 * std::atan2(double(a), double(b)) + 1.5707963);
            }
        }, 8);
    }
    PenReport(Preview, 30);
    CheckCancellation();

    // Paper: white, or the displayed picture under the ink.
    const bool DoClear = Frame.DoClear || !Frame.BaseImg;
    TPlane<uint32_t> layer(n);
    std::fill(layer.begin(), layer.end(), 0xFFFFFFFFu);
    // The surface shares the layer's memory, so strokes written straight into the plane show up in
    // previews without copying; layer must outlive layerSurf.
    gfx::SurfacePtr layerSurf = gfx::Surface::MakeRasterDirect(W, H, layer.data(), Wz * 4);
    if (!layerSurf) throw std::bad_alloc();
    if (!DoClear) {
        layerSurf->canvas().drawImage(*Frame.BaseImg, 0, 0);
        // Strokes are multiplied into the raw pixels next, so the picture has to be fully in
        // memory first.
        layerSurf->canvas().flush();
    }

    // Created once for all passes, so each pass continues the sequence where the one before
    // stopped.
    TCrosshatchRandom rnd(uint32_t(EffectSeed(0)) ^ 0x9E3779B1u);
    std::vector<TCrosshatchStroke> strokes;
    for (int pass = 0; pass < 6; ++pass) {
        strokes.clear();
        CrosshatchPassStrokes(pass, S, Tone.data(), Theta.data(), W, H, rnd, strokes);
        g_strokes.push_back(int(strokes.size()));
        DrawStrokes(strokes, layer.data(), W, H);
        const int pct = 10 * (pass + 1) + 30;
        if (Preview) {
            SafeUpdatePreview(*layerSurf, pct);
        } else {
            // The queued step owns its picture and percentage: a later pass cannot change them.
            gfx::ImagePtr snap = gfx::Image::CopyPixels(W, H, layer.data(), Wz * 4);
            if (EffectHostExists() && snap) QueueOnUi([snap, pct] { PushFeedbackImage(snap, pct); });
        }
        CheckCancellation();
    }
    // Freed before the contour mask is built, which needs several planes of its own, to hold down
    // the peak memory.
    PenRelease(strokes);
    PenRelease(Theta);
    PenRelease(Tone);
    layerSurf.reset();

    std::vector<uint8_t> mask;
    // With P2 at 0 or below the mask stays empty, and the loop below reads that as no contour
    // anywhere.
    if (P2 > 0) BuildEdgeLineMask(Source, W, H, P2, P5, mask);
    ParallelForRange(0, H, [&](int y0, int y1) {
        for (size_t i = size_t(y0) * Wz, e = size_t(y1) * Wz; i < e; ++i) {
            const uint32_t p = layer[i];
            const int m = mask.empty() ? 0 : mask[i];
            int r = int((p >> 16) & 255), g = int((p >> 8) & 255), b = int(p & 255);
            // Mixes towards kInkGrey by the mask value: c = 200 and m = 128 give (25400 + 2304) /
            // 255 = 108.
            auto ink = [m](int c) { return (c * (255 - m) + int(kInkGrey) * m) / 255; };
            // On white paper the channels are already equal, since strokes scale them alike, so
            // the average changes nothing; over a displayed picture its colours are kept.
            if (DoClear) {
                int grey = (r + g + b) / 3;
                if (m > 0) grey = ink(grey);
                r = g = b = grey;
            } else if (m > 0) {
                r = ink(r);
                g = ink(g);
                b = ink(b);
            }
            // Alpha acts as a switch: below 10 the pixel becomes fully transparent, from 10 up
            // fully opaque, so soft edges of the source turn hard.
            layer[i] = Alpha[i] < 10 ? 0u : 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
        }
    }, 8);
    if (!Preview) SafeUpdateProgress(95);
    CheckCancellation();
    if (Preview) SetLastUiTick(0);
    PenPublish(layer.data(), W, H, Dest, Preview);
}

void Crosshatch(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                bool Preview) {
    // The source's size is read on the next line, so a null source has to leave here.
    if (!Source) return;
    const TPenFrame frame = PenRunFrame(Preview, Source->width(), Source->height(), false);
    CrosshatchWith(Source, Dest, P1, P2, P3, P4, P5, Preview, frame);
}
