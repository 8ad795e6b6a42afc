/*
 * Runs CarveHoleSeams on small synthetic pictures whose correct result can be worked out by hand.
 * Each test builds pixels, a hole mask and an exclusion mask, then checks the pixels, which are
 * carved in place, and the flag bytes the call fills in. Some tests also collect the values passed
 * to the progress callback. The scratched gradient and its mask are shared, so both must keep
 * naming column 20.
 */
#include "editing/U_EraserSeams.h"
#include "EraserFixtures.h"
#include <gtest/gtest.h>

using namespace qltest;

namespace {
constexpr int kW = 40, kH = 30;
// A smooth horizontal gradient with a 1-px scratch of foreign colour at column 20.
TPixels Scratched() {
    // Grey rises by 4 per column, so columns 19 and 21 hold 116 and 124. Their average, 120, is
    // what the plain gradient would have at column 20.
    return MakePixels(kW, kH, [](int x, int) { return x == 20 ? Rgb(255, 0, 0) : Grey(40 + 4 * x); });
}
const TBytes kScratch = MakeMask(kW, kH, [](int x, int) { return x == 20; });
}  // namespace

TEST(CarveHoleSeams, NarrowWindowIsLeftAlone) {
    const int W = 7, H = 10;
    // With y below 10, x * 30 + y differs at every pixel and peaks at 189, so any moved pixel
    // shows up.
    TPixels p = MakePixels(W, H, [](int x, int y) { return Grey(x * 30 + y); });
    const TPixels before = p;
    const TBytes hole = MakeMask(W, H, [](int x, int) { return x == 3; });
    const TBytes excl = MakeMask(W, H, [](int x, int) { return x == 0; });
    TBytes flags;
    CarveHoleSeams(p, hole, excl, W, H, 1, flags);
    EXPECT_EQ(p, before);
    // Even with no carving the flags must be sized and filled: 1 in column 3, 8 in column 0, 0
    // elsewhere.
    for (int i = 0; i < W * H; ++i) EXPECT_EQ(flags[size_t(i)], (hole[size_t(i)] ? 1 : 0) | (excl[size_t(i)] ? 8 : 0));
}

TEST(CarveHoleSeams, ScratchOnAGradientClosesInOneIteration) {
    TPixels p = Scratched();
    TBytes flags;
    std::vector<int> reports;
    CarveHoleSeams(p, kScratch, TBytes(size_t(kW) * kH, 0), kW, kH, 1, flags, [&](int v) { reports.push_back(v); });
    EXPECT_EQ(reports, std::vector<int>{50}) << "one accepted iteration";
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) EXPECT_FALSE(flags[size_t(y) * kW + x] & kSeamStillHole);
        EXPECT_TRUE(flags[size_t(y) * kW + 19] & kSeamBesideGap) << y;
        EXPECT_TRUE(flags[size_t(y) * kW + 21] & kSeamBesideGap) << y;
        // The scratch takes the average of its neighbours; the rest stays.
        EXPECT_EQ(p[size_t(y) * kW + 20], Grey(40 + 4 * 20)) << y;
        EXPECT_EQ(p[size_t(y) * kW + 5], Grey(40 + 4 * 5));
    }
}

TEST(CarveHoleSeams, ExcludedColumnIsNeverCrossed) {
    // Excluded on one side: the seam closes the scratch on the other side and the excluded
    // column keeps its pixels.
    {
        TPixels p = Scratched();
        const TPixels before = p;
        const TBytes excl = MakeMask(kW, kH, [](int x, int) { return x == 21; });
        TBytes flags;
        CarveHoleSeams(p, kScratch, excl, kW, kH, 1, flags);
        for (int y = 0; y < kH; ++y) {
            EXPECT_EQ(p[size_t(y) * kW + 21], before[size_t(y) * kW + 21]) << y;
            EXPECT_TRUE(flags[size_t(y) * kW + 21] & kSeamExcluded);
            EXPECT_FALSE(flags[size_t(y) * kW + 20] & kSeamStillHole);
        }
    }
    // Excluded on both sides: every insertion would cross one, so the iteration is refused.
    {
        TPixels p = Scratched();
        const TPixels before = p;
        const TBytes excl = MakeMask(kW, kH, [](int x, int) { return x == 19 || x == 21; });
        TBytes flags;
        std::vector<int> reports;
        CarveHoleSeams(p, kScratch, excl, kW, kH, 1, flags, [&](int v) { reports.push_back(v); });
        EXPECT_EQ(p, before) << "the removal is undone";
        EXPECT_TRUE(reports.empty());
        for (int y = 0; y < kH; ++y) {
            // Compared whole, not by bit, so a leftover kSeamBesideGap would fail here.
            EXPECT_EQ(flags[size_t(y) * kW + 20], kSeamStillHole);
            EXPECT_EQ(flags[size_t(y) * kW + 21], kSeamExcluded) << "an undone removal leaves no junction mark";
            EXPECT_EQ(flags[size_t(y) * kW + 19], kSeamExcluded);
        }
    }
}

TEST(CarveHoleSeams, ProgressStaysAtOrBelowFifty) {
    const int W = 60, H = 40;
    TPixels p = MakePixels(W, H, [](int x, int y) { return Grey(60 + x + (y % 3)); });
    // The hole is 4 columns wide (28 to 31) and spans rows 3 to 35, clear of every edge. The 4
    // passed below equals that width.
    const TBytes hole = MakeMask(W, H, [](int x, int y) { return x >= 28 && x < 32 && y > 2 && y < 36; });
    TBytes flags;
    std::vector<int> reports;
    CarveHoleSeams(p, hole, TBytes(size_t(W) * H, 0), W, H, 4, flags, [&](int v) { reports.push_back(v); });
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(reports.empty());
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_LE(reports[i], 50);
        // Reports may repeat but not fall; the first has no predecessor, and i - 1 would wrap.
        if (i) EXPECT_GE(reports[i], reports[i - 1]);
    }
    // Edge columns are never carved when the hole does not touch them.
    for (int y = 0; y < H; ++y) {
        EXPECT_EQ(p[size_t(y) * W], Grey(60 + (y % 3)));
        EXPECT_EQ(p[size_t(y) * W + W - 1], Grey(60 + W - 1 + (y % 3)));
    }
}
