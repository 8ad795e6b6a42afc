/*
 * Paints by trying very many single strokes, each put where the canvas differs strongly from the
 * source and drawn only if the best of a few random tips gains enough. NewRandomStrokes_BestOfN
 * seeds the generator, prepares the canvas, fills a TOilPastelRun and calls its Pass with a
 * counter falling from 1000 to 0. Pass turns the counter into a brush size and a number of
 * strokes; Stroke finds the place, weighs the tips and composites. All draws come from one
 * generator, so their order shapes the picture, and Bind must renew the canvas pointers after each
 * snapshot.
 */
#include "effects/painting/U_OilPastel.h"
#include "core/U_BrushWork.h"
#include "core/U_DebugLog.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectProgress.h"
#include "core/U_EffectSeed.h"
#include "core/U_RunContext.h"
#include "core/U_RunRandom.h"
#include "effects/painting/U_BrushStamping.h"
#include "effects/painting/U_PaintingFrame.h"
#include "gfx/Canvas.h"
#include "platform/Numeric.h"
#include <QTime>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using platform::RoundI;

// Keeps the smaller size below the larger: P1 = 40 with P2 = 30 becomes 25, giving sizes 103 to
// 123. With P2 = 0 both end at 3.
TOilPastelSettings OilPastelSettings(int P1, int P2, int P3, int P4, int P5) {
    if (P1 >= P2) P1 = std::max(P2 - 5, 0);
    TOilPastelSettings s;
    s.MinSize = 4 * P1 + 3;
    s.MaxSize = 4 * P2 + 3;
    s.Reps = std::max(P3, 1);
    s.Quality = std::max(P4, 1);
    s.Opacity = std::max(float(P5) / 100.0f, 0.1f);
    return s;
}

// Spends less search on small brushes, which come in great numbers. With Quality 20 and MaxSize
// 200, size 40 meets all three cuts: 1000, 500, 166, 83, hence 8 tries of ten samples each.
TOilPastelPass OilPastelPass(const TOilPastelSettings& S, int MaxSize, int Size) {
    TOilPastelPass p;
    p.Half = RoundI(0.75 * Size) + 4;
    int n = 50 * S.Quality;
    if (0.75 * MaxSize > Size) n /= 2;
    if (0.5 * MaxSize > Size) n /= 3;
    if (0.25 * MaxSize > Size) n /= 2;
    n = std::max(n, 1);
    p.Tries = std::clamp(n / 10, 1, 15);
    p.Step = Size > 60 ? 4 : Size > 30 ? 2 : 1;
    // Size 10 gives 140 * 2 / 3 = 93 and (93 - 1) / 5 = 18 extra strokes. The test for sizes up to
    // 0 guards the division.
    p.Extra = Size >= 50 || Size <= 0 ? 0 : std::clamp(((14000 / (Size * Size)) * 2 / 3 - 1) / 5, 0, 50);
    p.Reps = S.Reps;
    // Both cuts apply above 60: Reps 12 falls to 6 and then to 2.
    if (Size > 30) p.Reps = std::max(p.Reps / 2, 1);
    if (Size > 60) p.Reps = std::max(p.Reps / 3, 1);
    p.Candidates = Size < 15 ? 1 : S.Quality / 15 + 1;
    return p;
}

namespace {

// Holds the state of one run. The caller must fill the public members and call Bind before the
// first Pass; the source and the surface must outlive the object.
class TOilPastelRun {
public:
    TOilPastelRun(const gfx::Image& src, gfx::Surface& dest, const TOilPastelSettings& s, bool doClear)
        : src_(src), dest_(dest), s_(s), doClear_(doClear), W_(src.width()), H_(src.height()),
          srcBase_(src.pixels()), srcRb_(src.rowBytes()) {}

    TTipList Tips;
    TBrushWork Grid;
    TScratch Scratch;
    int MaxSize = 0, MinSize = 0;

    // Takes the surface's current pixel address, which the strokes then write through directly. A
    // stale one would send strokes to memory the surface no longer uses.
    void Bind() {
        base_ = dest_.pixels();
        rb_ = dest_.rowBytes();
    }

    // The first 50 passes use MaxSize; afterwards the size falls with the fourth power of the
    // counter. With sizes 23 to 182, pass 475 gives 160 / 16 + 23 = 33, and the jitter spreads
    // that over 30 to 36.
    void Pass(int it, float share, bool preview) {
        TRandom& rng = RunRandom();
        CheckCancellation();
        int size;
        if (it > 950) {
            size = MaxSize;
        } else {
            const float t = float(it) / 950.0f;
            const float u = t * t * t * t;
            size = RoundI(double(float(MaxSize - MinSize + 1) * u)) + MinSize;
            const int r = std::max(RoundI(0.2 * size), 1);
            size = size + rng.Int(r) - RoundI(0.1 * size);
        }
        const int L = std::min(W_ / 2, H_ / 2);
        if (size < MinSize)
            size = MinSize;
        else if (size > L)
            size = L;
        size_ = size;
        pass_ = OilPastelPass(s_, MaxSize, size);
        const int C = Scratch.C;
        lo_ = std::max(C - pass_.Half, 1);
        hi_ = std::min(C + pass_.Half, Scratch.S - 2);
        // The part of the picture the grid leaves open to this size. Strokes are dropped in
        // proportion below, so a small open area is not painted more densely than a full picture
        // would be.
        const float coverage = Grid.Dist && !Grid.Dist->empty() ? BrushWorkCoverage(Grid, pass_.Half + 64) : 1.0f;
        it_ = it;
        // Both loops include their upper end: Reps 12 with Extra 18 makes up to 13 * 19 = 247
        // strokes.
        for (int k = 0; k <= pass_.Reps; ++k) {
            // A preview of a part of the picture needs fewer strokes: a share of 0.1 keeps about a
            // fifth of the rounds, and from 0.5 up none is dropped.
            if (preview && share < 1 && rng.Float() > 2.0 * share) continue;
            for (int j = 0; j <= pass_.Extra; ++j) {
                CheckCancellation();
                if (coverage < 1 && rng.Float() >= coverage) continue;
                Stroke(rng);
            }
            CheckCancellation();
        }
    }

private:
    // The source's rows from its first and stride, not a library call per pixel.
    const uint32_t* SrcRow(int y) const { return reinterpret_cast<const uint32_t*>(srcBase_ + size_t(y) * srcRb_); }
    uint32_t SrcAt(int x, int y) const { return SrcRow(y)[x]; }
    uint32_t* DestRow(int y) { return reinterpret_cast<uint32_t*>(base_ + size_t(y) * rb_); }

    // Each grid cell stands for 16 x 16 pixels, and the limit grows with the brush, so large
    // strokes may start farther out. Needs a grid that is not empty, which Stroke checks first.
    bool Allowed(int x, int y) const {
        const int cx = std::clamp(x / 16, 0, Grid.Cols - 1), cy = std::clamp(y / 16, 0, Grid.Rows - 1);
        const size_t i = size_t(cy) * size_t(Grid.Cols) + size_t(cx);
        return i < Grid.Dist->size() && (*Grid.Dist)[i] <= pass_.Half + 64;
    }

    // Asks for the cache lines of the pixels the try's samples (Xs[k], Ys[k]) read.
    void Fetch(const int* Xs, const int* Ys, int Off) const {
        // Leaves out the positions the weighing loop will skip as well. The fetches are hints and
        // change nothing in the result.
        for (int k = 0; k < 10; ++k) {
            const int x = Xs[k], y = Ys[k];
            if (x < 1 || x >= W_ - 1 || y < 1 || y >= H_ - 1) continue;
            for (auto [dx, dy] : {std::pair{0, 0}, {-Off, -Off}, {Off, -Off}, {-Off, Off}, {Off, Off}}) {
                const int xx = x + dx, yy = y + dy;
                if (xx < 0 || xx >= W_ || yy < 0 || yy >= H_) continue;
                __builtin_prefetch(SrcRow(yy) + xx);
                __builtin_prefetch(base_ + size_t(yy) * rb_ + size_t(xx) * 4);
            }
        }
    }

    // Searches for a place, weighs the tips there and draws at most one stroke. It may end with
    // nothing drawn: no usable place, no open grid cell or too little gain.
    void Stroke(TRandom& rng) {
        const int size = size_;
        const bool grid = Grid.Dist && !Grid.Dist->empty() && Grid.Cols > 0 && Grid.Rows > 0;
        int bestD = -1, X = 0, Y = 0;
        const int off = std::max(size / 3, 1);
        bool done = false;
        for (int t = 0; t < pass_.Tries && !done; ++t) {
            // Keeps 10 pixels from the border; the entry's minimum of 100 x 100 keeps both ranges
            // positive.
            int x0 = 10 + rng.Int(W_ - 20), y0 = 10 + rng.Int(H_ - 20);
            if (grid) {
                // A grid whose allowed cells the draw cannot reach would never end: give up.
                int redraws = 0;
                while (!Allowed(x0, y0)) {
                    if (++redraws > kOilPastelRedraws) return;
                    if (redraws % 64 == 0) CheckCancellation();
                    x0 = 10 + rng.Int(W_ - 20);
                    y0 = 10 + rng.Int(H_ - 20);
                }
            }
            // The try's ten draws hang on the generator alone: they are taken ahead and their
            // pixels, spread at random over the picture, fetched before the first is weighed.
            int xs[10], ys[10];
            uint32_t after[10];
            // Works on a copy and notes the state after each pair of draws. If the search stops at
            // the fourth sample, the real generator resumes after four pairs, as if the other six
            // had not been drawn.
            TRandom ahead = rng;
            for (int k = 0; k < 10; ++k) {
                xs[k] = x0 + ahead.Int(64) - 32;
                ys[k] = y0 + ahead.Int(64) - 32;
                after[k] = ahead.Seed();
            }
            Fetch(xs, ys, off);
            int k = 0;
            for (; k < 10; ++k) {
                const int x = xs[k], y = ys[k];
                if (x < 1 || x >= W_ - 1 || y < 1 || y >= H_ - 1) continue;
                const uint32_t sp = SrcAt(x, y);
                if ((sp >> 24) < 10) continue;
                const uint32_t dp = DestRow(y)[x];
                int D = PixelDistance(sp, dp);
                // Early in a run on a cleared canvas, nearly white spots count fifty times over,
                // so bare ground is covered first: a difference of 41 becomes 2050 and ends the
                // search at once.
                if (doClear_ && it_ > 800 && ((dp >> 16) & 255) > 230 && ((dp >> 8) & 255) > 230 && (dp & 255) > 230)
                    D *= 50;
                // Four more points a third of the brush size away are added, so a single stray
                // pixel weighs less than an area that is wrong as a whole.
                if (D > 20) {
                    for (auto [dx, dy] : {std::pair{-off, -off}, {off, -off}, {-off, off}, {off, off}}) {
                        const int xx = x + dx, yy = y + dy;
                        if (xx >= 0 && xx < W_ && yy >= 0 && yy < H_) D += PixelDistance(SrcAt(xx, yy), DestRow(yy)[xx]);
                    }
                }
                // Starting from -1, even a perfect match counts as a place; only samples outside
                // the picture or nearly transparent ones leave none.
                if (D > bestD) {
                    bestD = D;
                    X = x;
                    Y = y;
                    if (D > 2000) {
                        done = true;
                        break;
                    }
                }
            }
            // The generator goes on from the last draw weighed.
            rng.SetSeed(after[std::min(k, 9)]);
        }
        if (bestD < 0) return;

        const int C = Scratch.C;
        // A gain above this ends the weighing at once, 32,000 for size 40.
        const int64_t early = 20 * int64_t(size) * size;
        int64_t best = -2147483647;
        bool kept = false;
        int keptTip = 0;
        float keptAngle = 0;
        const uint32_t colour = SrcAt(X, Y);
        const int step = pass_.Step;
        // The charge for each sample painted where the canvas already matched, used only on a
        // canvas that was not cleared; larger brushes pay more.
        const int penalty = size < 15 ? 5 : size < 40 ? 15 : 35;
        // The sampled source and canvas pixels are the same for every candidate: gather those on
        // the picture once (positions off it are never read), and score each candidate over them
        // in one pass.
        const TSampledWindow win = SampledWindowOnPicture(X, Y, C, lo_, hi_, step, W_, H_);
        const size_t cells = size_t(win.Rows) * size_t(win.Cols);
        // The buffers only grow. Rows are packed at win.Cols, so a smaller window does not reach
        // old values behind its own cells.
        if (packSrc_.size() < cells) {
            packSrc_.resize(cells);
            packDest_.resize(cells);
        }
        const int x0 = X - C + lo_ + win.Col0 * step;
        for (int i = 0; i < win.Rows; ++i) {
            const int y = Y - C + lo_ + (win.Row0 + i) * step;
            const uint32_t* s = SrcRow(y) + x0;
            const uint32_t* d = DestRow(y) + x0;
            uint32_t* ps = packSrc_.data() + size_t(i) * size_t(win.Cols);
            uint32_t* pd = packDest_.data() + size_t(i) * size_t(win.Cols);
            for (int k = 0; k < win.Cols; ++k) {
                ps[k] = s[size_t(k) * size_t(step)];
                pd[k] = d[size_t(k) * size_t(step)];
            }
        }
        // Each candidate's draws, taken in order before it is scored.
        tipOf_.resize(size_t(pass_.Candidates));
        angleOf_.resize(size_t(pass_.Candidates));
        // The tip is drawn before the angle. Swapping the two would give another picture for the
        // same seed.
        auto draw = [&](TRandom& g, int k) {
            tipOf_[size_t(k)] = g.Int(int(Tips.size()));
            angleOf_[size_t(k)] = float(g.Int(360) * M_PI / 180);
        };
        // Example for a canvas not cleared: Before 5000, After 3000 of which 200 on matching
        // pixels, ten such pixels at penalty 15 give 5000 - 2800 - 150 = 2050.
        auto gainOf = [&](int k) -> int64_t {
            CheckCancellation();
            const TStamp stamp(Tips[size_t(tipOf_[size_t(k)])], colour, s_.Opacity, angleOf_[size_t(k)], size,
                               TStampSampling::High, C);
            TRowScore sums;
            stamp.ScoreGrid(lo_ + win.Row0 * step, lo_ + win.Col0 * step, step, win.Rows, win.Cols, packSrc_.data(),
                            packDest_.data(), sums);
            // Where the canvas already matches, a painted pixel costs the penalty instead.
            int64_t gain = doClear_ ? sums.Before - sums.After
                                    : sums.Before - (sums.After - sums.AfterUnchanged) - penalty * sums.Unchanged;
            const int64_t sumAfter = sums.After, n = sums.N;
            // Scales the sampled sum up to the full area, so the limits based on the squared size
            // hold for each sampling step.
            gain *= int64_t(step) * step;
            // If the result would lie very close to the source, the gain is lifted to 3 * size *
            // size. That passes the halved threshold below, whose highest value is 2.75 * size *
            // size at pass 500.
            if (!doClear_ && n > 0 && sumAfter <= 18 * n) gain = std::max<int64_t>(gain, 3 * int64_t(size) * size);
            return gain;
        };
        // Keeps the better candidate, the earlier one on a tie. The result tells whether to go on:
        // false only once a new best exceeds the early limit.
        auto take = [&](int k, int64_t gain) {
            if (gain <= best) return true;
            best = gain;
            keptTip = tipOf_[size_t(k)];
            keptAngle = angleOf_[size_t(k)];
            kept = true;
            return gain <= early;
        };
        // One after another: even the largest stroke's candidate scores in some 20 us, less than
        // waking the pool's threads for a wave costs.
        WeighCandidates(rng, pass_.Candidates, 1, draw, gainOf, take);
        if (!kept) return;
        const double s2 = double(size) * size;
        // For size 40 a stroke needs more than 4000 in the early passes, 8800 at pass 500 and 3520
        // at pass 0, so the demand jumps midway and then eases as the brushes shrink.
        int64_t threshold = it_ > 500 ? platform::Round(2.5 * s2) : platform::Round(1.1 * s2 * (it_ / 500.0 * 3 + 2));
        if (!doClear_) threshold /= 2;
        if (best <= threshold) return;
        Scratch.Clear();
        StampTip(Scratch, Tips[size_t(keptTip)], colour, s_.Opacity, keptAngle, size, TStampSampling::High);
        // Stays one cell further inside than the area composited below; brushes under 30 are left
        // flat.
        if (size >= 30)
            ApplyPaintedRelief(Scratch, std::max(C - pass_.Half, 1) + 1, std::min(C + pass_.Half, Scratch.S - 2) - 1, size, 35);
        CompositePainted(Scratch, base_, rb_, W_, H_, X, Y, lo_, hi_, lo_, hi_);
    }

    const gfx::Image& src_;
    gfx::Surface& dest_;
    TOilPastelSettings s_;
    bool doClear_;
    int W_, H_;
    const uint8_t* srcBase_;
    size_t srcRb_;
    // Valid only until the next write after a snapshot; Bind sets both.
    uint8_t* base_ = nullptr;
    size_t rb_ = 0;
    int size_ = 0, it_ = 0, lo_ = 0, hi_ = 0;
    TOilPastelPass pass_{};
    // Kept from stroke to stroke: the sampled pixels and the candidates' draws.
    std::vector<uint32_t> packSrc_, packDest_;
    std::vector<int> tipOf_;
    std::vector<float> angleOf_;
};

}  // namespace

// Seeds before anything is drawn, then checks the size before preparing the canvas, so a picture
// under 100 pixels a side leaves Dest as it was.
void NewRandomStrokes_BestOfN(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4,
                              int P5, bool Preview) {
    CheckCancellation();
    RunRandom().SetSeed(uint32_t(EffectSeed(QTime::currentTime().msec())));
    const TOilPastelSettings s = OilPastelSettings(P1, P2, P3, P4, P5);
    if (!Source || !Source->pixels()) return;
    const int W = Source->width(), H = Source->height();
    if (W < 100 || H < 100 || Dest.width() < W || Dest.height() < H) return;
    const gfx::ImagePtr whole = CurrentRunContext().WholeSource ? CurrentRunContext().WholeSource : Source;
    float share = 1;
    // A preview of 400 x 300 from a picture of 4000 x 3000 has a share of 0.01.
    if (Preview && whole && int64_t(whole->width()) * whole->height() > 0)
        share = float(double(W) * H / (double(whole->width()) * whole->height()));
    const TStartCanvas start = PrepareStartCanvas(Dest, Preview, EmptyCanvasColour(AnyTranslucentPixel(*whole)));

    TOilPastelRun run(*Source, Dest, s, start.DoClear);
    run.MaxSize = s.MaxSize;
    // Over an existing painting the largest brush shrinks to two thirds; the smallest then has to
    // be limited again so the range stays valid.
    if (!start.DoClear) run.MaxSize = 2 * run.MaxSize / 3;
    run.MinSize = std::min(s.MinSize, run.MaxSize);
    const int m = std::min({run.MaxSize, W / 2, H / 2});
    // Room for the largest brush the picture admits: 300 gives 500, while 200 would give 340 and
    // is raised to 370.
    run.Scratch = TScratch(std::max(RoundI(1.6 * m) + 20, 370));
    const gfx::ImagePtr sheet = RunBrushSheet();
    run.Tips = CutBrushTips(sheet.get());
    if (run.Tips.empty()) {
        DebugLog(QStringLiteral("Oil pastel: the brush sheet has no usable tip; nothing painted"));
        FinishPaintingRun(Dest, Preview);
        return;
    }
    run.Grid = GetBrushWork();
    run.Bind();

    for (int it = 1000; it >= 0; --it) {
        run.Pass(it, share, Preview);
        // True for 990, 940 and so on down to 40, which reports 1, 6 and at last 96 percent; the
        // closing 101 comes after the loop. The full run shows the picture itself at every second
        // of these steps.
        if ((it + 10) % 50 == 0) {
            CheckCancellation();
            const int p = (1000 - it) / 10;
            if (Preview) {
                SafeUpdatePreview(Dest, p);
            } else {
                SafeUpdateProgress(p);
                if ((it + 10) % 100 == 0 && EffectHostExists()) {
                    Dest.canvas().flush();
                    gfx::ImagePtr temp = Dest.snapshot();
                    CheckCancellation();
                    ShowPaintingFeedback(temp, -1);
                }
            }
            run.Bind();  // a snapshot moves the pixels on the next write
        }
    }
    if (Preview) {
        SetLastUiTick(0);
        SafeUpdatePreview(Dest, 101);
    } else {
        SafeUpdateProgress(101);
    }
}
