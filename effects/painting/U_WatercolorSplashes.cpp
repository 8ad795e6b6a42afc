#include "effects/painting/U_WatercolorSplashes.h"
#include "core/U_BrushWork.h"
#include "core/U_DebugLog.h"
#include "core/U_EffectProgress.h"
#include "core/U_ParallelFor.h"
#include "core/U_RunContext.h"
#include "core/U_RunRandom.h"
#include "effects/painting/U_BrushStamping.h"
#include "effects/painting/U_GradientMap.h"
#include "effects/painting/U_PaintingFrame.h"
#include "gfx/Canvas.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

using platform::RoundI;

TSplashSettings SplashSettings(int P1, int P2, int P3, int P4, int P5) {
    TSplashSettings s;
    s.MinSize = std::clamp(RoundI(5.12 * P1), 3, 512);
    if (P2 < P1) P2 = P1;
    s.MaxSize = std::min(RoundI(5.12 * P2), 512);
    if (s.MinSize > s.MaxSize) s.MinSize = s.MaxSize;
    s.P3 = std::max(P3, 1);
    s.P4 = P4;
    s.Opacity = std::max(float(P5) / 100.0f, 0.1f);
    s.L = RoundI(4.0 * P4 / 100) + 10;
    s.Base = P4 < 20 ? 1 : P4 < 50 ? 2 : P4 < 70 ? 3 : P4 < 90 ? 5 : 8;
    s.Samples = P4 > 80 ? 30 : P4 > 50 ? 20 : 10;
    return s;
}

TSplashPass SplashPass(const TSplashSettings& S, int MinSize, int MaxSize, int p, bool DoClear) {
    TSplashPass v;
    const float t = float(S.L - p) / float(S.L);
    v.Size = MinSize + RoundI(double(float(MaxSize - MinSize) * t * t * t));
    const float div = float(S.P3) / 15.0f + 0.8f;
    v.Spacing = std::max(RoundI(double(float(v.Size) / div)), 1);
    v.Coarse = t > 0.87f;
    v.Half = RoundI(0.7 * v.Size) + 2;
    v.Reach = v.Half + 32;
    v.ClearR = std::min(389, std::max(v.Half, v.Size / 2 + 3) + 2);
    v.Cands = S.Base + (v.Size > 40 ? 2 : 0);
    const double r = double(MaxSize - v.Size) / double(std::max(MaxSize - MinSize, 1));
    v.MinMean = RoundI(50 * r) + 3;
    if (S.P4 > 70) v.MinMean -= 10;
    v.MinMean = std::max(v.MinMean, 2);
    if (!DoClear) v.MinMean /= 2;
    v.FirstClear = p == 0 && DoClear;
    v.Acc = RoundI(0.1 * double(v.Size) * v.Size);
    if (!DoClear) v.Acc /= 4;
    return v;
}

float SplashTipOrientation(const uint8_t* Alpha, int W, int H) {
    return AlphaPrincipalAngle(Alpha, 1, size_t(W), W, H, 20, 1000);
}

namespace {

constexpr int kScratchSide = 778;  // 1.5 * 512 + 10
constexpr int kMaxSamples = 32;     // at least TSplashSettings::Samples
constexpr int64_t kSharedSamples = 6000;  // sampled pixels from which ScoreRows shares rows out
constexpr int64_t kBandedPixels = 10000;  // windows from which one stroke is painted in bands

class TSplashRun {
public:
    TSplashRun(const gfx::Image& src, gfx::Surface& work, const TSplashSettings& s, bool doClear)
        : src_(src), work_(work), s_(s), doClear_(doClear), W_(src.width()), H_(src.height()), scratch_(kScratchSide) {}

    TTipList Tips;
    std::vector<float> Angles;
    std::vector<TGradientInfo> Grad;
    int GW = 1, GH = 1;
    TBrushWork Grid;

    void Bind() {
        base_ = work_.pixels();
        rb_ = work_.rowBytes();
    }

    void Pass(const TSplashPass& v) {
        v_ = v;
        const int C = scratch_.C;
        lo_ = std::max(C - v.Half, 0);
        hi_ = std::min(C + v.Half, scratch_.S - 1);
        TRandom& rng = RunRandom();
        const bool grid = Grid.Dist && !Grid.Dist->empty() && Grid.Cols > 0 && Grid.Rows > 0;
        if (v.Coarse && v.FirstClear && PoolThreadLimit() > 1) {
            FirstInBands(grid, rng);
            return;
        }
        if (PoolThreadLimit() > 1) {
            // A stroke shares out several short steps (packing, scoring, painting): the pool's
            // threads stay with the pass between them instead of being woken for each.
            platform::RunRounds([&](platform::TRounds& rounds) {
                struct TLeave {
                    platform::TRounds*& r;
                    ~TLeave() { r = nullptr; }
                } leave{rounds_};
                rounds_ = &rounds;
                Strokes(v, grid, rng);
            });
            return;
        }
        Strokes(v, grid, rng);
    }

private:
    void Strokes(const TSplashPass& v, bool grid, TRandom& rng) {
        if (v.Coarse) {
            for (int y = rng.Int(v.Spacing); y < H_; y += v.Spacing) {
                CheckCancellation();
                for (int x = rng.Int(v.Spacing); x < W_; x += v.Spacing) {
                    if (grid && !Allowed(x, y)) continue;
                    Stroke(x, y, rng);
                }
            }
            return;
        }
        int64_t budget = v.Size == 0 ? 200 : std::clamp<int64_t>(platform::Round(3.0 * W_ * H_ / (double(v.Size) * v.Size)), 200, 30000);
        if (grid) {
            int count = 0;
            for (int k = 0; k < 4000; ++k) {
                int64_t bestV = -10000;
                bool allowed = false;
                for (int sm = 0; sm < s_.Samples; ++sm) {
                    const int x = rng.Int(W_), y = rng.Int(H_);
                    const double val = (Grad[GradIndex(x, y)].Magnitude + rng.Float()) * 10000;
                    if (val > double(bestV)) {
                        bestV = int64_t(val);
                        allowed = Allowed(x, y);
                    }
                }
                if (allowed) ++count;
            }
            budget = std::max<int64_t>(platform::Round(double(budget) * count / 4000.0), 1);
        }
        if (PoolThreadLimit() > 1) {
            TriedInBatches(budget, grid, rng);
            return;
        }
        for (int64_t n = 1; n <= budget; ++n) {
            CheckCancellation();
            TTry t;
            if (!Sample(t, grid, rng)) return;
            if (t.Skip) continue;
            const TChoice c = Choose(t.X, t.Y, rng, false);
            if (c.Draw) Draw(t.X, t.Y, c);
        }
    }

    // A stroke's choice: whether it is drawn, with which tip turned how far.
    struct TChoice {
        bool Draw = false;
        int Tip = 0;
        float Rot = 0;
    };
    struct TPlaced {
        int X, Y;
        TChoice Choice;
    };
    // One try of a sampled pass: the worst of the samples and what became of it.
    struct TTry {
        uint32_t Start = 0;   // the generator before the samples
        uint32_t Sampled = 0;  // after them
        uint32_t Passed = 0;   // after the candidates' draws had every candidate been weighed
        uint32_t After = 0;    // after the choice
        int X = 0, Y = 0;
        bool Skip = false;     // too close to the source already: no stroke
        bool GiveUp = false;   // the grid allowed no sample: the pass ends here
        int Points = 0;
        int Px[kMaxSamples], Py[kMaxSamples];  // the samples whose canvas pixels were read
        TChoice Choice;
    };

    // The samples of one try; false when the grid allows none and the pass is given up. The
    // positions come first and the pixels after, so the reads of the scattered samples overlap
    // instead of each waiting for the comparison before it.
    bool Sample(TTry& t, bool grid, TRandom& rng) {
        const int n = std::min(s_.Samples, kMaxSamples);
        for (int sm = 0; sm < n; ++sm) {
            int x = rng.Int(W_), y = rng.Int(H_);
            if (grid) {
                // A grid that allows no cell would never end: give the pass up.
                int redraws = 0;
                while (!Allowed(x, y)) {
                    if (++redraws > kSplashRedraws) return false;
                    if (redraws % 64 == 0) CheckCancellation();
                    x = rng.Int(W_);
                    y = rng.Int(H_);
                }
            }
            t.Px[sm] = x;
            t.Py[sm] = y;
        }
        t.Points = n;
        int D[kMaxSamples];
        for (int sm = 0; sm < n; ++sm) D[sm] = PixelDistance(SrcAt(t.Px[sm], t.Py[sm]), CanvasRow(t.Py[sm])[t.Px[sm]]);
        int best = 0;
        for (int sm = 1; sm < n; ++sm)
            if (D[sm] > D[best]) best = sm;
        t.X = n > 0 ? t.Px[best] : 0;
        t.Y = n > 0 ? t.Py[best] : 0;
        t.Skip = doClear_ && (n > 0 ? D[best] : -1) < v_.MinMean;
        return true;
    }

    // The first pass on a cleared canvas weighs nothing against it: its strokes follow from the
    // generator alone. They are chosen in order first, then painted together in bands.
    void FirstInBands(bool grid, TRandom& rng) {
        std::vector<TPlaced> strokes;
        for (int y = rng.Int(v_.Spacing); y < H_; y += v_.Spacing) {
            CheckCancellation();
            for (int x = rng.Int(v_.Spacing); x < W_; x += v_.Spacing) {
                if (grid && !Allowed(x, y)) continue;
                const TChoice c = Choose(x, y, rng, true);
                if (c.Draw) strokes.push_back({x, y, c});
            }
        }
        // Bands low enough that a stroke's rows in one stay below the size the stamping steps
        // would share out again.
        PaintInBands(strokes.data(), strokes.size(), 0, H_ - 1, 48);
    }

    // Strokes in order, painted in bands of canvas rows Y0..Y1 that are Band rows high. Each band
    // takes in order every stroke that reaches it, on its worker's own scratch, as the cleared
    // scratch of Draw would hold the stroke's rows; so every pixel takes the strokes as Draw
    // leaves them one by one. Rows read their neighbours' alpha for the relief: a band stamps
    // one more row on either side. A worker's scratch keeps each row's painted columns, so that a
    // row is cleared where it holds paint only, and a stroke is laid on the canvas over the columns
    // of its rows' spans only (the scratch is transparent elsewhere).
    void PaintInBands(const TPlaced* strokes, size_t count, int Y0, int Y1, int band) {
        if (count == 0 || Y1 < Y0) return;
        const int C = scratch_.C, S = scratch_.S, size = v_.Size;
        const int reliefLo = std::max(C - size / 2 - 2, 1), reliefHi = std::min(C + size / 2 + 2, S - 2);
        const int ca = std::max(lo_ - 1, 0), cb = std::min(hi_ + 1, S - 1);
        const int bands = (Y1 - Y0) / band + 1;
        const int workers = std::min(PoolThreadLimit(), bands);
        if (bandScratch_.size() < size_t(workers)) bandScratch_.resize(size_t(workers));
        std::atomic<int> next{0};
        platform::RunItems(rounds_, workers, [&](int w) {
            TBandScratch& bs = bandScratch_[size_t(w)];
            for (int b; (b = next.fetch_add(1, std::memory_order_relaxed)) < bands;) {
                CheckCancellation();
                if (!bs.Sc) {
                    bs.Sc = std::make_unique<TScratch>(kScratchSide);
                    bs.X0.assign(size_t(kScratchSide), kScratchSide);
                    bs.X1.assign(size_t(kScratchSide), -1);
                }
                TScratch* sc = bs.Sc.get();
                const int y0 = Y0 + b * band, y1 = std::min(Y1, y0 + band - 1);
                for (size_t i = 0; i < count; ++i) {
                    const TPlaced& p = strokes[i];
                    const int ra = std::max(lo_, y0 - p.Y + C), rb = std::min(hi_, y1 - p.Y + C);
                    if (ra > rb) continue;
                    const TStamp st(Tips[size_t(p.Choice.Tip)], SrcAt(p.X, p.Y), s_.Opacity, p.Choice.Rot, size,
                                    TStampSampling::Medium, C);
                    const QRect box = st.Bounds().intersected(QRect(0, 0, S, S));
                    // The columns painted in rows ra..rb: what reaches the canvas.
                    int u0 = S, u1 = -1, v0 = S, v1 = -1;
                    for (int r = std::max(ra - 1, 0); r <= std::min(rb + 1, S - 1); ++r) {
                        uint32_t* row = sc->Row(r);
                        int& d0 = bs.X0[size_t(r)];
                        int& d1 = bs.X1[size_t(r)];
                        if (d1 >= d0) std::fill(row + d0, row + d1 + 1, 0u);
                        d0 = S;
                        d1 = -1;
                        int x0, x1;
                        if (r < box.top() || r > box.bottom() || !st.RowSpan(r, x0, x1)) continue;
                        x0 = std::max({x0, box.left(), ca});
                        x1 = std::min({x1, box.right(), cb});
                        if (x1 < x0) continue;
                        st.RowAt(r, x0, 1, x1 - x0 + 1, row + x0);
                        d0 = x0;
                        d1 = x1;
                        if (r >= ra && r <= rb) {
                            u0 = std::min(u0, x0);
                            u1 = std::max(u1, x1);
                            v0 = std::min(v0, r);
                            v1 = std::max(v1, r);
                        }
                    }
                    if (v1 < v0) continue;
                    if (size >= 15) ApplyReliefRows(*sc, reliefLo, reliefHi, v0, v1, size, 20);
                    CompositeScratch(*sc, base_, rb_, W_, H_, p.X, p.Y, v0, v1, std::max(lo_, u0), std::min(hi_, u1));
                }
            }
        });
    }

    // The sampled pass with tries taken a batch at a time, the strokes and the generator those of
    // the one-by-one loop. Most tries draw nothing, so a batch assumes none does: try i + 1 starts
    // where try i leaves the generator once every candidate is weighed, and all are weighed side by
    // side on the canvas as it is. They are then taken in order. A drawn stroke whose generator
    // ends elsewhere (it stopped at a good candidate) ends the batch, and so does a try that read
    // pixels a stroke before it in the batch painted: the rest is tried again from there. A wrong
    // count of skipped draws only ends batches early.
    void TriedInBatches(int64_t budget, bool grid, TRandom& rng) {
        // A batch grows while whole batches are taken and shrinks when one ends early: passes that
        // draw little keep every worker busy with fewer hand-outs.
        const int workers = std::max(PoolThreadLimit(), 2);
        int batch = workers;
        std::vector<TTry> tries(static_cast<size_t>(4 * workers));
        const int C = scratch_.C;
        const int passDraws = (v_.Cands > 0 ? 2 * v_.Cands : 0);
        std::vector<TPlaced> drawn;
        for (int64_t n = 1; n <= budget;) {
            // One thread draws the tries (the generator is the run's, used by it alone) while the
            // others weigh each as it comes; the drawer weighs too once it is done.
            const int limit = int(std::min<int64_t>(batch, budget - n + 1));
            // The first try known to end the batch: no one draws or weighs the tries after it.
            std::atomic<int> drawnTries{0}, next{0}, cut{limit};
            std::atomic<bool> drawer{false}, ended{false};
            platform::RunItems(rounds_, PoolThreadLimit(), [&](int) {
                if (!drawer.exchange(true, std::memory_order_acq_rel)) {
                    // Also when a cancellation ends the drawing, so that no one waits on.
                    struct TEnd {
                        std::atomic<bool>& e;
                        ~TEnd() { e.store(true, std::memory_order_release); }
                    } end{ended};
                    for (int j = 0; j < limit && j <= cut.load(std::memory_order_relaxed); ++j) {
                        CheckCancellation();
                        TTry& t = tries[size_t(j)];
                        t.Start = rng.Seed();
                        t.GiveUp = !Sample(t, grid, rng);
                        t.Sampled = rng.Seed();
                        if (!t.GiveUp && !t.Skip) {
                            const TGradientInfo& g = Grad[GradIndex(t.X, t.Y)];
                            rng.Skip(uint64_t((g.Magnitude > 15 ? 0 : 1) + passDraws));
                        }
                        t.Passed = rng.Seed();
                        drawnTries.store(j + 1, std::memory_order_release);
                        if (t.GiveUp) break;
                    }
                }
                for (;;) {
                    const int i = next.fetch_add(1, std::memory_order_relaxed);
                    for (int spins = 0; i >= drawnTries.load(std::memory_order_acquire);) {
                        if (ended.load(std::memory_order_acquire) && i >= drawnTries.load(std::memory_order_acquire)) return;
                        platform::SpinWait(spins);
                    }
                    TTry& t = tries[size_t(i)];
                    if (t.GiveUp || t.Skip || i > cut.load(std::memory_order_relaxed)) continue;
                    TRandom g(t.Sampled);
                    t.Choice = Choose(t.X, t.Y, g, true);
                    t.After = g.Seed();
                    if (t.Choice.Draw && t.After != t.Passed) {
                        int c = cut.load(std::memory_order_relaxed);
                        while (i < c && !cut.compare_exchange_weak(c, i, std::memory_order_relaxed)) {
                        }
                    }
                }
            });
            const int k = drawnTries.load(std::memory_order_acquire);
            // The windows painted so far in this batch, for the tries after them. Which tries are
            // taken depends on those windows only, not on their pixels: the batch's strokes are
            // painted together once the tries are taken, in bands shared out as one step.
            std::vector<QRect> painted;
            drawn.clear();
            int i = 0;
            for (; i < k; ++i) {
                TTry& t = tries[size_t(i)];
                // A give-up reads no canvas pixel, so the strokes before it cannot change it (and its
                // samples and choice still hold an earlier try's).
                if (t.GiveUp) {
                    rng.SetSeed(t.Sampled);
                    PaintTogether(drawn);
                    return;
                }
                if (ReadsPainted(t, painted, C)) {
                    rng.SetSeed(t.Start);
                    break;
                }
                ++n;
                if (t.Skip) continue;
                if (t.Choice.Draw) {
                    drawn.push_back({t.X, t.Y, t.Choice});
                    painted.push_back(Window(t.X, t.Y, C));
                }
                if (t.After != t.Passed) {
                    rng.SetSeed(t.After);
                    break;
                }
            }
            PaintTogether(drawn);
            batch = i >= k ? std::min(2 * batch, 4 * workers) : std::max(batch / 2, workers);
        }
    }

    // Strokes in order, as Draw would paint them one by one: in bands of a quarter of a stroke's
    // rows over the rows they cover, so even one stroke keeps several workers busy.
    void PaintTogether(const std::vector<TPlaced>& strokes) {
        int y0 = H_, y1 = -1;
        for (const TPlaced& p : strokes) {
            int a, b;
            if (!PaintedRows(p, a, b)) continue;
            y0 = std::min(y0, a);
            y1 = std::max(y1, b);
        }
        PaintInBands(strokes.data(), strokes.size(), y0, y1, std::max(8, (hi_ - lo_ + 1) / 4));
    }

    // The picture rows Y0..Y1 a stroke can paint: its stamp's rows within its window; false when none.
    bool PaintedRows(const TPlaced& p, int& Y0, int& Y1) const {
        const int C = scratch_.C;
        const TStamp st(Tips[size_t(p.Choice.Tip)], SrcAt(p.X, p.Y), s_.Opacity, p.Choice.Rot, v_.Size,
                        TStampSampling::Medium, C);
        const QRect box = st.Bounds();
        Y0 = std::max({p.Y - C + std::max(lo_, box.top()), 0});
        Y1 = std::min({p.Y - C + std::min(hi_, box.bottom()), H_ - 1});
        return Y0 <= Y1;
    }

    // The picture pixels a stroke centred on (x, y) reads and paints.
    QRect Window(int x, int y, int C) const { return QRect(QPoint(x - C + lo_, y - C + lo_), QPoint(x - C + hi_, y - C + hi_)); }

    bool ReadsPainted(const TTry& t, const std::vector<QRect>& painted, int C) const {
        for (const QRect& b : painted) {
            for (int j = 0; j < t.Points; ++j)
                if (b.contains(t.Px[j], t.Py[j])) return true;
            if (!t.Skip && b.intersects(Window(t.X, t.Y, C))) return true;
        }
        return false;
    }

    size_t GradIndex(int x, int y) const {
        const int gx = std::min(int(int64_t(x) * GW / W_), GW - 1), gy = std::min(int(int64_t(y) * GH / H_), GH - 1);
        return size_t(gy) * size_t(GW) + size_t(gx);
    }

    uint32_t SrcAt(int x, int y) const { return reinterpret_cast<const uint32_t*>(src_.row(y))[x]; }
    const uint32_t* CanvasRow(int y) const { return reinterpret_cast<const uint32_t*>(base_ + size_t(y) * rb_); }

    bool Allowed(int x, int y) const {
        const int cx = std::clamp(x / 16, 0, Grid.Cols - 1), cy = std::clamp(y / 16, 0, Grid.Rows - 1);
        const size_t i = size_t(cy) * size_t(Grid.Cols) + size_t(cx);
        return i < Grid.Dist->size() && (*Grid.Dist)[i] <= v_.Reach;
    }

    void Stroke(int x, int y, TRandom& rng) {
        const TChoice c = Choose(x, y, rng, false);
        if (c.Draw) Draw(x, y, c);
    }

    // The candidates of a stroke centred on (x, y), weighed on the canvas as it is; reads only.
    // Alone: on this thread, as when strokes are tried side by side (the choice is the same).
    TChoice Choose(int x, int y, TRandom& rng, bool alone) const {
        const TGradientInfo& g = Grad[GradIndex(x, y)];
        const float dir = g.Magnitude > 15 ? g.Angle + float(M_PI / 2) : float(rng.Int(360) * M_PI / 180);
        const uint32_t colour = SrcAt(x, y);
        const int C = scratch_.C, size = v_.Size;
        int64_t best = -2147483647;
        bool kept = false;
        int keptTip = 0;
        float keptRot = 0;
        const int step = size <= 30 ? 2 : size <= 50 ? 3 : 4;
        // The sampled source and canvas pixels are the same for every candidate: gather them once
        // (positions off the picture are never read).
        const int r0 = (lo_ + step - 1) / step * step;
        const int64_t side = hi_ >= r0 ? (hi_ - r0) / step + 1 : 0;
        // On the pass's team the candidates are weighed one by one as before, but a candidate not
        // yet scored is scored with the ones after it, their draws taken ahead on a copy of the
        // generator (the draws follow each other with nothing between), in parts of rows: one
        // round for several candidates, whose first also packs each part's rows. The sums are of
        // integers, so the parts add up the same.
        const bool team = rounds_ && !v_.FirstClear && !alone && CandidateWave(v_.Cands, side * side) > 1;
        const int rows = int(side);
        const int parts = team ? std::clamp(2 * PoolThreadLimit(), 1, std::max(rows / 4, 1)) : 0;
        bool packed = false;
        std::vector<uint32_t> packSrc, packWork;
        uint32_t* pSrc = nullptr;
        uint32_t* pWork = nullptr;
        // Large squares are packed in parts side by side, where their scoring is shared out too.
        auto pack = [&](int first, int end) {
            PackSampledSquare(
                x, y, C, r0, hi_, step, side, W_, H_,
                [&](int yy) { return reinterpret_cast<const uint32_t*>(src_.row(yy)); },
                [&](int yy) -> const uint32_t* { return CanvasRow(yy); }, pSrc, pWork, first, end);
        };
        // Rows a .. b - 1 of the sampled square (counted from r0), cleared first: on the team.
        auto packRows = [&](int a, int b) {
            std::fill(pSrc + a * side, pSrc + b * side, 0u);
            std::fill(pWork + a * side, pWork + b * side, 0u);
            pack(a, b);
        };
        if (!v_.FirstClear) {
            const size_t n = size_t(side * side);
            const bool onTeam = team || (!alone && side * side >= kSharedSamples && rounds_);
            if (onTeam) {
                // The team's parts clear their own rows: the lead keeps the buffers between strokes.
                if (teamSrc_.size() < n) {
                    teamSrc_.resize(n);
                    teamWork_.resize(n);
                }
                pSrc = teamSrc_.data();
                pWork = teamWork_.data();
            } else {
                packSrc.assign(n, 0u);
                packWork.assign(n, 0u);
                pSrc = packSrc.data();
                pWork = packWork.data();
            }
            // With the candidates scored on the team, their first scoring round packs the rows.
            if (onTeam && !team) {
                const int pieces = int(std::min<int64_t>((side + 7) / 8, 2 * PoolThreadLimit()));
                rounds_->Run(pieces, [&](int i) { packRows(rows * i / pieces, rows * (i + 1) / pieces); });
            } else if (!onTeam) {
                if (!alone && side * side >= kSharedSamples)
                    ParallelForRange(0, int(side), pack, 8);
                else
                    pack(0, int(side));
            }
        }
        // Each candidate's draws, taken in order before it is scored.
        std::vector<int> tipOf(size_t(v_.Cands));
        std::vector<float> rotOf(size_t(v_.Cands));
        auto draw = [&](TRandom& g, int k) {
            const int i = g.Int(int(Tips.size()));
            tipOf[size_t(k)] = i;
            rotOf[size_t(k)] = float(double(dir) - double(Angles[size_t(i)]) + (g.Int(40) - 20) * M_PI / 180);
        };
        // The scored square lies inside the cleared one, so the stamp alone decides.
        auto stampOf = [&](int k) {
            return TStamp(Tips[size_t(tipOf[size_t(k)])], colour, s_.Opacity, rotOf[size_t(k)], size,
                          TStampSampling::Medium, C);
        };
        // Sampled rows First .. Last of a candidate's stamp.
        auto scoreRows = [&](const TStamp& stamp, int first, int last, int64_t samples) {
            return ScoreRows(first, last, step, samples, [&](int r, TStampScore& acc) {
                const int yy = y - C + r;
                if (yy < 0 || yy >= H_) return;
                TRowScore sums;
                if (!ScoreStampGridRow(stamp, r, r0, hi_, step, side, x, C, W_, pSrc, pWork, sums))
                    return;
                acc.SumBefore += sums.Before;
                acc.N += sums.N;
                acc.Gain += sums.Before - sums.After;
            });
        };
        auto gainFrom = [&](const TStampScore& sc) -> int64_t {
            int64_t gain = sc.Gain;
            const int64_t sumBefore = sc.SumBefore, n = sc.N;
            if (n > 0) {
                if (!doClear_ && sumBefore - gain <= 18 * n)
                    gain = std::max<int64_t>(gain, v_.Acc + 1);
                else if (sumBefore / n < v_.MinMean)
                    gain -= 100000;
            }
            return gain;
        };
        std::vector<int64_t> known(team ? size_t(v_.Cands) : 0);
        std::vector<char> isKnown(known.size(), 0);
        auto gainOf = [&](int k) -> int64_t {
            if (v_.FirstClear) return 100000;
            if (!team) return gainFrom(scoreRows(stampOf(k), r0, hi_, alone ? 0 : side * side));
            if (!isKnown[size_t(k)]) {
                const int wave = std::min(v_.Cands - k, PoolThreadLimit());
                TRandom ahead = rng;
                for (int j = 1; j < wave; ++j) draw(ahead, k + j);
                std::vector<TStamp> stamps;
                stamps.reserve(size_t(wave));
                for (int j = 0; j < wave; ++j) stamps.push_back(stampOf(k + j));
                std::vector<TStampScore> part(size_t(wave * parts));
                rounds_->Run(parts, [&](int q) {
                    const int a = rows * q / parts, b = rows * (q + 1) / parts;
                    if (b <= a) return;
                    if (!packed) packRows(a, b);
                    for (int j = 0; j < wave; ++j)
                        part[size_t(j * parts + q)] = scoreRows(stamps[size_t(j)], r0 + a * step, r0 + (b - 1) * step, 0);
                });
                packed = true;
                for (int j = 0; j < wave; ++j) {
                    TStampScore sum;
                    for (int q = 0; q < parts; ++q) sum += part[size_t(j * parts + q)];
                    known[size_t(k + j)] = gainFrom(sum);
                    isKnown[size_t(k + j)] = 1;
                }
            }
            return known[size_t(k)];
        };
        auto take = [&](int k, int64_t gain) {
            if (gain > best) {
                best = gain;
                keptTip = tipOf[size_t(k)];
                keptRot = rotOf[size_t(k)];
                kept = true;
            }
            return !(s_.P4 < 75 && gain > 2 * int64_t(v_.Acc));
        };
        WeighCandidates(rng, v_.Cands, v_.FirstClear || alone || team ? 1 : CandidateWave(v_.Cands, side * side), draw,
                        gainOf, take);
        TChoice c;
        c.Draw = kept && best > v_.Acc;
        c.Tip = keptTip;
        c.Rot = keptRot;
        return c;
    }

    void Draw(int x, int y, const TChoice& c) {
        const int C = scratch_.C, size = v_.Size;
        // A stroke of some size goes in bands at once: one hand-out instead of one for each step.
        const int rows = hi_ - lo_ + 1;
        if (PoolThreadLimit() > 1 && int64_t(rows) * rows >= kBandedPixels) {
            const TPlaced p{x, y, c};
            int y0, y1;
            if (!PaintedRows(p, y0, y1)) return;
            // About four bands a worker even out the rows' unequal spans.
            PaintInBands(&p, 1, y0, y1, std::max(12, (y1 - y0 + 1 + 4 * PoolThreadLimit() - 1) / (4 * PoolThreadLimit())));
            return;
        }
        const uint32_t colour = SrcAt(x, y);
        scratch_.ClearSquare(C - v_.ClearR, C + v_.ClearR);
        StampTip(scratch_, Tips[size_t(c.Tip)], colour, s_.Opacity, c.Rot, size, TStampSampling::Medium);
        if (size >= 15)
            ApplyPaintedRelief(scratch_, std::max(C - size / 2 - 2, 1), std::min(C + size / 2 + 2, scratch_.S - 2), size, 20);
        CompositePainted(scratch_, base_, rb_, W_, H_, x, y, lo_, hi_, lo_, hi_);
    }

    const gfx::Image& src_;
    gfx::Surface& work_;
    TSplashSettings s_;
    bool doClear_;
    int W_, H_;
    TScratch scratch_;
    // A worker's scratch for PaintInBands, with the columns X0[r]..X1[r] of row r that may hold
    // paint (none where X1 < X0); the rest is transparent.
    struct TBandScratch {
        std::unique_ptr<TScratch> Sc;
        std::vector<int> X0, X1;
    };
    std::vector<TBandScratch> bandScratch_;  // one for each worker of PaintInBands
    platform::TRounds* rounds_ = nullptr;  // the pass's team, while a pass runs on one
    mutable std::vector<uint32_t> teamSrc_, teamWork_;  // the sampled square a team packs (lead only)
    uint8_t* base_ = nullptr;
    size_t rb_ = 0;
    int lo_ = 0, hi_ = 0;
    TSplashPass v_{};
};

}  // namespace

void NewDirectionalStrokesgood(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4,
                               int P5, bool Preview) {
    CheckCancellation();
    const TSplashSettings s = SplashSettings(P1, P2, P3, P4, P5);
    if (!Source || !Source->pixels()) return;
    const int W = Source->width(), H = Source->height();
    if (W < 10 || H < 10 || Dest.width() < W || Dest.height() < H) return;
    CheckCancellation();
    const gfx::ImagePtr whole = CurrentRunContext().WholeSource ? CurrentRunContext().WholeSource : Source;
    const TStartCanvas start = PrepareStartCanvas(Dest, Preview, EmptyCanvasColour(AnyTranslucentPixel(*whole)));
    if (!Preview) {
        Dest.canvas().flush();
        ShowPaintingFeedback(Dest.snapshot(), 1);
    }
    int maxSize = s.MaxSize, minSize = s.MinSize;
    if (!start.DoClear) {
        maxSize = 2 * maxSize / 3;
        minSize = std::min(minSize, maxSize);
    }
    CheckCancellation();
    TSplashRun run(*Source, Dest, s, start.DoClear);
    run.GW = std::min(W, 256);
    run.GH = GradientMapHeight(W, H, run.GW);
    run.Grad = BuildGradientMap(*Source, run.GW, run.GH);
    const gfx::ImagePtr sheet = RunBrushSheet();
    run.Tips = CutBrushTips(sheet.get());
    if (run.Tips.empty()) {
        DebugLog(QStringLiteral("Watercolor splashes: the brush sheet has no usable tip; nothing painted"));
        FinishPaintingRun(Dest, Preview);
        return;
    }
    run.Angles.assign(run.Tips.size(), 0.0f);
    ParallelFor(0, int(run.Tips.size()), [&](int i) {
        run.Angles[size_t(i)] = SplashTipOrientation(run.Tips[size_t(i)].Alpha(), kTipSide, kTipSide);
    });
    run.Grid = GetBrushWork();
    ProfileMark(QStringLiteral("setup"));

    for (int p = 0; p <= s.L; ++p) {
        if (p > 0) ProfileMark(QStringLiteral("pass") + QString::number(p - 1));
        CheckCancellation();
        run.Bind();
        run.Pass(SplashPass(s, minSize, maxSize, p, start.DoClear));
        const int q = RoundI(double(p + 1) / double(s.L + 1) * 100) + 1;
        if (Preview) {
            SafeUpdatePreview(Dest, q);
        } else {
            Dest.canvas().flush();
            ShowPaintingFeedback(Dest.snapshot(), std::min(q, 100));
        }
    }
    if (!Preview) {
        Dest.canvas().flush();
        ShowPaintingFeedback(Dest.snapshot(), 101);
        SafeUpdateProgress(101);
    }
}
