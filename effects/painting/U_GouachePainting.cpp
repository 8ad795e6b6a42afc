/*
 * Repaints a picture as opaque flat patches, large ones first and smaller ones over them. A run
 * copies the source, measures its brightness and edges, chooses a start canvas and then makes
 * several passes, the radius halving from one to the next down to a floor. A pass scores random
 * seed pixels, takes them from the highest score down, grows a star-shaped patch at each and lays
 * it into Flat and Coverage, on which the next patch is judged, and then into Work, which is what
 * reaches the destination. BlobPix is shared scratch, so the order of these steps matters.
 */
#include "effects/painting/U_GouachePainting.h"
#include "core/U_BrushWork.h"
#include "core/U_EffectProgress.h"
#include "core/U_RunContext.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "core/U_Workers.h"
#include "effects/painting/U_GouacheState.h"
#include "effects/painting/U_PaintingFrame.h"
#include "effects/photo/U_VibrancePop.h"
#include "gfx/Canvas.h"
#include "platform/Numeric.h"
#include "platform/ThreadPool.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>

using platform::RoundHalfEvenD;
using platform::RoundI;

// ---- settings ----

TGouacheSettings GouacheSettings(int P1, int P2, int P3, int P4, int P5, int FullW, int FullH, int w, int h) {
    TGouacheSettings s;
    // HeightBase is worked out from P4 as it was passed, so a value outside 0..100 still moves it
    // until its own clamp: 100 gives 230 and 107 reaches 240.
    const int p4Raw = P4;
    s.P1 = std::clamp(P1, 0, 100);
    s.P2 = std::clamp(P2, 0, 100);
    s.P3 = std::clamp(P3, 0, 100);
    s.P4 = std::clamp(P4, 0, 100);
    s.P5 = std::clamp(P5, 0, 100);
    // Three passes at 0, five at 50 and eight at 100.
    s.NP = s.P1 * 5 / 100 + 3;
    const double diag = std::sqrt(double(FullW) * FullW + double(FullH) * FullH);
    // A 4000 x 3000 picture has a diagonal of 5000, so the first radius is 175 at P2 = 0, 1000 at
    // 50 and 1825 at 100.
    s.RMax = std::max(6, RoundI(diag / 8.0 * (0.28 + 0.0264 * s.P2)));
    // The radius after all the halvings, with a floor of 6: 1000 with five passes gives 1000 >> 4
    // = 62. The size limits below derive from it, so G is then 12, MinPatch 288 and QueueLen 1152.
    s.RFin = std::max(6, s.RMax >> (s.NP - 1));
    s.G = std::min(s.RFin, 12);
    s.MinPatch = 2 * s.G * s.G;
    s.QueueLen = 8 * s.G * s.G;
    // One patch per 300 pixels of the part being painted, not of the whole picture. The upper
    // limit of 40000 is reached at 12 million pixels.
    s.CapBase = std::clamp<int64_t>(int64_t(w) * h / 300, 1000, 40000);
    // Runs from 600 at P3 = 0 down to 100 at 100. It must stay above zero, because Shape divides
    // by it and by EdgeStopDiv, which contains it.
    s.EdgeLimit = 600 - 5 * s.P3;
    s.ColourStopDiv = (100 - s.P3) * 4 / 100 + 3;
    s.EdgeStopDiv = ((100 - s.P3) * 6 / 100 + 4) * s.EdgeLimit;
    // The integer division makes this 0 for P4 up to 2, and Run then leaves out the relief
    // altogether; 100 gives 48.
    s.StrokeAmp = s.P4 * 12 / 25;
    s.Grain = s.P4 / 6 + 6;
    s.HeightBase = std::clamp(int((int64_t(p4Raw) + 60) * 36 / 25), 0, 240);
    s.TipScale = 1.0 + std::max(0, s.P2 - 50) * 0.02;
    return s;
}

// The floor here is 3, lower than the 6 of RFin, so on tiny pictures the last pass can be finer
// than RFin says. With RMax = 1000 the passes use 1000, 500, 250, 125, 62.
int GouachePassRadius(const TGouacheSettings& S, int Pass) { return std::max(3, S.RMax >> Pass); }

// ---- pool and dump folder ----

namespace {

// The limit lives in one atomic made on first use (a function-local static is made once, under the
// runtime's lock), so a worker that starts a loop and the user-interface thread that changes the
// thread setting never race.
std::atomic<int>& PoolMax() {
    static std::atomic<int> max{std::clamp(std::min(WorkerCount(), 8), 1, platform::kMaxPoolThreads)};
    return max;
}

std::mutex& DumpMutex() {
    static std::mutex m;
    return m;
}
// Hands out a reference to the shared string, so a caller must hold DumpMutex for as long as it
// uses it.
QString& DumpFolder() {
    static QString folder;
    return folder;
}

}  // namespace

int GouachePoolMax() { return PoolMax().load(std::memory_order_relaxed); }
// Relaxed order is enough since no other data is published through this number. GouacheFor reads
// it at the start of a loop, so a loop already running keeps its old limit.
void SetGouachePoolMax(int Count) {
    PoolMax().store(std::clamp(Count, 1, platform::kMaxPoolThreads), std::memory_order_relaxed);
}

// The copy is made before the lock is released, so the caller's string does not change under a
// later scope.
QString GouacheDumpFolder() {
    std::lock_guard<std::mutex> lk(DumpMutex());
    return DumpFolder();
}

// The folder is shared by the whole process, not kept per thread. Scopes must end in the reverse
// order of their start, or an outer folder is put back too early.
TGouacheDumpFolderScope::TGouacheDumpFolderScope(const QString& Folder) {
    std::lock_guard<std::mutex> lk(DumpMutex());
    before_ = DumpFolder();
    DumpFolder() = Folder;
}
TGouacheDumpFolderScope::~TGouacheDumpFolderScope() {
    std::lock_guard<std::mutex> lk(DumpMutex());
    DumpFolder() = before_;
}

namespace gouache {

// The body gets half-open ranges that may run at the same time, so it must write only to places
// that belong to its own range.
void GouacheFor(int begin, int end, const std::function<void(int, int)>& body, int grain) {
    platform::ParallelForRange(begin, end, body, grain, GouachePoolMax());
}

// Relief must be set before this call, because it decides whether the height plane gets a size at
// all. Work and Flat start as opaque white and nothing counts as covered.
void TGouacheState::Allocate(int W, int H) {
    w = W;
    h = H;
    const size_t n = size_t(w) * size_t(h);
    // Filled by rows on the pool: the first touch of fresh pages clears them, which on one thread
    // costs as much as a pass.
    Work.resize(n);
    Flat.resize(n);
    Coverage.resize(n);
    if (Relief) Hgt.resize(n);
    GouacheFor(0, h, [&](int lo, int hi) {
        const size_t a = size_t(lo) * size_t(w), b = size_t(hi) * size_t(w);
        std::fill(Work.begin() + a, Work.begin() + b, 0xFFFFFFFFu);
        std::fill(Flat.begin() + a, Flat.begin() + b, 0xFFFFFFFFu);
        std::fill(Coverage.begin() + a, Coverage.begin() + b, kUncovered);
        if (Relief) std::fill(Hgt.begin() + a, Hgt.begin() + b, 0);
    });
}

namespace {

// Takes the arctangent of the smaller side over the larger, so the polynomial sees 0..1, then
// unfolds the octant, the left half and the sign, in that order. For y = 2, x = -1: atan(0.5) =
// 0.4636, then 1.1071, then 2.0344.
__attribute__((always_inline)) inline double FastAtan2Inline(double y, double x) {
    const double ax = std::fabs(x), ay = std::fabs(y);
    const double mx = std::max(ax, ay), mn = std::min(ax, ay);
    // The centre has no direction; returning 0 here avoids dividing zero by zero.
    if (mx == 0) return 0;
    const double z = mn / mx, z2 = z * z;
    // Minimax polynomial of atan on [0, 1] (error about 2e-8).
    double p = z * (1.0 + z2 * (-0.3333314528 + z2 * (0.1999355085 + z2 * (-0.1420889944 + z2 * (0.1065626393 +
               z2 * (-0.0752896400 + z2 * (0.0429096138 + z2 * (-0.0161657367 + z2 * 0.0028662257))))))));
    if (ay > ax) p = std::numbers::pi / 2 - p;
    if (x < 0) p = std::numbers::pi - p;
    return y < 0 ? -p : p;
}

}  // namespace

double FastAtan2(double y, double x) { return FastAtan2Inline(y, x); }

// The rule: the pixel's angle picks the spoke pair, whose lengths are interpolated.
bool StarContainsByRule(const int* SpokeR, int S, float Step, int dx, int dy, int64_t d2) {
    double ang = std::atan2(double(dy), double(dx));
    if (ang < 0) ang += 2.0 * std::numbers::pi;
    const double t = ang / double(Step);
    int k = int(t);
    if (k >= S) k = 0;
    const double r0 = SpokeR[k], r1 = SpokeR[(k + 1) % S];
    const double r = r0 + (r1 - r0) * (t - k) + 0.5;
    return !(double(d2) > r * r);
}

namespace {

// Inlined into the patch's gather, where the step's divisions leave the loop.
__attribute__((always_inline)) inline bool StarContainsInline(const int* SpokeR, int S, float Step, int dx, int dy,
                                                              int64_t d2) {
    // The fast angle is within kAngleError of the exact one. Where that could change the spoke
    // pair or the answer (near a spoke direction or the outline), the exact rule decides.
    // (A product with the step's inverse is within an ulp or two of the quotient, far inside
    // the margin, so the answers stay the rule's.)
    constexpr double kAngleError = 1e-6;
    double ang = FastAtan2Inline(double(dy), double(dx));
    if (ang < 0) ang += 2.0 * std::numbers::pi;
    const double t = ang * (1.0 / double(Step));
    // The angle error expressed in spoke steps: with 64 spokes a step is about 0.098, so the
    // margin is about 0.00001 of the gap between two spokes.
    const double margin = kAngleError / double(Step) + 1e-9;
    const double kf = std::floor(t), frac = t - kf;
    if (frac < margin || frac > 1.0 - margin || kf >= S) return StarContainsByRule(SpokeR, S, Step, dx, dy, d2);
    const int k = int(kf);
    const double r0 = SpokeR[k], r1 = SpokeR[k + 1 < S ? k + 1 : 0];
    const double r = r0 + (r1 - r0) * frac + 0.5;
    // A shift of the angle by the margin moves the interpolated radius by at most the difference
    // of the two spokes times the margin; the constant covers rounding in the products.
    const double slack = std::fabs(r1 - r0) * margin + 1e-6;
    const double dd = double(d2);
    if (dd > (r + slack) * (r + slack)) return false;
    // Without the test r > slack a negative difference would square to a positive number and could
    // pass as a real radius.
    if (r > slack && dd < (r - slack) * (r - slack)) return true;
    return StarContainsByRule(SpokeR, S, Step, dx, dy, d2);
}

}  // namespace

bool StarContains(const int* SpokeR, int S, float Step, int dx, int dy, int64_t d2) {
    return StarContainsInline(SpokeR, S, Step, dx, dy, d2);
}

}  // namespace gouache

// ---- the run ----

namespace {

using namespace gouache;

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The state of one run. The scratch vectors are members so that thousands of patches reuse their
// memory, which also means that two patches cannot be shaped at once.
class TGouacheRun {
public:
    TGouacheRun(gfx::Surface& dest, bool preview) : dest_(dest), preview_(preview) {}

    void Run(const gfx::Image& source, int P1, int P2, int P3, int P4, int P5) {
        CheckCancellation();
        const int w = source.width(), h = source.height();
        // Such a picture is skipped and the destination stays as it was; the gradient and edge
        // steps need neighbours on both sides.
        if (w < 4 || h < 4 || !source.pixels()) return;
        // Seed keys hold x and y in 20 bits each.
        if (w >= (1 << 20) || h >= (1 << 20)) return;
        st_.w = w;
        st_.h = h;
        const size_t n = size_t(w) * size_t(h);
        st_.Src.resize(n);
        std::vector<uint8_t> rowAlpha(size_t(h), 0);
        GouacheFor(0, h, [&](int lo, int hi) {
            for (int y = lo; y < hi; ++y) {
                uint32_t* row = &st_.Src[size_t(y) * w];
                std::memcpy(row, source.row(y), size_t(w) * 4);
                // ANDing the row keeps the top byte at 255 only if every alpha in it is 255; a
                // single 254 clears a bit. A byte per row lets the workers record their findings
                // without sharing one flag.
                uint32_t all = 0xFFFFFFFFu;
                for (int x = 0; x < w; ++x) all &= row[x];
                rowAlpha[size_t(y)] = (all >> 24) != 255;
            }
        });
        st_.HasAlpha = std::find(rowAlpha.begin(), rowAlpha.end(), 1) != rowAlpha.end();

        LumaAndEdges();
        CheckCancellation();

        // The brush sizes follow the whole picture, so a preview of a part paints as the full run.
        int fullW = w, fullH = h;
        if (const gfx::ImagePtr& whole = CurrentRunContext().WholeSource) {
            fullW = whole->width();
            fullH = whole->height();
        }
        st_.S = GouacheSettings(P1, P2, P3, P4, P5, fullW, fullH, w, h);
        const TGouacheSettings& S = st_.S;
        grid_ = GetBrushWork();
        // Inside indexes the grid without checks, so a grid with fewer values than cells is
        // treated as no grid.
        gridOn_ = grid_.Dist && grid_.Cols > 0 && grid_.Rows > 0 &&
                  grid_.Dist->size() >= size_t(grid_.Cols) * size_t(grid_.Rows);

        const TStartCanvas start = ChooseStartCanvas(preview_);
        // DoClear means there is no earlier picture to keep. Seeds then favour spots that are
        // still white, failed patches are dropped without exception and the last pass fills the
        // gaps.
        st_.DoClear = start.DoClear || start.Kind != TStartCanvasKind::PaintOver || !start.Previous;
        st_.Relief = S.StrokeAmp > 0;
        st_.Allocate(w, h);
        if (!st_.DoClear && !ReadBase(*start.Previous)) {
            // An unreadable base falls back to a fresh canvas. Flat needs no reset, as Allocate
            // left it white and the copy below has not run yet.
            st_.DoClear = true;
            std::fill(st_.Work.begin(), st_.Work.end(), 0xFFFFFFFFu);
        }
        if (!st_.DoClear)
            GouacheFor(0, h, [&](int lo, int hi) {
                // Flat takes over the base picture, so the scores and error tests compare the
                // source with what is really there. Fully transparent source pixels stay
                // uncovered, but they are never listed or seeded.
                const size_t a = size_t(lo) * size_t(w), b = size_t(hi) * size_t(w);
                std::copy(st_.Work.begin() + a, st_.Work.begin() + b, st_.Flat.begin() + a);
                for (size_t i = a; i < b; ++i)
                    if (Ca(st_.Src[i]) != 0) st_.Coverage[i] = kPainted;
            });
        // One entry per pixel is enough for both uses: the list of uncovered pixels at the start
        // of a pass and, after that, the pixels of the current patch.
        st_.BlobPix.resize(n);
        st_.Queue.resize(size_t(S.QueueLen));
        uRowCnt_.resize(size_t(h) + 1);
        if (st_.Relief) st_.ReliefSetUp();

        ReportPaintingProgress(&dest_, preview_, 5);
        lastFeedback_ = EffectTick();
        ProfileMark(QStringLiteral("setup"));

        for (int p = 0; p < S.NP; ++p) Pass(p);

        ProfileMark(QStringLiteral("lastpass+fill"));
        CheckCancellation();
        dest_.canvas().flush();
        VibrancePop(dest_.snapshot(), dest_, 12, 0, 0, 40, 100, false);
        // Comes after the vibrance step, so that the colours scaled to the source's alpha are the
        // final ones.
        if (st_.HasAlpha) RestoreSourceAlpha();
        if (preview_) {
            SetLastUiTick(0);
            SafeUpdatePreview(dest_, 101);
        } else {
            SafeUpdateProgress(101);
        }
    }

private:
    // Fills Luma and EdgeMap, which the scoring and the spokes read later. An edge value is the
    // colour difference to the right neighbour plus that to the one below, averaged over 3 x 3
    // pixels.
    void LumaAndEdges() {
        const int w = st_.w, h = st_.h;
        const uint32_t* src = st_.Src.data();
        st_.Luma.resize(size_t(w) * h);
        TPlane<int32_t> raw(size_t(w) * h);
        GouacheFor(0, h, [&](int lo, int hi) {
            for (int y = lo; y < hi; ++y) {
                const uint32_t* row = src + size_t(y) * w;
                const uint32_t* below = y + 1 < h ? row + w : nullptr;
                uint8_t* luma = st_.Luma.data() + size_t(y) * w;
                int32_t* e = raw.data() + size_t(y) * w;
                for (int x = 0; x < w; ++x) {
                    const uint32_t c = row[x];
                    // The weights add up to 256, so the shift by 8 keeps white at 255.
                    luma[x] = uint8_t((77 * Cr(c) + 151 * Cg(c) + 28 * Cb(c)) >> 8);
                    // The last column and the last row have no neighbour on that side, and the
                    // missing difference counts as 0.
                    int v = x + 1 < w ? L1(c, row[x + 1]) : 0;
                    if (below) v += L1(c, below[x]);
                    e[x] = v;
                }
            }
        });
        st_.EdgeMap.resize(size_t(w) * h);
        // A separate loop, since a row reads the raw rows above and below it, which may belong to
        // another worker's range. Border rows and columns are repeated.
        GouacheFor(0, h, [&](int lo, int hi) {
            for (int y = lo; y < hi; ++y) {
                const int32_t* r0 = raw.data() + size_t(std::max(0, y - 1)) * w;
                const int32_t* r1 = raw.data() + size_t(y) * w;
                const int32_t* r2 = raw.data() + size_t(std::min(h - 1, y + 1)) * w;
                int32_t* out = st_.EdgeMap.data() + size_t(y) * w;
                for (int x = 0; x < w; ++x) {
                    const int xl = std::max(0, x - 1), xr = std::min(w - 1, x + 1);
                    const int sum = r0[xl] + r0[x] + r0[xr] + r1[xl] + r1[x] + r1[xr] + r2[xl] + r2[x] + r2[xr];
                    // A vertical step of 300 gives a raw value of 300 in one column and 900 / 9 =
                    // 100 in three, so spokes feel an edge slightly before they reach it.
                    out[x] = sum / 9;
                }
            }
        });
    }

    // The picture painted over, unscaled at (0, 0) over transparent black.
    bool ReadBase(const gfx::Image& base) {
        // Answers false before Work is touched, which lets the caller go on with a white canvas.
        if (!base.pixels() || base.width() <= 0 || base.height() <= 0) return false;
        std::fill(st_.Work.begin(), st_.Work.end(), 0u);
        const int cw = std::min(base.width(), st_.w), ch = std::min(base.height(), st_.h);
        for (int y = 0; y < ch; ++y) std::memcpy(&st_.Work[size_t(y) * st_.w], base.row(y), size_t(cw) * 4);
        return true;
    }

    // Valid only while gridOn_ is set, with x and y not negative. The limit to the last cell
    // catches pixels that lie beyond the grid's columns or rows.
    bool Inside(int x, int y, int margin) const {
        const int cx = std::min(x / kBrushWorkCell, grid_.Cols - 1);
        const int cy = std::min(y / kBrushWorkCell, grid_.Rows - 1);
        return (*grid_.Dist)[size_t(cy) * grid_.Cols + cx] <= margin;
    }

    // The flush comes first because the pixels are written past the canvas, and drawing still
    // waiting there could otherwise land on top of them. The part of the destination outside the
    // picture becomes transparent.
    void CopyToDest() {
        dest_.canvas().flush();
        uint8_t* base = dest_.pixels();
        if (!base) return;
        const size_t rb = dest_.rowBytes();
        const int dw = dest_.width(), dh = dest_.height();
        const int cw = std::min(dw, st_.w), ch = std::min(dh, st_.h);
        GouacheFor(0, dh, [&](int lo, int hi) {
            for (int y = lo; y < hi; ++y) {
                uint8_t* row = base + size_t(y) * rb;
                if (y < ch) {
                    std::memcpy(row, &st_.Work[size_t(y) * st_.w], size_t(cw) * 4);
                    if (cw < dw) std::memset(row + size_t(cw) * 4, 0, size_t(dw - cw) * 4);
                } else {
                    std::memset(row, 0, size_t(dw) * 4);
                }
            }
        });
    }

    void Feedback(int p, int64_t i, int64_t keys, int64_t painted, int64_t budget) {
        lastFeedback_ = EffectTick();
        // A pass ends when either its seeds or its area budget run out, so the one further along
        // gives the progress. In pass 2 of 5 with 50 done: (180 + 45) / 5 + 5 = 50.
        const int64_t done =
            std::max(i * 100 / std::max<int64_t>(keys, 1), painted * 100 / std::max<int64_t>(budget, 1));
        const int percent = int((90 * p + done * 90 / 100) / st_.S.NP + 5);
        CopyToDest();
        if (preview_) {
            SafeUpdatePreview(dest_, percent);
        } else {
            SafeUpdateProgress(percent);
            const gfx::ImagePtr temp = dest_.snapshot();
            // The task holds its own reference to the snapshot, as it may run after this call has
            // returned. It looks at the cancel flag when it runs, so a run cancelled meanwhile
            // shows nothing more.
            QueueOnUi([temp] {
                if (!Work().FCancel.load(std::memory_order_acquire)) PushFeedbackImage(temp, -1);
            });
        }
    }

    // One layer of patches: mark what lies outside the brush, list the uncovered pixels, set the
    // seed count and area budget, score the seeds, then paint from the best down. Passes must run
    // in order, since each builds on the Flat and Coverage left by the one before.
    void Pass(int p) {
        const TGouacheSettings& S = st_.S;
        const int w = st_.w, h = st_.h;
        if (p > 0) ProfileMark(QStringLiteral("pass%1").arg(p - 1));
        CheckCancellation();
        const int R = GouachePassRadius(S, p);
        const int64_t area = int64_t(w) * h;
        int64_t N = area;
        margin_ = 0;
        bool anyInside = true;
        if (gridOn_) {
            // 2.375 R is the longest walk of a spoke before the wobble: R plus at most a quarter,
            // times the largest stretch of 1.9. For R = 100 that is 237.5, so the margin starts at
            // 238 + 2 = 240.
            int margin = int(std::ceil(2.375 * R)) + 2;
            if (S.StrokeAmp > 0)
                margin += std::min(margin + 10, 160) + int(std::ceil(2.0 * S.TipScale * std::max(st_.BrW, st_.BrH)));
            margin += 32;
            margin_ = margin;
            N = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    if (Inside(x, y, margin)) {
                        ++N;
                    } else {
                        uint8_t& c = st_.Coverage[size_t(y) * w + x];
                        // Pixels beyond the margin are marked as painted, which keeps them out of
                        // the uncovered list and its seeds.
                        if (c == kUncovered) c = kPainted;
                    }
                }
            anyInside = N > 0;
            // N is a divisor below, so it stays at least 1 even when nothing is inside; anyInside
            // remembers the real answer.
            N = std::max<int64_t>(N, 1);
        }

        // Spokes and their directions.
        const int S_ = std::clamp(R, 16, 64);
        spokes_ = S_;
        angleStep_ = float(2.0 * std::numbers::pi / S_);
        spokeR_.assign(size_t(S_), 2);
        cosT_.resize(size_t(S_));
        sinT_.resize(size_t(S_));
        for (int i = 0; i < S_; ++i) {
            const float a = float(i) * angleStep_;
            cosT_[size_t(i)] = float(std::cos(double(a)));
            sinT_[size_t(i)] = float(std::sin(double(a)));
        }

        // Uncovered pixels, row by row.
        GouacheFor(0, h, [&](int lo, int hi) {
            for (int y = lo; y < hi; ++y) {
                const uint8_t* cov = st_.Coverage.data() + size_t(y) * w;
                const uint32_t* src = st_.Src.data() + size_t(y) * w;
                int c = 0;
                for (int x = 0; x < w; ++x) c += (cov[x] == kUncovered && Ca(src[x]) != 0);
                uRowCnt_[size_t(y)] = c;
            }
        });
        int64_t U = 0;
        // Turns the row counts into start positions: 3, 0, 5 become 0, 3, 3 with U = 8. The rows
        // can then fill their own stretches of BlobPix in parallel, and the list is in the same
        // order for any number of workers.
        for (int y = 0; y < h; ++y) {
            const int64_t c = uRowCnt_[size_t(y)];
            uRowCnt_[size_t(y)] = U;
            U += c;
        }
        GouacheFor(0, h, [&](int lo, int hi) {
            for (int y = lo; y < hi; ++y) {
                const uint8_t* cov = st_.Coverage.data() + size_t(y) * w;
                const uint32_t* src = st_.Src.data() + size_t(y) * w;
                int64_t at = uRowCnt_[size_t(y)];
                // This condition must stay the same as in the counting loop, or a row would write
                // into the next row's stretch.
                for (int x = 0; x < w; ++x)
                    if (cov[x] == kUncovered && Ca(src[x]) != 0) st_.BlobPix[size_t(at++)] = int32_t(size_t(y) * w + x);
            }
        });

        // For 12 million pixels and R = 250 this is 480 patches. The next line adds up to as many
        // again in proportion to the uncovered area, so an empty canvas gets 960, and the cap
        // shrinks with the share of the picture that is inside.
        int64_t K = std::max<int64_t>(1, int64_t(RoundHalfEvenD(2.5 * double(N) / (double(R) * R))));
        K += K * U / N;
        K = std::min(K, std::max<int64_t>(1, S.CapBase * N / area));
        // The area budget takes a patch as half of R squared: 960 * 31250 is 30 million pixels, so
        // such a pass may cover the picture two and a half times.
        const int64_t B = K * ((int64_t(R) * R) / 2);

        // With five passes this falls 240, 180, 120, 60, 0: early passes avoid painted places and
        // the last one does not care. improve_ rises 90, 92, 95, 97, 100 over the same passes.
        const int weight = (S.NP - p - 1) * 240 / std::max(S.NP - 1, 1);
        improve_ = p * 10 / std::max(S.NP - 1, 1) + 90;
        const int half = R / 2;

        // Seed draws.
        TRandom& rng = RunRandom();
        keys_.clear();
        // The draws below number 6 K and 2 K, and a draw adds at most one key, so the vector does
        // not grow while they run.
        keys_.reserve(size_t(8 * K));
        // Rates a seed and packs the score above y and x, so that sorting the plain numbers sorts
        // by score. Seeds on strong edges or transparent pixels are refused.
        auto score = [&](int x, int y) {
            const size_t i = size_t(y) * w + x;
            const uint32_t c = st_.Src[i], f = st_.Flat[i];
            const uint8_t cov = st_.Coverage[i];
            if (st_.EdgeMap[i] > S.EdgeLimit || Ca(c) == 0) return;
            int64_t sc = L1(c, f);
            // In the late passes a painted pixel that already matches the source closely is not
            // worth another patch.
            if (weight < 90 && cov != 0 && sc < 90) return;
            if (cov == 0) sc += 8000;
            // The first pass prefers light areas, adding up to 765, so darker patches tend to be
            // laid later and over them.
            if (p == 0) sc += 3 * ((77 * Cr(c) + 151 * Cg(c) + 28 * Cb(c)) >> 8);
            if (weight > 0 && cov != 0) {
                auto painted = [&](int xx, int yy) {
                    xx = std::clamp(xx, 0, w - 1);
                    yy = std::clamp(yy, 0, h - 1);
                    return st_.Coverage[size_t(yy) * w + xx] != 0 ? 1 : 0;
                };
                // Five probes, the pixel and four points half a radius away, cost the weight for
                // each one painted: all five at weight 180 take away 900. The score stops at 0,
                // because a negative one would corrupt the key.
                const int k = painted(x, y) + painted(x + half, y) + painted(x - half, y) + painted(x, y + half) +
                              painted(x, y - half);
                sc = std::max<int64_t>(0, sc - int64_t(weight) * k);
            }
            if (st_.DoClear && NearWhite(f) && !NearWhite(c)) sc += 3000;
            keys_.push_back((uint64_t(sc) << 40) | (uint64_t(y) << 20) | uint64_t(x));
        };
        // Under the effect brush a uniform draw repeats until it lands inside. With nothing inside
        // the draws are skipped, and each draw gives up after far more tries than its expected
        // count (area / inside), so a sparse grid can never stall the pass.
        const int64_t maxTries = gridOn_ ? 32 * ((area + N - 1) / N) + 32 : 1;
        if (anyInside)
            for (int64_t d = 0; d < 6 * K; ++d) {
                // x is drawn before y, here and in the retry; changing the order or number of
                // draws changes the whole painting for a given seed.
                int x = rng.Int(w), y = rng.Int(h);
                bool ok = !gridOn_ || Inside(x, y, margin_);
                for (int64_t t = 1; !ok && t < maxTries; ++t) {
                    x = rng.Int(w);
                    y = rng.Int(h);
                    ok = Inside(x, y, margin_);
                }
                if (ok) score(x, y);
            }
        if (U > 0)
            for (int64_t d = 0; d < 2 * K; ++d) {
                // BlobPix still holds the uncovered pixels here. The first patch overwrites them,
                // so these draws must be finished before the painting loop starts.
                const int32_t q = st_.BlobPix[size_t(rng.Int(int(std::min<int64_t>(U, INT32_MAX))))];
                score(q % w, q / w);
            }

        // Ascending order, read from the end by the loop below. A pixel drawn twice gives two
        // equal keys, and Shape tests the second against the paint that is there by then.
        std::sort(keys_.begin(), keys_.end());
        K = std::min<int64_t>(K, int64_t(keys_.size()));

        // The prints of one patch are drawn while the next patch is shaped, laid into Flat and
        // Coverage and its prints planned (see PreparePlannedPrints); its colour goes into Work
        // once the prints are done, as they may lie under it.
        // The seeking may run on a pool thread: it uses the run's generator taken here and stops
        // for the cancellation check and the feedback, which happen on the run's thread.
        int64_t painted = 0, i = 0, checked = -1;
        bool printsPlanned = false;
        while (i < K && painted < B) {
            TShape shape;
            bool pause = false, feedbackDue = false, planned = false;
            auto seek = [&] {
                while (i < K) {
                    feedbackDue = EffectTick() - lastFeedback_ > 1800;
                    // checked remembers the index of the last cancellation check; without it the
                    // loop would pause at the same multiple of 256 for ever.
                    if ((i % 256 == 0 && checked != i) || feedbackDue) {
                        pause = true;
                        return;
                    }
                    const uint64_t key = keys_[keys_.size() - 1 - size_t(i)];
                    // Advanced before the patch is tried, so a seed that Shape refuses is not
                    // taken again.
                    ++i;
                    shape = Shape(int(key & 0xFFFFF), int((key >> 20) & 0xFFFFF), R, rng);
                    if (shape.n > 0) return;
                }
            };
            auto seekAndPlan = [&] {
                seek();
                if (!pause && shape.n > 0) planned = LayAndPlan(shape, R, rng);
            };
            if (printsPlanned) {
                // Has to finish before the two tasks start, because the next patch overwrites
                // BlobPix and changes Flat and Coverage while the prints are being drawn.
                st_.PreparePlannedPrints();
                GouacheFor(0, 2, [&](int lo, int hi) {
                    // The pool may give both tasks to one thread, so the loop handles a range that
                    // holds either or both.
                    for (int t = lo; t < hi; ++t)
                        if (t == 0)
                            st_.DrawPreparedPrints();
                        else
                            seekAndPlan();
                });
                printsPlanned = false;
            } else {
                seekAndPlan();
            }
            // At a pause no new patch has been laid and the planned prints are already drawn, so
            // Work is complete when Feedback copies it. The loop then goes on at the same seed.
            if (pause) {
                if (i % 256 == 0 && checked != i) {
                    CheckCancellation();
                    checked = i;
                }
                if (feedbackDue) Feedback(p, i, K, painted, B);
                continue;
            }
            // The seeds ran out without yielding another patch.
            if (shape.n == 0) break;
            painted += shape.n;
            PaintWork(shape);
            printsPlanned = planned;
        }
        // The loop can end on the area budget or the last seed while the newest patch still waits
        // for its prints.
        if (printsPlanned) st_.DrawPlannedPrints();

        // The finishing steps belong to the last pass and come before the copy, so that they reach
        // the destination. A painted-over picture has no gaps to fill.
        if (p == S.NP - 1) {
            if (st_.DoClear) st_.GapFill();
            if (st_.Relief) st_.ReliefShading();
            if (S.P5 > 0) st_.ContourLines();
        }
        const QString folder = GouacheDumpFolder();
        if (!folder.isEmpty()) WriteGouacheDumps(folder, p, keys_, K, st_.Coverage, w, h);
        CopyToDest();
        ReportPaintingProgress(&dest_, preview_, 5 + (p + 1) * 90 / S.NP);
    }

    // A patch grown at a seed: its pixels in BlobPix, n of them (0 when it is skipped), its colour
    // and longest spoke.
    struct TShape {
        // The pixel list is not part of the value: the next call of Shape replaces it, so a shape
        // must go into Work before another one is sought.
        int n = 0;
        int r = 0, g = 0, b = 0, maxR = 0;
    };

    // The patch grown at seed (x, y) in a pass of radius R. Reads the source, Flat and Coverage,
    // never Work or the height.
    TShape Shape(int x, int y, int R, TRandom& rng) {
        const TGouacheSettings& S = st_.S;
        const int w = st_.w, h = st_.h;
        const size_t seed = size_t(y) * w + x;
        const uint32_t c = st_.Src[seed];
        {
            const uint32_t f = st_.Flat[seed];
            // The test is repeated here since patches laid after the scoring may have covered the
            // seed in a fitting colour. A spot that is still near white under a darker source is
            // painted all the same.
            if (st_.Coverage[seed] != 0 && L1(c, f) < 90 && !(NearWhite(f) && !NearWhite(c))) return {};
        }

        // Orientation from the luma gradients of similar colours around the seed.
        const int stride = std::max(1, R / 8);
        double sxx = 0, syy = 0, sxy = 0;
        int samples = 0;
        const uint8_t* L = st_.Luma.data();
        for (int yy = std::max(1, y - R); yy <= std::min(h - 2, y + R); yy += stride)
            for (int xx = std::max(1, x - R); xx <= std::min(w - 2, x + R); xx += stride) {
                const size_t i = size_t(yy) * w + xx;
                if (L1(st_.Src[i], c) > 180) continue;
                const double gx = double(L[i + 1]) - double(L[i - 1]);
                const double gy = double(L[i + w]) - double(L[i - w]);
                sxx += gx * gx;
                syy += gy * gy;
                sxy += gx * gy;
                ++samples;
            }
        // With 16 samples or fewer, or no gradient, the patch stays round and counts as calm.
        // Otherwise calm falls from 1 at a mean energy E of 60 to 0 at 400.
        double A = 0, theta = 0, calm = 1;
        if (samples > 16 && sxx + syy > 1) {
            const double E = (sxx + syy) / samples;
            calm = 1.0 - std::clamp((E - 60.0) / 340.0, 0.0, 1.0);
            // How far the gradients agree on one direction, times a ramp on E from 200 to 700.
            // Vertical stripes have only sxx, so the first part is 1 and theta becomes pi / 2,
            // along the stripes.
            A = std::sqrt((sxx - syy) * (sxx - syy) + 4.0 * sxy * sxy) / (sxx + syy) *
                std::clamp((E - 200.0) / 500.0, 0.0, 1.0);
            theta = 0.5 * std::atan2(2.0 * sxy, sxx - syy) + std::numbers::pi / 2;
        }

        // Spokes: each walks out until its budget is spent on colour changes and edges.
        const int nS = spokes_;
        // At A = 1 spokes along the direction are stretched to 1.9 and those across it shortened
        // to 0.55; at A = 0 both are 1.
        const double eMax = 1.0 + 0.9 * A, eMin = 1.0 - 0.45 * A;
        const double ct = std::cos(theta), stt = std::sin(theta);
        for (int i = 0; i < nS; ++i) {
            const double ci = cosT_[size_t(i)], si = sinT_[size_t(i)];
            const double proj = ci * ct + si * stt;
            const double stretch = eMin + (eMax - eMin) * proj * proj;
            // At A = 1 the tolerance is 153 along the direction and 72 across it, against 180
            // without a direction, so a long patch does not spill sideways into another colour.
            const int colourTol = RoundI(180.0 * (1.0 - A * (0.6 - 0.45 * proj * proj)));
            const double edgeFactor = 1.0 + A * (0.5 - proj * proj);
            int64_t budget = platform::Round(double(R + rng.Int(R / 4 + 1)) * stretch);
            const int64_t start = budget;
            int& sr = spokeR_[size_t(i)];
            sr = 2;
            for (int64_t j = 1; j <= start; ++j) {
                const int px = RoundI(x + 0.5 + double(j) * ci), py = RoundI(y + 0.5 + double(j) * si);
                if (px < 0 || py < 0 || px >= w || py >= h) break;
                const size_t k = size_t(py) * w + px;
                const int d = L1(st_.Src[k], c);
                const int64_t e = st_.EdgeMap[k];
                if (d > colourTol) {
                    // A pixel costs 1 plus this penalty. With P3 = 50 the divisor is 5, so a
                    // difference of 210 costs 42 more, and a budget of 100 is gone on the third
                    // such pixel.
                    budget -= d / S.ColourStopDiv;
                } else if (e > S.EdgeLimit / 4) {
                    // The cost grows with R as the budget does, so an edge stops large and small
                    // patches alike. With P3 = 50, R = 100, no direction and e at the limit of
                    // 350, it is 35000 / 2450, about 14 a pixel.
                    budget -= platform::Round(double(e * e / S.EdgeLimit) * R * stretch * edgeFactor) / S.EdgeStopDiv;
                }
                budget -= 1;
                if (budget <= 0) break;
                sr = int(j);
            }
        }
        // Wobble in runs of two to five spokes, calmer where the picture is busy.
        int run = 0;
        double mult = 1;
        for (int i = 0; i < nS; ++i) {
            if (run == 0) {
                run = rng.Int(4) + 2;
                mult = rng.Float() * 0.44 + 0.68;
                if (rng.Int(7) == 0) mult += 0.5;
                // Pulls the factor towards 1 where the picture is calm: at calm = 1 a factor of
                // 1.12 becomes 1.042, while at calm = 0 it keeps its full strength.
                mult = (mult - 1.0) * (1.0 - 0.65 * calm) + 1.0;
            }
            --run;
            int& sr = spokeR_[size_t(i)];
            sr = std::max(2, RoundI(double(sr) * mult));
        }
        // Smoothing blends the steps between the runs, more so in calm areas. It changes the
        // lengths, so the longest and shortest spoke are taken after it.
        SmoothCircularIntArray(spokeR_, nS, float(0.55 + 0.9 * calm));
        int maxR = 1, minR = spokeR_[0];
        for (int i = 0; i < nS; ++i) {
            maxR = std::max(maxR, spokeR_[size_t(i)]);
            minR = std::min(minR, spokeR_[size_t(i)]);
        }

        // Gather the pixels inside the star.
        const int x0 = std::max(0, x - maxR), x1 = std::min(w - 1, x + maxR);
        const int y0 = std::max(0, y - maxR), y1 = std::min(h - 1, y + maxR);
        const int bbw = x1 - x0 + 1, bbh = y1 - y0 + 1;
        const size_t box = size_t(bbw) * size_t(bbh);
        if (rowBuf_.size() < box) rowBuf_.resize(box);
        if (rowAcc_.size() < size_t(bbh)) rowAcc_.resize(size_t(bbh));
        // Two quick bounds: beyond the longest spoke a pixel is dropped, and within the shortest
        // one it is inside whatever its angle, so the angle is worked out only for the ring
        // between.
        const int64_t maxR2 = int64_t(maxR) * maxR, minR2 = int64_t(minR) * minR;
        const float step = angleStep_;
        auto gatherRows = [&](int lo, int hi) {
            for (int a = lo; a < hi; ++a) {
                const int yy = y0 + a;
                const int dy = yy - y;
                TRowAcc& acc = rowAcc_[size_t(a)];
                acc = TRowAcc{};
                int32_t* out = rowBuf_.data() + size_t(a) * bbw;
                const size_t rowBase = size_t(yy) * w;
                // Only the columns within the longest spoke.
                const int64_t rest = maxR2 - int64_t(dy) * dy;
                if (rest < 0) continue;
                // One column more than the rounded-down root, so rounding cannot lose a pixel; the
                // exact test on d2 in the loop drops any excess.
                const int reach = int(std::sqrt(double(rest))) + 1;
                for (int xx = std::max(x0, x - reach); xx <= std::min(x1, x + reach); ++xx) {
                    const int dx = xx - x;
                    const int64_t d2 = int64_t(dx) * dx + int64_t(dy) * dy;
                    if (d2 > maxR2) continue;
                    if (d2 > minR2 && !StarContainsInline(spokeR_.data(), nS, step, dx, dy, d2)) continue;
                    const size_t i = rowBase + size_t(xx);
                    const uint32_t sc = st_.Src[i];
                    if (Ca(sc) == 0) continue;
                    out[acc.cnt++] = int32_t(i);
                    if (st_.Coverage[i] != 0) ++acc.cov;
                    acc.r += Cr(sc);
                    acc.g += Cg(sc);
                    acc.b += Cb(sc);
                }
            }
        };
        // Boxes below 16384 pixels, such as 120 x 120, are not worth starting the pool. The result
        // is the same, because a row has its own stretch of rowBuf_ and its own counters.
        if (box >= 16384)
            GouacheFor(0, bbh, gatherRows);
        else
            gatherRows(0, bbh);
        int n = 0, covered = 0;
        int64_t sr = 0, sg = 0, sb = 0;
        // Joins the rows from top to bottom, so the order of the patch's pixels does not depend on
        // the workers.
        for (int a = 0; a < bbh; ++a) {
            const TRowAcc& acc = rowAcc_[size_t(a)];
            std::memcpy(st_.BlobPix.data() + n, rowBuf_.data() + size_t(a) * bbw, size_t(acc.cnt) * 4);
            n += acc.cnt;
            covered += acc.cov;
            sr += acc.r;
            sg += acc.g;
            sb += acc.b;
        }

        const int q = std::min(S.RFin, 24);
        if (n == 0 || 6 * int64_t(n) < int64_t(q) * q) return {};
        // Twice the minimum size is asked for in a fully calm area, where a speck would stand out:
        // 576 pixels instead of 288 when G is 12.
        if (n < S.MinPatch + RoundI(S.MinPatch * calm)) return {};
        // Refuses thin, spiky stars. With q = 24 a patch under 2304 pixels must fill a quarter of
        // its longest spoke squared: 900 pixels for a spoke of 60.
        if (int64_t(n) < 4 * int64_t(q) * q && 4 * int64_t(n) < maxR2) return {};

        // Colour: the mean, jittered in saturation, value and hue (less where the picture is calm).
        const int mr = int(sr / n), mg = int(sg / n), mb = int(sb / n);
        const double jit = 1.0 - 0.75 * calm;
        const double sat = 1.0 + (rng.Float() * 0.2 - 0.08) * jit;
        const double val = 1.0 + (rng.Float() * 0.08 - 0.03) * jit;
        const double hs = (rng.Float() * 0.12 - 0.06) * jit;
        const int grey = (mr + mg + mb) / 3;
        // Saturation scales the distance from the grey mean and value scales the whole: 200 with
        // grey 150, sat 1.1 and val 1 gives 205.
        auto c1 = [&](int m) { return std::clamp(RoundI((grey + (m - grey) * sat) * val), 0, 255); };
        const int r1 = c1(mr), g1 = c1(mg), b1 = c1(mb);
        int r2, g2, b2;
        // A small hue turn: positive moves red towards green, green towards blue and blue towards
        // red, negative the other way round. (200, 100, 50) with hs = 0.06 becomes (194, 97, 59).
        if (hs >= 0) {
            r2 = RoundI(r1 + hs * (g1 - r1));
            g2 = RoundI(g1 + hs * (b1 - g1));
            b2 = RoundI(b1 + hs * (r1 - b1));
        } else {
            r2 = RoundI(r1 - hs * (b1 - r1));
            g2 = RoundI(g1 - hs * (r1 - g1));
            b2 = RoundI(b1 - hs * (g1 - b1));
        }
        r2 = std::clamp(r2, 0, 255);
        g2 = std::clamp(g2, 0, 255);
        b2 = std::clamp(b2, 0, 255);
        const uint32_t colour = Opaque(r2, g2, b2);

        // Over paint that is mostly there already, the patch must lower the colour error.
        if (2 * int64_t(covered) > n) {
            int64_t oldErr = 0, newErr = 0;
            for (int k = 0; k < n; ++k) {
                const size_t i = size_t(st_.BlobPix[size_t(k)]);
                oldErr += L1(st_.Flat[i], st_.Src[i]);
                newErr += L1(colour, st_.Src[i]);
            }
            // With improve_ = 90 an old error of 100 needs a new one below 90. If the old error is
            // 0 the patch always fails this test.
            if (100 * newErr >= int64_t(improve_) * oldErr) {
                // Over an existing picture a failed patch is still kept when its mean error is at
                // most 18 a pixel; otherwise a base that already matches the source would hardly
                // be repainted.
                if (st_.DoClear || newErr > 18 * int64_t(n)) return {};
            }
        }
        return TShape{n, r2, g2, b2, maxR};
    }

    // Lays a shaped patch into Flat and Coverage; answers whether its relief prints are planned
    // (left to draw). Work is left to PaintWork.
    bool LayAndPlan(const TShape& shape, int R, TRandom& rng) {
        const uint32_t colour = Opaque(shape.r, shape.g, shape.b);
        // Flat and Coverage are written at once, so that the next seed is judged with this patch
        // in place.
        ForPatch(shape.n, [&](size_t i) {
            st_.Flat[i] = colour;
            st_.Coverage[i] = kPainted;
        });
        return st_.Relief && shape.maxR >= 8 && R >= 6 &&
               st_.PlanReliefStrokes(shape.n, shape.r, shape.g, shape.b, shape.maxR, rng);
    }

    void PaintWork(const TShape& shape) {
        const uint32_t colour = Opaque(shape.r, shape.g, shape.b);
        ForPatch(shape.n, [&](size_t i) { st_.Work[i] = colour; });
    }

    // f(pixel) for the n pixels of the patch in BlobPix, in chunks on the pool when there are many.
    template <class F>
    void ForPatch(int n, F&& f) {
        auto run = [&](int lo, int hi) {
            for (int k = lo; k < hi; ++k) f(size_t(st_.BlobPix[size_t(k)]));
        };
        if (n >= 32768) {
            const int chunks = (n + 16383) / 16384;
            GouacheFor(0, chunks, [&](int lo, int hi) {
                for (int ch = lo; ch < hi; ++ch) run(ch * 16384, std::min(n, (ch + 1) * 16384));
            });
        } else {
            run(0, n);
        }
    }

    // The source's transparency onto the result. The colours are premultiplied, so they are
    // scaled with the alpha (a plain alpha write would leave colour above alpha).
    void RestoreSourceAlpha() {
        dest_.canvas().flush();
        uint8_t* base = dest_.pixels();
        if (!base || dest_.width() < st_.w || dest_.height() < st_.h) return;
        const size_t rb = dest_.rowBytes();
        const int w = st_.w;
        GouacheFor(0, st_.h, [&](int lo, int hi) {
            for (int y = lo; y < hi; ++y) {
                uint32_t* row = reinterpret_cast<uint32_t*>(base + size_t(y) * rb);
                const uint32_t* src = st_.Src.data() + size_t(y) * w;
                for (int x = 0; x < w; ++x) {
                    const int as = Ca(src[x]), ad = Ca(row[x]);
                    if (as == ad) continue;
                    // Nothing can be scaled from or to zero alpha: the pixel becomes fully
                    // transparent, or black at the source's alpha.
                    if (as == 0 || ad == 0) {
                        row[x] = uint32_t(as) << 24;
                        continue;
                    }
                    // Rounded, and limited to the new alpha so that the pixel stays validly
                    // premultiplied: 200 at alpha 255 becomes 100 at alpha 128.
                    auto scale = [&](int ch) { return std::min(as, (ch * as + ad / 2) / ad); };
                    const uint32_t p = row[x];
                    row[x] = (uint32_t(as) << 24) | (uint32_t(scale(Cr(p))) << 16) | (uint32_t(scale(Cg(p))) << 8) |
                             uint32_t(scale(Cb(p)));
                }
            }
        });
        dest_.canvas().flush();
    }

    // The tallies of one row of a patch: pixels, pixels already covered and colour sums. Workers
    // fill separate entries, which are added up afterwards.
    struct TRowAcc {
        int cnt = 0, cov = 0;
        int64_t r = 0, g = 0, b = 0;
    };

    gfx::Surface& dest_;
    const bool preview_;
    TGouacheState st_;
    TBrushWork grid_;
    bool gridOn_ = false;
    int margin_ = 0;
    // Set by Pass and read by Shape: the percentage of the old error that a patch over existing
    // paint must stay below.
    int improve_ = 90;
    int spokes_ = 16;
    float angleStep_ = 0;
    std::vector<int> spokeR_;
    std::vector<float> cosT_, sinT_;
    // Holds the uncovered count of a row at first and then the row's start position in BlobPix.
    std::vector<int64_t> uRowCnt_;
    std::vector<uint64_t> keys_;
    std::vector<int32_t> rowBuf_;
    std::vector<TRowAcc> rowAcc_;
    uint32_t lastFeedback_ = 0;
};

}  // namespace

// A missing source leaves the destination untouched. The run object lives for this one call, so no
// canvas or scratch data carries over to the next.
void GouachePainting(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                     bool Preview) {
    if (!Source) return;
    TGouacheRun run(Dest, Preview);
    run.Run(*Source, P1, P2, P3, P4, P5);
}
