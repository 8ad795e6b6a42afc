/*
 * Writes semicolon-separated tables that show where traced outlines fail to meet and where fitting
 * has lost or inflated a shape. The functions read the run without changing it, and each depends
 * on how far the run has come: the loop and chain tables need the grouped raw loops, the arc
 * tables need the fits, and the safety rows need raw and fitted loops side by side. Totals are
 * counted in full while detail rows are capped, so a summary line can report more cases than the
 * table lists.
 */
#include "vector/U_VectorizeArcDumps.h"
#include "vector/U_VectorizeArcs.h"
#include "vector/U_VectorizeDumps.h"
#include <cmath>

namespace vectorize {

namespace {

QString Colour(const TVectorizeRun& run, int r) {
    const uint8_t p = run.RegionPal[size_t(r)];
    return QString::asprintf("%d,%d,%d", run.PalR[p], run.PalG[p], run.PalB[p]);
}

// The walking-order ends of an arc instance's raw points.
TPointRec RawEnd(const TVectorizeRun& run, const TArcInstance& i) {
    // An arc is stored once and may be walked either way, so a reversed instance ends at the first
    // stored point. The arc must have at least one point, here and in RawStart.
    const auto& pts = run.Arcs[size_t(i.ArcId)].Pts;
    return i.Reversed ? pts.front() : pts.back();
}
TPointRec RawStart(const TVectorizeRun& run, const TArcInstance& i) {
    const auto& pts = run.Arcs[size_t(i.ArcId)].Pts;
    return i.Reversed ? pts.back() : pts.front();
}

// City-block length: (0,0), (3,0), (3,4) gives 7. For axis-parallel steps this is the true length;
// a diagonal step counts as dx + dy.
double RawLen(const TVectArc& a) {
    double s = 0;
    for (size_t j = 1; j < a.Pts.size(); ++j) s += std::abs(a.Pts[j].X - a.Pts[j - 1].X) + std::abs(a.Pts[j].Y - a.Pts[j - 1].Y);
    return s;
}

}  // namespace

void DumpRegionLoops(const TVectorizeRun& run, const TTraceCounts& counts) {
    QStringList lines{QStringLiteral("region;area;pal;loops;seedcand;seedskipped")};
    for (int r = 0; r < run.RegionCount; ++r) {
        // Leaves out masked regions and those of 2000 pixels or fewer to keep the table short.
        if (run.RegionArea[size_t(r)] <= 2000 || run.RegionPal[size_t(r)] == kMasked) continue;
        lines << QString::asprintf("%d;%d;%s;%d;%d;%d", r, run.RegionArea[size_t(r)], qPrintable(Colour(run, r)),
                                   run.LoopStart[size_t(r) + 1] - run.LoopStart[size_t(r)],
                                   counts.SeedCandidates[size_t(r)], counts.SeedsSkipped[size_t(r)]);
    }
    WriteDumpLines(run, QStringLiteral("25_region_loops.csv"), lines);
}

void DumpArcChain(const TVectorizeRun& run) {
    QStringList joins, steps;
    int broken = 0, diagonal = 0, worst = 0;
    for (size_t li = 0; li < run.RawLoops.size(); ++li) {
        const TRawLoop& l = run.RawLoops[li];
        const size_t n = l.Arcs.size();
        // A loop made of a single arc has no join between two arcs to test.
        if (n <= 1) continue;
        for (size_t k = 0; k < n; ++k) {
            const TArcInstance& a = l.Arcs[k];
            // The modulo pairs the last arc with the first, so the closing join is tested as well.
            const TArcInstance& b = l.Arcs[(k + 1) % n];
            const TPointRec e = RawEnd(run, a), s = RawStart(run, b);
            if (e.X == s.X && e.Y == s.Y) continue;
            // Counted before the row limit is applied, so the summary stays exact. The gap column
            // is city-block: an end at 10,5 and a start at 12,8 give 5.
            ++broken;
            if (joins.size() < 300)
                joins << QString::asprintf("%d;%d;%d;%d;%d;%d;%d,%d;%d;%d;%d,%d;%d", int(li), l.Region, int(n), int(k),
                                           a.ArcId, a.Reversed ? 1 : 0, e.X, e.Y, b.ArcId, b.Reversed ? 1 : 0, s.X, s.Y,
                                           std::abs(e.X - s.X) + std::abs(e.Y - s.Y));
        }
    }
    for (size_t ai = 0; ai < run.Arcs.size(); ++ai) {
        const auto& pts = run.Arcs[ai].Pts;
        for (size_t j = 1; j < pts.size(); ++j) {
            const int dx = pts[j].X - pts[j - 1].X, dy = pts[j].Y - pts[j - 1].Y;
            // A raw outline step is expected to change one coordinate; a step that changes both is
            // counted and listed with the tag RAWSTEP, which sets it apart from the join rows in
            // the same file.
            if (dx == 0 || dy == 0) continue;
            ++diagonal;
            const int d = std::abs(dx) + std::abs(dy);
            worst = std::max(worst, d);
            if (steps.size() < 200)
                steps << QString::asprintf("RAWSTEP;%d;%d;%d,%d;%d,%d;%d", int(ai), int(j) - 1, pts[j - 1].X,
                                           pts[j - 1].Y, pts[j].X, pts[j].Y, d);
        }
    }
    QStringList lines;
    lines << QString::asprintf("# broken joins: %d over %d loops, %d arcs", broken, int(run.RawLoops.size()),
                               int(run.Arcs.size()))
          << QString::asprintf("# non-axis raw steps: %d (worst %d px)", diagonal, worst)
          << QStringLiteral("loop;region;narcs;k;arcA;revA;endA;arcB;revB;startB;gap") << joins << steps;
    WriteDumpLines(run, QStringLiteral("26_arc_chain.csv"), lines);
}

void DumpArcs(const TVectorizeRun& run) {
    QStringList lines{QStringLiteral("arc;closed;rawpts;lines;curves;first;last")};
    for (size_t i = 0; i < run.Arcs.size(); ++i) {
        const TVectArc& a = run.Arcs[i];
        int nl = 0, nc = 0;
        // The conditional picks the counter itself, so one increment serves both kinds of segment.
        for (const TVectorizeSegment& s : a.Fit.Segments) (s.IsCurve ? nc : nl)++;
        const TPointRec f = a.Pts.empty() ? TPointRec{} : a.Pts.front(), l = a.Pts.empty() ? TPointRec{} : a.Pts.back();
        QString row = QString::asprintf("%d;%d;%d;%d;%d;%d,%d;%d,%d;%d;%d", int(i), a.Closed ? 1 : 0, int(a.Pts.size()),
                                        nl, nc, f.X, f.Y, l.X, l.Y, a.HasTanStart ? 1 : 0, a.HasTanEnd ? 1 : 0);
        // Arcs of up to 48 points also get their raw points and fitted segments: C with two
        // control points and the end, L with the end alone. Longer arcs stop after the two tangent
        // flags.
        if (a.Pts.size() <= 48) {
            row += QLatin1Char(';');
            for (const TPointRec& p : a.Pts) row += QString::asprintf(" %d,%d", p.X, p.Y);
            row += QLatin1Char(';');
            for (const TVectorizeSegment& s : a.Fit.Segments)
                row += s.IsCurve ? QString::asprintf(" C%.2f,%.2f %.2f,%.2f %.2f,%.2f", s.C1.x(), s.C1.y(), s.C2.x(),
                                                     s.C2.y(), s.P.x(), s.P.y())
                                 : QString::asprintf(" L%.2f,%.2f", s.P.x(), s.P.y());
        }
        lines << row;
    }
    WriteDumpLines(run, QStringLiteral("28_arcs.csv"), lines);
}

void DumpArcFit(const TVectorizeRun& run) {
    QStringList collapsed, joins;
    int nCollapsed = 0, nBroken = 0;
    double worst = 0;
    for (size_t i = 0; i < run.Arcs.size(); ++i) {
        const TVectArc& a = run.Arcs[i];
        const double raw = RawLen(a);
        double fit = 0;
        QPointF p = a.Fit.Start;
        for (const TVectorizeSegment& s : a.Fit.Segments) {
            // Each segment counts by its chord, so a strongly bent curve measures shorter than it
            // is.
            fit += std::hypot(s.P.x() - p.x(), s.P.y() - p.y());
            p = s.P;
        }
        // The raw length is city-block, so a staircase fitted by a straight diagonal shrinks to
        // about 0.71 of it and is not reported: 200 across and 200 down is 400 raw and 283 fitted,
        // above the limit of 200. Below half, the fit has cut away a real part of the outline.
        if (!(raw > 200 && fit < raw / 2)) continue;
        ++nCollapsed;
        if (collapsed.size() < 120) {
            const TPointRec f = a.Pts.front(), l = a.Pts.back();
            collapsed << QString::asprintf("%d;%d;%d;%d;%.0f;%.0f;%d,%d;%d,%d", int(i), a.Closed ? 1 : 0,
                                           int(a.Pts.size()), int(a.Fit.Segments.size()), raw, fit, f.X, f.Y, l.X, l.Y);
        }
    }
    for (size_t li = 0; li < run.RawLoops.size(); ++li) {
        const TRawLoop& l = run.RawLoops[li];
        const size_t n = l.Arcs.size();
        if (n <= 1) continue;
        for (size_t k = 0; k < n; ++k) {
            const TArcInstance& ia = l.Arcs[k];
            const TArcInstance& ib = l.Arcs[(k + 1) % n];
            const TVectorizeLoop& fa = run.Arcs[size_t(ia.ArcId)].Fit;
            const TVectorizeLoop& fb = run.Arcs[size_t(ib.ArcId)].Fit;
            // A fitted arc runs from Start to the last segment's end. Walked in reverse it ends at
            // Start, and without segments Start serves as both ends.
            const QPointF e = ia.Reversed || fa.Segments.empty() ? fa.Start : fa.Segments.back().P;
            const QPointF s = ib.Reversed && !fb.Segments.empty() ? fb.Segments.back().P : fb.Start;
            const double d = std::hypot(e.x() - s.x(), e.y() - s.y());
            // Gaps of up to 0.51 px between fitted ends are tolerated; raw joins, in contrast,
            // must match exactly.
            if (d <= 0.51) continue;
            ++nBroken;
            worst = std::max(worst, d);
            if (joins.size() < 120)
                joins << QString::asprintf("FITJOIN;%d;%d;%d;%d;%d;%.1f,%.1f;%.1f,%.1f;%.0f", int(li), l.Region, int(k),
                                           ia.ArcId, ib.ArcId, e.x(), e.y(), s.x(), s.y(), d);
        }
    }
    QStringList lines;
    lines << QString::asprintf("# collapsed arcs: %d of %d", nCollapsed, int(run.Arcs.size()))
          << QString::asprintf("# broken FITTED joins: %d (worst %.0f px)", nBroken, worst)
          << QStringLiteral("arc;closed;rawpts;fitsegs;rawlen;fitlen;first;last") << collapsed << joins;
    WriteDumpLines(run, QStringLiteral("27_arc_fit.csv"), lines);
}

// Call it while fitted still holds the suspect loops and before the raw loops and arcs are
// released. Entry i of fitted is taken to belong to the region's i-th loop in LoopOrder.
QString SafetyDumpRow(const TVectorizeRun& run, int r, const std::vector<TVectorizeLoop>& fitted, double shapeArea) {
    const uint8_t p = run.RegionPal[size_t(r)];
    const int lo = run.LoopStart[size_t(r)], hi = run.LoopStart[size_t(r) + 1];
    int64_t rawPts = 0;
    for (int i = lo; i < hi; ++i)
        for (const TArcInstance& inst : run.RawLoops[size_t(run.LoopOrder[size_t(i)])].Arcs)
            rawPts += int64_t(run.Arcs[size_t(inst.ArcId)].Pts.size());
    QString per;
    // Details stop after six loops, while the point total above covers them all.
    for (int i = lo; i < hi && i - lo < 6; ++i) {
        const TRawLoop& raw = run.RawLoops[size_t(run.LoopOrder[size_t(i)])];
        // LoopShoelace returns twice the area, hence the half. The sign is kept, so a loop that
        // changed direction in fitting shows up as raw and fit of opposite sign.
        const double rawArea = LoopShoelace(RawPolygonLoop(run, raw)) * 0.5;
        const size_t li = size_t(i - lo);
        const double fitArea = li < fitted.size() ? LoopShoelace(fitted[li]) * 0.5 : 0.0;
        const int segs = li < fitted.size() ? int(fitted[li].Segments.size()) : 0;
        per += QString::asprintf(" L%d:raw=%.0f fit=%.0f arcs=%d segs=%d", int(li), rawArea, fitArea,
                                 int(raw.Arcs.size()), segs);
    }
    return QString::asprintf("%d;%.2x%.2x%.2x;%d;%d;%lld;%.0f;%s", r, run.PalR[p], run.PalG[p], run.PalB[p],
                             run.RegionArea[size_t(r)], hi - lo, static_cast<long long>(rawPts), shapeArea,
                             qPrintable(per));
}

void DumpSafety(const TVectorizeRun& run, const QStringList& rows) {
    QStringList lines{QStringLiteral("region;rgb;area;loops;rawpts;polyarea;perloop")};
    // With no rejected shape the file still appears, holding just its header.
    lines << rows;
    WriteDumpLines(run, QStringLiteral("29_safety.csv"), lines);
}

}  // namespace vectorize
