/*
 * Redraws a picture as wavy lines that thicken with local darkness, inked in a fixed dark tone,
 * the picture's blurred colours or a mix of both. Position, a sine wave and a wide blur of the
 * darkness add up to a phase that tells how far each pixel lies from the nearest line centre, and
 * an analytic edge function turns that distance into coverage. When regions are wanted, the pixel
 * loop also records half-width, phase and local period. Those fields are turned into vector
 * regions at once or held by a closure for later.
 */
#include "effects/stylize/U_LineHalftone.h"
#include "core/U_EffectServices.h"
#include "core/U_EffectProgress.h"
#include "core/U_ParallelFor.h"
#include "core/U_PendingVector.h"
#include "core/U_RunContext.h"
#include "core/U_UiThread.h"
#include "effects/stylize/U_LineHalftoneRegions.h"
#include "effects/stylize/U_StylizeRun.h"
#include "gfx/Canvas.h"
#include "gfx/Pixel.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Lengths are in pixels and grow with Spacing. The vector tx, ty points along the lines and nx, ny
// across them; both have length 1.
struct TLHSettings {
    float Spacing, KFlow, WaveA, WaveK, ColorMix;
    bool UseColor;
    float tx, ty, nx, ny;
    int R, RF;
};

TLHSettings Decode(int P1, int P2, int P3, int P4, int P5) {
    TLHSettings s;
    s.Spacing = float(P1 * 0.37 + 3);
    const double theta = std::clamp(P2, 0, 100) * kPi / 100;
    // The power softens the low end of the slider: P3 = 25 gives 0.125 * 10, a shift of up to 1.25
    // spacings.
    s.KFlow = float(std::pow(std::clamp(P3 / 100.0, 0.0, 1.0), 1.5) * 10 * s.Spacing);
    s.WaveA = float(std::clamp(P4 / 100.0, 0.0, 1.0) * 1.25 * s.Spacing);
    // One wave spans six line spacings.
    s.WaveK = float(2 * kPi / (6 * double(s.Spacing)));
    s.ColorMix = float(std::clamp(P5 / 100.0, 0.0, 1.0));
    s.UseColor = s.ColorMix > 0;
    s.tx = float(std::cos(theta));
    s.ty = float(std::sin(theta));
    s.nx = -s.ty;
    s.ny = s.tx;
    s.R = std::max(platform::RoundI(0.3 * s.Spacing), 1);
    s.RF = platform::RoundI(2 * double(s.Spacing)) + 2;
    return s;
}

// One line of n samples, stride apart, blurred from in to out with a running sum.
void BoxLine(const float* in, float* out, int n, size_t stride, int r) {
    float sum = 0;
    // Samples beyond the ends repeat the end value: with r = 2 the first window holds in[0] three
    // times, then in[1] and in[2]. The line must have at least one sample.
    for (int k = -r; k <= r; ++k) sum += in[size_t(std::clamp(k, 0, n - 1)) * stride];
    const float div = float(2 * r + 1);
    for (int i = 0; i < n; ++i) {
        out[size_t(i) * stride] = sum / div;
        // Slides the window for the next output: the entering sample is added and the leaving one
        // taken off, so the cost does not depend on r.
        sum += in[size_t(std::min(i + r + 1, n - 1)) * stride];
        sum -= in[size_t(std::max(i - r, 0)) * stride];
    }
}

// The row pass goes from P to T and the column pass back from T to P, so the result ends up in P.
// T must be as large as P, and its contents are overwritten.
void BoxBlur(TStylizePlane<float>& P, TStylizePlane<float>& T, int w, int h, int r) {
    if (r <= 0) return;
    // Rows in groups of four, their running sums side by side (each row's sums are its own, in
    // the same order as one row at a time): four independent chains keep the adder busy.
    ParallelFor(0, (h + 3) / 4, [&](int g) {
        const int y0 = g * 4, n = std::min(4, h - y0);
        // The last group may be short: 10 rows make three groups, the last with 2 rows, which go
        // one at a time.
        if (n < 4) {
            for (int y = y0; y < y0 + n; ++y) BoxLine(P.data() + size_t(y) * w, T.data() + size_t(y) * w, w, 1, r);
            return;
        }
        const float* in[4];
        float* out[4];
        float sum[4];
        for (int k = 0; k < 4; ++k) {
            in[k] = P.data() + size_t(y0 + k) * w;
            out[k] = T.data() + size_t(y0 + k) * w;
            sum[k] = 0;
        }
        for (int j = -r; j <= r; ++j) {
            const size_t c = size_t(std::clamp(j, 0, w - 1));
            for (int k = 0; k < 4; ++k) sum[k] += in[k][c];
        }
        const float div = float(2 * r + 1);
        for (int i = 0; i < w; ++i) {
            // The same end clamping as in BoxLine, so a row blurs alike whichever path it takes.
            const size_t a = size_t(std::min(i + r + 1, w - 1)), b = size_t(std::max(i - r, 0));
            for (int k = 0; k < 4; ++k) {
                out[k][i] = sum[k] / div;
                sum[k] += in[k][a];
                sum[k] -= in[k][b];
            }
        }
    });
    // Columns in groups of 16, so each pass reads whole cache lines; each column's sums are its own.
    ParallelFor(0, (w + 15) / 16, [&](int cg) {
        const int c0 = cg * 16, c1 = std::min(w, c0 + 16), nc = c1 - c0;
        float sum[16];
        const float div = float(2 * r + 1);
        for (int c = 0; c < nc; ++c) {
            sum[c] = 0;
            for (int k = -r; k <= r; ++k) sum[c] += T[size_t(std::clamp(k, 0, h - 1)) * w + c0 + c];
        }
        for (int i = 0; i < h; ++i) {
            const float* add = T.data() + size_t(std::min(i + r + 1, h - 1)) * w + c0;
            const float* sub = T.data() + size_t(std::max(i - r, 0)) * w + c0;
            float* out = P.data() + size_t(i) * w + c0;
            for (int c = 0; c < nc; ++c) {
                out[c] = sum[c] / div;
                sum[c] += add[c];
                sum[c] -= sub[c];
            }
        }
    });
}

}  // namespace

// Three box passes come close to a Gaussian blur. Scratch is sized here and keeps its memory, so
// callers can pass the same one to several blurs.
void LHBoxBlur3(TStylizePlane<float>& Plane, TStylizePlane<float>& Scratch, int w, int h, int r) {
    if (r <= 0 || w <= 0 || h <= 0) return;
    Scratch.resize(Plane.size());
    for (int i = 0; i < 3; ++i) BoxBlur(Plane, Scratch, w, h, r);
}

void LHBoxBlur3(TStylizePlane<float>& Plane, int w, int h, int r) {
    TStylizePlane<float> scratch;
    LHBoxBlur3(Plane, scratch, w, h, r);
}

// The share of a pixel covered by a straight edge at signed distance s, where p <= q are the
// pixel's widths projected on the edge normal. It rises from 0 to 1 over a length of p + q, and s
// = 0 gives one half. With p = 0.5 and q = 1, t = 0.25 gives 0.0625 and t = 1.25 gives 0.9375.
float LHEdge(float s, float p, float q) {
    const float t = s + (p + q) / 2;
    if (t <= 0) return 0;
    if (t >= p + q) return 1;
    // For an edge nearly parallel to a pixel side the curved ends vanish, and their formulas would
    // divide by almost zero.
    if (p < 0.0001f) return t / q;
    if (t < p) return t * t / (2 * p * q);
    if (t <= q) return (t - p / 2) / q;
    const float u = p + q - t;
    return 1 - u * u / (2 * p * q);
}

void LineHalftone(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                  bool Preview) {
    if (!Source || Source->width() < 3 || Source->height() < 3) return;
    CheckCancellation();
    const TEffectOptions& opt = RunOptions();
    const bool AVector = opt.FPaletteKnifeVector;
    const bool handOff = !Preview && !CurrentRunContext().KeptOverride;
    // The line fields are stored for vector output now or for a hand-over whose regions may be
    // built later.
    const bool NeedG = AVector || handOff;
    const TLHSettings st = Decode(P1, P2, P3, P4, P5);
    const QPoint anchor = StylizeAnchor(Preview);
    const int w = Source->width(), h = Source->height();
    const size_t N = size_t(w) * h;

    TStylizePlane<uint8_t> src(N * 4);
    if (!Source->pixels()) return;
    ParallelForRange(0, h, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) {
            const uint8_t* s = Source->row(y);
            uint8_t* d = src.data() + size_t(y) * w * 4;
            for (int x = 0; x < w; ++x, s += 4, d += 4) {
                const uint8_t a = s[3];
                d[3] = a;
                if (a == 255 || a == 0) {
                    d[0] = s[0];
                    d[1] = s[1];
                    d[2] = s[2];
                } else {
                    d[0] = gfx::Unpremul(s[0], a);
                    d[1] = gfx::Unpremul(s[1], a);
                    d[2] = gfx::Unpremul(s[2], a);
                }
            }
        }
    });

    TStylizePlane<float> dark(N), scratch;
    ParallelForRange(0, h, [&](int lo, int hi) {
        for (size_t i = size_t(lo) * w; i < size_t(hi) * w; ++i) {
            const uint8_t* p = &src[i * 4];
            const float lum = (0.299f * p[2] + 0.587f * p[1] + 0.114f * p[0]) / 255.0f;
            // Darkness as seen over white paper: a clear pixel gives 0, and black at alpha 128
            // gives about 0.5.
            dark[i] = 1.0f - (lum * p[3] + float(255 - p[3])) / 255.0f;
        }
    });
    TStylizePlane<float> flow;
    if (st.KFlow > 0) {
        // Must be copied before dark is blurred below, since flow takes its own, wider blur from
        // the sharp plane.
        flow = dark;
        LHBoxBlur3(flow, scratch, w, h, st.RF);
    }
    CheckCancellation();
    LHBoxBlur3(dark, scratch, w, h, st.R);
    StylizeProgress(Preview, Dest, 30);

    // Shared ownership, because the closure handed over at the end can outlive this call.
    auto fields = std::make_shared<TLineFields>();
    TLineFields& F = *fields;
    TStylizePlane<float> plane;
    if (st.UseColor) {
        plane.resize(N);
        TStylizePlane<uint8_t>* outs[3] = {&F.InkR, &F.InkG, &F.InkB};
        for (int ch = 0; ch < 3; ++ch) {
            const int byte = 2 - ch;  // red, green, blue in BGRA order
            ParallelForRange(0, h, [&](int lo, int hi) {
                for (size_t i = size_t(lo) * w; i < size_t(hi) * w; ++i) plane[i] = src[i * 4 + byte];
            });
            LHBoxBlur3(plane, scratch, w, h, st.R);
            TStylizePlane<uint8_t>& o = *outs[ch];
            o.resize(N);
            ParallelForRange(0, h, [&](int lo, int hi) {
                for (size_t i = size_t(lo) * w; i < size_t(hi) * w; ++i)
                    o[i] = uint8_t(std::clamp(platform::RoundI(plane[i]), 0, 255));
            });
        }
    }
    CheckCancellation();
    StylizeProgress(Preview, Dest, 50);

    // The sRGB curve in both directions, to mix ink and paper in linear light. The factor 3294.6
    // is 12.92 * 255, the slope of the curve's straight part.
    float toLin[256], toS[4096];
    for (int i = 0; i < 256; ++i)
        toLin[i] = float(i <= 10 ? i / 3294.6 : std::pow((i / 255.0 + 0.055) / 1.055, 2.4));
    for (int i = 0; i < 4096; ++i)
        toS[i] = float(i / 4095.0 <= 0.0031308 ? i * 3294.6 / 4095 : (std::pow(i / 4095.0, 1 / 2.4) * 1.055 - 0.055) * 255);

    F.W = w;
    F.H = h;
    F.Spacing = st.Spacing;
    F.tx = st.tx;
    F.ty = st.ty;
    F.ox = anchor.x();
    F.oy = anchor.y();
    F.ColorMix = st.ColorMix;
    if (NeedG) {
        // The blur's scratch plane and the colour plane are done with: their memory is reused.
        F.HW = std::move(scratch);
        F.Q = std::move(plane);
        F.HW.resize(N);
        F.Q.resize(N);
        F.SP.resize(N);
    }
    scratch = {};
    plane = {};

    // The result, premultiplied (the rendering itself is in unpremultiplied terms).
    gfx::SurfacePtr out = gfx::Surface::MakeRaster(w, h);
    if (!out) return;
    uint8_t* outPx = out->pixels();
    const size_t outStride = out->rowBytes();
    const float Sp = st.Spacing, KFlow = st.KFlow, WaveA = st.WaveA, WaveK = st.WaveK, mix = st.ColorMix;
    ParallelForRange(0, h, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) {
            if (IsEffectCancelled()) return;
            uint8_t* o = outPx + size_t(y) * outStride;
            for (int x = 0; x < w; ++x, o += 4) {
                const size_t i = size_t(y) * w + x;
                const uint8_t A = src[i * 4 + 3];
                if (A == 0) {
                    o[0] = o[1] = o[2] = o[3] = 0;
                    if (NeedG) {
                        // Marks a transparent pixel: visible ones store a half-width of 0 or more.
                        F.HW[i] = -1;
                        F.Q[i] = 0;
                        F.SP[i] = 1;
                    }
                    continue;
                }
                const float X = float(x + F.ox), Y = float(y + F.oy);
                // Here m is the distance across the lines and gx, gy its gradient. Each term added
                // to m below needs its derivative added here too, or the line width and edge
                // softness would no longer match the bent lines.
                float m = X * st.nx + Y * st.ny, gx = st.nx, gy = st.ny;
                if (WaveA != 0) {
                    const float along = X * st.tx + Y * st.ty;
                    m += WaveA * std::sin(WaveK * along);
                    const float cw = WaveA * WaveK * std::cos(WaveK * along);
                    gx += cw * st.tx;
                    gy += cw * st.ty;
                }
                if (KFlow > 0) {
                    m += KFlow * flow[i];
                    const int xl = std::max(x - 1, 0), xr = std::min(x + 1, w - 1);
                    const int yt = std::max(y - 1, 0), yb = std::min(y + 1, h - 1);
                    // Central difference inside the picture. At a border one neighbour is the
                    // pixel itself, so the divisor drops from 2 to 1.
                    gx += KFlow * (flow[size_t(y) * w + xr] - flow[size_t(y) * w + xl]) / float(std::max(xr - xl, 1));
                    gy += KFlow * (flow[size_t(yb) * w + x] - flow[size_t(yt) * w + x]) / float(std::max(yb - yt, 1));
                }
                // The lower limit prevents a division by zero where wave and flow cancel the base
                // gradient.
                const float u = std::max(std::sqrt(gx * gx + gy * gy), 0.0001f);
                // The line period in pixels at this point: where the phase runs twice as fast, the
                // lines lie half as far apart.
                const float Fp = Sp / u;
                const float mq = m / Sp;
                // Using floor keeps the phase in step for negative positions: -0.25 gives 0.75, a
                // quarter period from the nearest line.
                const float phi = mq - std::floor(mq);
                const float G = std::min(phi, 1 - phi) * Fp;
                const float D = std::clamp(dark[i], 0.0f, 1.0f);
                // At full darkness the half-width is half the period, so neighbouring lines meet.
                // The cap at 1.6 spacings stops lines swelling where the phase is stretched.
                const float J = D * std::min(Fp, 1.6f * Sp) / 2;
                if (NeedG) {
                    F.HW[i] = J;
                    F.Q[i] = mq;
                    F.SP[i] = Fp;
                }
                // Projected pixel widths, enlarged by 15 percent for softer edges and sorted
                // because LHEdge expects p <= q.
                const float a = 1.15f * std::abs(gx) / u, b = 1.15f * std::abs(gy) / u;
                const float p = std::min(a, b), q = std::max(a, b);
                // Thickens the lines by up to 0.2 pixel on each side, fading out below a darkness
                // of 1/8 so that white paper stays free of lines.
                const float O = J + std::min(1.0f, 8 * D) * 0.2f;
                // The first pair of edges is the nearest line, the second its neighbour at
                // distance Fp - G. Without the second, wide lines would lose coverage midway,
                // where both reach the pixel.
                const float c = std::clamp(
                    LHEdge(O - G, p, q) - LHEdge(-O - G, p, q) + LHEdge(Fp - G + O, p, q) - LHEdge(Fp - G - O, p, q),
                    0.0f, 1.0f);
                // Fades from lines to an even tone as the period shrinks from 2 pixels to 1, too
                // close to draw apart; a period of 1.5 gives half of each.
                const float V = std::clamp(Fp - 1, 0.0f, 1.0f);
                for (int ch = 0; ch < 3; ++ch) {
                    float k = 25;
                    if (st.UseColor) {
                        const TStylizePlane<uint8_t>& plane = ch == 0 ? F.InkR : (ch == 1 ? F.InkG : F.InkB);
                        // A mix of 0 leaves the fixed ink 25 and a mix of 1 takes the picture's
                        // colour; ink 225 at mix 0.5 gives 125.
                        k = (float(plane[i]) - 25) * mix + 25;
                    }
                    // Ink and white paper are weighted by coverage in linear light. Both weights
                    // and values lie in 0..1, which keeps the index within the 4096 entries.
                    const float lines = toS[platform::RoundEven((toLin[platform::RoundEven(k)] * c + (1 - c)) * 4095.0f)];
                    const float flat = (1 - D) * 255 + k * D;
                    const float value = V * lines + (1 - V) * flat;
                    const uint8_t v = uint8_t(std::clamp(platform::RoundEven(value), 0, 255));
                    o[2 - ch] = gfx::Premul(v, A);
                }
                o[3] = A;
            }
        }
    });
    CheckCancellation();
    const gfx::ImagePtr snap = out->snapshot();
    if (!snap) return;

    TVectorizeRegions regions;
    if (!AVector) {
        gfx::Canvas& cv = Dest.canvas();
        cv.clear(gfx::kTransparent);
        cv.drawImage(*snap, 0, 0);
        cv.flush();
    } else {
        StylizeProgress(Preview, Dest, 75);
        regions = LHRegions(F, true);
        // The regions are built, so these planes are released before painting.
        F.HW = {};
        F.Q = {};
        F.SP = {};
        CheckCancellation();
        PaintRegions(regions, Dest, 0);
    }
    if (handOff) {
        TPendingVector pending;
        pending.Shown = AVector;
        pending.Stroke = 0;
        pending.Image = snap;
        // Either the finished regions are moved in, after they were painted above, or a closure
        // keeps the fields alive and builds the regions when called.
        if (AVector) pending.Regions = std::move(regions);
        else pending.Source = [fields] { return LHRegions(*fields, false); };
        // The pending result belongs to the interface thread: one synchronous hand-over.
        // With vector output the regions become the vector document at once, in the same visit.
        RunOnUiSync([&pending, AVector] {
            PublishPendingVector(std::move(pending));
            const TEffectServices& s = EffectServices();
            if (AVector && s.CommitPendingVectorRegions) s.CommitPendingVectorRegions(false);
        });
    }
    if (Preview) SetLastUiTick(0);
    StylizeProgress(Preview, Dest, 101);
}
