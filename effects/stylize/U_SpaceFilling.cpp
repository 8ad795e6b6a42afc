#include "effects/stylize/U_SpaceFilling.h"
#include "core/U_BrushWork.h"
#include "core/U_EffectProgress.h"
#include "core/U_ImageHelpers.h"
#include "core/U_EffectSeed.h"
#include "core/U_EffectHost.h"
#include "core/U_KeptPicture.h"
#include "core/U_ParallelFor.h"
#include "core/U_Planes.h"
#include "core/U_RunContext.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "core/U_Workers.h"
#include "effects/stylize/U_SpaceFillingContext.h"
#include "gfx/Canvas.h"
#include "gfx/Paint.h"
#include "gfx/Path.h"
#include "platform/Numeric.h"
#include "platform/ThreadPool.h"
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

using platform::Round;
using platform::RoundI;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxSubPasses = 25;
const float kCoverTarget = 0.9998f;
constexpr int kIslandBatch = 64;  // islands tried ahead at once
// Most island tries are refusals of a fraction of a microsecond: a few to an item of the batch's
// round spare the threads' hand-offs on its counter.
constexpr int kIslandTriesPerItem = 3;
constexpr int kSeedTriesAhead = 8;  // how far the workers' seed loads are asked for ahead
constexpr int64_t kSeedCopyAbove = int64_t(4) << 20;  // pixels of a picture whose seeds a copy runs ahead of
std::atomic<int> g_islandBatch{kIslandBatch};
std::atomic<bool> g_plainPaths{false};
std::atomic<bool> g_seedBlocks{false};
// Covered bits of more bytes than this outgrow the nearer caches: seeds then read whole blocks first.
constexpr size_t kSeedBlocksAbove = size_t(512) << 10;

// A picture resampled to dw x dh by taking the pixel under each destination pixel's centre;
// rowOf(y) gives row y of the source. Every pixel of the result is written, so none is cleared
// first, and pooled planes spare each preview the page faults of fresh buffers.
template <class RowOf>
TPlane<uint32_t> NearestResampleRows(RowOf rowOf, int sw, int sh, int dw, int dh) {
    TPlane<uint32_t> out(size_t(dw) * size_t(dh));
    std::vector<int> xs(static_cast<size_t>(dw));
    for (int x = 0; x < dw; ++x) xs[size_t(x)] = std::min(sw - 1, int((int64_t(2 * x + 1) * sw) / (2 * int64_t(dw))));
    ParallelForRange(0, dh, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) {
            const int sy = std::min(sh - 1, int((int64_t(2 * y + 1) * sh) / (2 * int64_t(dh))));
            const uint32_t* row = rowOf(sy);
            uint32_t* o = out.data() + size_t(y) * size_t(dw);
            for (int x = 0; x < dw; ++x) o[x] = row[xs[size_t(x)]];
        }
    }, 16);
    return out;
}

TPlane<uint32_t> NearestResample(const uint32_t* src, int sw, int sh, size_t srcStride, int dw, int dh) {
    return NearestResampleRows([=](int y) { return src + size_t(y) * srcStride; }, sw, sh, dw, dh);
}

// The same from an image's rows (32-bit pixels), without copying the image first.
TPlane<uint32_t> NearestResample(const gfx::Image& img, int dw, int dh) {
    return NearestResampleRows([&](int y) { return reinterpret_cast<const uint32_t*>(img.row(y)); }, img.width(),
                               img.height(), dw, dh);
}

gfx::SurfacePtr NewSurface(int w, int h) {
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(w, h);
    if (!s) throw std::bad_alloc();
    return s;
}

// A part of equal keys that SortByKey set aside: the generator's state before its first pivot.
struct TSortPart {
    int Lo = 0, Hi = -1;
    uint32_t Seed = 0;
};

// The pivots the quicksort below draws over n equal keys: each step swaps the range end to end and
// splits it into two halves of n / 2 (the odd middle stays), whatever pivot it drew.
uint64_t EqualKeyDraws(int n) { return n < 2 ? 0 : 1 + 2 * EqualKeyDraws(n / 2); }

// Quicksort, largest key first, pivots drawn from rng (the run's generator, on the effect thread,
// unless parts is null). Recursing on (lo, j) and looping on (i, hi) draws the pivots in the order
// of the two-call form. With parts, a range of at least kMinPart equal keys is not sorted but set
// aside there with the generator's state, and its draws are skipped: its order and its draw count
// depend on its length only, so the parts may be sorted later in any order, each on its own.
constexpr int kMinPart = 256;
template <class T, class Key>
void SortByKey(std::vector<T>& items, int lo, int hi, Key key, TRandom& rng, std::vector<TSortPart>* parts) {
    const auto allEqual = [&](int a, int b) {
        const float k = key(items[size_t(a)]);
        for (int q = a + 1; q <= b; ++q)
            if (key(items[size_t(q)]) != k) return false;
        return true;
    };
    while (lo < hi) {
        if (parts && hi - lo + 1 >= kMinPart && allEqual(lo, hi)) {
            parts->push_back({lo, hi, rng.Seed()});
            rng.Skip(EqualKeyDraws(hi - lo + 1));
            return;
        }
        const float pivot = key(items[size_t(lo + rng.Int(hi - lo + 1))]);
        int i = lo, j = hi;
        while (i <= j) {
            while (key(items[size_t(i)]) > pivot) ++i;
            while (pivot > key(items[size_t(j)])) --j;
            if (i <= j) {
                std::swap(items[size_t(i)], items[size_t(j)]);
                ++i;
                --j;
            }
        }
        if (lo < j) SortByKey(items, lo, j, key, rng, parts);
        lo = i;
    }
}

void SortBy(std::vector<TSFDCandidate>& items, int lo, int hi) {
    SortByKey(items, lo, hi, [](const TSFDCandidate& c) { return c.Score; }, RunRandom(), nullptr);
}

// Island sizes are whole numbers of a few dozen values, so most of the sort's work lies in long
// runs of equal sizes: those are sorted in parallel once the rest is in place.
void SortIslands(TSFDUniformCenters& items, int lo, int hi) {
    const auto key = [](const TSFDUniformCenter& c) { return c.MaxHalf; };
    std::vector<TSortPart> parts;
    SortByKey(items, lo, hi, key, RunRandom(), &parts);
    // The longest first, so that no long one is left to the end.
    std::sort(parts.begin(), parts.end(),
              [](const TSortPart& a, const TSortPart& b) { return a.Hi - a.Lo > b.Hi - b.Lo; });
    ParallelForEach(0, int(parts.size()), [&](int k) {
        TRandom rng(parts[size_t(k)].Seed);
        SortByKey(items, parts[size_t(k)].Lo, parts[size_t(k)].Hi, key, rng, nullptr);
    });
}

uint32_t NonZero(uint32_t s) { return s == 0 ? 1u : s; }

// The set bits of the low 16 bits of v, inline: std::popcount is a library call on the baseline
// instruction set.
int Popcount16(uint32_t v) {
    v &= 0xFFFFu;
    v -= (v >> 1) & 0x5555u;
    v = (v & 0x3333u) + ((v >> 2) & 0x3333u);
    v = (v + (v >> 4)) & 0x0F0Fu;
    return int((v + (v >> 8)) & 0x1Fu);
}

class TSFDRun {
public:
    TSFDRun(TSFDShape shape, bool preview) : shape_(shape), preview_(preview) {}
    void Run(const gfx::ImagePtr& Source, gfx::Surface& DestArg, int P1, int P2, int P3, int P4, int P5);
    TSFDRunStats stats;

private:
    // Preparation
    void BuildEdgeMap();
    void CollectContourPoints();
    void BuildTileGrid();
    // Drops the full tiles from the open list, scanning it whole.
    void RefreshOpenTiles();
    // The same for the tiles filled since the last refresh: it visits their places in the list in
    // the scan's order and moves the same entries, without reading the open tiles in between.
    void RefreshFilledTiles();
    void ExcludeByBrush();
    void PaintBackground();
    // Sets the bits of the whole covered blocks that touch the inclusive box.
    void UpdateFullBlocks(int x0, int y0, int x1, int y1) {
        SFDUpdateFullBlocks(coveredBits_.data(), coveredWords_, w_, h_, fullBlocks_.data(), blockWords_, x0, y0, x1,
                            y1);
    }
    void CoverPixel(size_t i) {
        SetCovered(i);
        ++C_;
        const size_t t = TileOf(i);
        if (++tileCovered_[t] == tilePixels_[t]) filled_.push_back(int(t));
    }
    bool IsCovered(int x, int y) const {
        return (coveredBits_[size_t(y) * size_t(coveredWords_) + size_t(x) / 64] >> (x % 64)) & 1;
    }
    void SetCovered(size_t i) {
        const size_t x = i % size_t(w_), y = i / size_t(w_);
        coveredBits_[y * size_t(coveredWords_) + x / 64] |= uint64_t(1) << (x % 64);
        if ((x | y) % 2 != 0) return;
        // The pixel's own tile, and the tiles left, above and above-left whose edges it lies on.
        const int t = int(TileOf(i)), dx = int(x % 16), dy = int(y % 16);
        const auto mark = [&](int tile, bool edge, int bit) {
            if (const int p = tilePlace_[size_t(tile)]; p >= 0) {
                TSFDOpenTile& e = openEntries_[size_t(p)];
                if (edge)
                    e.Edge |= uint32_t(1) << bit;
                else
                    e.Even |= uint64_t(1) << bit;
            }
        };
        mark(t, false, 8 * (dy / 2) + dx / 2);
        if (dx == 0 && x > 0) mark(t - 1, true, dy / 2);
        if (dy == 0 && y > 0) mark(t - TX_, true, 9 + dx / 2);
        if (dx == 0 && dy == 0 && x > 0 && y > 0) mark(t - TX_ - 1, true, 8);
    }
    size_t TileOf(size_t i) const {
        const int x = int(i % size_t(w_)), y = int(i / size_t(w_));
        return size_t(y / 16) * size_t(TX_) + size_t(x / 16);
    }

    // Shapes
    void ShapeBox(float cx, float cy, float half, float cosR, float sinR, int& x0, int& y0, int& x1, int& y1) const;
    bool CanPlace(float cx, float cy, float half, float cosR, float sinR) const;
    // CanPlace for a worker's candidate during its sub-pass's placements, from its Free flag when
    // no shape placed in this sub-pass touched its tiles (passStamp_ marks the tiles they touch).
    bool PlaceableNow(const TSFDCandidate& c) const;
    void StampTiles(const TSFDCandidate& c);
    void MarkCovered(float cx, float cy, float half, float cosR, float sinR);
    void DrawShape(const TSFDCandidate& c);
    // DrawShape on another canvas over the destination's pixels, with a paint of its own.
    void DrawShapeOn(gfx::Canvas& cv, gfx::Paint& fill, const TSFDCandidate& c);
    // Placed shapes wait in drawQueue_ and are drawn in placement order by DrawQueued, which the
    // driver runs as an item of its next parallel loop (a sub-pass's shapes are drawn as they are
    // placed, see PlaceAndDraw): the evaluations never read the destination, so the drawing
    // overlaps them. Whatever reads the destination drains it first.
    void QueueDraw(const TSFDCandidate& c) {
        drawQueue_.push_back(c);
        if (plainPaths_) DrawQueued();
    }
    void DrawQueued();
    // Places the sub-pass's sorted candidates in turn and queues their shapes; published, when
    // given, receives the number queued after each (release). Answers how many were placed.
    int PlaceSorted(std::atomic<int>* published);
    // PlaceSorted with the drawing beside it, on the team's threads: the shapes are drawn in
    // placement order as they are queued, instead of in the next sub-pass beside its workers, which
    // all have a thread each. The queue is drawn and empty after.
    int PlaceAndDraw(platform::TRounds& rounds);
    // seen, placeable (CanPlace has passed): see TSFDContext::EvaluateTriangle (triangles only).
    bool Evaluate(float cx, float cy, float half, float cosR, float sinR, float edgeReject, float tolSq,
                  TSFDCandidate& out, TSFDWitnesses* seen = nullptr, bool placeable = false) const;

    // Passes
    // A level's islands and size pass share one team: its threads wait between the rounds, so a
    // round costs no loop start-up (a level has up to 25 sub-passes and hundreds of island batches).
    int RunSizePass(platform::TRounds& rounds, float half, float contourFrac, float edgeRejectLevel, float colorTolSq,
                    int trials, int pctStart, int pctEnd);
    void Worker(int k, int subPass, int trials, int numRot, float half, float contourFrac, float edgeReject,
                float tolSq, const std::vector<float>& rotCos, const std::vector<float>& rotSin);
    void ComputeUniformIslands();
    void PlaceUniformIslands(platform::TRounds& rounds, float upper, float L);
    void RescuePass();
    void FillLeftovers();
    void LevelLoop();
    void Feedback(int percent);
    void Refresh() {
        if (plainPaths_)
            RefreshOpenTiles();
        else
            RefreshFilledTiles();
        ctx_.OpenTilesCount = openCount_;
    }
    bool Reached() const { return int64_t(C_) >= Round(double(N_) * double(kCoverTarget)); }

    TSFDShape shape_;
    bool preview_;
    QRect PR_;
    gfx::Surface* Dest_ = nullptr;
    gfx::SurfacePtr work_;
    bool HasTransparency_ = false;
    TSFDContext ctx_;
    int NumWorkers_ = 1;
    int w_ = 0, h_ = 0;
    TPlane<uint32_t> src_;
    std::vector<const uint8_t*> rows_;
    TPlane<float> edge_;  // written whole by BuildEdgeMap
    std::vector<TSFDPoint> contour_;
    int TX_ = 0, TY_ = 0;
    std::vector<int> tilePixels_, tileCovered_, openTiles_;
    std::vector<int> tilePlace_;  // each tile's index in openTiles_, -1 once dropped
    std::vector<int> filled_;     // tiles filled since the last refresh
    std::vector<int> places_;     // scratch of RefreshFilledTiles
    std::vector<uint32_t> tileStamp_;  // the sub-pass that last placed a shape over each tile
    std::vector<TSFDOpenTile> openEntries_;  // openTiles_ for the seeds (TSFDContext::OpenTileEntries)
    uint32_t passStamp_ = 0;
    int openCount_ = 0;
    // A bit per pixel, set where a shape or the exclusion took it (TSFDContext::CoveredBits).
    std::vector<uint64_t> coveredBits_;
    int coveredWords_ = 0;
    std::vector<uint64_t> fullBlocks_;  // whole covered 4 x 4 blocks (TSFDContext::FullBlocks)
    int blockWords_ = 0;
    int64_t C_ = 0, N_ = 0;
    TSFDSettings st_;
    float wfA_ = 1, wfC_ = 1;
    double trialScale_ = 1;  // a preview's share of the whole picture (1: a full run)
    bool hasGrid_ = false;
    // R, G, B, R2, G2, B2 interleaved per entry; every entry is written, so none is zeroed first.
    // Pooled planes: every entry is written before it is read, and the pool spares the page
    // faults of fresh tables on each preview.
    TPlane<TSFDSat> sat_;
    TPlane<uint16_t> satE_;  // edge counts per box stay below 2^16
    TSFDUniformCenters islands_;
    bool placedAny_ = false;
    gfx::Paint fill_, outline_;
    gfx::SurfacePtr layer_;
    float contourOpacity_ = 1;
    uint32_t lastTick_ = 0;
    uint32_t seed_ = 1969;
    std::vector<std::vector<TSFDCandidate>> workerCands_;
    std::vector<int> workerCounts_;
    std::vector<TSFDCandidate> sorted_;
    std::vector<TSFDPixelRun> runs_;  // scratch of MarkCovered
    // A tile of a row of tiles the marking crosses: its entry's even and left-edge bits and its
    // new pixels, gathered over the row (scratch of MarkCovered).
    struct TMarkTile {
        uint64_t Even = 0;
        uint32_t Left = 0;
        int Fresh = 0;
    };
    std::vector<TMarkTile> markTiles_;
    std::vector<TSFDCandidate> drawQueue_;
    bool plainPaths_ = false;  // SetSFDPlainPathsForTesting
    struct TBox {
        int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    };
    // One island tried ahead (PlaceUniformIslands): its angle (drawn in order) with its cosine and
    // sine, the generator after drawing it, its box and the answer; Refused: refused whatever the
    // angle (a covered pixel inside the inscribed disc).
    struct TIslandTry {
        int Index = 0;
        float Angle = 0;
        float CosR = 1, SinR = 0;
        uint32_t RngAfter = 0;
        TBox Box;
        bool Ok = false;
        bool Refused = false;
        TSFDCandidate Cand;
    };
    std::vector<TIslandTry> islandTries_;
    // PlaceAndDraw's bands of rows, each a surface over the destination's pixels clipped to it with
    // a paint of its own, made once for the run's sub-passes: making and ending them on the effect
    // thread for each sub-pass held up the team.
    struct TBand {
        gfx::SurfacePtr Surf;
        gfx::Paint Fill;
        int Y0 = 0, Y1 = 0;
    };
    std::vector<TBand> bands_;
    const uint8_t* bandPixels_ = nullptr;  // the pixels the bands were made over
};

void TSFDRun::BuildEdgeMap() {
    const int w = w_, h = h_;
    edge_.resize(size_t(w) * size_t(h));
    // The border rows and columns have no gradient.
    std::fill(edge_.begin(), edge_.begin() + w, 0.0f);
    std::fill(edge_.end() - w, edge_.end(), 0.0f);
    TPlane<uint8_t> luma(size_t(w) * size_t(h));
    ParallelForRange(0, h, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) {
            const uint8_t* p = rows_[size_t(y)];
            uint8_t* l = luma.data() + size_t(y) * size_t(w);
            for (int x = 0; x < w; ++x) l[x] = uint8_t((77u * p[4 * x + 2] + 150u * p[4 * x + 1] + 29u * p[4 * x]) >> 8);
        }
    }, 16);
    auto L = [&](int x, int y) { return int(luma[size_t(y) * size_t(w) + size_t(x)]); };
    // Each row's largest gradient, taken while the row is made (the border rows have none).
    std::vector<float> rowMax(size_t(h), 0.0f);
    // Bands of 64 rows between cancellation checks; rows inside a band run in parallel.
    for (int band = 1; band <= h - 2; band += 64) {
        const int bandEnd = std::min(h - 1, band + 64);
        ParallelForRange(band, bandEnd, [&](int lo, int hi) {
            for (int y = lo; y < hi; ++y) {
                float* e = edge_.data() + size_t(y) * size_t(w);
                e[0] = e[w - 1] = 0.0f;
                float m = 0;
                for (int x = 1; x <= w - 2; ++x) {
                    const int gx = (L(x + 1, y - 1) + 2 * L(x + 1, y) + L(x + 1, y + 1)) -
                                   (L(x - 1, y - 1) + 2 * L(x - 1, y) + L(x - 1, y + 1));
                    const int gy = (L(x - 1, y + 1) + 2 * L(x, y + 1) + L(x + 1, y + 1)) -
                                   (L(x - 1, y - 1) + 2 * L(x, y - 1) + L(x + 1, y - 1));
                    e[x] = float(std::sqrt(double(gx) * gx + double(gy) * gy));
                    m = std::max(m, e[x]);
                }
                rowMax[size_t(y)] = m;
            }
        }, 4);
        CheckCancellation();
    }
    float m = 0;
    for (float v : rowMax) m = std::max(m, v);
    if (m > 1e-6f) {
        const double dm = m;
        ParallelForRange(0, h, [&](int lo, int hi) {
            for (size_t i = size_t(lo) * size_t(w); i < size_t(hi) * size_t(w); ++i) edge_[i] = float(edge_[i] / dm);
        }, 16);
    }
}

void TSFDRun::CollectContourPoints() {
    contour_.clear();
    contour_.reserve(4096);
    for (int y = 1; y < h_ - 1; y += 3)
        for (int x = 1; x < w_ - 1; x += 3)
            if (edge_[size_t(y) * size_t(w_) + size_t(x)] >= 0.16f) contour_.push_back({x, y});
}

void TSFDRun::BuildTileGrid() {
    TX_ = (w_ + 15) / 16;
    TY_ = (h_ + 15) / 16;
    const size_t n = size_t(TX_) * size_t(TY_);
    tilePixels_.resize(n);
    tileCovered_.assign(n, 0);
    openTiles_.resize(n);
    for (int ty = 0; ty < TY_; ++ty)
        for (int tx = 0; tx < TX_; ++tx)
            tilePixels_[size_t(ty) * size_t(TX_) + size_t(tx)] =
                (std::min(16 * (tx + 1), w_) - 16 * tx) * (std::min(16 * (ty + 1), h_) - 16 * ty);
    tilePlace_.resize(n);
    tileStamp_.assign(n, 0);
    openEntries_.assign(n, TSFDOpenTile{});
    passStamp_ = 0;
    for (size_t i = 0; i < n; ++i) {
        openTiles_[i] = tilePlace_[i] = int(i);
        openEntries_[i].X = uint16_t(i % size_t(TX_));
        openEntries_[i].Y = uint16_t(i / size_t(TX_));
    }
    openCount_ = int(n);
    filled_.clear();
}

void TSFDRun::RefreshOpenTiles() {
    int i = 0;
    while (i < openCount_) {
        const int t = openTiles_[size_t(i)];
        if (tileCovered_[size_t(t)] < tilePixels_[size_t(t)]) {
            ++i;
        } else {
            --openCount_;
            const int moved = openTiles_[size_t(openCount_)];
            openTiles_[size_t(i)] = moved;
            openEntries_[size_t(i)] = openEntries_[size_t(openCount_)];
            tilePlace_[size_t(moved)] = i;
            tilePlace_[size_t(t)] = -1;
        }
    }
    filled_.clear();
}

void TSFDRun::RefreshFilledTiles() {
    // The scan stops at each full entry in increasing place, moves the last entry there and
    // looks at that place again. Only filled tiles are full, so their places, smallest first, are
    // the scan's stops; an entry moved onto a stop that is full again makes that place the next.
    const auto full = [&](int t) { return tileCovered_[size_t(t)] >= tilePixels_[size_t(t)]; };
    std::vector<int>& heap = places_;
    heap.clear();
    for (int t : filled_) heap.push_back(tilePlace_[size_t(t)]);
    filled_.clear();
    std::make_heap(heap.begin(), heap.end(), std::greater<>());
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), std::greater<>());
        const int i = heap.back();
        heap.pop_back();
        // A place at or past the end, or holding an entry that is not full, is no stop any more.
        if (i < 0 || i >= openCount_ || !full(openTiles_[size_t(i)])) continue;
        const int t = openTiles_[size_t(i)];
        --openCount_;
        const int moved = openTiles_[size_t(openCount_)];
        openTiles_[size_t(i)] = moved;
        openEntries_[size_t(i)] = openEntries_[size_t(openCount_)];
        tilePlace_[size_t(moved)] = i;
        tilePlace_[size_t(t)] = -1;
        if (i < openCount_ && full(moved)) {
            heap.push_back(i);
            std::push_heap(heap.begin(), heap.end(), std::greater<>());
        }
    }
}

void TSFDRun::ExcludeByBrush() {
    const TBrushWork grid = GetBrushWork();
    if (!grid.Dist || grid.Cols <= 0 || grid.Rows <= 0) return;
    hasGrid_ = true;
    const std::vector<int>& dist = *grid.Dist;
    const int R = int(std::ceil(double(st_.Hmax) * 4.26)) + 32;
    auto allowed = [&](int x, int y) {
        const int cx = std::clamp(x / 16, 0, grid.Cols - 1), cy = std::clamp(y / 16, 0, grid.Rows - 1);
        const size_t i = size_t(cy) * size_t(grid.Cols) + size_t(cx);
        return i < dist.size() && dist[i] <= R;
    };
    int64_t B = 0;
    for (int y = 0; y < h_; ++y)
        for (int x = 0; x < w_; ++x) {
            if (allowed(x, y)) continue;
            ++B;
            const size_t i = size_t(y) * size_t(w_) + size_t(x);
            if (IsCovered(x, y)) {
                --C_;
            } else {
                SetCovered(i);
                ++tileCovered_[TileOf(i)];
            }
        }
    const int64_t total = int64_t(w_) * h_;
    N_ = total - B;
    wfA_ = float(1.0 - double(B) / double(total));
    RefreshOpenTiles();
    const size_t before = contour_.size();
    size_t kept = 0;
    for (const TSFDPoint& p : contour_)
        if (allowed(p.X, p.Y)) contour_[kept++] = p;
    contour_.resize(kept);
    if (before > 0) wfC_ = float(double(kept) / double(before));
}

void TSFDRun::PaintBackground() {
    gfx::Canvas& cv = Dest_->canvas();
    const gfx::Color blank = HasTransparency_ ? gfx::Color(0) : gfx::Color(0xFFFFFFFF);
    if (!preview_ || PreviewPaintsOverResult(preview_)) {
        if (RunOptions().FEraseBdChecked) {
            cv.clear(blank);
        } else {
            // The effect brush's picture belongs to this thread: read it here, not on the UI thread.
            const gfx::ImagePtr kept = KeptPictureOverride();
            bool shown = false;
            RunOnUiSync([&] { shown = Work().VAzImage != nullptr; });
            if (shown) {
                cv.clear(0);
                const gfx::ImagePtr prev = kept ? kept : GetPreviousResultFor(preview_, PR_);
                if (prev) {
                    cv.save();
                    if (preview_) cv.scale(1.5, 1.5);
                    cv.drawImage(*prev, 0, 0, gfx::SamplingOptions::Nearest());
                    cv.restore();
                }
            }
        }
    } else {
        cv.clear(blank);
    }
    cv.flush();
}

void TSFDRun::ShapeBox(float cx, float cy, float half, float cosR, float sinR, int& x0, int& y0, int& x1,
                       int& y1) const {
    if (half <= 2) {
        x0 = std::max(0, int(std::ceil(double(cx) - half - 1)));
        x1 = std::min(w_ - 1, int(std::floor(double(cx) + half)));
        y0 = std::max(0, int(std::ceil(double(cy) - half - 1)));
        y1 = std::min(h_ - 1, int(std::floor(double(cy) + half)));
        return;
    }
    // Squares: the box of the rotated square; discs and triangles: the box of the circumcircle.
    const int k = shape_ == TSFDShape::Square ? int(std::ceil(double(half) * (std::abs(cosR) + std::abs(sinR))))
                                              : int(std::ceil(half));
    x0 = std::max(0, int(std::floor(cx)) - k);
    x1 = std::min(w_ - 1, int(std::ceil(cx)) + k);
    y0 = std::max(0, int(std::floor(cy)) - k);
    y1 = std::min(h_ - 1, int(std::ceil(cy)) + k);
}

bool TSFDRun::CanPlace(float cx, float cy, float half, float cosR, float sinR) const {
    // The tile test needs the same box as the marking; an empty box passes either way.
    int x0, x1, y0, y1;
    ShapeBox(cx, cy, half, cosR, sinR, x0, y0, x1, y1);
    if (x1 < x0 || y1 < y0) return true;
    if (ctx_.BboxAllTilesEmpty(x0, y0, x1, y1)) return true;
    return !ctx_.ShapeHitsCovered(shape_, cx, cy, half, cosR, sinR, x0, y0, x1, y1);
}

void TSFDRun::MarkCovered(float cx, float cy, float half, float cosR, float sinR) {
    ++stats.Shapes;
    int x0, x1, y0, y1;
    ShapeBox(cx, cy, half, cosR, sinR, x0, y0, x1, y1);
    runs_.clear();
    ctx_.ShapePixelRuns(shape_, cx, cy, half, cosR, sinR, x0, y0, x1, y1, runs_);
    // CoverPixel for each pixel of the runs, a tile's part of a row at a time: the 16 pixels of
    // a tile's row lie in one quarter of a word of the covered bits, whose open bits count the new
    // pixels. The tiles' counts and their entries' even and left-edge bits are gathered over a
    // row of tiles and written once for it: the entries are read by the workers' seeds, so each
    // write to them costs a cache line brought back.
    if (runs_.empty()) return UpdateFullBlocks(x0, y0, x1, y1);
    TSFDOpenTile* const entries = openEntries_.data();
    const int txMin = x0 / 16, nt = x1 / 16 - txMin + 1;
    std::vector<TMarkTile>& marks = markTiles_;
    int64_t covered = 0, overlaps = 0;
    int ty = -1;
    const auto flush = [&] {
        const size_t tileRow = size_t(ty) * size_t(TX_);
        int* const tiles = tileCovered_.data() + tileRow;
        const int* const tileSize = tilePixels_.data() + tileRow;
        const int* const place = tilePlace_.data() + tileRow;
        for (int i = 0; i < nt; ++i) {
            const TMarkTile& m = marks[size_t(i)];
            const int tx = txMin + i;
            if (m.Even != 0 && place[tx] >= 0) entries[place[tx]].Even |= m.Even;
            if (m.Left != 0 && place[tx - 1] >= 0) entries[place[tx - 1]].Edge |= m.Left;
            if (m.Fresh > 0 && (tiles[tx] += m.Fresh) == tileSize[tx]) filled_.push_back(int(tileRow) + tx);
        }
    };
    for (const TSFDPixelRun& r : runs_) {
        if (r.X1 < r.X0) continue;
        if (r.Y / 16 != ty) {
            if (ty >= 0) flush();
            ty = r.Y / 16;
            marks.assign(size_t(nt), TMarkTile{});
        }
        uint64_t* const bits = coveredBits_.data() + size_t(r.Y) * size_t(coveredWords_);
        const bool evenRow = r.Y % 2 == 0;
        const int dy = r.Y % 16, evenShift = 8 * (dy / 2);
        // The first row of a row of tiles is the lower edge of the tiles above (see TSFDOpenTile).
        const int* const placeAbove =
            dy == 0 && r.Y > 0 ? tilePlace_.data() + size_t(ty - 1) * size_t(TX_) : nullptr;
        for (int tx = r.X0 / 16; tx <= r.X1 / 16; ++tx) {
            const int t0 = tx * 16;
            const int a = std::max(r.X0, t0) - t0, b = std::min(r.X1, t0 + 15) - t0;
            TMarkTile& m = marks[size_t(tx - txMin)];
            if (evenRow) {
                // The even columns a + (a & 1) .. b - (b & 1) of the tile's row, as its bits.
                const int ea = (a + 1) / 2, eb = b / 2;
                const uint64_t cols = ea <= eb ? ((uint64_t(1) << (eb - ea + 1)) - 1) << ea : 0;
                m.Even |= cols << evenShift;
                // The tile's first column is the right edge of the tile to its left.
                if (a == 0 && tx > 0) m.Left |= uint32_t(1) << (dy / 2);
                if (placeAbove) {
                    if (placeAbove[tx] >= 0) entries[placeAbove[tx]].Edge |= uint32_t(cols) << 9;
                    if (a == 0 && tx > 0 && placeAbove[tx - 1] >= 0)
                        entries[placeAbove[tx - 1]].Edge |= uint32_t(1) << 8;
                }
            }
            const int n = b - a + 1, shift = t0 % 64;
            uint64_t& word = bits[t0 / 64];
            const uint32_t mask = ((uint32_t(1) << n) - 1) << a;
            const int fresh = Popcount16(mask & ~uint32_t(word >> shift));
            word |= uint64_t(mask) << shift;
            m.Fresh += fresh;
            covered += fresh;
            overlaps += n - fresh;
        }
    }
    if (ty >= 0) flush();
    C_ += covered;
    stats.Overlaps += overlaps;
    UpdateFullBlocks(x0, y0, x1, y1);
}

void TSFDRun::DrawShape(const TSFDCandidate& c) { DrawShapeOn(Dest_->canvas(), fill_, c); }

void TSFDRun::DrawShapeOn(gfx::Canvas& cv, gfx::Paint& fill, const TSFDCandidate& c) {
    fill.setColor(0xFF000000u | (uint32_t(c.R8) << 16) | (uint32_t(c.G8) << 8) | c.B8);
    // Each shape is filled twice: first without anti-aliasing, which paints every pixel whose
    // centre it holds in full, then anti-aliased. Where two shapes meet, each rim pixel thus
    // blends with its neighbour's colour, never with the start canvas: no light seams.
    if (c.Half <= 2) {
        // A small shape owns every pixel of its box, so the box is what it paints first.
        int x0, y0, x1, y1;
        ShapeBox(c.X, c.Y, c.Half, c.CosR, c.SinR, x0, y0, x1, y1);
        if (x1 >= x0 && y1 >= y0) {
            fill.antiAlias = false;
            cv.drawRect(QRectF(x0, y0, x1 - x0 + 1, y1 - y0 + 1), fill);
        }
    }
    const auto fillTwice = [&](const auto& draw) {
        fill.antiAlias = false;
        draw();
        fill.antiAlias = true;
        draw();
    };
    if (shape_ == TSFDShape::Disc) {
        // One path for both fills (a circle is drawn as its path): it is built and converted once.
        const gfx::Path disc = gfx::Path::Circle(c.X, c.Y, double(float(double(c.Half) + 0.1)));
        fillTwice([&] { cv.drawPath(disc, fill); });
        if (layer_) {
            outline_.strokeWidth = float(std::max(2.5, 0.08 * c.Half));
            layer_->canvas().drawCircle(c.X, c.Y, c.Half, outline_);
        }
        return;
    }
    const double s = float(double(c.Half) + 0.1);
    auto map = [&](double u, double v) {
        return QPointF(c.X + u * c.CosR - v * c.SinR, c.Y + u * c.SinR + v * c.CosR);
    };
    const auto outline = [&](const gfx::Path& path) {
        outline_.strokeWidth = float(std::max(0.5, 0.08 * c.Half));
        layer_->canvas().drawPath(path, outline_);
    };
    if (shape_ == TSFDShape::Triangle) {
        const QPointF tri[3] = {map(s, 0), map(-0.5 * s, 0.8660254 * s), map(-0.5 * s, -0.8660254 * s)};
        fillTwice([&] { cv.drawTriangle(tri, fill); });
        if (layer_) outline(gfx::Path::Polygon({tri[0], tri[1], tri[2]}, true));
        return;
    }
    const gfx::Path path = gfx::Path::Polygon({map(-s, -s), map(s, -s), map(s, s), map(-s, s)}, true);
    fillTwice([&] { cv.drawPath(path, fill); });
    if (layer_) outline(path);
}

void TSFDRun::DrawQueued() {
    for (const TSFDCandidate& c : drawQueue_) DrawShape(c);
    drawQueue_.clear();
}

int TSFDRun::PlaceSorted(std::atomic<int>* published) {
    int placed = 0;
    for (const TSFDCandidate& c : sorted_) {
        if (!PlaceableNow(c)) continue;
        MarkCovered(c.X, c.Y, c.Half, c.CosR, c.SinR);
        StampTiles(c);
        QueueDraw(c);
        if (published) published->store(int(drawQueue_.size()), std::memory_order_release);
        ++placed;
    }
    return placed;
}

int TSFDRun::PlaceAndDraw(platform::TRounds& rounds) {
    DrawQueued();
    // The queue never grows past its room, so the drawing reads entries that stay where they are.
    drawQueue_.reserve(sorted_.size());
    const TSFDCandidate* const queue = drawQueue_.data();
    std::atomic<int> published{0};
    std::atomic<bool> finished{false};
    int placed = 0;
    // Polygons (no outlines) are drawn by bands of rows at once, each clipped to its band and
    // drawing every shape in placement order: every pixel takes the same writes in the same order.
    const int bands = shape_ == TSFDShape::Disc || layer_ ? 1 : std::clamp(NumWorkers_ - 1, 1, std::max(1, h_ / 64));
    std::vector<TBand>& band = bands_;
    if (bands > 1) {
        Dest_->canvas().flush();
        uint8_t* const px = Dest_->pixels();
        if (bandPixels_ != px || band.size() != size_t(bands)) band.assign(size_t(bands), TBand{});
        bandPixels_ = px;
        for (int b = 0; b < bands && !band[size_t(b)].Surf; ++b) {
            TBand& t = band[size_t(b)];
            t.Y0 = int(int64_t(h_) * b / bands);
            t.Y1 = int(int64_t(h_) * (b + 1) / bands);
            t.Surf = gfx::Surface::MakeRasterDirect(w_, h_, px, Dest_->rowBytes());
            if (!t.Surf) throw std::bad_alloc();
            t.Surf->canvas().clipRect(QRectF(0, t.Y0, w_, t.Y1 - t.Y0));
            t.Fill = fill_;
        }
    }
    rounds.Run(1 + bands, [&](int k) {
        if (k == 0) {
            struct TDone {
                std::atomic<bool>& F;
                ~TDone() { F.store(true, std::memory_order_release); }
            } done{finished};
            placed = PlaceSorted(&published);
            return;
        }
        int drawn = 0;
        TBand* const mine = bands > 1 ? &band[size_t(k - 1)] : nullptr;
        const auto draw = [&](const TSFDCandidate& c) {
            if (!mine) return DrawShape(c);
            // A pixel beyond the rows of the shape's corners (and of a small shape's box): Qt
            // would take the whole shape to find none of its pixels in the band.
            const double s = float(double(c.Half) + 0.1);
            double up, down;
            if (shape_ == TSFDShape::Triangle) {
                const double a = s * c.SinR, b = 0.8660254 * s * c.CosR;
                up = std::max({-a, 0.5 * a - b, 0.5 * a + b});
                down = std::max({a, b - 0.5 * a, -0.5 * a - b});
            } else {
                up = down = s * (std::abs(c.CosR) + std::abs(c.SinR));
            }
            const double box = c.Half <= 2 ? double(c.Half) + 1 : 0;
            if (double(c.Y) + std::max(down, box) + 1 < mine->Y0 || double(c.Y) - std::max(up, box) - 1 > mine->Y1)
                return;
            DrawShapeOn(mine->Surf->canvas(), mine->Fill, c);
        };
        for (int spins = 0;;) {
            const bool last = finished.load(std::memory_order_acquire);
            const int n = published.load(std::memory_order_acquire);
            if (drawn < n) {
                for (; drawn < n; ++drawn) draw(queue[drawn]);
                spins = 0;
            } else if (last) {
                break;
            } else {
                platform::SpinWait(spins);
            }
        }
        // Its painter ends here, beside the other bands, before anything reads the pixels.
        if (mine) mine->Surf->canvas().flush();
    });
    drawQueue_.clear();
    return placed;
}

bool TSFDRun::Evaluate(float cx, float cy, float half, float cosR, float sinR, float edgeReject, float tolSq,
                       TSFDCandidate& out, TSFDWitnesses* seen, bool placeable) const {
    uint8_t r = 0, g = 0, b = 0;
    float score = 0;
    bool ok;
    switch (shape_) {
        case TSFDShape::Square: ok = ctx_.EvaluateSquare(cx, cy, half, cosR, sinR, edgeReject, tolSq, r, g, b, score); break;
        case TSFDShape::Disc: ok = ctx_.EvaluateCircle(cx, cy, half, edgeReject, tolSq, r, g, b, score); break;
        default:
            ok = ctx_.EvaluateTriangle(cx, cy, half, cosR, sinR, edgeReject, tolSq, r, g, b, score, seen,
                                       placeable && !plainPaths_);
            break;
    }
    if (!ok) return false;
    out = TSFDCandidate{cx, cy, half, cosR, sinR, r, g, b, false, score};
    return true;
}

void TSFDRun::Feedback(int percent) {
    CheckCancellation();
    const uint32_t now = EffectTick();
    if (!preview_) {
        SafeUpdateProgress(percent);
        if (now - lastTick_ > 200) {
            lastTick_ = now;
            DrawQueued();
            Dest_->canvas().flush();
            const gfx::ImagePtr shot = Dest_->snapshot();
            if (shot)
                RunOnUiSync([&] {
                    if (EffectHostExists() && !Work().FCancel.load() && !EffectHost().IsDestroying())
                        PushFeedbackImage(shot, -1);
                });
        }
    } else if (now - lastTick_ >= 80) {
        lastTick_ = now;
        DrawQueued();
        SafeUpdatePreview(*Dest_, percent);
    }
}

void TSFDRun::Worker(int k, int subPass, int trials, int numRot, float half, float contourFrac, float edgeReject,
                     float tolSq, const std::vector<float>& rotCos, const std::vector<float>& rotSin) {
    const int n = trials / NumWorkers_ + (k == NumWorkers_ - 1 ? trials % NumWorkers_ : 0);
    uint32_t rng = NonZero(seed_ + uint32_t(k + 1) * 7919u + uint32_t(subPass) * 31337u);
    const bool randomAngle = numRot == 1 && half > 2;
    const double range = shape_ == TSFDShape::Triangle ? 2 * kPi / 3 : kPi / 2;
    std::vector<TSFDCandidate>& out = workerCands_[size_t(k)];
    int& count = workerCounts_[size_t(k)];
    TSFDCandidate cand;
    // Inscribed radius of the shape less a margin far above the rounding of its tests.
    const double inscribed = SFDInscribedRadius(shape_, half);
    const TSFDSeedPlan seeds = ctx_.SeedPlan(half, contourFrac);
    // Discs look first too: the rows and blocks made for the radius answer most refusals of a
    // crowded level without the square root of each row of the evaluation's own first look.
    const bool disc = shape_ == TSFDShape::Disc;
    const bool discFirst = disc && !plainPaths_;
    const bool looks = numRot > 1 || discFirst;
    const TSFDBlockDisc blockDisc = looks && half >= 8 ? SFDBlockDisc(inscribed) : TSFDBlockDisc{};
    const bool witnesses = shape_ == TSFDShape::Triangle && numRot > 1 && !plainPaths_;
    // From size 8 a triangle's evaluation samples every second or third pixel, on a grid that
    // moves with the orientation: a square of covered pixels as wide as the step, inside the
    // inscribed disc, holds a pixel of every such grid and so refuses every orientation. It finds
    // the refusals of nearly every seed a covered neighbour leaves no room, which the whole
    // blocks miss.
    const bool squares = witnesses && half >= 8;
    const int squareStep = SFDEvaluationStep(false, half);
    // From size 8 a square's evaluation samples every second or third pixel too, on a grid that
    // starts at the corner of each orientation's box: a covered pixel of that grid inside the
    // inscribed disc refuses the orientation without its evaluation. Orientations with grids of
    // one phase share the answer.
    const bool gridLooks = shape_ == TSFDShape::Square && numRot > 1 && half >= 8 && !plainPaths_;
    std::vector<int> rotReach(size_t(numRot), 0);
    if (gridLooks)
        for (int r = 0; r < numRot; ++r)
            rotReach[size_t(r)] = SFDSquareReach(half, rotCos[size_t(r)], rotSin[size_t(r)]);
    const TSFDPixelDisc pixelDisc =
        looks && (half < 8 || squares || gridLooks) ? SFDPixelDisc(inscribed) : TSFDPixelDisc{};
    // Without angles to draw (which come from the generator between seeds), each seed is picked
    // one seed ahead, and the covered bits about it, which the first looks below read, are asked
    // for while the seed before is tried. The tries read open tiles and contour points all over
    // the picture: on a large one, whose tables outgrow the caches, a copy of the generator some
    // tries ahead also asks for those early (on a small one its steps cost more than they spare).
    const bool seedAhead = !randomAngle && !plainPaths_;
    TSFDSeedAhead ahead;
    TSFDSeedAhead* const aheadP = seedAhead && int64_t(w_) * h_ > kSeedCopyAbove ? &ahead : nullptr;
    if (aheadP) ctx_.StartSeedAhead(seeds, rng, kSeedTriesAhead, ahead);
    float nextX = 0, nextY = 0;
    const auto pickNext = [&] {
        ctx_.PickSeed(seeds, 150, rng, nextX, nextY, aheadP);
        const int y = std::clamp(int(nextY), 0, h_ - 1), x = std::clamp(int(nextX), 0, w_ - 1);
        const uint64_t* const word = coveredBits_.data() + size_t(y) * size_t(coveredWords_) + size_t(x / 64);
        __builtin_prefetch(word);
        if (y > 0) __builtin_prefetch(word - coveredWords_);
        if (y + 1 < h_) __builtin_prefetch(word + coveredWords_);
    };
    if (seedAhead && n > 0) pickNext();
    for (int i = 0; i < n; ++i) {
        if (i % 512 == 0 && IsEffectCancelled()) return;
        float sx, sy;
        if (seedAhead) {
            sx = nextX;
            sy = nextY;
            if (i + 1 < n) pickNext();
        } else {
            ctx_.PickSeed(seeds, 150, rng, sx, sy);
        }
        // A whole covered block inside the shape's inscribed disc refuses every orientation at
        // once (a single orientation of a square finds its covered pixel about as fast itself).
        // Below size 8 every orientation samples every pixel, so one covered pixel there refuses
        // them all; that test finds every pixel of such a block as well, so the block test is left
        // to the larger. Seeds from open tiles sit on pixel centres, which the rows and blocks made
        // for the radius answer.
        const int px = int(sx), py = int(sy);
        const bool centre = sx == float(px) + 0.5f && sy == float(py) + 0.5f && px < w_ && py < h_;
        if (disc) {
            if (discFirst && (half >= 8 ? (centre ? ctx_.FullBlockWithin(blockDisc, px, py)
                                                  : ctx_.FullBlockWithin(sx, sy, inscribed))
                                        : (centre ? ctx_.CoveredWithin(pixelDisc, px, py)
                                                  : ctx_.CoveredWithin(sx, sy, inscribed))))
                continue;
            if (Evaluate(sx, sy, half, 1, 0, edgeReject, tolSq, cand)) out[size_t(count++)] = cand;
            continue;
        }
        if (numRot > 1 && !plainPaths_ && half >= 8 &&
            (centre ? ctx_.FullBlockWithin(blockDisc, px, py) : ctx_.FullBlockWithin(sx, sy, inscribed)))
            continue;
        if (squares && (centre ? ctx_.CoveredSquareWithin(pixelDisc, px, py, squareStep)
                               : ctx_.CoveredSquareWithin(sx, sy, inscribed, squareStep)))
            continue;
        if (numRot > 1 && half < 8 &&
            (centre && !plainPaths_ ? ctx_.CoveredWithin(pixelDisc, px, py) : ctx_.CoveredWithin(sx, sy, inscribed)))
            continue;
        float best = -1;
        int slot = -1;
        // The covered pixels that refused this seed's orientations so far (triangles).
        TSFDWitnesses seen;
        TSFDWitnesses* const seenP = witnesses ? &seen : nullptr;
        int gridHit[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};  // per phase of the grid: -1 not yet asked
        const int fx = int(std::floor(sx)), fy = int(std::floor(sy));
        for (int r = 0; r < numRot; ++r) {
            if (gridLooks) {
                const int gx = std::max(0, fx - rotReach[size_t(r)]), gy = std::max(0, fy - rotReach[size_t(r)]);
                int& known = gridHit[3 * (gx % squareStep) + gy % squareStep];
                if (known < 0)
                    known = centre ? ctx_.CoveredWithinOnGrid(pixelDisc, px, py, squareStep, gx, gy)
                                   : ctx_.CoveredWithinOnGrid(sx, sy, inscribed, squareStep, gx, gy);
                if (known) continue;
            }
            float cosR, sinR;
            if (numRot > 1) {
                cosR = rotCos[size_t(r)];
                sinR = rotSin[size_t(r)];
            } else if (randomAngle) {
                const float angle = float(double(TSFDContext::RngFloat(rng)) * range);
                cosR = float(std::cos(double(angle)));
                sinR = float(std::sin(double(angle)));
            } else {
                cosR = 1;
                sinR = 0;
            }
            if (Evaluate(sx, sy, half, cosR, sinR, edgeReject, tolSq, cand, seenP) && cand.Score > best) {
                if (slot < 0) slot = count++;
                out[size_t(slot)] = cand;
                best = cand.Score;
            }
        }
    }
    // The placement test on the coverage before this sub-pass: a refusal stands, as coverage
    // only grows, and a pass stands unless a shape placed since touched the candidate's tiles.
    if (!plainPaths_)
        for (int i = 0; i < count; ++i) {
            TSFDCandidate& c = out[size_t(i)];
            c.Free = CanPlace(c.X, c.Y, c.Half, c.CosR, c.SinR);
        }
}

bool TSFDRun::PlaceableNow(const TSFDCandidate& c) const {
    if (plainPaths_) return CanPlace(c.X, c.Y, c.Half, c.CosR, c.SinR);
    if (!c.Free) return false;
    int x0, x1, y0, y1;
    ShapeBox(c.X, c.Y, c.Half, c.CosR, c.SinR, x0, y0, x1, y1);
    for (int ty = y0 / 16; ty <= y1 / 16 && x0 <= x1; ++ty)
        for (int tx = x0 / 16; tx <= x1 / 16; ++tx)
            if (tileStamp_[size_t(ty) * size_t(TX_) + size_t(tx)] == passStamp_)
                return CanPlace(c.X, c.Y, c.Half, c.CosR, c.SinR);
    return true;
}

void TSFDRun::StampTiles(const TSFDCandidate& c) {
    int x0, x1, y0, y1;
    ShapeBox(c.X, c.Y, c.Half, c.CosR, c.SinR, x0, y0, x1, y1);
    for (int ty = y0 / 16; ty <= y1 / 16 && x0 <= x1; ++ty)
        for (int tx = x0 / 16; tx <= x1 / 16; ++tx) tileStamp_[size_t(ty) * size_t(TX_) + size_t(tx)] = passStamp_;
}

int TSFDRun::RunSizePass(platform::TRounds& rounds, float half, float contourFrac, float edgeRejectLevel,
                         float colorTolSq, int trials, int pctStart, int pctEnd) {
    const int numRot = shape_ == TSFDShape::Disc ? 1 : SFDNumRotations(half, st_.Rmax);
    std::vector<float> rotCos, rotSin;
    // The angles of a level, evenly spaced over a quarter turn (squares) or a third (triangles).
    if (numRot > 1) {
        const double range = shape_ == TSFDShape::Triangle ? 2 * kPi / 3 : kPi / 2;
        for (int i = 0; i < numRot; ++i) {
            const float a = float(double(i) / numRot * range);
            rotCos.push_back(float(std::cos(double(a))));
            rotSin.push_back(float(std::sin(double(a))));
        }
    }
    workerCands_.resize(size_t(NumWorkers_));
    workerCounts_.assign(size_t(NumWorkers_), 0);
    int placedTotal = 0, idle = 0;
    for (int subPass = 1;; ++subPass) {
        if (subPass > kMaxSubPasses) break;
        CheckCancellation();
        if (Reached()) break;
        for (int k = 0; k < NumWorkers_; ++k) {
            const int n = trials / NumWorkers_ + 64 + (k == NumWorkers_ - 1 ? trials % NumWorkers_ : 0);
            workerCands_[size_t(k)].resize(size_t(n));
            workerCounts_[size_t(k)] = 0;
        }
        stats.Trials += trials;
        // Each worker fills only its own list from its own seed, so workers may share a thread:
        // the smallest sub-passes group them, at about 128 trials a thread, to spare hand-offs
        // that would cost more than the trials. The first item draws the shapes placed so far:
        // started first, a long drawing (many shapes) runs beside the workers, not after them.
        const int grain = std::clamp(128 / std::max(1, trials / NumWorkers_), 1, NumWorkers_);
        rounds.Run((NumWorkers_ + grain) / grain, [&](int g) {
            for (int k = g * grain; k < std::min(NumWorkers_ + 1, (g + 1) * grain); ++k) {
                if (k == 0)
                    DrawQueued();
                else
                    Worker(k - 1, subPass, trials, numRot, half, contourFrac, edgeRejectLevel, colorTolSq, rotCos,
                           rotSin);
            }
        });
        int total = 0;
        for (int c : workerCounts_) total += c;
        if (total == 0) {
            if (++idle >= 3) break;
            continue;
        }
        sorted_.clear();
        for (int k = 0; k < NumWorkers_; ++k)
            sorted_.insert(sorted_.end(), workerCands_[size_t(k)].begin(),
                           workerCands_[size_t(k)].begin() + workerCounts_[size_t(k)]);
        SortBy(sorted_, 0, int(sorted_.size()) - 1);
        ++passStamp_;
        const int placed = plainPaths_ ? PlaceSorted(nullptr) : PlaceAndDraw(rounds);
        placedTotal += placed;
        Refresh();
        if (placed > 0) {
            idle = 0;
        } else if (++idle >= 3) {
            break;
        }
        Feedback(std::clamp(pctStart + RoundI((pctEnd - pctStart) * std::min(1.0, subPass / 20.0)), 0, 99));
    }
    return placedTotal;
}

void TSFDRun::ComputeUniformIslands() {
    const size_t S = size_t(w_) + 1;
    const size_t n = S * (size_t(h_) + 1);
    sat_.resize(n * 6);
    satE_.resize(n);
    TSFDSat* const T = sat_.data();
    uint16_t* const E = satE_.data();
    ctx_.SatR = T;
    ctx_.SatG = T + 1;
    ctx_.SatB = T + 2;
    ctx_.SatR2 = T + 3;
    ctx_.SatG2 = T + 4;
    ctx_.SatB2 = T + 5;
    ctx_.SatStep = 6;
    ctx_.SatStride = int(S);
    std::fill(T, T + S * 6, TSFDSat(0));
    std::fill(E, E + S, uint16_t(0));
    // Sums are taken modulo 2^32 (2^16 for edges), so adding row sums first and then the rows
    // above, in bands run in parallel, gives exactly the entries of the four-term recurrence.
    for (int band = 0; band < h_; band += 128) {
        const int bandEnd = std::min(h_, band + 128);
        ParallelForRange(band, bandEnd, [&](int lo, int hi) {
            for (int y = lo; y < hi; ++y) {
                const uint8_t* p = rows_[size_t(y)];
                const float* e = edge_.data() + size_t(y) * size_t(w_);
                const size_t b = size_t(y + 1) * S;
                uint16_t rE = 0;
                TSFDSat run[6] = {0, 0, 0, 0, 0, 0};
                E[b] = 0;
                for (int k = 0; k < 6; ++k) T[b * 6 + size_t(k)] = 0;
                for (int x = 0; x < w_; ++x) {
                    const TSFDSat B = p[4 * x], G = p[4 * x + 1], R = p[4 * x + 2];
                    rE = uint16_t(rE + (e[x] > 0.15f ? 1 : 0));
                    run[0] += R;
                    run[1] += G;
                    run[2] += B;
                    run[3] += R * R;
                    run[4] += G * G;
                    run[5] += B * B;
                    const size_t o = b + size_t(x) + 1;
                    E[o] = rE;
                    for (int k = 0; k < 6; ++k) T[o * 6 + size_t(k)] = run[k];
                }
            }
        }, 8);
        CheckCancellation();
    }
    // Then each column adds the row above, in strips of columns run in parallel.
    const int strips = int((S + 255) / 256);
    ParallelForRange(0, strips, [&](int lo, int hi) {
        const size_t x0 = size_t(lo) * 256, x1 = std::min(S, size_t(hi) * 256);
        for (int y = 1; y < h_; ++y) {
            const size_t a = size_t(y) * S, b = size_t(y + 1) * S;
            for (size_t x = x0; x < x1; ++x) E[b + x] = uint16_t(E[b + x] + E[a + x]);
            for (size_t i = x0 * 6; i < x1 * 6; ++i) T[b * 6 + i] += T[a * 6 + i];
        }
    });
    CheckCancellation();
    const int maxR = int(st_.Hmax);
    const int minR = std::max(1, int(std::ceil(st_.Hmin)));
    islands_.clear();
    auto edgeSum = [&](int x1, int y1, int x2, int y2) {
        return uint16_t(E[size_t(y2 + 1) * S + size_t(x2 + 1)] - E[size_t(y1) * S + size_t(x2 + 1)] -
                        E[size_t(y2 + 1) * S + size_t(x1)] + E[size_t(y1) * S + size_t(x1)]);
    };
    // One list per grid row, found in parallel and joined in row order.
    std::vector<int> gridRows;
    for (int cy = minR; cy < h_ - minR; cy += 3) gridRows.push_back(cy);
    std::vector<TSFDUniformCenters> found(gridRows.size());
    for (size_t band = 0; band < gridRows.size(); band += 32) {
        const size_t bandEnd = std::min(gridRows.size(), band + 32);
        ParallelForRange(int(band), int(bandEnd), [&](int lo, int hi) {
            for (int row = lo; row < hi; ++row) {
                const int cy = gridRows[size_t(row)];
                TSFDUniformCenters& out = found[size_t(row)];
                for (int cx = minR; cx < w_ - minR; cx += 3) {
                    int hi2 = std::min({cx, w_ - cx - 1, maxR, cy, h_ - cy - 1});
                    int lo2 = minR, best = -1;
                    while (lo2 <= hi2) {
                        const int mid = (lo2 + hi2) / 2;
                        const int x1 = cx - mid, x2 = cx + mid, y1 = cy - mid, y2 = cy + mid;
                        if (edgeSum(x1, y1, x2, y2) > 0) {
                            hi2 = mid - 1;
                            continue;
                        }
                        const double nn = double(2 * mid + 1) * double(2 * mid + 1);
                        int64_t sum[6];
                        TSFDContext::SatSums6(T, S, x1, y1, x2, y2, sum);
                        const float mR = float(double(sum[0]) / nn);
                        const float mG = float(double(sum[1]) / nn);
                        const float mB = float(double(sum[2]) / nn);
                        const float var = float((double(sum[3]) / nn - double(mR) * mR) +
                                                (double(sum[4]) / nn - double(mG) * mG) +
                                                (double(sum[5]) / nn - double(mB) * mB));
                        if (var > st_.TolSq) {
                            hi2 = mid - 1;
                        } else {
                            best = mid;
                            lo2 = mid + 1;
                        }
                    }
                    if (best >= minR) out.push_back({cx, cy, float(best)});
                }
            }
        }, 2);
        CheckCancellation();
    }
    size_t total = 0;
    for (const TSFDUniformCenters& f : found) total += f.size();
    islands_.reserve(total);
    for (const TSFDUniformCenters& f : found) islands_.insert(islands_.end(), f.begin(), f.end());
    islands_.shrink_to_fit();
    ctx_.UniformCenters = &islands_;
    ctx_.UniformCount = int(islands_.size());
    ctx_.UniformCursor = 0;
    if (ctx_.UniformCount > 1) SortIslands(islands_, 0, ctx_.UniformCount - 1);
}

// Islands go in order, each open one (centre not yet covered) taking the next angle of the
// generator. To try them in parallel, a batch of the next open islands is tried against the
// coverage before it, then placed in order: an island whose centre the batch's own placements
// covered takes no angle, so the later tries of the batch took angles one draw too late (discs draw
// no angle and keep them): those refused whatever the angle still stand, with their angles drawn
// again in turn, and the batch ends at the first other one. A try whose box meets a box placed in
// the batch is made again. Coverage only grows, so a refusal stands, and a try that met no new
// shape reads the pixels it read before: every answer is the one-by-one answer.
void TSFDRun::PlaceUniformIslands(platform::TRounds& rounds, float upper, float L) {
    if (ctx_.UniformCount == 0) return;
    uint32_t rng = NonZero(seed_ + 104729u);
    int placed = 0;
    const double floorSize = std::max(double(st_.Hmin), 0.9 * L);
    const double range = shape_ == TSFDShape::Triangle ? 2 * kPi / 3 : kPi / 2;
    const auto open = [&](const TSFDUniformCenter& c) { return !IsCovered(c.X, c.Y); };
    std::vector<TIslandTry>& batch = islandTries_;
    std::vector<TBox> placedBoxes;
    const int batchSize = std::max(1, g_islandBatch.load(std::memory_order_relaxed));
    // Triangle islands come in runs of neighbours that each placement closes, which ends the batch
    // there: after such an end the next batch is kept short, so that fewer tries are thrown away,
    // and it grows back while batches are placed whole.
    int limit = batchSize;
    bool atFloor = false;
    while (!atFloor && ctx_.UniformCursor < ctx_.UniformCount) {
        batch.clear();
        uint32_t r = rng;
        int i = ctx_.UniformCursor;
        for (; i < ctx_.UniformCount && int(batch.size()) < limit; ++i) {
            const TSFDUniformCenter& c = islands_[size_t(i)];
            if (c.MaxHalf >= upper) continue;
            if (c.MaxHalf < floorSize) {
                atFloor = true;
                break;
            }
            if (!open(c)) continue;
            TIslandTry t;
            t.Index = i;
            if (shape_ != TSFDShape::Disc) t.Angle = float(double(TSFDContext::RngFloat(r)) * range);
            t.RngAfter = r;
            batch.push_back(t);
        }
        int next = i;  // the cursor once the whole batch is placed
        // The orientation and box of a try, worked out in the parallel loop.
        const auto prepare = [&](TIslandTry& t) {
            const TSFDUniformCenter& c = islands_[size_t(t.Index)];
            if (shape_ != TSFDShape::Disc) {
                t.CosR = float(std::cos(double(t.Angle)));
                t.SinR = float(std::sin(double(t.Angle)));
            }
            ShapeBox(float(c.X + 0.5), float(c.Y + 0.5), c.MaxHalf, t.CosR, t.SinR, t.Box.x0, t.Box.y0, t.Box.x1,
                     t.Box.y1);
        };
        const auto attempt = [&](TIslandTry& t) {
            const TSFDUniformCenter& c = islands_[size_t(t.Index)];
            const float cx = float(c.X + 0.5), cy = float(c.Y + 0.5);
            // Nearly every try meets a covered pixel, most of them near the centre: one inside the
            // shape's inscribed disc refuses the placement in any orientation, found from the
            // centre's rows out before the whole box's rim tests.
            t.Refused = !plainPaths_ && ctx_.CoveredWithin(cx, cy, SFDInscribedRadius(shape_, c.MaxHalf));
            if (t.Refused) {
                t.Ok = false;
                return;
            }
            t.Ok = CanPlace(cx, cy, c.MaxHalf, t.CosR, t.SinR) &&
                   Evaluate(cx, cy, c.MaxHalf, t.CosR, t.SinR, 0.9f, st_.TolSq, t.Cand, nullptr, true);
        };
        // The first item draws the shapes placed so far (see DrawQueued): started first, it runs
        // beside the tries instead of after them.
        const int tries = int(batch.size()), grain = kIslandTriesPerItem;
        rounds.Run(1 + (tries + grain - 1) / grain, [&](int g) {
            if (g == 0) {
                DrawQueued();
                return;
            }
            for (int k = (g - 1) * grain; k < std::min(tries, g * grain); ++k) {
                prepare(batch[size_t(k)]);
                attempt(batch[size_t(k)]);
            }
        });
        placedBoxes.clear();
        int used = int(batch.size());  // tries whose answers were taken
        bool late = false;  // an island of the batch was closed: the later tries' angles came too late
        for (TIslandTry& t : batch) {
            const TSFDUniformCenter& c = islands_[size_t(t.Index)];
            if (!open(c)) {
                late = shape_ != TSFDShape::Disc;
                continue;
            }
            if (late) {
                if (!t.Refused) {
                    next = t.Index;
                    atFloor = false;  // the floor, if met, is met again from here
                    used = int(&t - batch.data());
                    break;
                }
                TSFDContext::RngFloat(rng);  // its angle, as one by one
                continue;
            }
            rng = t.RngAfter;
            if (!t.Ok) continue;
            const bool touched = std::any_of(placedBoxes.begin(), placedBoxes.end(), [&](const TBox& b) {
                return b.x0 <= t.Box.x1 && t.Box.x0 <= b.x1 && b.y0 <= t.Box.y1 && t.Box.y0 <= b.y1;
            });
            if (touched) {
                attempt(t);
                if (!t.Ok) continue;
            }
            const float cx = float(c.X + 0.5), cy = float(c.Y + 0.5);
            MarkCovered(cx, cy, c.MaxHalf, t.CosR, t.SinR);
            QueueDraw(t.Cand);
            placedBoxes.push_back(t.Box);
            placedAny_ = true;
            ++placed;
        }
        ctx_.UniformCursor = next;
        if (shape_ == TSFDShape::Triangle && !plainPaths_)
            limit = used < int(batch.size()) ? std::clamp(2 * (used + 1), std::min(16, batchSize), batchSize)
                                             : std::min(batchSize, 2 * limit);
    }
    if (placed > 0) Refresh();
}

void TSFDRun::RescuePass() {
    if (int64_t(C_) >= Round(double(N_) * 0.999)) return;
    const int step = std::max(1, RoundI(2.0 * st_.Hmin));
    uint32_t rng = NonZero(seed_ + 57781u);
    int placed = 0;
    const double range = shape_ == TSFDShape::Triangle ? 2 * kPi / 3 : kPi / 2;
    // Most open points lie in gaps too narrow for any try: a covered pixel inside the inscribed
    // disc of the smallest shape the tries can draw refuses them all, which then only draw.
    const double refuseRadius =
        SFDInscribedRadius(shape_, shape_ == TSFDShape::Triangle ? st_.Hmin : float(st_.Hmin * 0.8));
    for (int y = 0; y < h_;) {
        for (int x = 0; x < w_; x += step) {
            if (IsCovered(x, y)) continue;
            const float cx = float(x + 0.5), cy = float(y + 0.5);
            const bool refused = !plainPaths_ && ctx_.CoveredWithin(cx, cy, refuseRadius);
            float half = 0;
            if (shape_ == TSFDShape::Square) half = float(st_.Hmin * (double(TSFDContext::RngFloat(rng)) * 0.4 + 0.8));
            for (int t = 0; t < 7; ++t) {
                float cosR = 1, sinR = 0, angle = 0;
                if (shape_ == TSFDShape::Disc)
                    half = float(st_.Hmin * (double(TSFDContext::RngFloat(rng)) * 0.4 + 0.8));
                else if (shape_ == TSFDShape::Triangle)
                    half = float(st_.Hmin * (double(TSFDContext::RngFloat(rng)) * 0.2 + 1.0));
                if (shape_ != TSFDShape::Disc) angle = float(double(TSFDContext::RngFloat(rng)) * range);
                if (refused) continue;
                if (shape_ != TSFDShape::Disc) {
                    cosR = float(std::cos(double(angle)));
                    sinR = float(std::sin(double(angle)));
                }
                TSFDCandidate cand;
                if (CanPlace(cx, cy, half, cosR, sinR) &&
                    Evaluate(cx, cy, half, cosR, sinR, 100.0f, 1e10f, cand, nullptr, true)) {
                    DrawShape(cand);
                    MarkCovered(cx, cy, half, cosR, sinR);
                    ++placed;
                    break;
                }
            }
        }
        y += step;
        if (y % 32 == 0) {
            CheckCancellation();
            Feedback(std::clamp(95 + RoundI(double(y) / h_ * 4), 95, 99));
        }
    }
    if (placed > 0) Refresh();
}

// The rescue grid can leave pixels between its points uncovered; each such workable pixel gets
// its own colour, so no hole shows through the mosaic. This is the run's last use of the coverage:
// only the count of covered pixels is read after, so the rows are filled in parallel and the
// tiles are left as they are.
void TSFDRun::FillLeftovers() {
    if (C_ >= N_) return;
    // An opaque pixel is what a one-pixel rectangle without anti-aliasing paints: write it.
    Dest_->canvas().flush();
    uint8_t* const out = Dest_->pixels();
    const size_t rb = Dest_->rowBytes();
    // The open pixels are found a word of the covered bits at a time.
    const size_t words = size_t(coveredWords_);
    const uint64_t lastMask = w_ % 64 == 0 ? ~uint64_t(0) : (uint64_t(1) << (w_ % 64)) - 1;
    std::vector<int64_t> rowCount(size_t(h_), 0);
    ParallelForRange(0, h_, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) {
            const uint8_t* row = rows_[size_t(y)];
            uint8_t* o = out + size_t(y) * rb;
            const uint64_t* bits = coveredBits_.data() + size_t(y) * words;
            int64_t n = 0;
            for (size_t k = 0; k < words; ++k) {
                uint64_t open = ~bits[k] & (k + 1 == words ? lastMask : ~uint64_t(0));
                n += std::popcount(open);
                for (; open != 0; open &= open - 1) {
                    const int x = int(k * 64) + std::countr_zero(open);
                    const uint8_t* q = row + size_t(x) * 4;
                    o[4 * x] = q[0];
                    o[4 * x + 1] = q[1];
                    o[4 * x + 2] = q[2];
                    o[4 * x + 3] = 255;
                }
            }
            rowCount[size_t(y)] = n;
        }
    }, 16);
    for (const int64_t n : rowCount) {
        C_ += n;
        stats.Leftovers += n;
    }
}

void TSFDRun::LevelLoop() {
    const float Hmin = st_.Hmin, Hmax = st_.Hmax;
    const bool disc = shape_ == TSFDShape::Disc;
    float L = Hmax;
    int idx = 0, stagnant = 0;
    while (L >= Hmin) {
        CheckCancellation();
        if (Reached()) break;
        if (idx % 5 == 0 && shape_ == TSFDShape::Square)
            ProfileMark(QString::asprintf("lv%d(h%.0f,cov%.0f%%)", idx, double(L), double(C_) * 100.0 / N_));
        const float t = Hmax > Hmin ? float((double(L) - Hmin) / (double(Hmax) - Hmin)) : 0.5f;
        float contourFrac = float(0.4 * t + 0.1);
        const float cov = float(double(C_) / N_);
        const float trialMul =
            cov <= 0.78f ? float(1 + 0.5 * cov) : float(std::max(0.45, 1.39 - 2.2 * (double(cov) - 0.78)));
        const float late = cov > 0.85f ? float(std::min(1.0, (double(cov) - 0.85) / 0.15)) : 0.0f;
        const float small = t >= 0.7f ? 0.0f : float((0.7 - t) / 0.7);
        float edgeReject = float(0.25 * t + 0.15 + (disc ? 0.55 : 0.5) * small + 0.45 * late);
        const float cap = disc ? 0.9f : 0.85f;
        if (edgeReject > cap) edgeReject = cap;
        const float tolSq = disc ? float(st_.TolSq * (1 + 3.5 * small + 2.0 * late))
                                 : float(st_.TolSq * (1 + 2.5 * small + 1.5 * late));
        float ratio = float(double(Hmax) / std::max(1.0, double(L)));
        if (0.5 * Hmax > L)
            ratio = float(std::min(8.0, double(ratio) * ratio));
        else
            ratio = float(std::min(5.0, double(ratio)));
        if (ratio < 1) ratio = 1;
        const float decay = L > 15 ? float(std::max(0.5, 15.0 / L)) : 1.0f;
        int64_t trials = disc ? Round(double(st_.T0) * 1.6 * trialMul * ratio * decay)
                              : Round(double(st_.T0) * trialMul * ratio * decay);
        if (hasGrid_) {
            const double wf = double(contourFrac) * wfC_ + (1 - double(contourFrac)) * wfA_;
            trials = std::max<int64_t>(1, Round(double(trials) * wf));
            if (wf > 0) contourFrac = float(contourFrac * double(wfC_) / wf);
        }
        if (trialScale_ < 1) trials = std::max<int64_t>(1, Round(double(trials) * trialScale_));
        const int pctStart = RoundI(double(idx) / st_.Levels * 95);
        const int pctEnd = RoundI(double(idx + 1) / st_.Levels * 95);
        int placed = 0;
        platform::RunRounds([&](platform::TRounds& rounds) {
            PlaceUniformIslands(rounds, float(L / 0.93), L);
            placed = RunSizePass(rounds, L, contourFrac, edgeReject, tolSq, int(trials), pctStart, pctEnd);
        });
        if (placed > 0) {
            placedAny_ = true;
            stagnant = 0;
        } else if (placedAny_) {
            ++stagnant;
        }
        if (placedAny_ && stagnant >= 12) break;
        L = float(double(L) * 0.93);
        ++idx;
    }
}

void TSFDRun::Run(const gfx::ImagePtr& Source, gfx::Surface& DestArg, int P1, int P2, int P3, int P4, int P5) {
    if (!Source) return;
    int w = Source->width(), h = Source->height();
    // A destination smaller than the picture would be written past its rows.
    if (w < 4 || h < 4 || DestArg.width() < w || DestArg.height() < h) return;
    const int ow = w, oh = h;
    TPlane<uint32_t> pixels;
    if (preview_) {
        w = RoundI(1.5 * ow);
        h = RoundI(1.5 * oh);
        pixels = NearestResample(*Source, w, h);
        work_ = NewSurface(w, h);
        Dest_ = work_.get();
    } else {
        Dest_ = &DestArg;
    }
    w_ = w;
    h_ = h;
    CheckCancellation();
    if (!preview_) {
        // Blocks of about 2 x 2 pixels keep the full run's shapes from chasing single-pixel noise.
        const TPlane<uint32_t> half = NearestResample(*Source, w / 2, h / 2);
        pixels = NearestResample(half.data(), w / 2, h / 2, size_t(w / 2), w, h);
    }
    src_ = std::move(pixels);
    rows_.resize(size_t(h));
    for (int y = 0; y < h; ++y) rows_[size_t(y)] = reinterpret_cast<const uint8_t*>(src_.data() + size_t(y) * size_t(w));
    HasTransparency_ = AnyTranslucentPixel(src_.data(), w, h);
    st_ = SFDSettings(P1, P2, P3, P4, P5, w, h, preview_);
    // The trial counts are made for the whole picture. A preview shows only a part of it: with as
    // many trials there it would pack its shapes far more tightly than the full run does at that
    // place (and take as long). Its trials shrink with its share of the whole picture instead.
    trialScale_ = 1;
    if (preview_) {
        const gfx::ImagePtr& whole = CurrentRunContext().WholeSource;
        const double part = double(ow) * oh;
        if (whole && double(whole->width()) * whole->height() > part)
            trialScale_ = part / (double(whole->width()) * whole->height());
    }
    seed_ = uint32_t(EffectSeed(1969));
    const bool profile = shape_ == TSFDShape::Square;
    if (profile) ProfileMark(QStringLiteral("setup"));
    BuildEdgeMap();
    if (profile) ProfileMark(QStringLiteral("edgemap"));
    CollectContourPoints();
    BuildTileGrid();
    coveredWords_ = (w + 63) / 64;
    coveredBits_.assign(size_t(coveredWords_) * size_t(h), 0);
    C_ = 0;
    N_ = int64_t(w) * h;
    if (HasTransparency_) {
        for (size_t i = 0; i < src_.size(); ++i)
            if ((src_[i] >> 24) < 128) CoverPixel(i);
        RefreshOpenTiles();
    }
    if (shape_ == TSFDShape::Square) ExcludeByBrush();
    blockWords_ = ((w + 3) / 4 + 63) / 64;
    fullBlocks_.assign(size_t(blockWords_) * size_t((h + 3) / 4), 0);
    UpdateFullBlocks(0, 0, w - 1, h - 1);
    PR_ = GetPreviewRect();
    PaintBackground();
    fill_.antiAlias = true;
    fill_.style = gfx::PaintStyle::Fill;
    const TEffectOptions& opts = RunOptions();
    outline_.antiAlias = true;
    outline_.style = gfx::PaintStyle::Stroke;
    outline_.color = opts.FContourColor | 0xFF000000u;
    contourOpacity_ = float(double(opts.FContourColor >> 24) / 255.0);
    if (opts.FDrawContourChecked) layer_ = gfx::Surface::MakeRaster(w, h);  // none: no outlines
    lastTick_ = EffectTick();
    NumWorkers_ = std::clamp(EffectWorkerCount(), 1, 16);
    placedAny_ = false;
    plainPaths_ = g_plainPaths.load(std::memory_order_relaxed);
    if (preview_)
        SafeUpdatePreview(*Dest_, 0);
    else
        SafeUpdateProgress(0);
    ctx_ = TSFDContext{};
    ctx_.w = w;
    ctx_.h = h;
    ctx_.SrcRows = rows_.data();
    ctx_.EdgeMap = edge_.data();
    ctx_.CoveredBits = coveredBits_.data();
    ctx_.CoveredWords = coveredWords_;
    ctx_.FullBlocks = fullBlocks_.data();
    ctx_.BlockWords = blockWords_;
    ctx_.SeedsReadBlocks = !plainPaths_ && (g_seedBlocks.load(std::memory_order_relaxed) ||
                                            coveredBits_.size() * sizeof(uint64_t) > kSeedBlocksAbove);
    ctx_.TileCoveredCount = tileCovered_.data();
    // The entries hold tile columns and rows of 16 bits.
    ctx_.OpenTileEntries = plainPaths_ || TX_ > 65536 || TY_ > 65536 ? nullptr : openEntries_.data();
    ctx_.TilesX = TX_;
    ctx_.ContourPts = contour_.data();
    ctx_.ContourCount = int(contour_.size());
    ctx_.OpenTiles = openTiles_.data();
    ctx_.OpenTilesCount = openCount_;
    if (profile) ProfileMark(QStringLiteral("init"));
    ComputeUniformIslands();
    if (profile) ProfileMark(QStringLiteral("islands"));
    LevelLoop();
    DrawQueued();
    if (profile) ProfileMark(QStringLiteral("levels"));
    RescuePass();
    FillLeftovers();
    if (profile) ProfileMark(QStringLiteral("rescue"));
    stats.Workable = N_;
    stats.Covered = C_;
    // The tables are the largest buffers of the run: give them back before compositing.
    decltype(sat_)().swap(sat_);
    decltype(satE_)().swap(satE_);
    ctx_ = TSFDContext{};
    if (layer_) {
        layer_->canvas().flush();
        const gfx::ImagePtr shot = layer_->snapshot();
        if (shot) {
            gfx::Paint p;
            p.setAlphaf(contourOpacity_);
            Dest_->canvas().drawImage(*shot, 0, 0, gfx::SamplingOptions::Nearest(), &p);
        }
    }
    Dest_->canvas().flush();
    if (preview_) {
        const TPlane<uint32_t> small = NearestResample(
            reinterpret_cast<const uint32_t*>(Dest_->pixels()), w, h, Dest_->rowBytes() / 4, ow, oh);
        DestArg.canvas().flush();
        DestArg.writePixels(small.data(), size_t(ow) * 4, ow, oh, 0, 0);
        Dest_ = &DestArg;
        SafeUpdatePreview(DestArg, 101);
    } else {
        SafeUpdateProgress(101);
    }
}

}  // namespace

TSFDSettings SFDSettings(int P1, int P2, int P3, int P4, int P5, int w, int h, bool preview) {
    TSFDSettings s;
    s.T0 = 180 * P1 + 500;
    s.Hmin = float(P2 / 100.0 * 6.5 + 1.5);
    s.Hmax = float(P3 / 100.0 * 58 + 2);
    s.Hmax = float(std::min(double(s.Hmax), 0.45 * std::min(w, h)));
    const double tol = P4 / 100.0 * 115 + 5;
    s.TolSq = float(tol * tol);
    s.Rmax = RoundI(P5 / 80.0 * 8) + 4;
    if (double(s.Hmin) > 0.7 * s.Hmax) s.Hmin = float(std::max(1.5, 0.5 * s.Hmax));
    if (!preview) {
        s.Hmax = float(s.Hmax / 1.5);
        s.Hmin = float(s.Hmin / 1.5);
    }
    s.Levels = 0;
    for (float L = s.Hmax; L >= s.Hmin; L = float(double(L) * 0.93)) ++s.Levels;
    s.Levels = std::max(1, s.Levels);
    return s;
}

void SetSFDIslandBatchForTesting(int n) { g_islandBatch.store(n > 0 ? n : kIslandBatch); }

void SetSFDPlainPathsForTesting(bool on) { g_plainPaths.store(on); }

void SetSFDSeedBlocksForTesting(bool on) { g_seedBlocks.store(on); }

int SFDNumRotations(float half, int Rmax) {
    if (half <= 2 || half > 25) return 1;
    if (half > 12) return std::min(Rmax, 3);
    if (half > 5) return std::min(Rmax, 5);
    return Rmax;
}

void RunSpaceFilling(TSFDShape shape, const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3,
                     int P4, int P5, bool Preview, TSFDRunStats* stats) {
    TSFDRun run(shape, Preview);
    run.Run(Source, Dest, P1, P2, P3, P4, P5);
    if (stats) *stats = run.stats;
}
