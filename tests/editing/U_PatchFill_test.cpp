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

// The search's vector rows, the box-limited axes and smoothing, and the divisions by the width
// must give the bits the plain per-pixel code gave (hashes taken from it): odd sizes, holes at the
// window's last rows and columns (patch rows read up to the planes' ends), with and without a
// region split, with sources erased before.
TEST(PatchFill, SameBitsAsThePlainSearchOnAwkwardHoles) {
    struct TCase {
        int W, H;
        int x0, y0, x1, y1;  // hole rectangle (inclusive)
        bool horizon, excludeLeft;
        uint64_t hash;
    } cases[] = {
        {141, 97, 60, 30, 83, 61, true, false, 13035185845093142523ull},
        {97, 141, 70, 110, 96, 140, false, false, 5313266142159282173ull},
        {203, 77, 0, 0, 30, 20, true, true, 7974852223649741451ull},
        {64, 61, 20, 22, 44, 40, false, true, 14624504771451129700ull},
    };
    for (const TCase& c : cases) {
        TPixels p = MakePixels(c.W, c.H, [&](int x, int y) {
            const int n = (x * 13 + y * 7) % 23, m = (x * x + 3 * y) % 11;
            return c.horizon && y > c.H / 2 ? Rgb(50 + n, 120 + m, 40 + n) : Rgb(110 + m * 3, 160 + n, 200 + m);
        });
        const TBytes hole = MakeMask(c.W, c.H, [&](int x, int y) {
            return x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1 && (x * 3 + y) % 17 != 0;
        });
        const TBytes excluded = MakeMask(c.W, c.H, [&](int x, int y) { return c.excludeLeft && x < 8 && y % 3 == 0; });
        for (size_t i = 0; i < p.size(); ++i)
            if (hole[i]) p[i] = Rgb(255, 0, 255);
        PatchFill(p, hole, excluded, c.W, c.H, HoleWidth(hole, c.W, c.H), {}, {});
        uint64_t h = 14695981039346656037ull;
        for (uint32_t v : p)
            for (int k = 0; k < 4; ++k) h = (h ^ ((v >> (8 * k)) & 255)) * 1099511628211ull;
        EXPECT_EQ(h, c.hash) << c.W << "x" << c.H;
    }
}
