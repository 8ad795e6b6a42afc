// Boundary tracing on label maps drawn as text: arcs shared between regions, nodes where three
// labels or a diagonal pair meet, holes as loops of their own, and the raw polygons that stand in
// for rejected fits.
#include "tests/vector/VectorizeTestSupport.h"
#include "vector/U_VectorizeArcs.h"
#include "vector/U_VectorizeTrace.h"

using namespace vectorize;
using namespace vectest;

namespace {

// A digit in the drawn rows is an index into this palette; a dot is a masked pixel.
const std::vector<Rgb> kPal{{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}};

// The order matters: the tracer needs the labels from MakeRun, and the grouping needs the traced
// loops. LoopsOf works only after the last step.
void Trace(TVectorizeRun& run, const std::vector<std::string>& rows) {
    MakeRun(run, rows, kPal);
    TraceBoundaries(run);
    GroupLoopsByRegion(run);
}

// The loops of region r are the entries of LoopOrder from LoopStart[r] up to, but not including,
// LoopStart[r + 1], so LoopStart has one entry more than there are regions. The pointers lead into
// run.RawLoops and hold only while the run lives and that vector is not changed.
std::vector<const TRawLoop*> LoopsOf(const TVectorizeRun& run, int region) {
    std::vector<const TRawLoop*> out;
    for (int i = run.LoopStart[size_t(region)]; i < run.LoopStart[size_t(region) + 1]; ++i)
        out.push_back(&run.RawLoops[size_t(run.LoopOrder[size_t(i)])]);
    return out;
}

// Finds stored points only. Straight stretches keep just their ends, so a point in the middle of
// one is not found even though the arc passes through it.
bool HasPoint(const TVectArc& a, int x, int y) {
    for (const TPointRec& p : a.Pts)
        if (p.X == x && p.Y == y) return true;
    return false;
}

// The raw polygons of a region enclose exactly its pixels (outer loop less holes).
double RawShapeArea(const TVectorizeRun& run, int region) {
    std::vector<TVectorizeLoop> loops;
    for (const TRawLoop* l : LoopsOf(run, region)) loops.push_back(RawPolygonLoop(run, *l));
    return ShapeArea(loops);
}

// Gives every arc the same hash, so that only a comparison of the points can tell arcs apart.
uint64_t ConstantHash(const TPointRec*, size_t) { return 42; }

}  // namespace

TEST(VectorizeTrace, WholePictureIsOneClosedArcOfItsFourCorners) {
    phototest::RecordingHost host;
    TVectorizeRun run;
    Trace(run, {"000000", "000000", "000000"});
    ASSERT_EQ(run.RawLoopCount, 1);
    ASSERT_EQ(run.ArcCount, 1);
    const TVectArc& a = run.Arcs[0];
    EXPECT_TRUE(a.Closed);
    ASSERT_EQ(a.Pts.size(), 4u);
    // Points are pixel corners, not centres, so a picture of 6 x 3 pixels reaches from 0 to 6 and
    // from 0 to 3. The walk starts at the top left and runs clockwise, with y pointing down.
    const int want[4][2] = {{0, 0}, {6, 0}, {6, 3}, {0, 3}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(a.Pts[size_t(i)].X, want[i][0]) << i;
        EXPECT_EQ(a.Pts[size_t(i)].Y, want[i][1]) << i;
    }
    EXPECT_FALSE(run.RawLoops[0].Arcs[0].Reversed);
}

TEST(VectorizeTrace, BorderBetweenTwoRegionsIsOneArcWalkedBothWays) {
    phototest::RecordingHost host;
    struct Case {
        const char* name;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"vertical", {"0011", "0011", "0011"}},
        {"staircase", {"0001", "0011", "0111"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TVectorizeRun run;
        Trace(run, c.rows);
        ASSERT_EQ(run.RegionCount, 2);
        // Each region: its frame part and the shared border.
        ASSERT_EQ(run.RawLoopCount, 2);
        // The two loops use two arcs each, four uses in all, and the shared border is stored once:
        // three arcs. A border stored separately for each side would give four.
        ASSERT_EQ(run.ArcCount, 3);
        // The one arc both loops use: walked forwards by one side and backwards by the other.
        const TRawLoop& a = *LoopsOf(run, 0).at(0);
        const TRawLoop& b = *LoopsOf(run, 1).at(0);
        ASSERT_EQ(a.Arcs.size(), 2u);
        ASSERT_EQ(b.Arcs.size(), 2u);
        int common = 0;
        for (const TArcInstance& i : a.Arcs)
            for (const TArcInstance& j : b.Arcs)
                if (i.ArcId == j.ArcId) {
                    ++common;
                    // Both loops run round their region in the same sense, so they pass the common
                    // border in opposite directions.
                    EXPECT_NE(i.Reversed, j.Reversed);
                    EXPECT_FALSE(run.Arcs[size_t(i.ArcId)].Closed);
                }
        EXPECT_EQ(common, 1);
        // Both pictures split their 12 pixels into 6 and 6; the staircase has 3 + 2 + 1 on the
        // left and 1 + 2 + 3 on the right.
        for (int r = 0; r < 2; ++r) EXPECT_EQ(RawShapeArea(run, r), run.RegionArea[size_t(r)]);
    }
}

TEST(VectorizeTrace, CheckerboardCornerIsANodeAndBoundariesDoNotCross) {
    phototest::RecordingHost host;
    TVectorizeRun run;
    Trace(run, {"0011", "0011", "1100", "1100"});
    ASSERT_EQ(run.RegionCount, 4);  // diagonal pixels are not connected
    int through = 0;
    for (const TVectArc& a : run.Arcs) {
        // Each of the four regions meets others at nodes, so no boundary closes without touching
        // one.
        EXPECT_FALSE(a.Closed);
        if (HasPoint(a, 2, 2)) {
            ++through;
            // The diagonal contact is an end of every arc that reaches it, never an inner point.
            const bool atEnd = (a.Pts.front().X == 2 && a.Pts.front().Y == 2) || (a.Pts.back().X == 2 && a.Pts.back().Y == 2);
            EXPECT_TRUE(atEnd);
        }
    }
    // One arc runs from the centre to the middle of each side of the picture. If the boundaries
    // went straight through the centre there would be only two.
    EXPECT_EQ(through, 4);
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(LoopsOf(run, r).size(), 1u) << r;
        // Each region is a block of 2 x 2 pixels; a loop that crossed over into its diagonal
        // neighbour would enclose more.
        EXPECT_EQ(RawShapeArea(run, r), 4.0) << r;
    }
}

TEST(VectorizeTrace, HoleIsALoopOfItsOwn) {
    phototest::RecordingHost host;
    TVectorizeRun run;
    Trace(run, {"00000", "01110", "01010", "01110", "00000"});
    // Regions in raster order of their first pixel: the ring 0, the square 1, the hole 0 again.
    ASSERT_EQ(run.RegionCount, 3);
    const auto outer = LoopsOf(run, 0);
    ASSERT_EQ(outer.size(), 2u);  // frame and the ring's outside
    const auto ring = LoopsOf(run, 1);
    ASSERT_EQ(ring.size(), 2u);  // its outside and its hole
    const auto hole = LoopsOf(run, 2);
    ASSERT_EQ(hole.size(), 1u);
    // Every inner boundary is one closed arc shared by the two sides, neither reversed.
    const TArcInstance hi = hole[0]->Arcs[0];
    // No third label touches this boundary, so it has no node to be cut at and stays a single
    // closed arc.
    EXPECT_TRUE(run.Arcs[size_t(hi.ArcId)].Closed);
    // Index 1 is the ring's inner boundary: the loops of a region come in the order its outside,
    // then its hole.
    const TArcInstance ri = ring[1]->Arcs[0];
    EXPECT_EQ(ri.ArcId, hi.ArcId);
    EXPECT_FALSE(ri.Reversed);
    EXPECT_FALSE(hi.Reversed);
    // The outside of the ring encloses 3 x 3 = 9 pixels and its hole takes away 1.
    EXPECT_EQ(RawShapeArea(run, 1), 8.0);
    // The frame encloses 25 pixels and the outside of the ring takes away 9.
    EXPECT_EQ(RawShapeArea(run, 0), 16.0);
}

TEST(VectorizeTrace, MaskedRegionsAreNeverTraced) {
    phototest::RecordingHost host;
    TVectorizeRun run;
    // The masked left half forms a region too, with palette index 255, but it gets no loop; the
    // two loops belong to the regions 0 and 1 on the right.
    Trace(run, {"..00", "..00", "..11"});
    for (const TRawLoop& l : run.RawLoops) EXPECT_NE(run.RegionPal[size_t(l.Region)], 255);
    EXPECT_EQ(run.RawLoopCount, 2);
}

TEST(VectorizeTrace, EqualHashesOfDifferentArcsKeepSeparateArcs) {
    phototest::RecordingHost host;
    // Several regions that meet at nodes, so that many different arcs compete under the one hash.
    const std::vector<std::string> rows{"0000000", "0112330", "0112330", "0000000", "0222220"};
    TVectorizeRun real;
    Trace(real, rows);
    SetArcHashForTesting(&ConstantHash);
    TVectorizeRun forced;
    Trace(forced, rows);
    // The hash is set for all runs, so the normal one comes back before any assertion can leave
    // the test.
    SetArcHashForTesting(nullptr);
    ASSERT_GT(real.ArcCount, 4);
    ASSERT_EQ(forced.ArcCount, real.ArcCount);
    for (size_t i = 0; i < real.RawLoops.size(); ++i) {
        ASSERT_EQ(forced.RawLoops[i].Arcs.size(), real.RawLoops[i].Arcs.size());
        for (size_t k = 0; k < real.RawLoops[i].Arcs.size(); ++k) {
            // The ids themselves must agree, not just the number of arcs: the numbering may not
            // depend on the hash.
            EXPECT_EQ(forced.RawLoops[i].Arcs[k].ArcId, real.RawLoops[i].Arcs[k].ArcId);
            EXPECT_EQ(forced.RawLoops[i].Arcs[k].Reversed, real.RawLoops[i].Arcs[k].Reversed);
        }
    }
}

// The path has a line, a curve and a line with unequal lengths and control points, so a wrong
// order or a missed swap shows up in the values.
TEST(VectorizeTrace, ReversingAnArcTwiceGivesItBack) {
    TVectorizeLoop fit;
    fit.Start = QPointF(1, 2);
    TVectorizeSegment line;
    // A line holds its end point in both control points as well. The comparison at the end covers
    // them, so reversing must keep this rule.
    line.C1 = line.C2 = line.P = QPointF(5, 2);
    TVectorizeSegment curve;
    curve.IsCurve = true;
    curve.C1 = QPointF(6, 3);
    curve.C2 = QPointF(7, 5);
    curve.P = QPointF(7, 8);
    fit.Segments = {line, curve, line};
    fit.Segments[2].C1 = fit.Segments[2].C2 = fit.Segments[2].P = QPointF(2, 9);

    std::vector<TVectorizeSegment> back;
    // Reversed, the path runs from (2, 9) over (7, 8) and (5, 2) to (1, 2): each segment now ends
    // where it used to start, and the last one ends at the old Start.
    AppendArcSegments(fit, true, back);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(ArcWalkStart(fit, true), QPointF(2, 9));
    EXPECT_EQ(back[0].P, QPointF(7, 8));
    EXPECT_TRUE(back[1].IsCurve);
    // The curve is walked from its other end, so its second control point becomes the first.
    EXPECT_EQ(back[1].C1, QPointF(7, 5));
    EXPECT_EQ(back[1].P, QPointF(5, 2));
    EXPECT_EQ(back[2].P, QPointF(1, 2));

    TVectorizeLoop reversed;
    // AppendArcSegments gives only the segments; the point where the walk begins comes from
    // ArcWalkStart, and both are needed for a complete loop.
    reversed.Start = ArcWalkStart(fit, true);
    reversed.Segments = back;
    std::vector<TVectorizeSegment> again;
    AppendArcSegments(reversed, true, again);
    ASSERT_EQ(again.size(), fit.Segments.size());
    EXPECT_EQ(ArcWalkStart(reversed, true), fit.Start);
    for (size_t i = 0; i < again.size(); ++i) {
        EXPECT_EQ(again[i].IsCurve, fit.Segments[i].IsCurve);
        EXPECT_EQ(again[i].C1, fit.Segments[i].C1);
        EXPECT_EQ(again[i].C2, fit.Segments[i].C2);
        EXPECT_EQ(again[i].P, fit.Segments[i].P);
    }
}
