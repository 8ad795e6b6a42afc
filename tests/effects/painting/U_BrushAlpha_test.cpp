/*
 * Checks how a brush's alpha mask is loaded: from the tip picture's alpha channel when there is
 * one, otherwise from a built-in 32 x 32 cone. LoadBrushAlpha fills the caller's vector row by row
 * and reports width and height through its last two arguments.
 */
#include "effects/painting/U_BrushAlpha.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include <gtest/gtest.h>

using namespace phototest;

TEST(BrushAlpha, WithoutTipTheDefaultConeIsUsed) {
    std::vector<uint8_t> a;
    int W = 0, H = 0;
    LoadBrushAlpha(nullptr, a, W, H);
    ASSERT_EQ(W, 32);
    ASSERT_EQ(H, 32);
    ASSERT_EQ(a.size(), 32u * 32u);
    auto at = [&](int x, int y) { return int(a[size_t(y) * 32 + x]); };
    EXPECT_EQ(at(16, 16), 255);
    // The cone peaks at (16, 16) and falls to 0 at distance 16. The corners lie further out and
    // must stay at 0 rather than go negative.
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}, {0, 16}, {16, 0}}) EXPECT_EQ(at(x, y), 0);
    EXPECT_EQ(at(8, 16), 128);   // 127.5 goes to the even neighbour
    EXPECT_EQ(at(24, 16), 128);
    EXPECT_EQ(at(16, 8), 128);
    // A fall of 255 over 16 pixels is about 15.94 a step, so rounded neighbours differ by 15 to
    // 17.
    for (int x = 1; x < 16; ++x) EXPECT_NEAR(at(x + 1, 16) - at(x, 16), 16, 1) << x;
}

TEST(BrushAlpha, TipGivesItsAlphaRowByRowAndIgnoresColour) {
    // Rows differ so that a transposed or column-major read shows.
    const gfx::ImagePtr tip = MakeImage(3, 2, [](int x, int y) { return Px(255 - 40 * x, 7, 90, 10 + 50 * x + 100 * y); });
    // Starts with five stale values, so the load must replace both the content and the size: the 3
    // x 2 tip needs six.
    std::vector<uint8_t> a(5, 99);
    int W = 0, H = 0;
    LoadBrushAlpha(tip, a, W, H);
    ASSERT_EQ(W, 3);
    ASSERT_EQ(H, 2);
    EXPECT_EQ(a, (std::vector<uint8_t>{10, 60, 110, 110, 160, 210}));
}
