#include "editing/U_PatchFill.h"
#include "EraserFixtures.h"
#include <gtest/gtest.h>
#include <stdexcept>

using namespace qltest;

namespace {
// Diagonal stripes of period 8 in two colours with a soft edge.
TPixels Stripes(int W, int H) {
    return MakePixels(W, H, [](int x, int y) {
        const int k = (x + y) % 8;
        return k < 4 ? Rgb(200, 180, 60) : Rgb(40, 70, 150);
    });
}
}  // namespace

TEST(PatchFill, PeriodicTextureIsRefilled) {
    const int W = 140, H = 140;
    const TPixels truth = Stripes(W, H);
    const TBytes hole = MakeMask(W, H, [](int x, int y) { return x >= 60 && x < 84 && y >= 58 && y < 82; });
    TPixels p = truth;
    for (size_t i = 0; i < p.size(); ++i)
        if (hole[i]) p[i] = Rgb(255, 0, 255);
    PatchFill(p, hole, TBytes(hole.size(), 0), W, H, HoleWidth(hole, W, H), {}, {});
    EXPECT_GT(HolePsnr(p, truth, hole), 30.0);
    for (size_t i = 0; i < p.size(); ++i)
        if (!hole[i]) ASSERT_EQ(p[i], truth[i]) << "known pixel " << i << " changed";
}

TEST(PatchFill, NoSourceLeftRaises) {
    const int W = 60, H = 60;
    TPixels p = Stripes(W, H);
    const TBytes hole = Disc(W, H, 30, 30, 8);
    // Everything around the hole was erased before.
    const TBytes excl = MakeMask(W, H, [&](int x, int y) { return !hole[size_t(y) * W + x]; });
    try {
        PatchFill(p, hole, excl, W, H, HoleWidth(hole, W, H), {}, {});
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "nothing left around the stroke to fill it from");
    }
}

TEST(PatchFill, ProgressRisesFromFiftyToNinety) {
    struct Case {
        const char* name;
        int size;
        bool oneLevel;
    };
    for (const Case c : {Case{"small window, one level", 27, true}, Case{"pyramid", 120, false}}) {
        const int W = c.size, H = c.size;
        TPixels p = Stripes(W, H);
        const TBytes hole = Disc(W, H, W / 2.0, H / 2.0, W / 6.0);
        std::vector<int> reports;
        PatchFill(p, hole, TBytes(hole.size(), 0), W, H, HoleWidth(hole, W, H), {}, {},
                  [&](int v) { reports.push_back(v); });
        ASSERT_FALSE(reports.empty()) << c.name;
        for (size_t i = 0; i < reports.size(); ++i) {
            EXPECT_GE(reports[i], 50) << c.name;
            EXPECT_LE(reports[i], 90) << c.name;
            if (i) EXPECT_GE(reports[i], reports[i - 1]) << c.name;
        }
        // One level of three iterations reports 63, 76, 90; a pyramid's coarsest level reports less.
        if (c.oneLevel)
            for (int v : reports) EXPECT_TRUE(v == 63 || v == 76 || v == 90) << v;
        else
            EXPECT_LT(reports.front(), 63);
    }
}

TEST(PatchFill, ThinHoleBuildsNoCoarserLevel) {
    // Nowhere more than 4 px thick: gone after two erosion steps, so a single level even here.
    const int W = 160, H = 160;
    TPixels p = Stripes(W, H);
    const TBytes hole = MakeMask(W, H, [](int x, int y) { return x >= 78 && x < 82 && y > 20 && y < 140; });
    std::vector<int> reports;
    PatchFill(p, hole, TBytes(hole.size(), 0), W, H, HoleWidth(hole, W, H), {}, {},
              [&](int v) { reports.push_back(v); });
    for (int v : reports) EXPECT_TRUE(v == 63 || v == 76 || v == 90) << v;
}
