/*
 * Turns the label map into closed loops made of shared arcs, and rebuilds each region's loops from
 * the arcs' fits. A raster sweep starts a walk at left edges not yet walked, the walk is cut at
 * nodes, and each piece goes through a dictionary that gives both neighbours the same arc id.
 * Assembly needs the loops grouped by region and the Fit of each arc filled in first; the raw
 * polygon needs just the traced points.
 */
#include "vector/U_VectorizeTrace.h"
#include "core/U_EffectProgress.h"
#include "core/U_ParallelFor.h"
#include "vector/U_VectorizeLabel.h"
#include <algorithm>
#include <unordered_map>

namespace vectorize {

// Raster order, row first: (9, 1) comes before (0, 2). InternOpen and InternClosed both take their
// canonical direction from it.
bool PointLess(const TPointRec& a, const TPointRec& b) { return a.Y < b.Y || (a.Y == b.Y && a.X < b.X); }

uint64_t ArcHash(const TPointRec* pts, size_t n) {
    constexpr uint64_t kPrime = 1099511628211ull;
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < n; ++i) {
        h = (h ^ uint64_t(uint32_t(pts[i].X))) * kPrime;
        h = (h ^ uint64_t(uint32_t(pts[i].Y))) * kPrime;
    }
    return h;
}

namespace {

// Read on each lookup without a lock. A change during a trace could store the same arc twice under
// two hashes.
uint64_t (*g_hash)(const TPointRec*, size_t) = nullptr;

bool SamePoints(const std::vector<TPointRec>& a, const TPointRec* b, size_t n) {
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (a[i].X != b[i].X || a[i].Y != b[i].Y) return false;
    return true;
}

// The tracing's working state: visited left edges, the arc dictionary and the walk's buffers.
struct TTracer {
    TVectorizeRun& run;
    // One bit per pixel, set when a walk goes down that pixel's left edge; pixel 10 is bit 2 of
    // byte 1.
    std::vector<uint8_t> visited;
    // Hash to the first arc with that hash; arcs of equal hash but other points chain through next.
    std::unordered_map<uint64_t, int> index;
    std::vector<int> next;
    std::vector<TPointRec> points;
    std::vector<int> nodes;
    std::vector<TPointRec> scratch;

    explicit TTracer(TVectorizeRun& r) : run(r), visited((r.Pixels() + 7) / 8, 0) {}

    bool Visited(size_t p) const { return (visited[p >> 3] >> (p & 7)) & 1; }
    void Visit(size_t p) { visited[p >> 3] |= uint8_t(1u << (p & 7)); }

    int Label(int x, int y) const {
        if (x < 0 || y < 0 || x >= run.w || y >= run.h) return -1;
        return run.LabelMap[size_t(y) * size_t(run.w) + size_t(x)];
    }

    bool IsNode(int x, int y) const {
        const int a = Label(x - 1, y - 1), b = Label(x, y - 1), c = Label(x - 1, y), d = Label(x, y);
        // Two labels in a checkerboard: the boundary passes this corner twice. Cutting here
        // ensures that a loop without nodes repeats no point, so InternClosed finds a unique
        // start.
        if (a == d && b == c && a != b) return true;
        // Where regions 3 and 5 meet at the top border the labels are -1, -1, 3, 5: three
        // distinct, a node. A picture corner shows just two, so it is an ordinary turn.
        int distinct = 1;
        if (b != a) ++distinct;
        if (c != a && c != b) ++distinct;
        if (d != a && d != b && d != c) ++distinct;
        return distinct >= 3;
    }

    // Index of the arc with these points, added when new. The hash only finds candidates: a
    // different arc with an equal hash gets its own entry.
    int Intern(const TPointRec* pts, size_t n, bool closed) {
        const uint64_t h = g_hash ? g_hash(pts, n) : ArcHash(pts, n);
        auto it = index.find(h);
        int last = -1;
        if (it != index.end()) {
            for (int a = it->second; a >= 0; a = next[size_t(a)]) {
                const TVectArc& arc = run.Arcs[size_t(a)];
                if (arc.Closed == closed && SamePoints(arc.Pts, pts, n)) return a;
                last = a;
            }
        }
        TVectArc arc;
        arc.Closed = closed;
        arc.Pts.assign(pts, pts + n);
        run.Arcs.push_back(std::move(arc));
        next.push_back(-1);
        const int id = run.ArcCount++;
        if (last >= 0) next[size_t(last)] = id;
        else index.emplace(h, id);
        return id;
    }

    // The first differing pair, counted from both ends inwards, decides the direction; the end
    // points may be equal when an arc returns to its own node. One side walks (3,0), (3,2), (5,2)
    // and keeps it; the neighbour's (5,2), (3,2), (3,0) is reversed in place, and both get one id.
    int InternOpen(std::vector<TPointRec>& pts, bool& reversed) {
        reversed = false;
        const size_t n = pts.size();
        for (size_t i = 0; i < n; ++i) {
            const TPointRec& f = pts[i];
            const TPointRec& r = pts[n - 1 - i];
            if (f.X == r.X && f.Y == r.Y) continue;
            if (PointLess(r, f)) {
                std::reverse(pts.begin(), pts.end());
                reversed = true;
            }
            break;
        }
        return Intern(pts.data(), n, false);
    }

    // Rotates the ring to its least point, then heads for the lesser of that point's two
    // neighbours. The walk around pixel (1,1) gives (1,2), (2,2), (2,1), (1,1); it is turned
    // backwards and stored as (1,1), (2,1), (2,2), (1,2), the same as from outside.
    int InternClosed(const TPointRec* pts, size_t n) {
        size_t b = 0;
        for (size_t i = 1; i < n; ++i)
            if (PointLess(pts[i], pts[b])) b = i;
        const bool backwards = PointLess(pts[(b + n - 1) % n], pts[(b + 1) % n]);
        scratch.resize(n);
        for (size_t i = 0; i < n; ++i) scratch[i] = backwards ? pts[(b + n - i) % n] : pts[(b + i) % n];
        return Intern(scratch.data(), n, true);
    }

    // Walks the boundary of the seed's region down the seed's left edge, region on the left.
    void TraceLoop(int x0, int y0) {
        static constexpr int kDx[4] = {1, 0, -1, 0}, kDy[4] = {0, 1, 0, -1};
        const int L = Label(x0, y0);
        auto inside = [&](int x, int y) { return Label(x, y) == L; };
        points.clear();
        nodes.clear();
        int x = x0, y = y0, d = 1;
        do {
            if (d == 1) Visit(size_t(y) * size_t(run.w) + size_t(x));
            x += kDx[d];
            y += kDy[d];
            int lx, ly, rx, ry;
            switch (d) {
                case 0: lx = x; ly = y - 1; rx = x; ry = y; break;
                case 1: lx = x; ly = y; rx = x - 1; ry = y; break;
                case 2: lx = x - 1; ly = y; rx = x - 1; ry = y - 1; break;
                default: lx = x - 1; ly = y - 1; rx = x; ry = y - 1; break;
            }
            int nd = d;
            // A foreign left pixel forces a left turn even if the right one belongs to the region,
            // so pixels touching only at a corner are not joined. Heading down, (1 + 3) & 3 = 0
            // means rightwards.
            if (!inside(lx, ly)) nd = (d + 3) & 3;
            else if (inside(rx, ry)) nd = (d + 1) & 3;
            const bool node = IsNode(x, y);
            // Straight runs leave no point except at a node, where the arc must end.
            if (node || nd != d) {
                if (node) nodes.push_back(int(points.size()));
                points.push_back({x, y});
            }
            d = nd;
        } while (!(x == x0 && y == y0 && d == 1));
        if (points.size() <= 2) return;
        TRawLoop loop;
        loop.Region = L;
        const size_t k = nodes.size();
        if (k == 0) {
            // A ring's walking direction is not kept: Reversed stays false, so both regions get
            // the loop in its stored direction.
            loop.Arcs.push_back({InternClosed(points.data(), points.size()), false});
        } else {
            std::vector<TPointRec> arc;
            // Each piece includes both its end nodes. With a single node a equals b, and the piece
            // runs once around the whole loop.
            for (size_t i = 0; i < k; ++i) {
                const size_t a = size_t(nodes[i]), b = size_t(nodes[(i + 1) % k]);
                arc.clear();
                if (b > a) {
                    arc.assign(points.begin() + std::ptrdiff_t(a), points.begin() + std::ptrdiff_t(b) + 1);
                } else {  // around the end of the walk
                    arc.assign(points.begin() + std::ptrdiff_t(a), points.end());
                    arc.insert(arc.end(), points.begin(), points.begin() + std::ptrdiff_t(b) + 1);
                }
                TArcInstance inst;
                inst.ArcId = InternOpen(arc, inst.Reversed);
                loop.Arcs.push_back(inst);
            }
        }
        run.RawLoops.push_back(std::move(loop));
        ++run.RawLoopCount;
    }
};

}  // namespace

void SetArcHashForTesting(uint64_t (*hash)(const TPointRec*, size_t)) { g_hash = hash; }

void TraceBoundaries(TVectorizeRun& run, TTraceCounts* counts) {
    run.RawLoops.clear();
    run.Arcs.clear();
    run.RawLoopCount = 0;
    run.ArcCount = 0;
    if (counts) {
        counts->SeedCandidates.assign(size_t(run.RegionCount), 0);
        counts->SeedsSkipped.assign(size_t(run.RegionCount), 0);
    }
    TTracer t(run);
    const int w = run.w, h = run.h;
    for (int y = 0; y < h; ++y) {
        const int32_t* row = run.LabelMap.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            const int32_t l = row[x];
            if (run.RegionPal[size_t(l)] == kMasked) continue;
            // Only the first pixel of a run has its left edge on a boundary. Each loop, holes
            // included, has such a downward edge, so the sweep finds them all.
            if (x > 0 && row[x - 1] == l) continue;
            const size_t p = size_t(y) * size_t(w) + size_t(x);
            if (counts) ++counts->SeedCandidates[size_t(l)];
            if (t.Visited(p)) {
                if (counts) ++counts->SeedsSkipped[size_t(l)];
                continue;
            }
            t.TraceLoop(x, y);
        }
        if (y % 64 == 0) {
            ReportProgress(run, 62 + y * 14 / h);
            CheckCancellation();
        }
    }
}

// A counting sort: counts go in one slot late, so the running sum turns them into start offsets.
// Loops of regions 1, 0, 1 give LoopStart 0, 1, 3 and LoopOrder 1, 0, 2.
void GroupLoopsByRegion(TVectorizeRun& run) {
    const int rc = run.RegionCount;
    run.LoopStart.assign(size_t(rc) + 1, 0);
    for (const TRawLoop& l : run.RawLoops) ++run.LoopStart[size_t(l.Region) + 1];
    for (int r = 1; r <= rc; ++r) run.LoopStart[size_t(r)] += run.LoopStart[size_t(r) - 1];
    run.LoopOrder.assign(run.RawLoops.size(), 0);
    std::vector<int> cursor(run.LoopStart.begin(), run.LoopStart.end() - 1);
    for (size_t i = 0; i < run.RawLoops.size(); ++i)
        run.LoopOrder[size_t(cursor[size_t(run.RawLoops[i].Region)]++)] = int(i);
}

// A segment stores its end but not its start, so the reverse walk takes each new end from the
// segment before, or from Start. Start A with ends B, C becomes ends B, A, and ArcWalkStart
// supplies C.
void AppendArcSegments(const TVectorizeLoop& fit, bool reversed, std::vector<TVectorizeSegment>& segs) {
    if (!reversed) {
        segs.insert(segs.end(), fit.Segments.begin(), fit.Segments.end());
        return;
    }
    for (size_t i = fit.Segments.size(); i-- > 0;) {
        const TVectorizeSegment& s = fit.Segments[i];
        TVectorizeSegment r;
        r.IsCurve = s.IsCurve;
        r.C1 = s.C2;
        r.C2 = s.C1;
        r.P = i == 0 ? fit.Start : fit.Segments[i - 1].P;
        segs.push_back(r);
    }
}

QPointF ArcWalkStart(const TVectorizeLoop& fit, bool reversed) {
    if (reversed && !fit.Segments.empty()) return fit.Segments.back().P;
    return fit.Start;
}

// The starts of later arcs are dropped, so each fit must keep its end nodes in place or the joints
// shift.
TVectorizeLoop AssembleLoop(const TVectorizeRun& run, const TRawLoop& raw) {
    if (raw.Arcs.size() == 1 && run.Arcs[size_t(raw.Arcs[0].ArcId)].Closed)
        return run.Arcs[size_t(raw.Arcs[0].ArcId)].Fit;
    TVectorizeLoop loop;
    if (raw.Arcs.empty()) return loop;
    loop.Start = ArcWalkStart(run.Arcs[size_t(raw.Arcs[0].ArcId)].Fit, raw.Arcs[0].Reversed);
    for (const TArcInstance& inst : raw.Arcs)
        AppendArcSegments(run.Arcs[size_t(inst.ArcId)].Fit, inst.Reversed, loop.Segments);
    return loop;
}

void AssembleRegionLoops(TVectorizeRun& run) {
    run.RegionLoops.assign(size_t(run.RegionCount), {});
    // Each call writes just its own region's slot, sized beforehand, so no lock is needed. After a
    // cancel the remaining slots stay empty.
    ParallelFor(0, run.RegionCount, [&run](int r) {
        if (IsEffectCancelled() || run.RegionPal[size_t(r)] == kMasked) return;
        const int lo = run.LoopStart[size_t(r)], hi = run.LoopStart[size_t(r) + 1];
        if (hi <= lo) return;
        std::vector<TVectorizeLoop>& out = run.RegionLoops[size_t(r)];
        out.reserve(size_t(hi - lo));
        for (int i = lo; i < hi; ++i) out.push_back(AssembleLoop(run, run.RawLoops[size_t(run.LoopOrder[size_t(i)])]));
    });
}

// Reads Pts, so no fit is needed. Open arcs of 3 and 4 points give a start and 2 + 3 segments,
// ending on the start. A ring does not repeat its first point, so its closing edge stays implicit.
TVectorizeLoop RawPolygonLoop(const TVectorizeRun& run, const TRawLoop& raw) {
    TVectorizeLoop loop;
    bool first = true;
    for (const TArcInstance& inst : raw.Arcs) {
        const std::vector<TPointRec>& pts = run.Arcs[size_t(inst.ArcId)].Pts;
        const size_t n = pts.size();
        for (size_t j = 0; j < n; ++j) {
            const TPointRec& p = pts[inst.Reversed ? n - 1 - j : j];
            const QPointF q(p.X, p.Y);
            if (first) {
                loop.Start = q;
                first = false;
                continue;
            }
            if (j == 0) continue;  // repeats the previous instance's last point
            TVectorizeSegment s;
            s.C1 = s.C2 = s.P = q;
            loop.Segments.push_back(s);
        }
    }
    return loop;
}

}  // namespace vectorize
