// Stroke tracing, running and keeping: straight and turning traces, where the canvas test may
// stop a trace, one- and two-point strokes, the joint reach, the gain pre-test and the keeper's
// hand-over of the box planes.
#include "StrokeFixtures.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace painter_test;

namespace {

TCPStyle TraceStyle() {
    TCPStyle st = NeutralStyle();
    st.EdgeStop = 10, st.MaxLen = 12, st.MinLen = 12;  // only the border ends a trace
    return st;
}

TEST(CPStrokes, CurvatureZeroRunsStraightAlongTheRotatedFlow) {
    TCPStyle st = TraceStyle();
    st.Curvature = 0;
    auto p = StrokePainter(Busy(120, 90), st);
    const float a = 0.4f;
    p->RotC = std::cos(a), p->RotS = std::sin(a);
    float fx, fy;
    p->FlowAt(60, 45, fx, fy);
    const float dx = fx * p->RotC - fy * p->RotS, dy = fx * p->RotS + fy * p->RotC;
    const auto pts = p->TraceStroke(60, 45, 4, 0.5f, 0.5f, 0.5f);
    ASSERT_GT(pts.size(), size_t(10));
    for (const TPointF& q : pts) EXPECT_NEAR((q.X - 60) * dy - (q.Y - 45) * dx, 0.0f, 2e-3f);
}

TEST(CPStrokes, CurvatureOneTurnsAtMostTheLargestTurnAStep) {
    TCPStyle st = TraceStyle();
    st.Curvature = 1;
    // Rings around (60, 45): the flow bends faster than a stroke may turn 12 pixels out.
    auto p = StrokePainter(Picture(120, 90, [](int x, int y, uint8_t& R, uint8_t& G, uint8_t& B) {
                               const double d = std::hypot(x - 60.0, y - 45.0);
                               R = G = B = uint8_t(128 + 100 * std::sin(d * 0.8));
                           }),
                           st);
    const float rad = 5, h = std::max(1.0f, rad * 0.35f), maxTurn = h / (rad * 2.5f);
    p->TraceStroke(72, 45, rad, 0.5f, 0.5f, 0.5f);
    double turned = 0;
    for (const auto& half : p->TrHalf) {
        // Raw steps, before smoothing: the points of each direction as traced.
        int k = 0;
        while (k + 2 < int(half.size()) && (half[size_t(k) + 2].X != 0 || half[size_t(k) + 2].Y != 0)) {
            const TPointF a = half[size_t(k)], b = half[size_t(k) + 1], c = half[size_t(k) + 2];
            const double t = std::atan2(double(b.X - a.X) * (c.Y - b.Y) - double(b.Y - a.Y) * (c.X - b.X),
                                        double(b.X - a.X) * (c.X - b.X) + double(b.Y - a.Y) * (c.Y - b.Y));
            EXPECT_LE(std::fabs(t), maxTurn + 1e-4);
            turned = std::max(turned, std::fabs(t));
            ++k;
        }
    }
    EXPECT_GT(turned, 0.9 * maxTurn);  // the rings make it turn as far as it may
}

TEST(CPStrokes, CanvasTestWaitsForTheShortestReach) {
    TCPStyle st = TraceStyle();
    st.MinLen = 4, st.Curvature = 0;
    auto p = StrokePainter(Flat(200, 200, 128, 100, 80), st);
    CanvasIsReference(*p);  // every canvas pixel already matches: the canvas test stops at once
    const float rad = 6, h = rad * 0.35f, reachMin = st.MinLen * rad * 0.5f;
    const auto pts = p->TraceStroke(100, 100, rad, 0.52f, 0.4f, 0.3f);
    const size_t perSide = size_t(std::ceil(reachMin / h));
    EXPECT_EQ(pts.size(), 2 * perSide + 1);
    // Bare canvas: the test lets it run to the longest reach.
    std::fill(p->Cov->begin(), p->Cov->end(), 0.0f);
    EXPECT_EQ(p->TraceStroke(100, 100, rad, 0.52f, 0.4f, 0.3f).size(),
              2 * size_t(std::ceil(st.MaxLen * rad * 0.5f / h)) + 1);
}

TEST(CPStrokes, OneAndTwoPointStrokes) {
    TCPStyle st = TraceStyle();
    st.Curvature = 0;
    // The first step leaves the picture both ways.
    auto small = StrokePainter(Flat(3, 3, 100, 100, 100), st);
    auto one = small->TraceStroke(1.5f, 1.5f, 20, 0.4f, 0.4f, 0.4f);
    ASSERT_EQ(one.size(), size_t(1));
    EXPECT_EQ(one[0].X, 1.5f);
    // Or lands on a colour too far from the test colour.
    st.EdgeStop = -1;
    auto edge = StrokePainter(Busy(60, 40), st);
    EXPECT_EQ(edge->TraceStroke(30, 20, 4, 0.4f, 0.4f, 0.4f).size(), size_t(1));
    // One step forward, none backward (the border): two points, as traced.
    st = TraceStyle();
    st.Curvature = 0, st.MaxLen = 1, st.MinLen = 1;
    auto p = StrokePainter(Flat(40, 20, 100, 100, 100), st);
    float fx, fy;
    p->FlowAt(0.5f, 10.5f, fx, fy);
    p->RotC = fx, p->RotS = -fy;  // turns the flow onto +x
    const auto two = p->TraceStroke(0.5f, 10.5f, 2, 0.4f, 0.4f, 0.4f);
    ASSERT_EQ(two.size(), size_t(2));
    EXPECT_EQ(two[0].X, 0.5f);
    EXPECT_NEAR(two[1].X, 1.5f, 1e-5f);
    EXPECT_NEAR(two[1].Y, 10.5f, 1e-5f);
}

TEST(CPStrokes, JointReachFollowsItsFormula) {
    const float R = 10;
    struct Case {
        TPointF a, b, c;
        float want;
    };
    const double s60 = std::sqrt(0.5 / (1.5 + 1e-6));
    const Case cases[] = {
        {{0, 0}, {5, 0}, {9, 0}, 1.5f},                      // straight on
        {{0, 0}, {5, 0}, {5, 7}, float(std::min(1.0, std::sqrt(1 / (1 + 1e-6))) * R + 1.5)},  // right angle
        {{0, 0}, {5, 0}, {1, 0}, R + 1.5f},                  // back on itself: capped at R
        {{0, 0}, {5, 0}, {5 + 0.5f, float(std::sqrt(0.75))}, float(R * s60 + 1.5)},  // 60 degrees
        {{0, 0}, {0, 0}, {5, 3}, R},                         // a vanishing segment
        {{0, 0}, {5, 0}, {5, 0}, R},
    };
    for (const Case& c : cases) EXPECT_NEAR(JointReach(c.a, c.b, c.c, R), c.want, 2e-5f);
}

TEST(CPStrokes, RunStrokePreTestsOnlyWithCheck) {
    TCPStyle st = NeutralStyle();
    auto p = StrokePainter(Busy(90, 60), st);
    CanvasIsReference(*p);
    TStrokeCall c;
    c.PX = 40, c.PY = 30, c.Wf = 5, c.Wv = 1;
    c.R = 0, c.G = 1, c.B = 0;              // a colour far from the picture
    c.TestR = 0, c.TestG = 1, c.TestB = 0;
    c.HasTwo = true, c.TwoR = 1;
    c.Check = true, c.Seed = 3;
    EXPECT_FALSE(p->RunStroke(c));
    EXPECT_EQ(p->NSkipped, 1);
    EXPECT_EQ(p->NTried, 0);  // refused before rendering
    EXPECT_FALSE(p->HasTwo);
    c.Check = false;
    EXPECT_TRUE(p->RunStroke(c));
    EXPECT_EQ(p->NSkipped, 1);
    EXPECT_EQ(p->NLaid, 1);
    EXPECT_EQ(p->TwoR, 1.0f);
}

TEST(CPStrokes, KeepWithoutReliefThreadsAddsTheReliefAtOnce) {
    auto p = StrokePainter(Busy(90, 60), NeutralStyle());
    ASSERT_EQ(p->ReliefThreads(), 0);
    const auto pts = Arc(15, 20, 12, 4);
    ASSERT_TRUE(p->PaintStroke(pts, 8, 0.8f, 0.3f, 0.2f, false, 7));
    const float* sa = p->SA.data();
    double relief = 0, cover = 0;
    for (size_t j = 0; j < size_t(p->N); ++j) relief += std::fabs((*p->HGv)[j]), cover += (*p->Cov)[j];
    EXPECT_GT(relief, 0.0);
    EXPECT_GT(cover, 100.0);
    // The planes stay with the painter; the next stroke reuses them.
    ASSERT_TRUE(p->PaintStroke(pts, 8, 0.8f, 0.3f, 0.2f, false, 8));
    EXPECT_EQ(p->SA.data(), sa);
}

}  // namespace
