#include "effects/painting/U_Watercolor.h"
#include "core/U_DebugLog.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectProgress.h"
#include "core/U_EffectSeed.h"
#include "core/U_ImageHelpers.h"
#include "core/U_KeptPicture.h"
#include "core/U_RunContext.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "core/U_Workers.h"
#include "effects/painting/U_GradientStrokes.h"
#include "effects/photo/U_VibrancePop.h"
#include "gfx/Canvas.h"
#include "gfx/Paint.h"
#include "gfx/Path.h"
#include "platform/Numeric.h"
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

using platform::RoundI;

namespace {

constexpr int kAlphaThreshold = 10;

inline int Ca(uint32_t c) { return int(c >> 24); }
inline int Cr(uint32_t c) { return int((c >> 16) & 255); }
inline int Cg(uint32_t c) { return int((c >> 8) & 255); }
inline int Cb(uint32_t c) { return int(c & 255); }

inline uint32_t PixelAt(const uint8_t* row, int x) {
    uint32_t v;
    std::memcpy(&v, row + size_t(x) * 4, 4);
    return v;
}

const char* TF(bool b) { return b ? "True" : "False"; }

// Everything one run shares between its phases.
struct TRun {
    bool Preview = false;
    gfx::Surface* Dest = nullptr;
    uint32_t StartTick = 0;
    int DonePaths = 0;
    int64_t PlannedPaths = 0;

    int Elapsed() const { return int(EffectTick() - StartTick); }

    void UiProgress(int percent) const {
        RunOnUiSync([percent] {
            if (EffectHostExists()) EffectHost().UpdateProgressBar(percent);
        });
    }

    // A superseded preview or a cancelled full run ends here; a full run first hides its progress.
    void AbortIfCancelled() const {
        if (!IsEffectCancelled()) return;
        DebugLogFmt("CS.Cancel: preview=%s generation=%d currentGeneration=%d paths=%d/%lld elapsed=%dms",
                    TF(Preview), ThreadGeneration(), Work().FPreviewGeneration.load(), DonePaths,
                    (long long)PlannedPaths, Elapsed());
        if (!Preview) UiProgress(101);
        throw EAbort();
    }
};

// Seven-tap circular Gaussian over the spoke lengths.
void SmoothSpokes(std::vector<int>& L, const float* wk, float wsum) {
    const int m = int(L.size());
    float smoothed[64];
    for (int i = 0; i < m; ++i) {
        float s = 0;
        for (int k = -3; k <= 3; ++k) s += float(L[(i + k + m) % m]) * wk[k + 3];
        smoothed[i] = s / wsum;
    }
    for (int i = 0; i < m; ++i) L[i] = RoundI(smoothed[i]);
}

// The patch colour: the seed's colour (un-premultiplied, so a half-transparent seed does not paint
// darker than it looks) at the patch's opacity.
gfx::Color PatchColor(uint32_t s0, bool hasTransparency, float opacity) {
    const int a = Ca(s0);
    int r = Cr(s0), g = Cg(s0), b = Cb(s0);
    if (a > 0 && a < 255) {
        r = std::min(255, (r * 255 + a / 2) / a);
        g = std::min(255, (g * 255 + a / 2) / a);
        b = std::min(255, (b * 255 + a / 2) / a);
    }
    const int na = hasTransparency ? RoundI(float(a) * opacity) : RoundI(255.0f * opacity);
    return (uint32_t(std::clamp(na, 0, 255)) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

uint32_t ClockSeed() {
    return uint32_t(std::chrono::system_clock::now().time_since_epoch().count() / 10000);
}

}  // namespace

int RedmeanDistance(uint32_t ColorA, uint32_t ColorB) {
    const int aa = Ca(ColorA), ab = Ca(ColorB);
    if (aa < kAlphaThreshold || ab < kAlphaThreshold) return (aa < kAlphaThreshold && ab < kAlphaThreshold) ? 0 : 255;
    const int rbar = (Cr(ColorA) + Cr(ColorB)) / 2;
    const int dR = Cr(ColorA) - Cr(ColorB), dG = Cg(ColorA) - Cg(ColorB), dB = Cb(ColorA) - Cb(ColorB);
    const int d2 = ((rbar + 512) * dR * dR) / 256 + 4 * dG * dG + ((767 - rbar) * dB * dB) / 256;
    const int dist = RoundI(std::sqrt(double(d2)));
    const float alphaTerm = float(std::abs(aa - ab)) / 255.0f * 0.5f + 1.0f;
    return RoundI(float(dist) * alphaTerm);
}

int WatercolorPathsOfShape(int i, int N) {
    if (N <= 0) return 0;
    return std::max(0, RoundI(double(8 * (int64_t(i) - N / 2)) / double(N)));
}

int WatercolorSpokeBudget(int i, int N, float SpokeScale) {
    if (N <= 0) return 1;
    return RoundI(double((SpokeScale + 0.5f) * 8.0f) * double(N - i) / double(N)) + 1;
}

TWatercolorSettings WatercolorSettings(int w, int h, int P1, int P2, int P3, int P4, bool Preview, bool PaintingOver) {
    P1 = std::clamp(P1, 0, 100);
    P2 = std::clamp(P2, 0, 100);
    P3 = std::clamp(P3, 0, 100);
    TWatercolorSettings s{};
    if (Preview)
        s.Shapes = std::max(50, RoundI(std::sqrt(double(w) * double(h)) * 0.2 * double(P1 + 1)));
    else
        s.Shapes = 500 * (P1 + 1);
    s.Spokes = std::max(3, P2 / 2);
    s.T = std::clamp(float(P2) / 100.0f, 0.0f, 1.0f);
    s.ColorThreshold = RoundI(140.0f - 80.0f * s.T);
    s.Sigma = 0.8f - 0.5f * s.T;
    s.WalkThreshold = PaintingOver ? std::max(15, s.ColorThreshold / 2) : s.ColorThreshold;
    s.SizeFactor = 1.0f;
    if (w > 2048 && h > 2048) s.SizeFactor = std::min(5.0f, float(double(w) * double(h) / 4194304.0));
    s.Shapes = RoundI(double(s.Shapes) * double(s.SizeFactor));
    s.SpokeScale = (0.02f * float(P3 * P3) + 0.2f * float(P3)) * s.SizeFactor;
    s.Opacity = float(std::clamp(P4, 0, 100)) / 100.0f;
    s.PlannedPaths = 0;
    for (int k = 1; k <= s.Shapes; ++k) s.PlannedPaths += WatercolorPathsOfShape(k, s.Shapes) + 1;
    return s;
}

void CentralSpokeEffect(const gfx::ImagePtr& Source, gfx::Surface& DestRef, int P1, int P2, int P3, int P4, int P5,
                        bool Preview) {
    TRun run;
    run.Preview = Preview;
    run.Dest = &DestRef;
    run.StartTick = EffectTick();
    if (!Source) {
        DebugLog("CS.Start: invalid nil source or destination");
        return;
    }
    gfx::Surface& Dest = DestRef;
    DebugLogFmt("CS.Start: preview=%s generation=%d source=%dx%d params=%d,%d,%d,%d,%d cpus=%d", TF(Preview),
                ThreadGeneration(), Source->width(), Source->height(), P1, P2, P3, P4, P5,
                QThread::idealThreadCount());
    run.AbortIfCancelled();

    // The source is immutable BGRA premultiplied: its rows are the copy every sample reads.
    const int w = std::min(Source->width(), Dest.width()), h = std::min(Source->height(), Dest.height());
    if (w <= 0 || h <= 0) return;
    std::vector<const uint8_t*> srcRows(h);
    for (int y = 0; y < h; ++y) srcRows[y] = Source->row(y);
    auto src = [&](int x, int y) { return PixelAt(srcRows[y], x); };

    bool hasTransparency = false;
    {
        const int64_t limit = int64_t(w) * h / 1000;
        int64_t count = 0;
        for (int y = 0; y < h && !hasTransparency; ++y) {
            const uint8_t* r = srcRows[y];
            for (int x = 0; x < w; ++x) count += r[4 * x + 3] < 255;
            if (count > limit) hasTransparency = true;
        }
    }
    const gfx::Color background = hasTransparency ? 0x00000000u : 0xFFFFFFFFu;

    // Start canvas: empty, or the previous picture read into a buffer of our own.
    bool doClear = false;
    std::vector<uint32_t> workBuf;
    const QRect PR = GetPreviewRect();
    if (Preview && !PreviewPaintsOverResult(Preview)) {
        Dest.canvas().clear(background);
        doClear = true;
    } else {
        doClear = RunOptions().FEraseBdChecked;
        if (doClear) {
            Dest.canvas().clear(background);
        } else {
            gfx::ImagePtr previous = KeptPictureOverride();
            if (!previous) previous = GetPreviousResultFor(Preview, PR);
            workBuf.assign(size_t(w) * h, 0u);
            if (previous) {
                const int pw = std::min(w, previous->width()), ph = std::min(h, previous->height());
                for (int y = 0; y < ph; ++y) std::memcpy(&workBuf[size_t(y) * w], previous->row(y), size_t(pw) * 4);
            }
        }
    }
    const bool paintingOver = !doClear;

    const TWatercolorSettings st =
        WatercolorSettings(Source->width(), Source->height(), P1, P2, P3, P4, Preview, paintingOver);
    const int N = st.Shapes, m = std::clamp(st.Spokes, 3, 64);
    run.PlannedPaths = st.PlannedPaths;

    std::vector<float> cosT(m + 1), sinT(m + 1);
    const float stepAngle = float(2.0 * M_PI) / float(m);
    for (int k = 0; k <= m; ++k) {
        cosT[k] = float(std::cos(double(float(k) * stepAngle)));
        sinT[k] = float(std::sin(double(float(k) * stepAngle)));
    }
    float wk[7], wsum = 0;
    for (int k = -3; k <= 3; ++k) {
        const float kk = float(k) / st.Sigma;
        wk[k + 3] = float(std::exp(double(-0.5f * kk * kk)));
        wsum += wk[k + 3];
    }
    const int T2 = st.WalkThreshold;
    const float t = st.T;

    // A fixed seed repeats the painting; otherwise every run differs.
    RunRandom().SetSeed(uint32_t(EffectSeed(int(ClockSeed()))));

    const int smoothThreads = std::min(WorkerCount(), 8);
    DebugLogFmt("CS.Setup: size=%dx%d shapes=%d plannedPaths=%lld spokes=%d clear=%s sanity=%s alpha=%s "
                "smoothThreads=%d elapsed=%dms",
                w, h, N, (long long)st.PlannedPaths, m, TF(doClear), TF(paintingOver), TF(hasTransparency),
                smoothThreads, run.Elapsed());
    const uint32_t phaseStart = EffectTick();
    uint32_t lastFeedback = phaseStart;
    int nextLog = 10;

    // Canvas access: the buffer while painting over, else Dest's pixels (fetched again after
    // every draw, which ends the painter and may move the pixels).
    uint8_t* canvasBase = nullptr;
    size_t canvasStride = 0;
    auto fetchCanvas = [&] {
        if (paintingOver) {
            canvasBase = reinterpret_cast<uint8_t*>(workBuf.data());
            canvasStride = size_t(w) * 4;
        } else {
            canvasBase = Dest.pixels();
            canvasStride = Dest.rowBytes();
        }
    };
    fetchCanvas();
    auto canvasAt = [&](int x, int y) { return PixelAt(canvasBase + size_t(y) * canvasStride, x); };

    gfx::SurfacePtr shape;
    if (paintingOver) shape = gfx::Surface::MakeRaster(w, h);
    auto copyBufToDest = [&] {
        Dest.writePixels(workBuf.data(), size_t(w) * 4, w, h, 0, 0);
    };

    gfx::Paint paint;
    paint.style = gfx::PaintStyle::Fill;
    paint.antiAlias = true;
    std::vector<int> L(m);
    gfx::Path outline;

    for (int i = 1; i <= N; ++i) {
        run.AbortIfCancelled();
        const int n = WatercolorPathsOfShape(i, N);
        const int B = WatercolorSpokeBudget(i, N, st.SpokeScale);
        for (int path = 0; path <= n; ++path) {
            run.AbortIfCancelled();
            ++run.DonePaths;
            // Seed: the try whose canvas differs most from the photo; an unpainted spot of a white
            // canvas wins at once.
            int sx = 0, sy = 0, best = -1;
            for (int tr = 0; tr < 8; ++tr) {
                const int x = Random(w);
                const int y = Random(h);
                const uint32_t sp = src(x, y), cp = canvasAt(x, y);
                const int d = RedmeanDistance(sp, cp);
                if (d > best) {
                    best = d;
                    sx = x;
                    sy = y;
                }
                if ((!hasTransparency || Ca(sp) >= kAlphaThreshold) && doClear && cp == 0xFFFFFFFFu &&
                    sp != 0xFFFFFFFFu) {
                    sx = x;
                    sy = y;
                    break;
                }
            }
            const uint32_t S0 = src(sx, sy);
            if (hasTransparency && Ca(S0) < kAlphaThreshold) continue;
            const float cx = float(sx) + 0.5f, cy = float(sy) + 0.5f;

            for (int s = 0; s < m; ++s) {
                int b = B + Random(B) / 4;
                int reach = 1;
                const int bound = b;
                for (int step = 1; step <= bound; ++step) {
                    const int px = RoundI(cx + float(step) * cosT[s]);
                    const int py = RoundI(cy + float(step) * sinT[s]);
                    if (px < 0 || px >= w || py < 0 || py >= h) break;
                    const uint32_t P = src(px, py);
                    if (hasTransparency && Ca(P) < kAlphaThreshold) {
                        b /= 2;
                        if (t > 0.6f) break;
                    } else {
                        const int E = RedmeanDistance(P, S0);
                        if (E > T2) {
                            b = t > 0.8f ? b / 2 : (3 * b) / 4;
                            b -= RoundI(float(E) / 8.0f);
                        } else {
                            b -= std::max(1, RoundI(float(E) / 16.0f));
                        }
                    }
                    b -= 1;
                    if (b <= 0) break;
                    reach = step;
                }
                L[s] = reach;
            }
            if (m >= 5) SmoothSpokes(L, wk, wsum);

            outline.reset();
            float left = cx + float(L[0]) * cosT[0], right = left;
            float top = cy + float(L[0]) * sinT[0], bottom = top;
            outline.moveTo(left, top);
            for (int k = 1; k <= m; ++k) {
                const float px = cx + float(L[k % m]) * cosT[k], py = cy + float(L[k % m]) * sinT[k];
                outline.lineTo(px, py);
                left = std::min(left, px);
                right = std::max(right, px);
                top = std::min(top, py);
                bottom = std::max(bottom, py);
            }
            outline.close();
            paint.color = PatchColor(S0, hasTransparency, st.Opacity);

            if (!paintingOver) {
                Dest.canvas().drawPath(outline, paint);
                fetchCanvas();
            } else {
                const int x0 = std::max(0, int(std::floor(left))), y0 = std::max(0, int(std::floor(top)));
                const int x1 = std::min(w - 1, int(std::ceil(right))), y1 = std::min(h - 1, int(std::ceil(bottom)));
                if (x1 >= x0 && y1 >= y0) {
                    // The shape surface stays transparent between patches: only the patch's box is
                    // drawn, read and cleared again (a pixel wider for antialiasing), never the
                    // whole surface.
                    shape->canvas().drawPath(outline, paint);
                    uint8_t* sbase = shape->pixels();
                    const size_t srb = shape->rowBytes();
                    const int minL = *std::min_element(L.begin(), L.end());
                    const int maxL = *std::max_element(L.begin(), L.end());
                    const float q = maxL > 0 ? 1.0f - float(minL) / float(maxL) : 0.0f;
                    const float F = std::max(1.0f, 1.7f - 0.4f * q);
                    int64_t count = 0, before = 0, after = 0;
                    for (int y = y0; y <= y1; ++y) {
                        const uint8_t* sr = sbase + size_t(y) * srb;
                        const uint32_t* cr = &workBuf[size_t(y) * w];
                        const uint8_t* so = srcRows[y];
                        for (int x = x0; x <= x1; ++x) {
                            const int al = sr[4 * x + 3];
                            if (al == 0) continue;
                            ++count;
                            const uint32_t C = cr[x];
                            const uint8_t* sp = so + 4 * x;
                            const int inv = 255 - al;
                            const int bR = sr[4 * x + 2] + Cr(C) * inv / 255;
                            const int bG = sr[4 * x + 1] + Cg(C) * inv / 255;
                            const int bB = sr[4 * x + 0] + Cb(C) * inv / 255;
                            before += std::abs(Cr(C) - sp[2]) + std::abs(Cg(C) - sp[1]) + std::abs(Cb(C) - sp[0]);
                            after += std::abs(bR - sp[2]) + std::abs(bG - sp[1]) + std::abs(bB - sp[0]);
                        }
                    }
                    const bool accept = (before > 0 && double(before) > double(after) * double(F)) ||
                                        (count > 0 && after <= 18 * count);
                    if (accept) {
                        for (int y = y0; y <= y1; ++y) {
                            const uint8_t* sr = sbase + size_t(y) * srb;
                            uint32_t* cr = &workBuf[size_t(y) * w];
                            for (int x = x0; x <= x1; ++x) {
                                const int al = sr[4 * x + 3];
                                if (al == 0) continue;
                                const uint32_t C = cr[x];
                                const int inv = 255 - al;
                                const int bR = std::min(255, sr[4 * x + 2] + Cr(C) * inv / 255);
                                const int bG = std::min(255, sr[4 * x + 1] + Cg(C) * inv / 255);
                                const int bB = std::min(255, sr[4 * x + 0] + Cb(C) * inv / 255);
                                const int bA = std::min(255, al + Ca(C) * inv / 255);
                                cr[x] = (uint32_t(bA) << 24) | (uint32_t(bR) << 16) | (uint32_t(bG) << 8) |
                                        uint32_t(bB);
                            }
                        }
                    }
                    const int cx0 = std::max(0, x0 - 1), cx1 = std::min(w - 1, x1 + 1);
                    const int cy0 = std::max(0, y0 - 1), cy1 = std::min(h - 1, y1 + 1);
                    for (int y = cy0; y <= cy1; ++y)
                        std::memset(sbase + size_t(y) * srb + size_t(cx0) * 4, 0, size_t(cx1 - cx0 + 1) * 4);
                }
            }

            if (!Preview && EffectTick() - lastFeedback > 200) {
                const int percent = RoundI(double(i) / double(N) * 75.0);
                if (EffectHostExists()) {
                    gfx::ImagePtr snap = paintingOver
                                             ? gfx::Image::CopyPixels(w, h, workBuf.data(), size_t(w) * 4)
                                             : gfx::Image::CopyPixels(w, h, Dest.pixels(), Dest.rowBytes());
                    RunOnUiSync([&] { PushFeedbackImage(snap, percent); });
                }
                run.AbortIfCancelled();
                fetchCanvas();
                lastFeedback = EffectTick();
            }
        }
        if (Preview && i % std::max(1, N / 20) == 0) {
            if (paintingOver) copyBufToDest();
            SafeUpdatePreview(Dest, RoundI(double(i) / double(N) * 75.0));
            fetchCanvas();
        }
        const int p = int(int64_t(i) * 75 / N);
        if (p >= nextLog) {
            DebugLogFmt("CS.Main: %d%% paths=%d/%lld phase=%dms total=%dms", p, run.DonePaths,
                        (long long)st.PlannedPaths, int(EffectTick() - phaseStart), run.Elapsed());
            nextLog += 15;
        }
    }

    // Finish: smoothing, vibrance, edge strokes, sharpening, each on Dest in place.
    const uint32_t postStart = EffectTick();
    DebugLogFmt("CS.Main: complete paths=%d/%lld phase=%dms total=%dms", run.DonePaths, (long long)st.PlannedPaths,
                int(postStart - phaseStart), run.Elapsed());
    shape.reset();
    run.AbortIfCancelled();
    if (paintingOver) {
        copyBufToDest();
        workBuf.clear();
        workBuf.shrink_to_fit();
    }

    DebugLogFmt("CS.Smooth: start threads=%d downsample=2 total=%dms", smoothThreads, run.Elapsed());
    const uint32_t smoothStart = EffectTick();
    SimilaritySmoothSurface_MT(
        &Dest, nullptr, 5, 30, 3, false, 1.2f, 5.0f, smoothThreads,
        [&](float r) {
            const int value = 75 + RoundI(double(r) * 15.0);
            if (Preview)
                SafeUpdatePreview(Dest, value);
            else
                run.UiProgress(value);
        },
        2);
    run.AbortIfCancelled();
    DebugLogFmt("CS.Smooth: complete phase=%dms total=%dms", int(EffectTick() - smoothStart), run.Elapsed());
    Dest.canvas().flush();
    if (Preview) SafeUpdatePreview(Dest, 92);

    VibrancePop(Dest.snapshot(), Dest, 8, 5, 2, 40, 70, Preview);
    if (Preview) SafeUpdatePreview(Dest, 95);

    DrawGradientStrokeLayer(Source, &Dest, 5, 230, 10, 0, P5);
    run.AbortIfCancelled();
    if (Preview) SafeUpdatePreview(Dest, 98);

    SharpenSurface(nullptr, &Dest, doClear ? 40 : 10);

    if (Preview)
        SafeUpdatePreview(Dest, 101);
    else
        run.UiProgress(101);
    DebugLogFmt("CS.Done: preview=%s paths=%d/%lld post=%dms total=%dms", TF(Preview), run.DonePaths,
                (long long)st.PlannedPaths, int(EffectTick() - postStart), run.Elapsed());
}
