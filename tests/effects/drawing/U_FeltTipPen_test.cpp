/*
 * Checks the felt-tip marker effect on two levels. The helpers that turn sliders into settings and
 * boost a colour are called directly against tables of exact values, while whole runs go through
 * one function that seeds the random source and then starts the effect in preview mode. That
 * source is shared state, so a run without its own seeding would depend on numbers drawn earlier.
 */
#include "effects/drawing/U_FeltTipPen.h"
#include "core/U_RunRandom.h"
#include "tests/effects/photo/PhotoTestSupport.h"

using namespace phototest;

namespace {

gfx::SurfacePtr RunAt(const gfx::ImagePtr& src, int p1, int p2, int p3, int p4, int p5, uint32_t seed = 3) {
    RunRandom().SetSeed(seed);
    return RunEffect(MarkerRenderingEffect, src, p1, p2, p3, p4, p5, true);
}

}  // namespace

TEST(FeltTipPen, SettingsTable) {
    struct Case { int p1, p2, p3, p4, p5; int S, alpha, L; float Wd; int Te, K; };
    // The rows fit Te = 100 - p5 with a floor of 5, L = p3 with a floor of 2, and Wd = p4 / 4 kept
    // within 1 and 25: a p4 of 8 gives 2, while 200 stops at 25.
    const Case cases[] = {
        {65, 70, 30, 5, 40, 5, 178, 30, 1.25f, 60, 2},
        {100, 100, 0, 0, 100, 1, 255, 2, 1.0f, 5, 5},
        {0, 0, 1, 200, 0, 13, 0, 2, 25.0f, 100, 1},
        {-5, 150, 2, 8, 2, 13, 255, 2, 2.0f, 98, 1},
    };
    for (const Case& c : cases) {
        const TFeltTipSettings s = FeltTipSettings(c.p1, c.p2, c.p3, c.p4, c.p5);
        EXPECT_EQ(s.S, c.S) << c.p1;
        EXPECT_EQ(s.Alpha, c.alpha) << c.p2;
        EXPECT_EQ(s.L, c.L) << c.p3;
        EXPECT_FLOAT_EQ(s.Wd, c.Wd) << c.p4;
        EXPECT_EQ(s.Te, c.Te) << c.p5;
        EXPECT_EQ(s.K, c.K) << c.p5;
    }
}

TEST(FeltTipPen, BoostColor) {
    struct Case { uint32_t in, out; };
    // The largest channel gains f and the smallest loses f / 2. In the last row f is 40, so 200
    // becomes 240 and 50 becomes 30.
    const Case cases[] = {
        {0xFF808080u, 0xFF808080u},  // grey: unchanged
        {0xFF805E80u, 0xFF805E80u},  // spread 34
        {0xFF805D80u, 0xFF805D80u},  // spread 35: f = 0
        {0xFF805C80u, 0xFF825B82u},  // spread 36: f = 2; both maxima gain, the minimum loses 1
        {0xFFF01050u, 0xFFFF0050u},  // f = 40: capped at 255 and 0
        {0x80C86432u, 0x80F0641Eu},  // alpha kept; the middle channel unchanged
    };
    for (const Case& c : cases) EXPECT_EQ(FeltTipBoostColor(c.in), c.out) << std::hex << c.in;
}

TEST(FeltTipPen, WhiteAreasStayWhiteAndTransparentAreasTransparent) {
    const gfx::SurfacePtr white = RunAt(MakeImage(50, 40, [](int, int) { return Px(252, 252, 252); }), 65, 70, 30, 5, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x) ASSERT_EQ(At(*white, x, y), 0xFFFFFFFFu);
    const gfx::ImagePtr src = MakeSceneWithAlpha(80, 60);
    const gfx::SurfacePtr s = RunAt(src, 65, 70, 30, 5, 100);
    EXPECT_TRUE(PremulValid(*s));
    int stroked = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) {
            if (A(At(*src, x, y)) == 0) ASSERT_EQ(At(*s, x, y), 0u);
            // Guards against a run that leaves blank paper: the lower half holds 2400 pixels, and
            // over 1000 of them must differ from opaque white.
            stroked += y >= 30 && At(*s, x, y) != 0xFFFFFFFFu;
        }
    EXPECT_GT(stroked, 1000);
}

TEST(FeltTipPen, FixedSeedRepeats) {
    const gfx::ImagePtr src = MakeScene(90, 70);
    const gfx::SurfacePtr a = RunAt(src, 80, 70, 30, 10, 60, 21);
    const gfx::SurfacePtr b = RunAt(src, 80, 70, 30, 10, 60, 21);
    const gfx::SurfacePtr c = RunAt(src, 80, 70, 30, 10, 60, 22);
    EXPECT_EQ(MaxDiff(*a, *b->snapshot()), 0);
    EXPECT_GT(MaxDiff(*a, *c->snapshot()), 0);
}
