/*
 * Traces the region boundaries into shared arcs, smooths and fits each arc once, and joins the
 * results into closed loops per region. TraceAndFitRegions sets the order, and the steps pass data
 * through the run: MeasureArcs gives each arc its size limits, SmoothArcs fills RawF,
 * JunctionTangents reads both to align arcs that meet smoothly, and FitArcs uses the result and
 * frees RawF. The integer points stay unchanged beside the fits, so ShapeSafety can fall back on
 * them when a fitted shape has grown far too large.
 */
#include "vector/U_VectorizeArcs.h"
#include "core/U_EffectProgress.h"
#include "core/U_ParallelFor.h"
#include "platform/Numeric.h"
#include "vector/U_VectorizeArcDumps.h"
#include "vector/U_VectorizeDumps.h"
#include "vector/U_VectorizeFit.h"
#include "vector/U_VectorizeLabel.h"
#include "vector/U_VectorizeTrace.h"
#include <algorithm>
#include <cfloat>
#include <cmath>

namespace vectorize {

// Returns twice the signed area; the sign tells the direction of travel. The square (0,0), (10,0),
// (10,10), (0,10) gives 200. Callers halve the result.
double LoopShoelace(const TVectorizeLoop& loop) {
    double sum = 0;
    QPointF prev = loop.Start;
    auto add = [&](QPointF p) {
        sum += prev.x() * p.y() - p.x() * prev.y();
        prev = p;
    };
    for (const TVectorizeSegment& s : loop.Segments) {
        if (s.IsCurve) {
            const QPointF p0 = prev;
            const double L = std::abs(s.C1.x() - p0.x()) + std::abs(s.C1.y() - p0.y()) + std::abs(s.C2.x() - s.C1.x()) +
                             std::abs(s.C2.y() - s.C1.y()) + std::abs(s.P.x() - s.C2.x()) + std::abs(s.P.y() - s.C2.y());
            // One chord for about every 4 units of control polygon, held between 2 and 16: a
            // length of 40 gives 10 pieces. The loop adds the inner points and the exact end point
            // follows after it.
            const int n = std::clamp(platform::RoundI(L / 4), 2, 16);
            for (int i = 1; i < n; ++i) {
                const double t = double(i) / n, mt = 1 - t;
                add(p0 * (mt * mt * mt) + s.C1 * (3 * mt * mt * t) + s.C2 * (3 * mt * t * t) + s.P * (t * t * t));
            }
        }
        add(s.P);
    }
    // Closes the outline; if the last segment already ended at Start, this adds 0.
    add(loop.Start);
    return sum;
}

double ShapeArea(const std::vector<TVectorizeLoop>& loops) {
    double S = 0, M = 0;
    for (const TVectorizeLoop& l : loops) {
        const double a = std::abs(LoopShoelace(l)) * 0.5;
        S += a;
        M = std::max(M, a);
    }
    // Takes the largest loop as the outer edge and the others as holes: areas 100, 10 and 5 give
    // 200 - 115 = 85. Without loops the result is 0.
    return 2 * M - S;
}

// Gives each arc the smallest point count and the smallest thickness among the loops that use it,
// so the finer neighbour sets the limits for a shared border.
void MeasureArcs(TVectorizeRun& run) {
    run.Arcs.resize(size_t(run.ArcCount));
    std::vector<double> rawLen(run.Arcs.size(), 0.0);
    for (size_t i = 0; i < run.Arcs.size(); ++i) {
        TVectArc& a = run.Arcs[i];
        a.Scale = INT_MAX;
        a.Thick = FLT_MAX;
        for (size_t j = 1; j < a.Pts.size(); ++j)
            rawLen[i] += std::abs(a.Pts[j].X - a.Pts[j - 1].X) + std::abs(a.Pts[j].Y - a.Pts[j - 1].Y);
    }
    // The perimeter covers all loops of a region, holes included, so it must be complete before
    // the next pass divides by it.
    std::vector<double> perim(size_t(run.RegionCount), 0.0);
    for (const TRawLoop& l : run.RawLoops)
        for (const TArcInstance& inst : l.Arcs) perim[size_t(l.Region)] += float(rawLen[size_t(inst.ArcId)]);
    for (const TRawLoop& l : run.RawLoops) {
        int64_t pts = 0;
        for (const TArcInstance& inst : l.Arcs) pts += int64_t(run.Arcs[size_t(inst.ArcId)].Pts.size());
        const double per = perim[size_t(l.Region)];
        // Twice the area over the perimeter approximates the width of a strip: 10 by 100 gives
        // 2000 / 220, about 9.
        const float t = per > 0 ? float(2.0 * run.RegionArea[size_t(l.Region)] / per) : FLT_MAX;
        const int p = int(std::min<int64_t>(pts, INT_MAX));
        for (const TArcInstance& inst : l.Arcs) {
            TVectArc& a = run.Arcs[size_t(inst.ArcId)];
            a.Scale = std::min(a.Scale, p);
            a.Thick = std::min(a.Thick, t);
        }
    }
}

void SmoothArcs(TVectorizeRun& run) {
    // Sized before the parallel loop, so each task writes its own element and nothing is
    // reallocated meanwhile.
    run.RawF.assign(run.Arcs.size(), {});
    const double strength = run.SmoothStrength;
    ParallelFor(0, int(run.Arcs.size()), [&run, strength](int i) {
        const TVectArc& a = run.Arcs[size_t(i)];
        std::vector<QPointF>& f = run.RawF[size_t(i)];
        f.reserve(a.Pts.size());
        for (const TPointRec& p : a.Pts) f.emplace_back(p.X, p.Y);
        SmoothPolyline(f, strength, a.Closed);
    });
}

void JunctionTangents(TVectorizeRun& run) {
    std::vector<TNodeTangent> cands;
    for (const TRawLoop& l : run.RawLoops) {
        const size_t n = l.Arcs.size();
        for (size_t k = 0; k < n; ++k) {
            const TArcInstance& ia = l.Arcs[k];
            const TArcInstance& ib = l.Arcs[(k + 1) % n];
            const TVectArc& A = run.Arcs[size_t(ia.ArcId)];
            const TVectArc& B = run.Arcs[size_t(ib.ArcId)];
            if (A.Closed || B.Closed) continue;
            const std::vector<QPointF>& fa = run.RawF[size_t(ia.ArcId)];
            const std::vector<QPointF>& fb = run.RawF[size_t(ib.ArcId)];
            if (fa.empty() || fb.empty()) continue;
            // The walk leaves A at its last point and enters B at its first, unless the instance
            // is reversed. The steps da and db lead from the junction into each arc.
            const bool aEnd = !ia.Reversed, bEnd = ib.Reversed;
            const int ja = aEnd ? int(fa.size()) - 1 : 0, da = aEnd ? -1 : 1;
            const int jb = bEnd ? int(fb.size()) - 1 : 0, db = bEnd ? -1 : 1;
            if (fa[size_t(ja)] != fb[size_t(jb)]) continue;
            // The tangent window grows with the smaller of the two scales: 60 points give 10, and
            // the clamp keeps it from 6 to 12.
            const float window = std::clamp(float(std::min(A.Scale, B.Scale)) / 6.0f, 6.0f, 12.0f);
            const QPointF tA = EndTangent(fa, ja, da, INT_MAX, window);
            const QPointF tB = EndTangent(fb, jb, db, INT_MAX, window);
            // Both tangents are taken outward from the junction, so a straight passage gives a
            // negated dot product of 1. A value below CornerCos marks a corner, which gets no
            // common tangent and stays sharp.
            if (double(run.CornerCos) > -(tA.x() * tB.x() + tA.y() * tB.y())) continue;
            TTangentFit fit;
            fit.AddArm(fa, ja, da, INT_MAX, window, -1, fa[size_t(ja)]);
            fit.AddArm(fb, jb, db, INT_MAX, window, 1, fa[size_t(ja)]);
            double res = 0;
            TNodeTangent nt;
            nt.T = fit.Direction(&res);
            nt.Res = float(res);
            nt.A = ia.ArcId;
            nt.B = ib.ArcId;
            nt.AEnd = aEnd;
            nt.BEnd = bEnd;
            cands.push_back(nt);
        }
    }
    // Best fits first; equal residuals keep their order of discovery (a strict weak order).
    std::vector<int> order(cands.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    std::sort(order.begin(), order.end(), [&cands](int a, int b) {
        const float ra = cands[size_t(a)].Res, rb = cands[size_t(b)].Res;
        return ra < rb || (ra == rb && a < b);
    });
    auto has = [&run](int arc, bool end) -> bool {
        const TVectArc& a = run.Arcs[size_t(arc)];
        return end ? a.HasTanEnd : a.HasTanStart;
    };
    auto give = [&run](int arc, bool end, QPointF t) {
        TVectArc& a = run.Arcs[size_t(arc)];
        if (end) {
            a.TanEnd = t;
            a.HasTanEnd = true;
        } else {
            a.TanStart = t;
            a.HasTanStart = true;
        }
    };
    for (const int i : order) {
        const TNodeTangent& nt = cands[size_t(i)];
        // An arc end takes one tangent at most. If pairs with residuals 0.1 and 0.4 share an end,
        // the first wins and the second is dropped whole, since half a pair would not be smooth.
        if (has(nt.A, nt.AEnd) || has(nt.B, nt.BEnd)) continue;
        // Opposite signs make each tangent point into its own arc, so the two fits leave the
        // junction along one line.
        give(nt.A, nt.AEnd, -nt.T);
        give(nt.B, nt.BEnd, nt.T);
    }
}

void FitArcs(TVectorizeRun& run) {
    if (run.ArcCount > 0)
        ParallelFor(0, int(run.Arcs.size()), [&run](int i) {
            // After a cancel the remaining arcs stay unfitted, so the caller has to check for
            // cancellation before it uses any fit.
            if (IsEffectCancelled()) return;
            FitArc(run, i);
        });
    Release(run.RawF);
}

std::vector<int> ShapeSafety(TVectorizeRun& run, QStringList* dumpRows) {
    std::vector<int> rejected;
    for (int r = 0; r < run.RegionCount; ++r) {
        if (run.RegionPal[size_t(r)] == kMasked) continue;
        std::vector<TVectorizeLoop>& loops = run.RegionLoops[size_t(r)];
        if (loops.empty()) continue;
        const double shape = ShapeArea(loops);
        // The allowance of 1024 keeps small regions from being rejected for slight growth: area
        // 100 passes up to 1224, area 10000 up to 21024.
        if (shape <= 2.0 * run.RegionArea[size_t(r)] + 1024) continue;
        // The row needs the fitted loops, so it is made before they are cleared.
        if (dumpRows) dumpRows->append(SafetyDumpRow(run, r, loops, shape));
        loops.clear();
        for (int i = run.LoopStart[size_t(r)]; i < run.LoopStart[size_t(r) + 1]; ++i)
            loops.push_back(RawPolygonLoop(run, run.RawLoops[size_t(run.LoopOrder[size_t(i)])]));
        rejected.push_back(r);
    }
    return rejected;
}

int TraceAndFitRegions(TVectorizeRun& run, const std::function<void(const char*)>& onStage,
                       const std::function<void(TVectorizeRun&)>& afterFit, int* rejected) {
    TTraceCounts counts;
    TraceBoundaries(run, run.DumpsOn() ? &counts : nullptr);
    ReportProgress(run, 78);
    LogTiming(run, "trace");
    if (onStage) onStage("trace");
    CheckCancellation();
    GroupLoopsByRegion(run);
    if (run.DumpsOn()) {
        DumpRegionLoops(run, counts);
        DumpArcChain(run);
    }
    MeasureArcs(run);
    SmoothArcs(run);
    JunctionTangents(run);
    FitArcs(run);
    CheckCancellation();
    // Runs before the loops are assembled, so changes it makes to the arcs' fits can still reach
    // the regions.
    if (afterFit) afterFit(run);
    if (run.DumpsOn()) {
        DumpArcs(run);
        DumpArcFit(run);
    }
    AssembleRegionLoops(run);
    CheckCancellation();
    QStringList safety;
    const size_t nRejected = ShapeSafety(run, run.DumpsOn() ? &safety : nullptr).size();
    if (rejected) *rejected = int(nRejected);
    if (run.DumpsOn()) DumpSafety(run, safety);
    CheckCancellation();
    // ShapeSafety and its dump rows were the last users of the raw loops and arcs here.
    Release(run.RawLoops);
    Release(run.LoopOrder);
    Release(run.Arcs);
    // Saved before the counter is reset, because the caller reports it.
    const int arcs = run.ArcCount;
    run.RawLoopCount = 0;
    run.ArcCount = 0;
    ReportProgress(run, 88);
    LogTiming(run, "fit");
    if (onStage) onStage("fit");
    return arcs;
}

}  // namespace vectorize
