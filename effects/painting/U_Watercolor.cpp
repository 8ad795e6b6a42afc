#include "effects/painting/U_Watercolor.h"
#include "core/U_DebugLog.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectProgress.h"
#include "core/U_EffectSeed.h"
#include "core/U_ImageHelpers.h"
#include "core/U_ParallelFor.h"
#include "core/U_RunContext.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "core/U_Workers.h"
#include "effects/painting/U_GradientStrokes.h"
#include "effects/painting/U_PaintingFrame.h"
#include "effects/photo/U_VibrancePop.h"
#include "gfx/Canvas.h"
#include "platform/Numeric.h"
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using platform::RoundI;

namespace {

constexpr int kAlphaThreshold = 10;
// Patches this large are filled in parallel (which changes no pixel); below that the hand-over
// costs more than it saves.
constexpr int64_t kParallelFillPixels = 1 << 16;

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

void UiProgress(int percent) {
    RunOnUiSync([percent] {
        if (EffectHostExists()) EffectHost().UpdateProgressBar(percent);
    });
}

// Everything one run shares between its phases.
struct TRun {
    bool Preview = false;
    uint32_t StartTick = 0;
    int DonePaths = 0;
    int64_t PlannedPaths = 0;

    int Elapsed() const { return int(EffectTick() - StartTick); }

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
    for (int i = 0; i < m; ++i) L[i] = platform::RoundEven(smoothed[i]);
}

// The patch colour: the seed's colour (un-premultiplied, so a half-transparent seed does not paint
// darker than it looks) at the patch's opacity.
uint32_t PatchColor(uint32_t s0, bool hasTransparency, float opacity) {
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


// Exact-area antialiased coverage of a closed polygon over a box of pixels: each edge adds its
// signed area to the cells it crosses, and a running sum along a row gives each pixel's coverage.
// Between the cells an edge touched the sum is constant, so a row comes out as a few runs of one
// coverage (the inside of a patch) and single edge pixels. Patches are drawn by hand because the
// per-patch set-up of a general canvas costs more than filling a small patch, and only the
// patch's box is ever touched.
class TPatchCoverage {
public:
    // The box (x0, y0) .. (x0 + w, y0 + h) in picture coordinates must hold every vertex.
    void Begin(int x0, int y0, int w, int h) {
        ox_ = x0;
        oy_ = y0;
        w_ = w;
        h_ = h;
        stride_ = size_t(w) + 2;
        if (acc_.size() < stride_ * size_t(h)) acc_.resize(stride_ * size_t(h), 0.0f);
        touched_.clear();
    }
    // The picture the runs will be painted on (rows of 32-bit pixels): each edge asks for the
    // pixels it will blend as soon as it knows them, so that the waits for them overlap.
    void PrefetchFrom(const uint8_t* base, size_t stride, int w, int h) {
        pbase_ = base;
        pstride_ = stride;
        pw_ = w;
        ph_ = h;
    }
    void Edge(float ax, float ay, float bx, float by) {
        ax -= float(ox_);
        bx -= float(ox_);
        ay -= float(oy_);
        by -= float(oy_);
        if (ay == by) return;
        float dir = 1.0f;
        if (ay > by) {
            std::swap(ax, bx);
            std::swap(ay, by);
            dir = -1.0f;
        }
        const float dxdy = (bx - ax) / (by - ay);
        float x = ax;
        const int yEnd = std::min(h_, int(std::ceil(by)));
        for (int y = std::max(0, int(std::floor(ay))); y < yEnd; ++y) {
            float* row = acc_.data() + size_t(y) * stride_;
            const float dy = std::min(float(y + 1), by) - std::max(float(y), ay);
            const float xnext = x + dxdy * dy;
            const float d = dy * dir;
            const float x0 = std::max(0.0f, std::min(x, xnext)), x1 = std::max(0.0f, std::max(x, xnext));
            // Both ends are at least 0, where truncation is the floor (and gives the ceiling
            // after one step up); cheaper than the library's floor and ceil without SSE4.1.
            const int x0i = int(x0);
            const float x0floor = float(x0i);
            int x1i = int(x1);
            if (float(x1i) < x1) ++x1i;
            const float x1ceil = float(x1i);
            if (x1i <= x0i + 1) {
                const float xmf = 0.5f * (x + xnext) - x0floor;
                row[x0i] += d - d * xmf;
                row[x0i + 1] += d * xmf;
                x1i = x0i + 1;
            } else {
                const float sInv = 1.0f / (x1 - x0);
                const float x0f = x0 - x0floor;
                const float a0 = 0.5f * sInv * (1.0f - x0f) * (1.0f - x0f);
                const float x1f = x1 - x1ceil + 1.0f;
                const float am = 0.5f * sInv * x1f * x1f;
                row[x0i] += d * a0;
                if (x1i == x0i + 2) {
                    row[x0i + 1] += d * (1.0f - a0 - am);
                } else {
                    const float a1 = sInv * (1.5f - x0f);
                    row[x0i + 1] += d * (a1 - a0);
                    for (int xi = x0i + 2; xi < x1i - 1; ++xi) row[xi] += d * sInv;
                    const float a2 = a1 + float(x1i - x0i - 3) * sInv;
                    row[x1i - 1] += d * (1.0f - a2 - am);
                }
                row[x1i] += d * am;
            }
            touched_.push_back((uint64_t(y) << 42) | (uint64_t(x0i) << 21) | uint64_t(x1i));
            if (pbase_ && unsigned(oy_ + y) < unsigned(ph_)) {
                const int px = std::clamp(ox_ + x0i, 0, pw_ - 1);
                __builtin_prefetch(pbase_ + size_t(oy_ + y) * pstride_ + size_t(px) * 4, 1);
            }
            x = xnext;
        }
    }
    // Calls run(x, y, length, coverage byte) in picture coordinates for every run of non-zero
    // coverage, row after row from the top, left to right; leaves the cells zero for the next patch.
    template <class F>
    void Runs(F&& run) {
        SortTouched();
        const std::vector<uint64_t>& touched = sorted_;
        size_t k = 0;
        while (k < touched.size()) {
            const int y = int(touched[k] >> 42);
            float* row = acc_.data() + size_t(y) * stride_;
            float a = 0;
            int cursor = 0;
            for (; k < touched.size() && int(touched[k] >> 42) == y; ++k) {
                const int lo = int((touched[k] >> 21) & 0x1FFFFF), hi = int(touched[k] & 0x1FFFFF);
                if (lo > cursor) {
                    const int c = Cover(a);
                    if (c > 0) run(ox_ + cursor, oy_ + y, std::min(lo, w_) - cursor, c);
                    cursor = lo;
                }
                for (; cursor <= hi; ++cursor) {
                    a += row[cursor];
                    row[cursor] = 0;
                    if (cursor < w_) {
                        const int c = Cover(a);
                        if (c > 0) run(ox_ + cursor, oy_ + y, 1, c);
                    }
                }
            }
        }
        touched_.clear();
    }

private:
    // touched_ in ascending order into sorted_: bucketed by row (the box's height is known), then
    // the few spans of each row by insertion. Same order as sorting the whole list, far cheaper.
    void SortTouched() {
        rowStart_.assign(size_t(h_) + 1, 0);
        for (uint64_t t : touched_) ++rowStart_[size_t(t >> 42)];
        int sum = 0;
        for (int& c : rowStart_) {
            const int n = c;
            c = sum;
            sum += n;
        }
        sorted_.resize(touched_.size());
        for (uint64_t t : touched_) {
            const size_t y = size_t(t >> 42);
            sorted_[size_t(rowStart_[y]++)] = t;
        }
        // rowStart_[y] now holds the end of row y, which is the start of row y + 1.
        size_t begin = 0;
        for (int y = 0; y < h_; ++y) {
            const size_t end = size_t(rowStart_[size_t(y)]);
            for (size_t i = begin + 1; i < end; ++i) {
                const uint64_t v = sorted_[i];
                size_t j = i;
                for (; j > begin && sorted_[j - 1] > v; --j) sorted_[j] = sorted_[j - 1];
                sorted_[j] = v;
            }
            begin = end;
        }
    }
    static int Cover(float a) { return platform::RoundEven(std::min(1.0f, std::fabs(a)) * 255.0f); }
    int ox_ = 0, oy_ = 0, w_ = 0, h_ = 0;
    size_t stride_ = 0;
    const uint8_t* pbase_ = nullptr;
    size_t pstride_ = 0;
    int pw_ = 0, ph_ = 0;
    std::vector<float> acc_;
    std::vector<uint64_t> touched_;  // row, first and last cell an edge wrote
    std::vector<uint64_t> sorted_;
    std::vector<int> rowStart_;
};

// Inlined into the spoke walk, where it runs for every step.
inline int Redmean(uint32_t ColorA, uint32_t ColorB) {
    const int aa = Ca(ColorA), ab = Ca(ColorB);
    if (aa < kAlphaThreshold || ab < kAlphaThreshold) return (aa < kAlphaThreshold && ab < kAlphaThreshold) ? 0 : 255;
    const int rbar = (Cr(ColorA) + Cr(ColorB)) / 2;
    const int dR = Cr(ColorA) - Cr(ColorB), dG = Cg(ColorA) - Cg(ColorB), dB = Cb(ColorA) - Cb(ColorB);
    // Both products are never negative, so an unsigned division gives the same quotient cheaper.
    const int d2 = int(unsigned((rbar + 512) * dR * dR) / 256u) + 4 * dG * dG + int(unsigned((767 - rbar) * dB * dB) / 256u);
    // The root of an integer is never exactly halfway between two integers, and for these d2
    // (below 2^20) the single-precision root rounds to the same integer.
    const int dist = int(std::sqrt(float(d2)) + 0.5f);
    if (aa == ab) return dist;
    const float alphaTerm = float(std::abs(aa - ab)) / 255.0f * 0.5f + 1.0f;
    return platform::RoundEven(float(dist) * alphaTerm);
}

// One spoke's walk from the centre of a patch, as its own routine so that everything it reads
// stays in registers over the steps: the reach (at least 1) within budget b of the seed colour S0.
struct TSpokeWalk {
    const uint8_t* Base;
    size_t Stride;
    int W, H;
    bool HasTransparency;
    float T;
    int T2;
    // Cost of a step by squared distance, for distances within T2 (d2 <= WalkD2).
    const uint8_t* StepCost;
    int WalkD2;

    int operator()(uint32_t S0, float cx, float cy, float cs, float sn, int b) const;
};

int TSpokeWalk::operator()(uint32_t S0, float cx, float cy, float cs, float sn, int b) const {
    const int bound = b;
    const int sa = Ca(S0), sr = Cr(S0), sg = Cg(S0), sb = Cb(S0);
    const bool seedUsable = sa >= kAlphaThreshold;
    int reach = 1;
    for (int step = 1; step <= bound; ++step) {
        const int px = platform::RoundEven(cx + float(step) * cs);
        const int py = platform::RoundEven(cy + float(step) * sn);
        if (unsigned(px) >= unsigned(W) || unsigned(py) >= unsigned(H)) break;
        const uint32_t P = PixelAt(Base + size_t(py) * Stride, px);
        // Equal usable alphas (every step on an opaque photo): RedmeanDistance is the rounded
        // root of d2, and within the threshold the table gives the cost.
        int E;
        if (Ca(P) == sa && seedUsable) {
            const int rbar = (Cr(P) + sr) / 2;
            const int dR = Cr(P) - sr, dG = Cg(P) - sg, dB = Cb(P) - sb;
            const int d2 = int(unsigned((rbar + 512) * dR * dR) / 256u) + 4 * dG * dG +
                           int(unsigned((767 - rbar) * dB * dB) / 256u);
            if (d2 <= WalkD2) {
                b -= StepCost[d2];
                if (b <= 0) break;
                reach = step;
                continue;
            }
            E = int(std::sqrt(float(d2)) + 0.5f);
        } else if (HasTransparency && Ca(P) < kAlphaThreshold) {
            b /= 2;
            if (T > 0.6f) break;
            E = -1;
        } else {
            E = Redmean(P, S0);
        }
        if (E >= 0) {
            if (E > T2) {
                b = T > 0.8f ? b / 2 : (3 * b) / 4;
                b -= platform::RoundEven(float(E) / 8.0f);
            } else {
                b -= std::max(1, platform::RoundEven(float(E) / 16.0f));
            }
        }
        b -= 1;
        if (b <= 0) break;
        reach = step;
    }
    return reach;
}

// A patch's seed and spoke budgets, drawn in the order of the run, and the spokes walked from it.
struct TPathPlan {
    bool Skip = false;  // the seed has no colour: the path ends without a patch
    int Sx = 0, Sy = 0;
    uint32_t S0 = 0;
    int Budget[64];
    // Shared with the helper of TWalkAhead: who holds the plan and who walks each spoke.
    std::atomic<int> Phase{0};         // 0 the run's, 1 posted, 2 the helper is in it
    std::atomic<uint8_t> Spoke[64]{};  // 0 free, 1 the helper walks it, 2 the helper's length is in Lh, 3 taken back
    int Lh[64];
};

// Walks the spokes of the next patch on a second thread while the current patch is painted. A
// walk reads only the photo, so a spoke has the same length whichever thread walks it. Each spoke
// is claimed by one thread; when the run needs the lengths it walks the spokes nobody took, and
// one the helper is slow to finish (descheduled on a busy machine) it walks again itself, so it
// never waits long on the helper.
class TWalkAhead {
public:
    TWalkAhead(const TSpokeWalk& Walk, int M, const float* CosT, const float* SinT, bool UseHelper)
        : walk_(Walk), m_(M), cos_(CosT), sin_(SinT) {
        if (UseHelper) thread_ = std::thread([this] { Loop(); });
    }
    ~TWalkAhead() {
        stop_.store(true, std::memory_order_release);
        posts_.fetch_add(1, std::memory_order_release);
        posts_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    TWalkAhead(const TWalkAhead&) = delete;
    TWalkAhead& operator=(const TWalkAhead&) = delete;

    // A plan the helper is not in, for the next seed and budgets.
    static bool Free(const TPathPlan& p) { return p.Phase.load(std::memory_order_acquire) == 0; }

    // Offers a free plan (its seed and budgets set) to the helper.
    void Post(TPathPlan& p) {
        if (!thread_.joinable()) return;
        for (int s = 0; s < m_; ++s) p.Spoke[s].store(0, std::memory_order_relaxed);
        p.Phase.store(1, std::memory_order_release);
        posted_.store(&p, std::memory_order_release);
        posts_.fetch_add(1, std::memory_order_release);
        posts_.notify_one();
    }
    // The spoke lengths of a plan (posted or not) into L.
    void Take(TPathPlan& p, int* L) const {
        int phase = 1;
        if (!thread_.joinable() || p.Phase.compare_exchange_strong(phase, 0, std::memory_order_acq_rel) ||
            phase == 0) {
            // Not posted, or posted and never entered (then the helper can no longer enter), or
            // already left by the helper with every spoke it took finished.
            if (phase == 0 && thread_.joinable()) {
                for (int s = 0; s < m_; ++s)
                    L[s] = p.Spoke[s].load(std::memory_order_acquire) == 2 ? p.Lh[s] : WalkSpoke(p, s);
                return;
            }
            for (int s = 0; s < m_; ++s) L[s] = WalkSpoke(p, s);
            return;
        }
        for (int s = 0; s < m_; ++s) {
            uint8_t free = 0;
            L[s] = p.Spoke[s].compare_exchange_strong(free, 3, std::memory_order_acq_rel) ? WalkSpoke(p, s) : -1;
        }
        for (int s = 0; s < m_; ++s) {
            if (L[s] >= 0) continue;
            uint8_t st = p.Spoke[s].load(std::memory_order_acquire);
            for (int turn = 0; st == 1 && turn < 2000; ++turn) {
                Pause();
                st = p.Spoke[s].load(std::memory_order_acquire);
            }
            L[s] = st == 2 ? p.Lh[s] : WalkSpoke(p, s);
        }
    }

private:
    static void Pause() {
#if defined(__SSE2__)
        _mm_pause();
#endif
    }
    int WalkSpoke(const TPathPlan& p, int s) const {
        return walk_(p.S0, float(p.Sx) + 0.5f, float(p.Sy) + 0.5f, cos_[s], sin_[s], p.Budget[s]);
    }
    void Loop() {
        int idle = 0;
        uint32_t seen = posts_.load(std::memory_order_acquire);
        while (!stop_.load(std::memory_order_acquire)) {
            TPathPlan* p = posted_.load(std::memory_order_acquire);
            int phase = 1;
            if (p && p->Phase.compare_exchange_strong(phase, 2, std::memory_order_acq_rel)) {
                for (int s = 0; s < m_; ++s) {
                    uint8_t free = 0;
                    if (!p->Spoke[s].compare_exchange_strong(free, 1, std::memory_order_acq_rel)) continue;
                    p->Lh[s] = WalkSpoke(*p, s);
                    p->Spoke[s].store(2, std::memory_order_release);
                }
                p->Phase.store(0, std::memory_order_release);
                idle = 0;
                continue;
            }
            // Between patches the wait is a few microseconds; a longer one (a feedback picture,
            // the finish) sleeps until the next post.
            const uint32_t now = posts_.load(std::memory_order_acquire);
            if (now != seen) {
                seen = now;
                idle = 0;
            } else if (++idle < 20000) {
                Pause();
            } else {
                posts_.wait(seen, std::memory_order_acquire);
                idle = 0;
            }
        }
    }
    const TSpokeWalk walk_;
    const int m_;
    const float* cos_;
    const float* sin_;
    std::atomic<TPathPlan*> posted_{nullptr};
    std::atomic<uint32_t> posts_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

uint32_t ClockSeed() {
    return uint32_t(std::chrono::system_clock::now().time_since_epoch().count() / 10000);
}

}  // namespace

int RedmeanDistance(uint32_t ColorA, uint32_t ColorB) { return Redmean(ColorA, ColorB); }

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

void WatercolorFinish(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P5, bool DoClear, bool Preview,
                      const std::function<void()>& AbortIfCancelled, uint32_t StartTick) {
    auto abortIfCancelled = [&] {
        if (AbortIfCancelled) AbortIfCancelled();
    };
    auto total = [&] { return int(EffectTick() - StartTick); };
    const int smoothThreads = std::min(WorkerCount(), 8);
    DebugLogFmt("CS.Smooth: start threads=%d downsample=2 total=%dms", smoothThreads, total());
    const uint32_t smoothStart = EffectTick();
    SimilaritySmoothSurface_MT(
        &Dest, nullptr, 5, 30, 3, false, 1.2f, 5.0f, smoothThreads,
        [&](float r) {
            const int value = 75 + RoundI(double(r) * 15.0);
            if (Preview)
                SafeUpdatePreview(Dest, value);
            else
                UiProgress(value);
        },
        2);
    abortIfCancelled();
    DebugLogFmt("CS.Smooth: complete phase=%dms total=%dms", int(EffectTick() - smoothStart), total());
    Dest.canvas().flush();
    if (Preview) SafeUpdatePreview(Dest, 92);

    VibrancePop(Dest.snapshot(), Dest, 8, 5, 2, 40, 70, Preview);
    if (Preview) SafeUpdatePreview(Dest, 95);

    DrawGradientStrokeLayer(Source, &Dest, 5, 230, 10, 0, P5);
    abortIfCancelled();
    if (Preview) SafeUpdatePreview(Dest, 98);

    SharpenSurface(nullptr, &Dest, DoClear ? 40 : 10);
}

void CentralSpokeEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                        bool Preview) {
    TRun run;
    run.Preview = Preview;
    run.StartTick = EffectTick();
    if (!Source) {
        DebugLog("CS.Start: invalid nil source or destination");
        return;
    }
    DebugLogFmt("CS.Start: preview=%s generation=%d source=%dx%d params=%d,%d,%d,%d,%d cpus=%d", TF(Preview),
                ThreadGeneration(), Source->width(), Source->height(), P1, P2, P3, P4, P5,
                QThread::idealThreadCount());
    run.AbortIfCancelled();

    // The source is immutable BGRA premultiplied: its rows are the copy every sample reads.
    const int w = std::min(Source->width(), Dest.width()), h = std::min(Source->height(), Dest.height());
    if (w <= 0 || h <= 0) return;
    // Rows by stride rather than through a table: one load less on every spoke step.
    const uint8_t* const srcBase = Source->pixels();
    const size_t srcStride = Source->rowBytes();
    auto srcRow = [&](int y) { return srcBase + size_t(y) * srcStride; };
    auto src = [&](int x, int y) { return PixelAt(srcRow(y), x); };

    // Transparent when more than one pixel in a thousand is not opaque.
    const int64_t translucentLimit = int64_t(Source->width()) * Source->height() / 1000;
    const bool hasTransparency = TranslucentPixelCount(*Source, translucentLimit) > translucentLimit;
    const gfx::Color background = hasTransparency ? 0x00000000u : 0xFFFFFFFFu;

    // Start canvas: empty, or the previous picture read into a buffer of our own.
    const TStartCanvas start = ChooseStartCanvas(Preview);
    const bool doClear = start.DoClear;
    std::vector<uint32_t> workBuf;
    if (doClear) {
        Dest.canvas().clear(background);
    } else {
        // Painting over: the previous picture goes into a buffer of our own, read where patches
        // are judged; Dest is written only once the shapes are done.
        workBuf.assign(size_t(w) * h, 0u);
        if (const gfx::ImagePtr& previous = start.Previous) {
            const int pw = std::min(w, previous->width()), ph = std::min(h, previous->height());
            for (int y = 0; y < ph; ++y) std::memcpy(&workBuf[size_t(y) * w], previous->row(y), size_t(pw) * 4);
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
    // What a step within the threshold costs, by squared distance: the distance E is the rounded
    // root, worked out as RedmeanDistance does for equal alphas; E <= T2 costs
    // max(1, round(E / 16)) and the step itself 1. E grows with d2, so the table ends at the
    // first d2 beyond the threshold and the walk takes no root there.
    std::vector<uint8_t> stepCost;
    for (int d2 = 0;; ++d2) {
        const int E = int(std::sqrt(float(d2)) + 0.5f);
        if (E > T2) break;
        stepCost.push_back(uint8_t(std::max(1, platform::RoundEven(float(E) / 16.0f)) + 1));
    }
    const int walkD2 = int(stepCost.size()) - 1;
    const float t = st.T;
    const TSpokeWalk walk{srcBase, srcStride, w, h, hasTransparency, t, T2, stepCost.data(), walkD2};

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

    auto copyBufToDest = [&] {
        Dest.writePixels(workBuf.data(), size_t(w) * 4, w, h, 0, 0);
    };

    std::vector<int> L(m);
    TPatchCoverage cover;
    struct TRunPx { int x, y, len, c; };
    std::vector<TRunPx> patchRuns;

    // The current patch: its colour and its own pixel at a coverage, premultiplied.
    uint32_t color = 0;
    int paintA = 0;
    auto shapePixel = [&](int c, int& sa, int& sr, int& sg, int& sb) {
        sa = (paintA * c + 127) / 255;
        sr = (Cr(color) * sa + 127) / 255;
        sg = (Cg(color) * sa + 127) / 255;
        sb = (Cb(color) * sa + 127) / 255;
    };
    auto blendPixel = [](uint32_t C, int sa, int sr, int sg, int sb) {
        const int inv = 255 - sa;
        const int bR = std::min(255, sr + Cr(C) * inv / 255);
        const int bG = std::min(255, sg + Cg(C) * inv / 255);
        const int bB = std::min(255, sb + Cb(C) * inv / 255);
        const int bA = std::min(255, sa + Ca(C) * inv / 255);
        return (uint32_t(bA) << 24) | (uint32_t(bR) << 16) | (uint32_t(bG) << 8) | uint32_t(bB);
    };

    // The next patch's seed is chosen before the current one is painted, so that its spokes can
    // be walked meanwhile: while a kept patch waits to be painted, the canvas is read as it will
    // be once the patch is on it.
    bool pending = false;
    auto canvasNow = [&](int x, int y) {
        const uint32_t C = canvasAt(x, y);
        if (!pending) return C;
        // The runs come row by row from the top, left to right.
        auto it = std::upper_bound(patchRuns.begin(), patchRuns.end(), std::make_pair(y, x),
                                   [](const std::pair<int, int>& v, const TRunPx& r) {
                                       return v.first < r.y || (v.first == r.y && v.second < r.x);
                                   });
        if (it == patchRuns.begin()) return C;
        --it;
        if (it->y != y || x >= it->x + it->len) return C;
        int sa, sr, sg, sb;
        shapePixel(it->c, sa, sr, sg, sb);
        return sa == 0 ? C : blendPixel(C, sa, sr, sg, sb);
    };
    // Seed: the try whose canvas differs most from the photo; an unpainted spot of a white
    // canvas wins at once. Then the spokes' budgets, in the order of the spokes.
    // With a guard box (the current patch's, before its coverage is known) a try inside it gives
    // up: the generator is set back and the seed is chosen again once the patch is known.
    auto pickPath = [&](TPathPlan& p, int B, const int* guard) {
        const uint32_t rngBefore = RunRandom().Seed();
        int sx = 0, sy = 0, best = -1;
        for (int tr = 0; tr < 8; ++tr) {
            const int x = Random(w);
            const int y = Random(h);
            if (guard && x >= guard[0] && x <= guard[2] && y >= guard[1] && y <= guard[3]) {
                RunRandom().SetSeed(rngBefore);
                return false;
            }
            const uint32_t sp = src(x, y), cp = canvasNow(x, y);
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
        p.Sx = sx;
        p.Sy = sy;
        p.S0 = src(sx, sy);
        p.Skip = hasTransparency && Ca(p.S0) < kAlphaThreshold;
        if (!p.Skip)
            for (int s = 0; s < m; ++s) p.Budget[s] = B + Random(B) / 4;
        return true;
    };

    // A second thread walks ahead only when there is a second worker; the order of the work and
    // so every pixel are the same either way.
    TPathPlan plans[2];
    TWalkAhead ahead(walk, m, cosT.data(), sinT.data(), WorkerCount() >= 2 && N > 1);
    int i = 1, path = 0, cur = 0;
    int n = WatercolorPathsOfShape(1, N), B = WatercolorSpokeBudget(1, N, st.SpokeScale);
    if (N >= 1) {
        run.AbortIfCancelled();
        pickPath(plans[0], B, nullptr);
        if (!plans[0].Skip) ahead.Post(plans[0]);
    }
    while (i <= N) {
        run.AbortIfCancelled();
        ++run.DonePaths;
        TPathPlan& plan = plans[cur];
        // The next path: shape i's next one, or the first of the next shape.
        const bool shapeEnd = path == n;
        const int ni = shapeEnd ? i + 1 : i, npath = shapeEnd ? 0 : path + 1;
        const int nn = shapeEnd ? WatercolorPathsOfShape(ni, N) : n;
        const int nB = shapeEnd ? WatercolorSpokeBudget(ni, N, st.SpokeScale) : B;
        bool nextPicked = ni > N;
        int next = cur ^ 1;
        bool hasPatch = false;
        int64_t patchPixels = 0;
        if (!plan.Skip) {
            ahead.Take(plan, L.data());
            if (m >= 5) SmoothSpokes(L, wk, wsum);
            const float cx = float(plan.Sx) + 0.5f, cy = float(plan.Sy) + 0.5f;

            // Outline: from the centre out along each spoke, closed back to the first.
            float vx[65], vy[65];
            float left = 1e30f, right = -1e30f, top = 1e30f, bottom = -1e30f;
            for (int k = 0; k <= m; ++k) {
                vx[k] = cx + float(L[k % m]) * cosT[k];
                vy[k] = cy + float(L[k % m]) * sinT[k];
                left = std::min(left, vx[k]);
                right = std::max(right, vx[k]);
                top = std::min(top, vy[k]);
                bottom = std::max(bottom, vy[k]);
            }
            color = PatchColor(plan.S0, hasTransparency, st.Opacity);
            paintA = Ca(color);
            const int fl = int(std::floor(left)), ft = int(std::floor(top));
            const int boxW = int(std::ceil(right)) - fl + 1, boxH = int(std::ceil(bottom)) - ft + 1;
            if (!nextPicked) {
                // Seed tries outside the patch's box read the canvas as it stays: the next walk
                // can start before this patch's coverage is worked out.
                next = TWalkAhead::Free(plans[cur ^ 1]) ? cur ^ 1 : cur;
                const int guard[4] = {fl - 1, ft - 1, fl + boxW + 1, ft + boxH + 1};
                if (pickPath(plans[next], nB, guard)) {
                    nextPicked = true;
                    if (!plans[next].Skip) ahead.Post(plans[next]);
                }
            }
            cover.Begin(fl, ft, boxW, boxH);
            cover.PrefetchFrom(canvasBase, canvasStride, w, h);
            for (int k = 0; k < m; ++k) cover.Edge(vx[k], vy[k], vx[k + 1], vy[k + 1]);
            cover.Edge(vx[m], vy[m], vx[0], vy[0]);

            // Runs of the patch inside the picture.
            patchRuns.clear();
            cover.Runs([&](int x, int y, int len, int c) {
                if (y < 0 || y >= h) return;
                if (x < 0) {
                    len += x;
                    x = 0;
                }
                len = std::min(len, w - x);
                if (len > 0) {
                    patchPixels += len;
                    patchRuns.push_back({x, y, len, c});
                }
            });
            hasPatch = patchPixels > 0;
        }
        // Every pixel lies in one run, so runs split over threads give the same pixels and
        // the same (integer) sums.
        auto forRuns = [&](auto&& body) {
            const int nr = int(patchRuns.size());
            if (patchPixels >= kParallelFillPixels && nr > 1)
                ParallelForRange(0, nr, [&](int lo, int hi) { body(lo, hi); }, std::max(1, nr / 64));
            else
                body(0, nr);
        };
        if (hasPatch) {
            bool accept = true;
            if (paintingOver) {
                const int minL = *std::min_element(L.begin(), L.end());
                const int maxL = *std::max_element(L.begin(), L.end());
                const float q = maxL > 0 ? 1.0f - float(minL) / float(maxL) : 0.0f;
                const float F = std::max(1.0f, 1.7f - 0.4f * q);
                std::atomic<int64_t> count{0}, before{0}, after{0};
                forRuns([&](int lo, int hi) {
                    int64_t n = 0, bef = 0, aft = 0;
                    for (int k = lo; k < hi; ++k) {
                        const TRunPx& r = patchRuns[k];
                        int sa, sr, sg, sb;
                        shapePixel(r.c, sa, sr, sg, sb);
                        if (sa == 0) continue;
                        const int inv = 255 - sa;
                        const uint32_t* cr =
                            reinterpret_cast<const uint32_t*>(canvasBase + size_t(r.y) * canvasStride);
                        const uint8_t* so = srcRow(r.y);
                        n += r.len;
                        if (sa == 255) {
                            // Fully covered: the blend is the patch colour itself.
                            for (int x = r.x; x < r.x + r.len; ++x) {
                                const uint32_t C = cr[x];
                                const uint8_t* sp = so + 4 * x;
                                bef += std::abs(Cr(C) - sp[2]) + std::abs(Cg(C) - sp[1]) + std::abs(Cb(C) - sp[0]);
                                aft += std::abs(sr - sp[2]) + std::abs(sg - sp[1]) + std::abs(sb - sp[0]);
                            }
                            continue;
                        }
                        for (int x = r.x; x < r.x + r.len; ++x) {
                            const uint32_t C = cr[x];
                            const uint8_t* sp = so + 4 * x;
                            const int bR = sr + Cr(C) * inv / 255;
                            const int bG = sg + Cg(C) * inv / 255;
                            const int bB = sb + Cb(C) * inv / 255;
                            bef += std::abs(Cr(C) - sp[2]) + std::abs(Cg(C) - sp[1]) + std::abs(Cb(C) - sp[0]);
                            aft += std::abs(bR - sp[2]) + std::abs(bG - sp[1]) + std::abs(bB - sp[0]);
                        }
                    }
                    count += n;
                    before += bef;
                    after += aft;
                });
                accept = (before > 0 && double(before.load()) > double(after.load()) * double(F)) ||
                         (count > 0 && after <= 18 * count.load());
            }
            pending = accept;
        }

        if (!nextPicked) {
            // A plan the helper may still be in (a spoke taken back from it) is not written.
            next = TWalkAhead::Free(plans[cur ^ 1]) ? cur ^ 1 : cur;
            pickPath(plans[next], nB, nullptr);
            if (!plans[next].Skip) ahead.Post(plans[next]);
        }

        if (pending) {
            int fullA, fullR, fullG, fullB;
            shapePixel(255, fullA, fullR, fullG, fullB);
            forRuns([&](int lo, int hi) {
                for (int k = lo; k < hi; ++k) {
                    const TRunPx& r = patchRuns[k];
                    // The inside of a patch is one coverage; its pixel is worked out once.
                    int sa = fullA, sr = fullR, sg = fullG, sb = fullB;
                    if (r.c != 255) shapePixel(r.c, sa, sr, sg, sb);
                    if (sa == 0) continue;
                    uint32_t* cr = reinterpret_cast<uint32_t*>(canvasBase + size_t(r.y) * canvasStride) + r.x;
                    if (sa == 255) {
                        std::fill_n(cr, r.len,
                                    (uint32_t(255) << 24) | (uint32_t(sr) << 16) | (uint32_t(sg) << 8) | uint32_t(sb));
                        continue;
                    }
                    for (int x = 0; x < r.len; ++x) cr[x] = blendPixel(cr[x], sa, sr, sg, sb);
                }
            });
            pending = false;
        }

        if (hasPatch && !Preview && EffectTick() - lastFeedback > 200) {
            const int percent = RoundI(double(i) / double(N) * 75.0);
            if (EffectHostExists()) {
                gfx::ImagePtr snap = paintingOver ? gfx::Image::CopyPixels(w, h, workBuf.data(), size_t(w) * 4)
                                                  : gfx::Image::CopyPixels(w, h, Dest.pixels(), Dest.rowBytes());
                RunOnUiSync([&] { PushFeedbackImage(snap, percent); });
            }
            run.AbortIfCancelled();
            fetchCanvas();
            lastFeedback = EffectTick();
        }
        if (shapeEnd) {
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
            if (ni <= N) run.AbortIfCancelled();
        }
        i = ni;
        path = npath;
        n = nn;
        B = nB;
        cur = next;
    }

    // Finish: smoothing, vibrance, edge strokes, sharpening, each on Dest in place.
    const uint32_t postStart = EffectTick();
    DebugLogFmt("CS.Main: complete paths=%d/%lld phase=%dms total=%dms", run.DonePaths, (long long)st.PlannedPaths,
                int(postStart - phaseStart), run.Elapsed());
    run.AbortIfCancelled();
    if (paintingOver) {
        copyBufToDest();
        workBuf.clear();
        workBuf.shrink_to_fit();
    }

    WatercolorFinish(Source, Dest, P5, doClear, Preview, [&] { run.AbortIfCancelled(); }, run.StartTick);

    FinishPaintingRun(Dest, Preview);
    DebugLogFmt("CS.Done: preview=%s paths=%d/%lld post=%dms total=%dms", TF(Preview), run.DonePaths,
                (long long)st.PlannedPaths, int(EffectTick() - postStart), run.Elapsed());
}
