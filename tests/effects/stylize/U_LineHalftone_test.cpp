// Effect 506 "Line halftone": the edge function, the blur, line direction and pitch from the
// sliders, the grey and colour inks, a preview continuing the full run's lines, the regions as
// data and the pending vector result a full run leaves.
#include "core/U_PendingVector.h"
#include "core/U_RunContext.h"
#include "core/U_UiThread.h"
#include "effects/stylize/U_LineHalftone.h"
#include "effects/stylize/U_LineHalftoneRegions.h"
#include "../photo/PhotoTestSupport.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <thread>

using namespace phototest;

namespace {

gfx::SurfacePtr Run506(const gfx::ImagePtr& src, std::array<int, 5> p, bool preview = false, QPoint origin = {},
                       bool vector = false) {
    auto opt = std::make_shared<TEffectOptions>();
    opt->FPaletteKnifeVector = vector;
    auto ctx = std::make_shared<TRunContext>();
    ctx->IsPreview = preview;
    ctx->Options = opt;
    ctx->PreviewOrigin = origin;
    if (preview) ctx->PreviewRect = QRect(origin, QSize(src->width(), src->height()));
    TRunContextScope scope(ctx);
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(src->width(), src->height());
    LineHalftone(src, *s, p[0], p[1], p[2], p[3], p[4], preview);
    ProcessQueuedUiCalls();
    return s;
}

class LineHalftoneTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SetUiThread(); }
    void TearDown() override { ClearPendingVector(); }
};

TEST(LineHalftoneEdge, FootprintTable) {
    struct { float s, p, q, want; } rows[] = {
        {-1.0f, 0.5f, 1.0f, 0},      {1.0f, 0.5f, 1.0f, 1},         // wholly out, wholly in
        {0.0f, 0.5f, 1.0f, 0.5f},    {0.0f, 0.0f, 1.15f, 0.5f},     // an edge through the middle
        {-0.5f, 0.5f, 1.0f, 0.0625f}, // t = 0.25 < p: t^2 / 2pq
        {-0.25f, 0.5f, 1.0f, 0.25f},  // p <= t = 0.5 <= q: (t - p / 2) / q
        {0.5f, 0.5f, 1.0f, 0.9375f},  // t = 1.25 > q: 1 - (p + q - t)^2 / 2pq
        {0.2f, 0.00005f, 1.0f, 0.700025f}, // thin footprint: t / q
    };
    for (const auto& r : rows) EXPECT_NEAR(LHEdge(r.s, r.p, r.q), r.want, 1e-5) << r.s << " " << r.p;
    // Continuous and rising across the pieces.
    float last = 0;
    for (float s = -1; s <= 1; s += 0.001f) {
        const float v = LHEdge(s, 0.4f, 0.9f);
        EXPECT_GE(v + 1e-6f, last);
        EXPECT_LE(v - last, 0.01f);
        last = v;
    }
}

TEST(LineHalftoneEdge, BoxBlurIsThreeRunningMeans) {
    const int w = 23, h = 17, r = 3;
    TStylizePlane<float> p(size_t(w) * h), ref;
    for (size_t i = 0; i < p.size(); ++i) p[i] = float((i * 37) % 101) / 100.0f;
    ref = p;
    auto line = [&](TStylizePlane<float>& v, bool rows) {
        TStylizePlane<float> o = v;
        const int n = rows ? w : h, m = rows ? h : w;
        for (int a = 0; a < m; ++a)
            for (int i = 0; i < n; ++i) {
                double s = 0;
                for (int k = i - r; k <= i + r; ++k) {
                    const int c = std::clamp(k, 0, n - 1);
                    s += rows ? v[size_t(a) * w + c] : v[size_t(c) * w + a];
                }
                (rows ? o[size_t(a) * w + i] : o[size_t(i) * w + a]) = float(s / (2 * r + 1));
            }
        v = o;
    };
    for (int pass = 0; pass < 3; ++pass) {
        line(ref, true);
        line(ref, false);
    }
    LHBoxBlur3(p, w, h, r);
    for (size_t i = 0; i < p.size(); ++i) ASSERT_NEAR(p[i], ref[i], 1e-5) << i;
}

TEST_F(LineHalftoneTest, AngleAndPitchFromTheSliders) {
    const gfx::ImagePtr grey = MakeImage(80, 80, [](int, int) { return Px(128, 128, 128); });
    // P2 = 0: horizontal lines (rows constant); 50: vertical (columns constant).
    gfx::SurfacePtr hz = Run506(grey, {19, 0, 0, 0, 0}), vt = Run506(grey, {19, 50, 0, 0, 0});
    int rowVar = 0, colVar = 0, across = 0;
    for (int a = 0; a < 80; ++a)
        for (int b = 1; b < 80; ++b) {
            rowVar = std::max(rowVar, std::abs(R(At(*hz, b, a)) - R(At(*hz, 0, a))));
            colVar = std::max(colVar, std::abs(R(At(*vt, a, b)) - R(At(*vt, a, 0))));
            across = std::max(across, std::abs(R(At(*hz, 5, b)) - R(At(*hz, 5, 0))));
        }
    EXPECT_LE(rowVar, 1);
    EXPECT_LE(colVar, 1);
    EXPECT_GT(across, 60);
    // Pitch P1 x 0.37 + 3: P1 = 100 repeats every 40 rows; grey ink 25 at P5 = 0.
    gfx::SurfacePtr wide = Run506(grey, {100, 0, 0, 0, 0});
    for (int y = 0; y < 40; ++y) EXPECT_NEAR(R(At(*wide, 3, y)), R(At(*wide, 3, y + 40)), 1) << y;
    int darkest = 255;
    for (int y = 0; y < 80; ++y) darkest = std::min(darkest, R(At(*wide, 3, y)));
    EXPECT_NEAR(darkest, 25, 2);
    EXPECT_EQ(R(At(*wide, 3, 10)), G(At(*wide, 3, 10)));
}

TEST_F(LineHalftoneTest, ColourFollowsThePicture) {
    const gfx::ImagePtr red = MakeImage(60, 60, [](int, int) { return Px(200, 30, 30); });
    gfx::SurfacePtr s = Run506(red, {19, 75, 30, 0, 100});
    int redder = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x) redder += R(At(*s, x, y)) > G(At(*s, x, y)) + 20;
    EXPECT_GT(redder, 1800);
    // White gives white; transparent gives transparent.
    gfx::SurfacePtr white = Run506(MakeImage(30, 30, [](int, int) { return Px(255, 255, 255); }), {19, 75, 30, 0, 100});
    EXPECT_EQ(At(*white, 12, 12), 0xFFFFFFFFu);
    gfx::SurfacePtr clear = Run506(MakeImage(30, 30, [](int, int) { return 0u; }), {19, 75, 30, 40, 100});
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) ASSERT_EQ(At(*clear, x, y), 0u);
}

TEST_F(LineHalftoneTest, PreviewContinuesTheFullRunsLines) {
    const gfx::ImagePtr whole = MakeScene(200, 150);
    const QRect cut(53, 41, 100, 80);
    for (std::array<int, 5> p : {std::array<int, 5>{19, 75, 0, 60, 100}, std::array<int, 5>{40, 30, 0, 0, 0}}) {
        gfx::SurfacePtr full = Run506(whole, p);
        gfx::SurfacePtr prev = Run506(whole->subset(cut), p, true, cut.topLeft());
        gfx::SurfacePtr wrong = Run506(whole->subset(cut), p, true, QPoint());
        // Away from the blurs' reach of the cut edges the preview is the full picture there.
        int worst = 0, off = 0;
        for (int y = 12; y < 68; ++y)
            for (int x = 12; x < 88; ++x)
                for (int sh : {0, 8, 16}) {
                    const int f = Ch(At(*full, cut.left() + x, cut.top() + y), sh);
                    worst = std::max(worst, std::abs(Ch(At(*prev, x, y), sh) - f));
                    off = std::max(off, std::abs(Ch(At(*wrong, x, y), sh) - f));
                }
        EXPECT_LE(worst, 2);
        EXPECT_GT(off, 60);
    }
}

// Fields of one horizontal line band: rows 10..14 of a 60 x 30 picture, no colour.
TLineFields Band(bool colour) {
    TLineFields F;
    F.W = 60;
    F.H = 30;
    F.Spacing = 10;
    F.tx = 1;
    F.ty = 0;
    const size_t n = size_t(F.W) * F.H;
    F.HW.assign(n, 0);
    F.Q.resize(n);
    F.SP.assign(n, 10);
    for (int y = 0; y < F.H; ++y)
        for (int x = 0; x < F.W; ++x) {
            F.Q[size_t(y) * F.W + x] = (y - 12.0f) / 10.0f + 1.0f;  // line 1 centred on row 12
            F.HW[size_t(y) * F.W + x] = 2.5f;
        }
    if (colour) {
        F.ColorMix = 1;
        F.InkR.resize(n);
        F.InkG.assign(n, 50);
        F.InkB.assign(n, 90);
        for (int y = 0; y < F.H; ++y)
            for (int x = 0; x < F.W; ++x) F.InkR[size_t(y) * F.W + x] = uint8_t(x * 4);
    }
    return F;
}

double LoopArea(const TVectorizeLoop& l) {
    std::vector<QPointF> p{l.Start};
    for (const TVectorizeSegment& s : l.Segments) p.push_back(s.P);
    double a = 0;
    for (size_t i = 0; i < p.size(); ++i) a += p[i].x() * p[(i + 1) % p.size()].y() - p[(i + 1) % p.size()].x() * p[i].y();
    return std::abs(a) / 2;
}

TEST(LineHalftoneRegions, PiecesOfOneBand) {
    // Lines 0, 1 and 2 lie on rows 2, 12 and 22: three bands, each cut into 40-pixel pieces.
    const TVectorizeRegions flat = LHRegions(Band(false), false);
    ASSERT_EQ(flat.size(), 6u);
    int64_t pixels = 0;
    for (const TVectorizeRegion& r : flat) {
        EXPECT_EQ(r.Color, 0xFF191919u);
        EXPECT_EQ(r.Color2, 0u);
        ASSERT_EQ(r.Loops.size(), 1u);
        EXPECT_GE(r.Loops[0].Segments.size(), 3u);  // closed back to Start implicitly
        for (const TVectorizeSegment& s : r.Loops[0].Segments) EXPECT_FALSE(s.IsCurve);
        pixels += r.Area;
        // The outline holds about the piece's pixels (each piece overlaps its neighbours by half
        // a pixel at both ends).
        EXPECT_NEAR(LoopArea(r.Loops[0]), double(r.Area), 0.15 * r.Area + 6);
    }
    EXPECT_EQ(pixels, 60 * 15);  // rows 0..4, 10..14 and 20..24
    // With colour: pieces of 15 pixels and gradients towards the neighbours' mean colours.
    const TVectorizeRegions col = LHRegions(Band(true), false);
    ASSERT_EQ(col.size(), 12u);
    const TVectorizeRegion& mid = col[1];  // line 0 (rows 0..4), pixels 15..29
    EXPECT_EQ(mid.GradFrom, QPointF(15, 0));
    EXPECT_EQ(mid.GradTo, QPointF(30, 0));
    EXPECT_LT(gfx::ColorR(mid.Color), gfx::ColorR(mid.Color2));  // red grows to the right
    EXPECT_EQ(gfx::ColorG(mid.Color), 50);
    EXPECT_EQ(gfx::ColorB(mid.Color2), 90);
}

TEST(LineHalftoneRegions, EmptyFieldsAndPainting) {
    TLineFields F = Band(false);
    std::fill(F.HW.begin(), F.HW.end(), 0.0f);  // no dark pixel
    EXPECT_TRUE(LHRegions(F, false).empty());
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(20, 20);
    PaintRegions({}, *s, 0);
    EXPECT_EQ(At(*s, 5, 5), 0xFFFFFFFFu);
    // Painted regions cover their band with their grey.
    const TVectorizeRegions r = LHRegions(Band(false), false);
    gfx::SurfacePtr p = gfx::Surface::MakeRaster(60, 30);
    PaintRegions(r, *p, 0);
    EXPECT_EQ(At(*p, 30, 12), 0xFF191919u);
    EXPECT_EQ(At(*p, 30, 7), 0xFFFFFFFFu);
}

TEST_F(LineHalftoneTest, FullRunLeavesItsVectorForm) {
    const gfx::ImagePtr src = MakeScene(90, 70);
    gfx::SurfacePtr raster = Run506(src, {19, 75, 30, 0, 100});
    ASSERT_TRUE(PendingVector().Image);
    EXPECT_EQ(PendingVector().Image->width(), 90);
    EXPECT_FALSE(PendingVector().Shown);
    EXPECT_TRUE(PendingVector().Regions.empty());
    ASSERT_TRUE(bool(PendingVector().Source));  // produced only when asked for
    const TVectorizeRegions& made = ResolvePendingVectorRegions();
    EXPECT_GT(made.size(), 20u);
    EXPECT_FALSE(bool(PendingVector().Source));

    gfx::SurfacePtr vec = Run506(src, {19, 75, 30, 0, 100}, false, {}, true);
    EXPECT_TRUE(PendingVector().Shown);
    EXPECT_FALSE(bool(PendingVector().Source));
    EXPECT_EQ(PendingVector().Regions.size(), made.size());
    // Regions drawn in place of pixels look like the raster lines.
    double diff = 0;
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 90; ++x) diff += std::abs(G(At(*vec, x, y)) - G(At(*raster, x, y)));
    EXPECT_LT(diff / (90 * 70), 20);

    // A preview leaves nothing.
    ClearPendingVector();
    Run506(src->subset(QRect(10, 10, 40, 40)), {19, 75, 30, 0, 100}, true, QPoint(10, 10));
    EXPECT_FALSE(PendingVector().Image);
}

TEST_F(LineHalftoneTest, WorkerHandsItsResultToTheInterfaceThread) {
    // Run on a worker as under the runner: the pending result changes only while this (the
    // interface) thread serves the worker's one synchronous call.
    const gfx::ImagePtr src = MakeScene(64, 48);
    gfx::SurfacePtr dest = gfx::Surface::MakeRaster(64, 48);
    auto ctx = std::make_shared<TRunContext>();
    ctx->Options = std::make_shared<TEffectOptions>();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        TRunContextScope scope(ctx);
        LineHalftone(src, *dest, 19, 75, 30, 0, 100, false);
        done = true;
    });
    EXPECT_FALSE(PendingVector().Image);
    ASSERT_TRUE(ProcessQueuedUiCallsUntil([&] { return done.load(); }, 20000));
    worker.join();
    ASSERT_TRUE(PendingVector().Image);
    EXPECT_EQ(PendingVector().Image->height(), 48);
    EXPECT_FALSE(ResolvePendingVectorRegions().empty());
}

}  // namespace
