/*
 * Covers a canvas with brush strokes layer by layer, judging each stroke on a work canvas that may
 * be half the size of the picture. SystematicPainting fills one TRun with pixels, gradient map and
 * tips, then sets its layer values and runs one TBand per row band. A band picks positions, by
 * grid or by chance, and Stroke scores turned tips there and composites the winner onto both
 * WorkDest and Dest. Those two canvases are shared by the running bands without a lock, so the row
 * distance between bands of one phase is what keeps their writes apart.
 */
#include "effects/painting/U_ImpastoBrushstrokes.h"
#include "core/U_DebugLog.h"
#include "core/U_EffectProgress.h"
#include "core/U_ParallelFor.h"
#include "core/U_RunContext.h"
#include "core/U_RunRandom.h"
#include "effects/painting/U_BrushStamping.h"
#include "effects/painting/U_GradientMap.h"
#include "effects/painting/U_PaintingFrame.h"
#include "gfx/Canvas.h"
#include "gfx/Sampling.h"
#include "platform/Numeric.h"
#include <QRect>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

using platform::RoundI;

// Limits the sizes after scaling but P3 to P5 before use, so out-of-range sliders are harmless to
// the formulas below. MinSize cannot pass 1024, which keeps the range for MaxSize valid.
TSystematicSettings SystematicSettings(int P1, int P2, int P3, int P4, int P5) {
    TSystematicSettings s;
    s.MinSize = std::clamp(RoundI(5.12 * P1), 3, 1024);
    s.MaxSize = std::clamp(RoundI(5.12 * P2), s.MinSize, 2048);
    P3 = std::clamp(P3, 0, 100);
    P4 = std::clamp(P4, 0, 100);
    P5 = std::clamp(P5, 0, 100);
    s.P3 = P3;
    s.P4 = P4;
    s.GlobalOpacity = std::max(float(P5) / 100.0f, 0.05f);
    s.Refine = P4 / 10 + 2;
    // P4 = 60 gives round(2.4) * 4 + 8 = 16, with Refine 8 and SkipLimit 38; P4 = 100 would give
    // 24 and is cut to 18.
    s.L = std::clamp(RoundI(P4 / 25.0) * 4 + 8, 6, 18);
    s.SkipLimit = RoundI(0.45 * (100 - P4)) + 20;
    s.ImpastoStrength = 30;
    return s;
}

TSystematicLayer SystematicLayer(const TSystematicSettings& S, int i, int ScaleFactor, int WorkW, int WorkH,
                                 bool DoClear) {
    TSystematicLayer l;
    const double t = double(S.L - i) / double(std::max(S.L, 1));
    // The factor t runs from 1 at layer 0 to 0 at layer L, so most of the shrinking happens early.
    // With sizes 10 to 170 and L = 16, layer 0 uses 170, layer 8 uses 10 + 160 / 16 = 20 and layer
    // 16 uses 10.
    l.CurrentBrushSize = S.MinSize + RoundI((S.MaxSize - S.MinSize) * t * t * t * t);
    l.WorkBrushSize = std::max(l.CurrentBrushSize / ScaleFactor, 1);
    // With L = 16 the limit is 11.2, so layers 12 to 16 place their strokes by chance.
    l.IsStochastic = i > 0.7 * S.L;
    l.ScanLimit = RoundI(0.7 * l.WorkBrushSize) + 2;
    // Nothing here depends on i, so all layers of a run ask for the same side and a scratch handed
    // back by one layer fits the next.
    l.ScratchSize = RoundI(1.5 * std::min(S.MaxSize, std::min(WorkW, WorkH) / 2)) + 256;
    l.ScratchCenter = l.ScratchSize / 2;
    l.SkipCheck = i == 0 && DoClear;
    // Stroke compares this with a gain summed over the sampled pixels, which it does not scale up
    // by CheckStep. Changing the sampling therefore changes how easily a stroke is accepted.
    l.Threshold = RoundI(0.35 * double(l.WorkBrushSize) * double(l.WorkBrushSize));
    const int wb = l.WorkBrushSize;
    l.CheckStep = wb > 80 ? 5 : wb > 40 ? 4 : wb > 20 ? 3 : wb > 8 ? 2 : 1;
    l.RefineCount = S.Refine;
    l.SideSteps = 4;
    // Candidates per stroke are at most RefineCount * (2 * SideSteps + 1). With Refine 8 that is
    // 72 for work sizes from 40, 12 for sizes 10 to 39 and a single one below 10.
    if (wb < 40) {
        l.RefineCount = std::max(S.Refine / 2, 1);
        l.SideSteps = 1;
    }
    if (wb < 10) {
        l.RefineCount = 1;
        l.SideSteps = 0;
    }
    l.DensityLayers = 1;
    if (l.IsStochastic) {
        l.GridStep = 1;
    } else {
        // The lower limit of 2 keeps step / 2 in GridPass at 1 or more, so its jitter draws have a
        // range that is not empty.
        l.GridStep = std::max(RoundI(0.8 * wb), 2);
        l.DensityLayers = S.P3 >= 80 ? 3 : S.P3 >= 40 ? 2 : 1;
    }
    // The full-size copy reaches round(0.7 * size) + 2 rows of Dest from its centre.
    const int fullHalf = RoundI(0.7 * l.CurrentBrushSize) + 2;
    // Takes the larger need of the two canvases, the full-size one rounded up to work rows. Size
    // 40 at ScaleFactor 2 gives ScanLimit 16 and 30 / 2 = 15, hence 17. A value too small here
    // would let bands painted side by side write the same rows.
    l.Reach = std::max(l.ScanLimit, (fullHalf + ScaleFactor - 1) / ScaleFactor) + 1;
    return l;
}

// Cuts as many equal bands as fit and gives the rows left over to the last. WorkH 100 with Reach
// 10 needs 21 rows each and yields four bands of 25: strokes of band 0 end by row 34, those of
// band 2 start no higher than row 40. A canvas too low for two bands gets one.
std::vector<std::pair<int, int>> SystematicBands(int WorkH, int Reach) {
    std::vector<std::pair<int, int>> bands;
    const int minH = 2 * std::max(Reach, 0) + 1;
    const int n = std::max(1, WorkH / minH);
    const int bandH = WorkH / n;
    for (int b = 0; b < n; ++b) bands.emplace_back(b * bandH, b == n - 1 ? WorkH : (b + 1) * bandH);
    return bands;
}

namespace {

// Bands read this from worker threads without a lock, so it must be changed only while no painting
// runs.
std::function<void(int)>& BandHook() {
    static std::function<void(int)> hook;
    return hook;
}

// Holds what the bands of a run share. The source, gradient map, tips and angles stay fixed once
// the layers begin; Ly, DestBase and DestRowBytes change between layers, when no band is alive.
struct TRun {
    TSystematicSettings S;
    TSystematicLayer Ly;
    bool DoClear = false;
    int w = 0, h = 0, ScaleFactor = 1, WorkW = 0, WorkH = 0;
    std::vector<uint32_t> WorkSrc, WorkDest;  // WorkW x WorkH
    uint8_t* DestBase = nullptr;
    size_t DestRowBytes = 0;
    std::vector<TGradientInfo> Grad;
    int GradW = 1, GradH = 1;
    int BrushCount = 0;
    TTipList Tips;
    std::vector<float> Angles;

    // Scratches are large and zero-filled when made: bands hand theirs back, cleared, for the
    // bands of later layers.
    std::mutex ScratchLock;
    std::vector<std::unique_ptr<TScratch>> FreeScratches;
    // Reuses a scratch only if its side matches. A new one is made after the lock is released, so
    // other bands do not wait for the allocation.
    std::unique_ptr<TScratch> TakeScratch(int side) {
        {
            std::lock_guard<std::mutex> lk(ScratchLock);
            for (size_t i = 0; i < FreeScratches.size(); ++i)
                if (FreeScratches[i]->S == side) {
                    std::unique_ptr<TScratch> s = std::move(FreeScratches[i]);
                    FreeScratches.erase(FreeScratches.begin() + std::ptrdiff_t(i));
                    return s;
                }
        }
        return std::make_unique<TScratch>(side);
    }
    // Clearing comes before the lock, both to keep the lock short and because TakeScratch hands
    // the scratch on as it is.
    void GiveScratch(std::unique_ptr<TScratch> s) {
        s->Clear();
        std::lock_guard<std::mutex> lk(ScratchLock);
        FreeScratches.push_back(std::move(s));
    }

    const uint32_t* SrcRow(int y) const { return WorkSrc.data() + size_t(y) * WorkW; }
    uint32_t* CanvasRow(int y) { return WorkDest.data() + size_t(y) * WorkW; }
};

// Paints one band of one layer. It borrows a scratch when made and returns it in the destructor,
// so the scratch goes back even when Paint ends by an exception.
class TBand {
public:
    TBand(TRun& run, int rowStart, int rowEnd, const TRandom& rng)
        : r_(run), L_(run.Ly), rowStart_(rowStart), rowEnd_(rowEnd), rng_(rng), own_(run.TakeScratch(run.Ly.ScratchSize)),
          scratch_(*own_) {
        // Scratch rows and columns that can matter at work size, the same for both axes and kept
        // inside the scratch.
        lo_ = std::max(L_.ScratchCenter - L_.ScanLimit, 0);
        hi_ = std::min(L_.ScratchSize - 1, L_.ScratchCenter + L_.ScanLimit);
    }
    ~TBand() { r_.GiveScratch(std::move(own_)); }
    TBand(const TBand&) = delete;
    TBand& operator=(const TBand&) = delete;

    // The tiles are looked up once, before any stroke of this pass, so they describe the canvas
    // the earlier layers left. On cancellation it simply returns and the caller's own check has to
    // end the run.
    void Paint() {
        std::vector<QRect> rects;
        if (L_.IsStochastic) rects = FindWorkRects();
        for (int d = 1; d <= L_.DensityLayers; ++d) {
            if (IsEffectCancelled()) return;
            if (L_.IsStochastic)
                StochasticPass(rects);
            else if (!GridPass(d))
                return;
        }
    }

private:
    // Walks rows a fixed step apart and draws a new start column for each. With step 32 and a
    // start of 5, strokes are tried at 5, 37, 69 and so on. Returns false only on cancellation,
    // which also stops the further density passes.
    bool GridPass(int d) {
        const int step = L_.GridStep;
        int ox = 0, oy = 0;
        // Later passes start with an extra shift of up to step - 1 both ways, so they do not
        // follow the first grid.
        if (d > 1) {
            ox = rng_.Int(step);
            oy = rng_.Int(step);
        }
        int y = rowStart_ + rng_.Int(step / 2) + oy;
        int x = rng_.Int(step / 2) + ox;
        for (;;) {
            if (y >= rowEnd_) return true;
            if (x >= r_.WorkW) {
                y += step;
                x = rng_.Int(step / 2);
                if (y >= rowEnd_) return true;
            }
            if (IsEffectCancelled()) return false;
            Stroke(x, y, true);
            x += step;
        }
    }

    // Draws random places and accepts them by chance until the budget is used. P3 = 50 gives a
    // density of 0.25 * 8 + 0.002 = 2.002; a band of 1000 x 200 with work size 10 holds 2000 brush
    // squares, hence 4004 places.
    void StochasticPass(const std::vector<QRect>& rects) {
        const float dens = float(r_.S.P3) / 100.0f * (float(r_.S.P3) / 100.0f) * 8.0f + 0.002f;
        const double area = double(r_.WorkW) * double(rowEnd_ - rowStart_);
        const double wb2 = std::max(double(L_.WorkBrushSize) * L_.WorkBrushSize, 1.0);
        const int64_t budget = std::clamp<int64_t>(platform::Round(area / wb2 * double(dens)), 1, 100000);
        int64_t placed = 0, attempts = 0;
        for (;;) {
            ++attempts;
            // The limit on attempts ends the loop where nearly all places are refused, as on a
            // canvas that already matches. An accepted place counts as placed even if Stroke then
            // finds no tip worth drawing.
            if (attempts > 20 * budget || placed >= budget) return;
            if ((attempts & 63) == 0 && IsEffectCancelled()) return;
            const bool useRect = !rects.empty() && rng_.Int(100) < 80;
            int x, y;
            if (useRect) {
                const QRect& rc = rects[size_t(rng_.Int(int(rects.size())))];
                x = rc.left() + rng_.Int(std::max(rc.width(), 1));
                y = rc.top() + rng_.Int(std::max(rc.height(), 1));
            } else {
                y = rowStart_ + rng_.Int(rowEnd_ - rowStart_);
                x = rng_.Int(r_.WorkW);
            }
            if (x < 0 || x >= r_.WorkW || y < rowStart_ || y >= rowEnd_) continue;
            const int D = PixelDistance(r_.SrcRow(y)[x], r_.CanvasRow(y)[x]);
            const int gx = int(int64_t(x) * r_.GradW / r_.WorkW), gy = int(int64_t(y) * r_.GradH / r_.WorkH);
            if (gx < 0 || gx >= r_.GradW || gy < 0 || gy >= r_.GradH) continue;
            const int m = r_.Grad[size_t(gy) * r_.GradW + gx].Magnitude;
            // The chance in 255 of accepting the place; 300 is cut to 255 and means certain.
            // Inside a tile the difference is measured again, since strokes may have mended the
            // spot since the tiles were found. Elsewhere edges attract strokes through their
            // magnitude: with SkipLimit 38 a difference of 59 is certain, while 20 on flat ground
            // leaves 5 in 255.
            int p;
            if (useRect) {
                p = D > 30 ? 300 : 100;
            } else {
                p = m;
                if (D > r_.S.SkipLimit + 20)
                    p = 300;
                else if (D > r_.S.SkipLimit && m < 100)
                    p = 120;
                if (D < r_.S.SkipLimit && m < 20) p = 5;
            }
            if (rng_.Int(255) < std::clamp(p, 0, 255)) {
                ++placed;
                Stroke(x, y, false);
            }
        }
    }

    // Tiles of the band whose mean colour difference (every fourth row and column) exceeds SkipLimit.
    std::vector<QRect> FindWorkRects() {
        std::vector<QRect> out;
        const int d = std::max(L_.WorkBrushSize, 32);
        const int nx = (r_.WorkW + d - 1) / d, ny = (rowEnd_ - rowStart_ + d - 1) / d;
        if (nx < 1 || ny < 1) return out;
        for (int ty = 0; ty < ny; ++ty) {
            const int y0 = rowStart_ + d * ty, y1 = std::min(y0 + d, rowEnd_);
            for (int tx = 0; tx < nx; ++tx) {
                const int x0 = d * tx, x1 = std::min(x0 + d, r_.WorkW);
                if (x1 <= x0 || y1 <= y0) continue;
                int64_t sum = 0, j = 0;
                for (int y = y0; y < y1; ++y) {
                    // Rows and columns are counted from the picture's origin, not the tile's, so a
                    // narrow tile at the border may hold no sample at all; j stays 0 then and the
                    // tile is passed over.
                    if (y % 4) continue;
                    const uint32_t* s = r_.SrcRow(y);
                    const uint32_t* c = r_.CanvasRow(y);
                    for (int x = x0; x < x1; ++x) {
                        if (x % 4) continue;
                        const uint32_t a = s[x], b = c[x];
                        sum += std::abs(int((a >> 16) & 255) - int((b >> 16) & 255)) +
                               std::abs(int((a >> 8) & 255) - int((b >> 8) & 255)) + std::abs(int(a & 255) - int(b & 255));
                        ++j;
                    }
                }
                // QRect counts both corners as inside when made from two points, hence the - 1.
                if (j > 0 && sum / j > r_.S.SkipLimit) out.emplace_back(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
            }
        }
        return out;
    }

    // Tries one stroke centred on work pixel (x, y), which must lie on the work canvas, in the
    // colour of the source there. Tips are scored on a coarse sample first; only the winner is
    // stamped in full, so a refused stroke leaves both canvases untouched.
    void Stroke(int x, int y, bool grid) {
        const uint32_t s = r_.SrcRow(y)[x];
        if ((s >> 24) < 10) return;
        // Only grid strokes are dropped for a spot that is already close; StochasticPass has
        // weighed the difference itself. The first layer on a cleared canvas skips this test so
        // that it covers the whole ground.
        if (grid && r_.DoClear && !L_.SkipCheck && PixelDistance(s, r_.CanvasRow(y)[x]) < r_.S.SkipLimit) return;
        const int gx = int(int64_t(x) * r_.GradW / r_.WorkW), gy = int(int64_t(y) * r_.GradH / r_.WorkH);
        float dir;
        // A quarter turn from the gradient runs along the edge. Where the gradient is too weak to
        // give a direction, one is drawn at random.
        if (gx >= 0 && gx < r_.GradW && gy >= 0 && gy < r_.GradH && r_.Grad[size_t(gy) * r_.GradW + gx].Magnitude > 15)
            dir = r_.Grad[size_t(gy) * r_.GradW + gx].Angle + float(M_PI / 2);
        else
            dir = float(rng_.Float() * 2 * M_PI);

        const int C = L_.ScratchCenter;
        int r0 = lo_, r1 = hi_, c0 = lo_, c1 = hi_;
        // Scratch column c falls on work column x - C + c, and rows likewise. With x = 5, C = 200
        // and c0 = 184 that would be -11, so c0 becomes 195, which is column 0.
        if (y - C + r0 < 0) r0 = C - y;
        if (y - C + r1 >= r_.WorkH) r1 = r_.WorkH - (y - C) - 1;
        if (x - C + c0 < 0) c0 = C - x;
        if (x - C + c1 >= r_.WorkW) c1 = r_.WorkW - (x - C) - 1;
        if (r0 > r1 || c0 > c1) return;
        const int step = L_.CheckStep;
        // Rounds up to a multiple of the step, so sampling follows the scratch's own grid wherever
        // the clipping starts: 195 with step 4 becomes 196.
        const int rs = (r0 + step - 1) / step * step, cs = (c0 + step - 1) / step * step;

        // The tips are drawn first, in the order of the candidates; no other draw comes between,
        // so scoring the candidates side by side leaves the sequence and the choice unchanged.
        struct TCand {
            int j;
            double rot;
            int64_t score;
            bool qualifies;
        };
        std::vector<TCand> cands;
        for (int k = 1; k <= L_.RefineCount; ++k) {
            const int j = rng_.Int(r_.BrushCount);
            // A draw past the tips that were cut is lost, not repeated, so the number of draws
            // does not depend on the sheet.
            if (j >= int(r_.Tips.size())) continue;
            const double base = double(dir) - double(r_.Angles[size_t(j)]);
            // The fan has steps of 5 degrees: four to each side give nine turns from -20 to +20
            // around the edge direction.
            for (int st = -L_.SideSteps; st <= L_.SideSteps; ++st) cands.push_back({j, base + st * M_PI / 36, 0, false});
        }
        // The sampled source and canvas pixels are the same for every candidate: gather them once.
        const int nCols = c1 >= cs ? (c1 - cs) / step + 1 : 0, nRows = r1 >= rs ? (r1 - rs) / step + 1 : 0;
        std::vector<uint32_t> src(size_t(nCols) * size_t(nRows)), canvas(src.size());
        for (int ri = 0; ri < nRows; ++ri) {
            const uint32_t* S = r_.SrcRow(y - C + rs + ri * step) + (x - C + cs);
            const uint32_t* W = r_.CanvasRow(y - C + rs + ri * step) + (x - C + cs);
            uint32_t* ps = src.data() + size_t(ri) * nCols;
            uint32_t* pw = canvas.data() + size_t(ri) * nCols;
            for (int ci = 0; ci < nCols; ++ci) {
                ps[ci] = S[ci * step];
                pw[ci] = W[ci * step];
            }
        }
        // May run on several threads at once: it writes only to its own candidate and reads the
        // gathered pixels.
        auto score = [&](TCand& cd) {
            const TStamp stamp(r_.Tips[size_t(cd.j)], s, r_.S.GlobalOpacity, cd.rot, L_.WorkBrushSize,
                               TStampSampling::Medium, C);
            TRowScore sums;
            stamp.ScoreGrid(rs, cs, step, nRows, nCols, src.data(), canvas.data(), sums);
            const int64_t gain = sums.Before - sums.After, sumAfter = sums.After, n = sums.N;
            // Without a painted sample the mean becomes huge, which drops the score below the
            // starting value of best.
            const int64_t meanAfter = n ? sumAfter / n : 2147483647;
            cd.score = gain - 2 * meanAfter;
            // On a canvas that was not cleared, a tip that leaves the result very close to the
            // source is accepted even if it gains little.
            cd.qualifies = gain > L_.Threshold || (!r_.DoClear && meanAfter <= 18);
        };
        // Small jobs stay on this thread: 12 candidates of 400 samples make 4800 and run in turn,
        // 72 make 28800 and are spread out.
        const int64_t samples = int64_t((r1 - rs) / step + 1) * int64_t((c1 - cs) / step + 1);
        if (samples * int64_t(cands.size()) >= 8000 && cands.size() > 1)
            ParallelFor(0, int(cands.size()), [&](int i) { score(cands[size_t(i)]); });
        else
            for (TCand& cd : cands) score(cd);
        int64_t best = -2147483647;
        bool found = false;
        int bestJ = 0;
        float bestRot = 0;
        // On equal scores the earlier candidate wins, so the choice does not depend on which
        // thread finished first.
        for (const TCand& cd : cands)
            if (cd.qualifies && cd.score > best) {
                best = cd.score;
                bestJ = cd.j;
                bestRot = float(cd.rot);
                found = true;
            }
        if (!found) return;

        const TBrushTip& tip = r_.Tips[size_t(bestJ)];
        const int cur = L_.CurrentBrushSize;
        // Uses the full brush size for both copies and keeps one cell away from the scratch's
        // border.
        auto relief = [&] {
            if (cur > 15)
                ApplyPaintedRelief(scratch_, std::max(C - cur / 2 - 2, 1), std::min(C + cur / 2 + 2, L_.ScratchSize - 2), cur,
                            r_.S.ImpastoStrength);
        };
        scratch_.Clear();
        StampTip(scratch_, tip, s, r_.S.GlobalOpacity, bestRot, L_.WorkBrushSize, TStampSampling::Medium);
        relief();
        CompositePainted(scratch_, reinterpret_cast<uint8_t*>(r_.WorkDest.data()), size_t(r_.WorkW) * 4, r_.WorkW,
                         r_.WorkH, x, y, r0, r1, c0, c1);

        const int fx = x * r_.ScaleFactor, fy = y * r_.ScaleFactor;
        // At scale 1 the stamp already in the scratch has the full size and serves both canvases;
        // at scale 2 it must be drawn anew.
        if (r_.ScaleFactor != 1) {
            scratch_.Clear();
            StampTip(scratch_, tip, s, r_.S.GlobalOpacity, bestRot, cur, TStampSampling::Medium);
            relief();
        }
        // Must agree with the full-size half in SystematicLayer: a wider copy here would pass
        // Reach and run into rows of another band.
        const int half = RoundI(0.7 * cur) + 2;
        CompositePainted(scratch_, r_.DestBase, r_.DestRowBytes, r_.w, r_.h, fx, fy, std::max(C - half, 0),
                         std::min(L_.ScratchSize - 1, C + half), std::max(C - half, 0),
                         std::min(L_.ScratchSize - 1, C + half));
    }

    TRun& r_;
    const TSystematicLayer& L_;
    int rowStart_, rowEnd_;
    // The bands' generators lie side by side: each band draws from a copy of its own, so bands on
    // other threads do not share its cache line draw by draw. A band's generator is used once.
    TRandom rng_;
    // Has to stay declared before scratch_, which is bound to the object it owns during
    // construction.
    std::unique_ptr<TScratch> own_;
    TScratch& scratch_;
    int lo_ = 0, hi_ = 0;
};

// Copies row by row because an image's rows may be padded, while SrcRow and CanvasRow count on
// rows packed without gaps.
std::vector<uint32_t> PixelsOf(const gfx::Image& img) {
    std::vector<uint32_t> px(size_t(img.width()) * size_t(img.height()));
    for (int y = 0; y < img.height(); ++y)
        std::memcpy(px.data() + size_t(y) * img.width(), img.row(y), size_t(img.width()) * 4);
    return px;
}

}  // namespace

void SetSystematicBandHookForTesting(std::function<void(int)> Hook) { BandHook() = std::move(Hook); }

void SystematicPainting(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                        bool Preview) {
    if (!Source || !Source->pixels()) return;
    // The blank colour is judged on the whole picture, so a preview of an opaque part gets the
    // same ground as the full run.
    const gfx::ImagePtr whole = CurrentRunContext().WholeSource ? CurrentRunContext().WholeSource : Source;
    const TStartCanvas start = PrepareStartCanvas(Dest, Preview, EmptyCanvasColour(AnyTranslucentPixel(*whole)));

    TRun run;
    run.S = SystematicSettings(P1, P2, P3, P4, P5);
    run.DoClear = start.DoClear;
    run.w = Source->width();
    run.h = Source->height();
    if (run.w < 50 || run.h < 50 || Dest.width() < run.w || Dest.height() < run.h) return;
    // A picture of 1600 x 1200 has exactly 1,920,000 pixels and still works at full size; P4 from
    // 98 up forces full size too.
    run.ScaleFactor = int64_t(run.w) * run.h > 1920000 && run.S.P4 < 98 ? 2 : 1;
    run.WorkW = std::max(run.w / run.ScaleFactor, 1);
    run.WorkH = std::max(run.h / run.ScaleFactor, 1);
    CheckCancellation();

    if (run.ScaleFactor == 1) {
        run.WorkSrc = PixelsOf(*Source);
    } else {
        gfx::ImagePtr small = gfx::Resize(*Source, run.WorkW, run.WorkH, gfx::SamplingOptions::Medium());
        if (!small) throw std::bad_alloc();
        run.WorkSrc = PixelsOf(*small);
    }
    if (run.DoClear) {
        run.WorkDest.assign(size_t(run.WorkW) * run.WorkH, 0u);
    } else {
        // Pending drawing has to reach the surface before the snapshot, or strokes would be scored
        // against an outdated canvas.
        Dest.canvas().flush();
        gfx::ImagePtr shown = Dest.snapshot();
        if (run.ScaleFactor != 1) shown = gfx::Resize(*shown, run.WorkW, run.WorkH, gfx::SamplingOptions::Medium());
        if (!shown) throw std::bad_alloc();
        run.WorkDest = PixelsOf(*shown);
    }
    {
        const gfx::ImagePtr workSrc = gfx::Image::WrapPixels(run.WorkW, run.WorkH, run.WorkSrc.data(),
                                                             size_t(run.WorkW) * 4);
        run.GradW = std::min(run.WorkW, 256);
        run.GradH = GradientMapHeight(run.WorkW, run.WorkH, run.GradW);
        run.Grad = BuildGradientMap(*workSrc, run.GradW, run.GradH);
    }

    // Tips: cells beyond the sheet would be transparent and can never win, so only existing cells
    // are cut; the draw still ranges over the whole count.
    run.BrushCount = RunBrushCount();
    const gfx::ImagePtr sheet = RunBrushSheet();
    // Counts cells of 256 rows, eight to a row, a partly filled row included: a sheet 600 high
    // gives 3 * 8 = 24.
    const int cells = sheet ? (sheet->height() + 255) / 256 * 8 : 0;
    run.Tips = CutBrushTips(sheet.get(), std::clamp(run.BrushCount, 0, cells));
    // Each tip is measured on its own: side by side.
    run.Angles.assign(run.Tips.size(), 0.0f);
    // One char per tip, because vector<bool> packs its flags into shared words and parallel writes
    // to neighbours would collide.
    std::vector<char> visible(run.Tips.size(), 0);
    ParallelFor(0, int(run.Tips.size()), [&](int i) {
        run.Angles[size_t(i)] = BrushPrincipalAngle(run.Tips[size_t(i)].Picture);
        visible[size_t(i)] = HasVisiblePixels(run.Tips[size_t(i)].Picture.get());
    });
    const bool anyTip = std::find(visible.begin(), visible.end(), 1) != visible.end();
    if (!anyTip) {
        DebugLog(QStringLiteral("Impasto brushstrokes: the brush sheet has no usable tip; nothing painted"));
        FinishPaintingRun(Dest, Preview);
        return;
    }

    const int L = run.S.L;
    for (int i = 0; i <= L; ++i) {
        CheckCancellation();
        run.Ly = SystematicLayer(run.S, i, run.ScaleFactor, run.WorkW, run.WorkH, run.DoClear);
        run.DestBase = Dest.pixels();  // a snapshot moved them
        run.DestRowBytes = Dest.rowBytes();
        const std::vector<std::pair<int, int>> bands = SystematicBands(run.WorkH, run.Ly.Reach);
        // One generator per band, split on this thread; their number follows from the band layout
        // and not from the workers.
        std::vector<TRandom> gens = RunRandom().Split(int(bands.size()));
        for (int phase = 0; phase < 2; ++phase) {
            // Five bands give three in phase 0 (0, 2, 4) and two in phase 1 (1, 3). The odd ones
            // must wait, as their strokes reach into the rows of their even neighbours.
            const int count = (int(bands.size()) - phase + 1) / 2;
            ParallelFor(0, count, [&](int k) {
                const int b = 2 * k + phase;
                if (BandHook()) BandHook()(b);
                TBand band(run, bands[size_t(b)].first, bands[size_t(b)].second, gens[size_t(b)]);
                band.Paint();
            });
        }
        // The preview's figure is one higher, so its last layer already reports 101; the full run
        // ends its layers at 100 and sends 101 afterwards.
        if (Preview) {
            SafeUpdatePreview(Dest, RoundI(i * 100.0 / std::max(L, 1) + 1));
        } else {
            CheckCancellation();
            ShowPaintingFeedback(Dest.snapshot(), RoundI(i * 100.0 / std::max(L, 1)));
        }
    }
    if (!Preview) {
        CheckCancellation();
        ShowPaintingFeedback(Dest.snapshot(), 101);
        SafeUpdateProgress(101);
    }
}
