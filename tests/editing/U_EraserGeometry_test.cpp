#include "editing/U_EraserGeometry.h"
#include "EraserFixtures.h"
#include "platform/ThreadPool.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>

using namespace qltest;

TEST(HoleWidth, TableOfShapes) {
    struct Case {
        const char* name;
        int W, H;
        TBytes hole;
        int width;
    };
    const Case cases[] = {
        {"empty", 9, 9, TBytes(81, 0), 1},
        {"one pixel", 9, 9, MakeMask(9, 9, [](int x, int y) { return x == 4 && y == 4; }), 3},
        {"5-px band", 20, 20, MakeMask(20, 20, [](int x, int) { return x >= 8 && x < 13; }), 7},
        {"1-px band", 20, 20, MakeMask(20, 20, [](int x, int) { return x == 8; }), 3},
        // The picture's edges are no known pixels: four straight steps down to the nearest.
        {"block in a corner", 20, 20, MakeMask(20, 20, [](int x, int y) { return x < 6 && y < 4; }), 9},
    };
    for (const Case& c : cases) EXPECT_EQ(HoleWidth(c.hole, c.W, c.H), c.width) << c.name;
}

TEST(HoleWidth, HoleCutToItsOwnBounds) {
    // The pipeline measures the hole over its bounding box; a hole filling that box has no known
    // pixel inside it, so only the bounded width sees its thickness.
    const TBytes full(size_t(5) * 30, 1);
    EXPECT_EQ(HoleWidth(full, 5, 30), 1);
    EXPECT_EQ(BoundedHoleWidth(full, 5, 30), 7);
    const TBytes one(1, 1);
    EXPECT_EQ(BoundedHoleWidth(one, 1, 1), 3);
    const TBytes band = MakeMask(20, 20, [](int x, int) { return x >= 8 && x < 13; });
    EXPECT_EQ(BoundedHoleWidth(band, 20, 20), HoleWidth(band, 20, 20));
}

TEST(ChamferDistance, ThirdsOfAPixelAndUnreachableValue) {
    const TBytes one = MakeMask(5, 1, [](int x, int) { return x == 0; });
    const auto d = ChamferDistance(one.data(), 5, 1, false);
    EXPECT_EQ(std::vector<int>(d.begin(), d.end()), (std::vector<int>{0, 3, 6, 9, 12}));
    const TBytes none(6, 0);
    const auto far = ChamferDistance(none.data(), 3, 2, false);
    for (int v : far) EXPECT_EQ(v, kChamferFar);
}

namespace {
constexpr int kW = 120, kH = 120;
const TBytes kDisc = Disc(kW, kH, 60, 60, 14);
}  // namespace

// The passes (with their unchecked middle of each row) against the distance itself: the cheapest
// path of straight and diagonal steps to the nearest pixel of the other class, on sizes where the
// picture's edges meet the measured pixels from every side.
TEST(ChamferDistance, EqualsTheNearestStepDistanceOnAwkwardSizes) {
    const int sizes[][2] = {{1, 1}, {1, 7}, {7, 1}, {2, 2}, {2, 5}, {5, 3}, {13, 11}, {31, 17}};
    const int weights[][2] = {{3, 4}, {2, 3}};
    uint32_t seed = 12345;
    for (const auto& sz : sizes)
        for (const auto& wt : weights)
            for (bool cls : {false, true})
                for (int density : {2, 9}) {
                    const int W = sz[0], H = sz[1];
                    const TBytes m = MakeMask(W, H, [&](int, int) {
                        seed = seed * 1664525u + 1013904223u;
                        return int(seed >> 24) % density == 0;
                    });
                    const TPlane<int> d = ChamferDistance(m.data(), W, H, cls, wt[0], wt[1]);
                    for (int y = 0; y < H; ++y)
                        for (int x = 0; x < W; ++x) {
                            const size_t i = size_t(y) * W + x;
                            int want = 0;
                            if ((m[i] != 0) == cls) {
                                want = kChamferFar;
                                for (int yy = 0; yy < H; ++yy)
                                    for (int xx = 0; xx < W; ++xx) {
                                        if ((m[size_t(yy) * W + xx] != 0) == cls) continue;
                                        const int a = std::abs(xx - x), b = std::abs(yy - y);
                                        want = std::min(want, wt[0] * std::abs(a - b) + wt[1] * std::min(a, b));
                                    }
                            }
                            ASSERT_EQ(d[i], want) << W << "x" << H << " at " << x << "," << y;
                        }
                }
}

// The bounded distances against the full ones: equal up to the limit, larger past it, for holes
// far from, near and on the window's edges and for limits below, near and past the window's size.
TEST(ChamferDistance, WithinALimitMatchesTheFullDistance) {
    const int sizes[][2] = {{1, 1}, {7, 1}, {2, 5}, {13, 11}, {40, 23}, {64, 64}};
    uint32_t seed = 777;
    for (const auto& sz : sizes)
        for (int kind = 0; kind < 3; ++kind)
            for (int limit : {0, 5, 10, 36, 61, 400}) {
                const int W = sz[0], H = sz[1];
                const TBytes m = MakeMask(W, H, [&](int x, int y) {
                    seed = seed * 1664525u + 1013904223u;
                    if (kind == 0) return int(seed >> 24) % 7 == 0;                  // scattered
                    if (kind == 1) return x >= W / 3 && x <= W / 2 && y == H / 2;   // small, inside
                    return (x == 0 || y == H - 1) && int(seed >> 24) % 3 == 0;       // on the edges
                });
                const TPlane<int> full = ChamferDistance(m.data(), W, H, false);
                const TPlane<int> within = ChamferDistanceWithin(m.data(), W, H, limit);
                ASSERT_EQ(within.size(), full.size());
                for (size_t i = 0; i < full.size(); ++i) {
                    if (full[i] <= limit) ASSERT_EQ(within[i], full[i]) << W << "x" << H << " kind " << kind << " at " << i;
                    else ASSERT_GT(within[i], limit) << W << "x" << H << " kind " << kind << " at " << i;
                }
            }
}

TEST(FindLines, StepEdgeAcrossAHoleGivesOneSegment) {
    // A vertical step edge between two flat areas through the centre of the hole.
    const TPixels p = MakePixels(kW, kH, [](int x, int) { return Grey(x < 60 ? 60 : 190); });
    const std::vector<TSeg> s = FindLines(p, kDisc, kW, kH, HoleWidth(kDisc, kW, kH), {});
    ASSERT_EQ(s.size(), 1u);
    EXPECT_NEAR(s[0].X1, 59.5, 1.0);
    EXPECT_NEAR(s[0].X2, 59.5, 1.0);
    EXPECT_GT(std::fabs(s[0].Y2 - s[0].Y1), 20.f);  // joins the two rim ends
    EXPECT_NEAR(std::fabs(s[0].DY), 1.0, 0.01);
}

TEST(FindLines, ThinLineGivesOneSegmentPerSide) {
    const TPixels p = MakePixels(kW, kH, [](int x, int) { return Grey(x >= 58 && x < 62 ? 40 : 200); });
    const std::vector<TSeg> s = FindLines(p, kDisc, kW, kH, HoleWidth(kDisc, kW, kH), {});
    ASSERT_EQ(s.size(), 2u);
    EXPECT_NEAR(std::min(s[0].X1, s[1].X1), 57.5, 1.0);
    EXPECT_NEAR(std::max(s[0].X1, s[1].X1), 61.5, 1.0);
}

TEST(FindLines, OppositePolaritiesNeverPair) {
    // A dark line enters from above, a light line from below, on the same axis.
    const TPixels p = MakePixels(kW, kH, [](int x, int y) {
        const bool line = x >= 58 && x < 62;
        return Grey(line ? (y < 60 ? 30 : 230) : 128);
    });
    EXPECT_TRUE(FindLines(p, kDisc, kW, kH, HoleWidth(kDisc, kW, kH), {}).empty());
}

TEST(FindLines, NothingToMeasure) {
    const TPixels p = MakePixels(kW, kH, [](int x, int) { return Grey(x < 60 ? 60 : 190); });
    EXPECT_TRUE(FindLines(p, TBytes(size_t(kW) * kH, 0), kW, kH, 1, {}).empty()) << "no hole";
    // A hole that leaves only a thin frame: fewer than 8 rim magnitudes.
    const TBytes big = MakeMask(16, 16, [](int x, int y) { return x >= 2 && x < 14 && y >= 2 && y < 14; });
    const TPixels q = MakePixels(16, 16, [](int x, int) { return Grey(x * 16); });
    EXPECT_TRUE(FindLines(q, big, 16, 16, HoleWidth(big, 16, 16), {}).empty()) << "too few rim magnitudes";
}

TEST(FindLines, UnpairedEndsNeedTheNetwork) {
    // The edge runs only above the hole; below it the area is flat.
    const TPixels p = MakePixels(kW, kH, [](int x, int y) { return Grey(y < 60 && x >= 60 ? 190 : 60); });
    const int t = HoleWidth(kDisc, kW, kH);
    EXPECT_TRUE(FindLines(p, kDisc, kW, kH, t, {}).empty());
    // A network picture that continues the edge down into the hole lets the end be traced.
    const TPixels net = MakePixels(kW, kH, [](int x, int) { return Grey(x >= 60 ? 190 : 60); });
    const std::vector<TSeg> s = FindLines(p, kDisc, kW, kH, t, net);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_NEAR(s[0].DY, 1.0, 0.05);
    EXPECT_GT(s[0].Y2, 60.f);
}

// The bounds are gathered by rows on the pool: those of a plain scan at every thread count, for an
// empty mask, one pixel in the last corner, a row of one pixel on the first column and scattered
// dots on a window of many rows.
TEST(NonzeroBounds, SameAsAPlainScan) {
    const int W = 211, H = 397;
    uint32_t seed = 7;
    const TBytes masks[] = {
        TBytes(size_t(W) * H, 0),
        MakeMask(W, H, [&](int x, int y) { return x == W - 1 && y == H - 1; }),
        MakeMask(W, H, [&](int x, int y) { return x == 0 && y == 150; }),
        MakeMask(W, H, [&](int x, int y) {
            seed = seed * 1664525u + 1013904223u;
            return y > 30 && y < 300 && int(seed >> 24) % 97 == 0;
        }),
    };
    for (const TBytes& m : masks) {
        TByteBounds plain{W, H, -1, -1};
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (m[size_t(y) * W + x])
                    plain.X0 = std::min(plain.X0, x), plain.X1 = std::max(plain.X1, x), plain.Y0 = std::min(plain.Y0, y), plain.Y1 = y;
        for (int threads : {1, 3, 8}) {
            platform::PoolLimitScope limit(threads);
            const TByteBounds b = NonzeroBounds(m.data(), W, H);
            EXPECT_EQ(b.X0, plain.X0) << threads;
            EXPECT_EQ(b.Y0, plain.Y0) << threads;
            EXPECT_EQ(b.X1, plain.X1) << threads;
            EXPECT_EQ(b.Y1, plain.Y1) << threads;
        }
    }
}
