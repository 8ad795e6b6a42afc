#include "effects/painting/U_GradientStrokes.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include <gtest/gtest.h>

using namespace phototest;

namespace {

// Opaque grey 0 left of x = 5, grey `right` from there on: columns 4 and 5 see gx = -right.
gfx::ImagePtr Step(int w, int h, int right) {
    return MakeImage(w, h, [right](int x, int) { return x >= 5 ? Px(right, right, right) : Px(0, 0, 0); });
}

gfx::SurfacePtr Strokes(const gfx::ImagePtr& src, int threshold, int intensity, int length) {
    gfx::SurfacePtr t = gfx::Surface::MakeRaster(src->width(), src->height());
    RenderGradientStrokes(src, t.get(), threshold, intensity, length);
    return t;
}

bool SameSurface(gfx::Surface& a, gfx::Surface& b) { return MaxDiff(a, *b.snapshot()) == 0; }

}  // namespace

TEST(GradientStrokes, WeakEdgeDarkensItsTwoColumnsByTheStrokeSum) {
    // mag 20: strokes j = 0, 1 with d = 22 - j; both points of each land on the start pixel
    // (the stroke runs at 1.5707 rad, whose sine floors to 0 at j = 1), so 255 - 2 (22 + 21).
    gfx::SurfacePtr t = Strokes(Step(10, 8, 40), 5, 230, 10);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) {
            const uint32_t p = At(*t, x, y);
            const int expect = ((x == 4 || x == 5) && y >= 1 && y <= 6) ? 169 : 255;
            ASSERT_EQ(A(p), 255);
            ASSERT_EQ(R(p), expect) << x << "," << y;
            ASSERT_EQ(G(p), expect);
            ASSERT_EQ(B(p), expect);
        }
}

TEST(GradientStrokes, StrongEdgeClampsAtBlackAndStrokesRunAlongTheEdge) {
    gfx::SurfacePtr t = Strokes(Step(12, 40, 255), 5, 230, 10);
    EXPECT_EQ(R(At(*t, 4, 20)), 0);
    EXPECT_EQ(R(At(*t, 5, 20)), 0);
    EXPECT_EQ(R(At(*t, 3, 20)), 255);  // nothing across the edge
    EXPECT_EQ(R(At(*t, 6, 20)), 255);
    EXPECT_LT(R(At(*t, 4, 0)), 255);   // border row: reached by strokes, never starts one
}

TEST(GradientStrokes, DefaultsAndLimitsOfTheArguments) {
    const gfx::ImagePtr weak = Step(10, 8, 40);  // mag 20
    // Threshold 0 acts as 24, so an edge of 20 is not drawn; 5 draws it.
    gfx::SurfacePtr none = Strokes(weak, 0, 230, 10);
    EXPECT_EQ(R(At(*none, 4, 3)), 255);
    EXPECT_TRUE(SameSurface(*Strokes(weak, 0, 230, 10), *Strokes(weak, 24, 230, 10)));
    const gfx::ImagePtr strong = Step(10, 30, 120);
    EXPECT_TRUE(SameSurface(*Strokes(strong, 5, 300, 10), *Strokes(strong, 5, 255, 10)));
    EXPECT_TRUE(SameSurface(*Strokes(strong, 5, 230, 0), *Strokes(strong, 5, 230, 60)));
    EXPECT_FALSE(SameSurface(*Strokes(strong, 5, 230, 10), *Strokes(strong, 5, 230, 60)));
}

TEST(GradientStrokes, FortyFiveDegreeEdgeGetsNoStroke) {
    // Luminance x + y: |gx| = |gy| everywhere.
    const gfx::ImagePtr diag = MakeImage(16, 16, [](int x, int y) { int v = 12 * (x + y) / 2; return Px(v, v, v); });
    gfx::SurfacePtr t = Strokes(diag, 5, 230, 10);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(At(*t, x, y), 0xFFFFFFFFu) << x << "," << y;
}

TEST(GradientStrokes, TransparentSourceGivesOpaqueStrokesOnTransparency) {
    const gfx::ImagePtr src = MakeImage(10, 8, [](int x, int y) {
        if (y == 7 && x == 9) return 0u;
        return x >= 5 ? Px(40, 40, 40) : Px(0, 0, 0);
    });
    gfx::SurfacePtr t = Strokes(src, 5, 230, 10);
    EXPECT_EQ(At(*t, 4, 3), 0xFFA9A9A9u);  // 169, made opaque
    EXPECT_EQ(At(*t, 2, 3), 0u);
    EXPECT_EQ(At(*t, 9, 7), 0u);
}

TEST(GradientStrokes, LayerOverDest) {
    const gfx::ImagePtr src = Step(10, 8, 40);
    const gfx::ImagePtr paper = MakeImage(10, 8, [](int x, int y) { return Px(200, 150, 100); });
    auto over = [&](const gfx::ImagePtr& s, int mode, int opacity) {
        gfx::SurfacePtr d = gfx::Surface::MakeFromImage(*paper);
        DrawGradientStrokeLayer(s, d.get(), 5, 230, 10, mode, opacity);
        return d;
    };
    EXPECT_EQ(MaxDiff(*over(src, 0, 0), *paper), 0);
    EXPECT_TRUE(SameSurface(*over(src, 0, 150), *over(src, 0, 100)));
    // Multiply at full opacity: the paper times 169 / 255 on the stroke columns only.
    gfx::SurfacePtr m = over(src, 0, 100);
    EXPECT_NEAR(R(At(*m, 4, 3)), 200 * 169 / 255, 1);
    EXPECT_NEAR(B(At(*m, 5, 3)), 100 * 169 / 255, 1);
    EXPECT_EQ(At(*m, 2, 3), At(*paper, 2, 3));
    // A flat picture leaves an opaque Dest alone under multiply and darken; a tiny source gives
    // an empty layer that no mode changes Dest with.
    const gfx::ImagePtr flat = MakeImage(10, 8, [](int, int) { return Px(90, 90, 90); });
    const gfx::ImagePtr tiny = MakeImage(2, 2, [](int, int) { return Px(0, 0, 0); });
    for (int mode : {0, 1}) EXPECT_EQ(MaxDiff(*over(flat, mode, 100), *paper), 0) << mode;
    for (int mode : {0, 1, 2}) EXPECT_EQ(MaxDiff(*over(tiny, mode, 100), *paper), 0) << mode;
}
