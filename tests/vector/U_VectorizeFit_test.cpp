// Curve fitting of boundary arcs, junction tangents and the shape safety check: small point sets
// with a known answer, and digitised shapes traced the way a run traces them.
#include "tests/vector/VectorizeTestSupport.h"
#include "vector/U_Vectorize.h"
#include "vector/U_VectorizeArcs.h"
#include "vector/U_VectorizeFit.h"
#include "vector/U_VectorizeTrace.h"
#include <cmath>

using namespace vectorize;
using namespace vectest;

namespace {

const std::vector<Rgb> kPal{{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}};

// Takes the corner cosines from the same parameter mapping a run uses, so the tests follow it when
// it changes, while the radius and both tolerances are set directly and stay independent of it.
TFitLimits Limits(int p5 = 35, double tol = 1.0, double lineTol = 0.25) {
    TVectorizeRun run;
    MapShapeParams(run, 35, p5);
    TFitLimits f;
    f.Radius = 8;
    f.CornerCos = run.CornerCos;
    f.CornerCosStrong = run.CornerCosStrong;
    f.Tol = tol;
    f.LineTol = lineTol;
    return f;
}

// Index list for an arc passed as its own simplification: point i of the simplified arc is point i
// of the raw one.
std::vector<int> Iota(size_t n) {
    std::vector<int> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = int(i);
    return v;
}

// Yields n + 1 points with both ends included. Over a full turn the last point therefore repeats
// the first, and a caller that wants a closed arc has to drop it.
TPts Arc(double cx, double cy, double r, double from, double to, int n) {
    TPts p;
    for (int i = 0; i <= n; ++i) {
        const double a = from + (to - from) * i / n;
        p.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    return p;
}

int Curves(const TVectorizeLoop& l) {
    int n = 0;
    for (const TVectorizeSegment& s : l.Segments) n += s.IsCurve;
    return n;
}

// Points along a fitted loop: every segment sampled at 16 parameters.
TPts Sample(const TVectorizeLoop& l) {
    TPts out;
    // A segment stores its end and control points but not its start, so p0 carries the end of the
    // previous one along. Sampling begins at i = 1, as t = 0 would repeat that point.
    QPointF p0 = l.Start;
    for (const TVectorizeSegment& s : l.Segments) {
        for (int i = 1; i <= 16; ++i) {
            const double t = i / 16.0, mt = 1 - t;
            out.push_back(s.IsCurve ? p0 * (mt * mt * mt) + s.C1 * (3 * mt * mt * t) + s.C2 * (3 * mt * t * t) +
                                          s.P * (t * t * t)
                                    : p0 + (s.P - p0) * t);
        }
        p0 = s.P;
    }
    return out;
}

std::vector<std::string> Disc(int size, double cx, double cy, double r) {
    std::vector<std::string> rows;
    for (int y = 0; y < size; ++y) {
        std::string row;
        for (int x = 0; x < size; ++x) {
            // Tests the pixel's centre, half a pixel in from its corner, so cx and cy are in the
            // corner coordinates that the traced outlines use.
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            row += dx * dx + dy * dy <= r * r ? '1' : '0';
        }
        rows.push_back(row);
    }
    return rows;
}

void Prepare(TVectorizeRun& run, const std::vector<std::string>& rows, int p4 = 35, int p5 = 35) {
    MakeRun(run, rows, kPal);
    MapShapeParams(run, p4, p5);
}

// The region whose first pixel is (x, y).
int RegionAt(const TVectorizeRun& run, int x, int y) { return run.LabelMap[size_t(y) * size_t(run.w) + size_t(x)]; }

// Zero for parallel vectors, whether they point the same way or opposite ways; the tangent tests
// therefore also require a positive Dot.
double Cross(QPointF a, QPointF b) { return a.x() * b.y() - a.y() * b.x(); }
double Dot(QPointF a, QPointF b) { return a.x() * b.x() + a.y() * b.y(); }

}  // namespace

TEST(VectorizeFit, OpenTwoPointArcIsOneLine) {
    const TPts S{{0, 0}, {30, 4}};
    // The last four arguments are the imposed start and end tangents and two flags telling whether
    // each applies. With both flags false the fit is free to choose its own directions.
    const TVectorizeLoop l = FitOpenArc(S, {0, 1}, S, Limits(), {}, {}, false, false);
    ASSERT_EQ(l.Segments.size(), 1u);
    EXPECT_FALSE(l.Segments[0].IsCurve);
    EXPECT_EQ(l.Start, QPointF(0, 0));
    EXPECT_EQ(l.Segments[0].P, QPointF(30, 4));
}

TEST(VectorizeFit, SpansUnderEightPixelsAreStraight) {
    struct Case {
        double radius;
        bool curve;
    };
    // Half circles: the short one is under 8 pixels long.
    for (const Case c : {Case{2.0, false}, Case{12.0, true}}) {
        // The lengths are 2 * pi = 6.3 and 12 * pi = 37.7 pixels. The short arc bulges 2 pixels
        // from its chord, more than the tolerance of 1, yet must become a line: length decides
        // before accuracy does.
        const TPts R = Arc(20, 20, c.radius, 0, M_PI, 24);
        const TVectorizeLoop l = FitOpenArc(R, Iota(R.size()), R, Limits(), {}, {}, false, false);
        EXPECT_EQ(Curves(l) > 0, c.curve) << c.radius;
        EXPECT_EQ(l.Segments.back().P, R.back());
    }
}

TEST(VectorizeFit, LineFracZeroSkipsTheStraightTest) {
    TPts D;
    // The wave stays within 0.2 of the axis, so a straight line passes at a line tolerance of 1.
    // At 0 the same points have to come out as a curve, still in one segment.
    for (int i = 0; i <= 20; ++i) D.emplace_back(i, 0.2 * std::sin(i));
    for (const double lineTol : {0.0, 1.0}) {
        std::vector<TVectorizeSegment> segs;
        TFitLimits f = Limits(35, 1.0, lineTol);
        // Both end tangents point into the span, which is why the one at the far end is (-1, 0).
        FitCubic(D, 0, 20, QPointF(1, 0), QPointF(-1, 0), f, 0, segs);
        ASSERT_EQ(segs.size(), 1u);
        EXPECT_EQ(segs[0].IsCurve, lineTol == 0) << lineTol;
    }
}

TEST(VectorizeFit, ClosedLoopWithoutCornersClosesWithoutAKink) {
    TPts R = Arc(40, 40, 20, 0, 2 * M_PI, 80);
    R.pop_back();  // closed: the last point is not repeated
    TPts S;
    std::vector<int> I;
    SimplifyArc(R, 1.0, true, S, I);
    const TVectorizeLoop l = FitClosedArc(S, I, R, Limits());
    ASSERT_GE(l.Segments.size(), 1u);
    ASSERT_TRUE(l.Segments.front().IsCurve);
    ASSERT_TRUE(l.Segments.back().IsCurve);
    EXPECT_EQ(l.Segments.back().P, l.Start);
    // Both vectors point along the direction of travel, one leaving the seam and one arriving at
    // it. Their cross product divided by both lengths is the sine of the kink, and the positive
    // dot product rules out a curve that doubles back.
    const QPointF out = l.Segments.front().C1 - l.Start, in = l.Start - l.Segments.back().C2;
    EXPECT_NEAR(Cross(out, in) / (std::hypot(out.x(), out.y()) * std::hypot(in.x(), in.y())), 0.0, 1e-6);
    EXPECT_GT(Dot(out, in), 0);
}

TEST(VectorizeFit, ImposedStartTangentPutsTheFirstControlPointOnItsRay) {
    const TPts R = Arc(0, 0, 30, 0, M_PI / 2, 40);
    const QPointF tan(0.2, 1.0 / std::hypot(0.2, 1.0));
    // The arc itself leaves (30, 0) along (0, 1). This unit vector leans about 11.5 degrees away
    // from that, so a fit that ignored the imposed tangent would fail the test.
    const QPointF t = tan / std::hypot(tan.x(), tan.y());
    const TVectorizeLoop l = FitOpenArc(R, Iota(R.size()), R, Limits(), t, {}, true, false);
    ASSERT_FALSE(l.Segments.empty());
    ASSERT_TRUE(l.Segments[0].IsCurve);
    const QPointF d = l.Segments[0].C1 - l.Start;
    EXPECT_NEAR(Cross(d, t), 0.0, 1e-6);
    EXPECT_GT(Dot(d, t), 0);
}

TEST(VectorizeFit, OneOrTwoOutlyingPointsDoNotCountThreeDo) {
    struct Case {
        int spikes;
        bool counted;
    };
    for (const Case c : {Case{1, false}, Case{2, false}, Case{3, true}}) {
        TPts D;
        // The spikes are neighbouring points starting at i = 9, each 5 off the line; the error is
        // a squared distance, hence 5 * 5 = 25 once three of them count.
        for (int i = 0; i <= 20; ++i) D.emplace_back(i, i >= 9 && i < 9 + c.spikes ? 5.0 : 0.0);
        std::vector<double> u;
        for (int i = 0; i <= 20; ++i) u.push_back(i / 20.0);
        // Control points at thirds of the chord make the cubic move at constant speed, so
        // parameter i / 20 lands exactly on (i, 0) and only the spikes contribute to the error.
        const QPointF line[4] = {{0, 0}, {20 / 3.0, 0}, {40 / 3.0, 0}, {20, 0}};
        int split = 0;
        const double err = BezierMaxError(D, 0, 20, line, u, split);
        if (c.counted) {
            EXPECT_NEAR(err, 25.0, 1e-9) << c.spikes;
            EXPECT_GE(split, 9);
            EXPECT_LE(split, 11);
        } else {
            EXPECT_LT(err, 1e-12) << c.spikes;
        }
    }
}

TEST(VectorizeFit, DigitisedCircleStaysCloseWithFewSegments) {
    phototest::RecordingHost host;
    struct Case {
        int p4;
        double maxDeviation;  // from the true circle, in pixels: the fit tolerance plus digitising
        size_t maxSegments;
    };
    // A lower P4 fits more tightly and may spend more segments on it: the allowed deviation drops
    // from 1.5 to 1.0 pixels while the segment limit rises from 8 to 16.
    for (const Case c : {Case{35, 1.5, 8}, Case{0, 1.0, 16}}) {
        SCOPED_TRACE(c.p4);
        TVectorizeRun run;
        Prepare(run, Disc(120, 60, 60, 50), c.p4);
        TraceAndFitRegions(run);
        const int disc = RegionAt(run, 60, 60);
        ASSERT_EQ(run.RegionLoops[size_t(disc)].size(), 1u);
        const TVectorizeLoop& l = run.RegionLoops[size_t(disc)][0];
        EXPECT_LE(l.Segments.size(), c.maxSegments);
        EXPECT_GE(Curves(l), 2);
        double worst = 0;
        // Measures how far each sample's distance from the centre departs from the radius of 50,
        // so bulges and dents count alike.
        for (const QPointF p : Sample(l)) worst = std::max(worst, std::abs(std::hypot(p.x() - 60, p.y() - 60) - 50));
        EXPECT_LT(worst, c.maxDeviation);
        // The traced disc encloses its pixels within 2 %.
        EXPECT_NEAR(ShapeArea(run.RegionLoops[size_t(disc)]), double(run.RegionArea[size_t(disc)]),
                    0.02 * run.RegionArea[size_t(disc)]);
    }
}

// Region 0 above, regions 1 (left) and 2 (right) below: the two horizontal arcs meet the vertical
// one at the node in the middle of the picture.
TEST(VectorizeFit, SmoothJunctionsShareATangentSharpOnesDoNot) {
    phototest::RecordingHost host;
    std::vector<std::string> rows;
    for (int y = 0; y < 60; ++y) rows.push_back(y < 30 ? std::string(80, '0') : std::string(40, '1') + std::string(40, '2'));
    for (const int p5 : {35, 100}) {
        SCOPED_TRACE(p5);
        TVectorizeRun run;
        Prepare(run, rows, 35, p5);
        // Runs the tracing stages one by one, each building on the arcs left by the one before,
        // and stops ahead of the fit so that the junction tangents can be read straight from the
        // arcs.
        TraceBoundaries(run);
        GroupLoopsByRegion(run);
        MeasureArcs(run);
        SmoothArcs(run);
        JunctionTangents(run);
        // Which end of an arc lies at the node (40, 30)?
        int horizontal = 0, tangents = 0;
        QPointF t[2];
        for (const TVectArc& a : run.Arcs) {
            if (a.Closed) continue;
            const bool startAt = a.Pts.front().X == 40 && a.Pts.front().Y == 30;
            const bool endAt = a.Pts.back().X == 40 && a.Pts.back().Y == 30;
            if (!startAt && !endAt) continue;
            const bool has = startAt ? a.HasTanStart : a.HasTanEnd;
            // The arc between regions 1 and 2 runs straight down from the node, so both its ends
            // share one X; the other two leave the node sideways.
            const bool vertical = a.Pts.front().X == a.Pts.back().X;
            if (vertical) {
                // At P5 = 100 the right-angle pairs are offered too, but lose to the straight one.
                EXPECT_FALSE(has);
                continue;
            }
            ASSERT_TRUE(has);
            t[horizontal++] = startAt ? a.TanStart : a.TanEnd;
            ++tangents;
        }
        ASSERT_EQ(horizontal, 2);
        // One line through the node: each arc's tangent points into it, opposite to the other's.
        EXPECT_NEAR(t[0].x() + t[1].x(), 0.0, 1e-9);
        EXPECT_NEAR(t[0].y() + t[1].y(), 0.0, 1e-9);
        // With the sums above at zero, this makes the tangents (1, 0) and (-1, 0): unit length and
        // exactly horizontal.
        EXPECT_NEAR(std::abs(t[0].x()), 1.0, 1e-6);
    }
}

TEST(VectorizeFit, OvershootingFitFallsBackToTheRawPolygon) {
    phototest::RecordingHost host;
    std::vector<std::string> rows(40, std::string(40, '0'));
    for (int y = 10; y < 20; ++y) rows[size_t(y)].replace(10, 10, std::string(10, '1'));
    TVectorizeRun run;
    Prepare(run, rows);
    const int square = RegionAt(run, 12, 12);
    // The callback runs after the arcs are fitted and before the shapes are checked, so a bad fit
    // planted here goes through the same check as a real one.
    TraceAndFitRegions(run, {}, [](TVectorizeRun& r) {
        // The square's boundary is the one closed arc inside the picture; blow its fit up.
        for (TVectArc& a : r.Arcs) {
            // The picture's outer border is a closed arc too, but starts at X = 0; it keeps its
            // own fit.
            if (!a.Closed || a.Pts.front().X == 0) continue;
            TVectorizeSegment s;
            s.IsCurve = true;
            s.C1 = QPointF(400, -300);
            s.C2 = QPointF(-300, 400);
            // Ending at the start keeps the loop closed, so only its shape is wrong: at t = 0.25
            // the curve is already beyond x = 126 and above the top edge of a picture 40 wide.
            s.P = a.Fit.Start;
            a.Fit.Segments = {s};
        }
    });
    const std::vector<TVectorizeLoop>& loops = run.RegionLoops[size_t(square)];
    ASSERT_EQ(loops.size(), 1u);
    // No curves and an area of exactly 10 * 10 show that the pixel outline was used, since a
    // fitted curve would hardly hit 100.0.
    EXPECT_EQ(Curves(loops[0]), 0);
    EXPECT_EQ(ShapeArea(loops), 100.0);
    // The surrounding region, whose fitted hole is the same arc, is checked on its own terms.
    EXPECT_FALSE(run.RegionLoops[0].empty());
}
