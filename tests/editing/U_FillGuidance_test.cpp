#include "editing/U_FillGuidance.h"
#include "EraserFixtures.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

using namespace qltest;

TEST(SolveMembrane, ZeroGuidanceBetweenZeroAndOneGivesARamp) {
    const int W = 40, H = 10;
    const TBytes mask = MakeMask(W, H, [&](int x, int) { return x > 0 && x < W - 1; });
    std::vector<float> v[3];
    for (auto& c : v) {
        c.assign(size_t(W) * H, 0.f);
        for (int y = 0; y < H; ++y) c[size_t(y) * W + W - 1] = 1.f;
    }
    float* vp[3] = {v[0].data(), v[1].data(), v[2].data()};
    const float* const none[3] = {nullptr, nullptr, nullptr};
    SolveMembrane(mask.data(), W, H, none, none, vp, W - 2);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (auto& c : v) EXPECT_NEAR(c[size_t(y) * W + x], float(x) / float(W - 1), 0.02f) << x << "," << y;
}

TEST(SolveMembrane, NothingMaskedChangesNothing) {
    const int W = 30, H = 30;
    const TBytes mask(size_t(W) * H, 0);
    std::vector<float> v[3], g(size_t(W) * H, 5.f);
    for (int c = 0; c < 3; ++c) {
        v[c].resize(size_t(W) * H);
        for (size_t i = 0; i < v[c].size(); ++i) v[c][i] = float(i % 17) + float(c);
    }
    const std::vector<float> before = v[1];
    float* vp[3] = {v[0].data(), v[1].data(), v[2].data()};
    const float* gp[3] = {g.data(), g.data(), g.data()};
    SolveMembrane(mask.data(), W, H, gp, gp, vp, 20);
    EXPECT_EQ(v[1], before);
}

TEST(SolveMembrane, ConsistentGuidanceIsReproduced) {
    // Border values a tilted plane, guidance its slopes: the hole is solved back to the plane.
    const int W = 48, H = 48;
    const TBytes mask = Disc(W, H, 24, 24, 12);
    auto plane = [&](size_t i) { return 0.5f * float(i % W) - 0.25f * float(i / W); };
    std::vector<float> v[3], gx(size_t(W) * H, 0.5f), gy(size_t(W) * H, -0.25f);
    for (auto& c : v) {
        c.resize(size_t(W) * H);
        for (size_t i = 0; i < c.size(); ++i) c[i] = mask[i] ? 0.f : plane(i);
    }
    float* vp[3] = {v[0].data(), v[1].data(), v[2].data()};
    const float* gxp[3] = {gx.data(), gx.data(), gx.data()};
    const float* gyp[3] = {gy.data(), gy.data(), gy.data()};
    SolveMembrane(mask.data(), W, H, gxp, gyp, vp, 24);
    for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i]) ASSERT_NEAR(v[2][i], plane(i), 0.1f) << i % W << "," << i / W;
}

namespace {
constexpr int kW = 100, kH = 100;
const TBytes kHole = Disc(kW, kH, 50, 50, 15);
}  // namespace

TEST(Regions, DeclinesWhenThereIsNoClearSplit) {
    struct Case {
        const char* name;
        TPixels pixels;
    };
    const Case cases[] = {
        {"uniform", MakePixels(kW, kH, [](int, int) { return Rgb(90, 120, 150); })},
        {"eight sectors", MakePixels(kW, kH, [](int x, int y) {
             const double a = std::atan2(y - 50.0, x - 50.0) + M_PI;
             return int(a / (M_PI / 4)) % 2 ? Rgb(230, 40, 40) : Rgb(30, 60, 220);
         })},
    };
    for (const Case& c : cases) {
        TRegionSplit s;
        EXPECT_FALSE(Regions(c.pixels.data(), kHole.data(), kW, kH, HoleWidth(kHole, kW, kH), nullptr, s)) << c.name;
    }
}

TEST(Regions, HorizonSplitsTheHole) {
    const TPixels p = MakePixels(kW, kH, [](int, int y) { return y < 50 ? Rgb(120, 170, 235) : Rgb(60, 130, 40); });
    TRegionSplit s;
    ASSERT_TRUE(Regions(p.data(), kHole.data(), kW, kH, HoleWidth(kHole, kW, kH), nullptr, s));
    const int above = s.P0[size_t(40) * kW + 50], below = s.P0[size_t(60) * kW + 50];
    EXPECT_GT(std::abs(above - below), 180) << above << " vs " << below;
    EXPECT_TRUE(std::min(above, below) < 40 && std::max(above, below) > 215);
    // Known pixels are labelled by side; the hole is undecided.
    EXPECT_NE(s.Lab[size_t(10) * kW + 50], s.Lab[size_t(90) * kW + 50]);
    EXPECT_EQ(s.Lab[size_t(50) * kW + 50], 255);
}

// The likelihood is solved on a window around the hole: its bytes must be those of the solve over
// the whole picture, started from the labels, for holes whose window is cut by no edge, by one and
// by two, on a picture whose coarse levels run several deep.
TEST(Regions, LikelihoodAsTheWholePictureSolve) {
    const int W = 300, H = 220;
    const struct {
        int cx, cy, r;
    } holes[] = {{150, 110, 20}, {22, 100, 20}, {270, 196, 22}};
    for (const auto& h : holes) {
        const TPixels p = MakePixels(W, H, [&](int x, int y) {
            const int n = (x * 13 + y * 7) % 19;
            return y < h.cy ? Rgb(110 + n, 160 + n, 230) : Rgb(50 + n, 120 + n / 2, 40 + n);
        });
        const TBytes hole = Disc(W, H, h.cx, h.cy, h.r);
        const int b = HoleWidth(hole, W, H);
        TRegionSplit s;
        ASSERT_TRUE(Regions(p.data(), hole.data(), W, H, b, nullptr, s)) << h.cx << "," << h.cy;
        std::vector<float> u(size_t(W) * H);
        for (size_t i = 0; i < u.size(); ++i) u[i] = hole[i] ? 0.f : s.Lab[i] == 0 ? 1.f : s.Lab[i] == 1 ? 0.f : 0.5f;
        float* vp[3] = {u.data(), nullptr, nullptr};
        const float* const none[3] = {nullptr, nullptr, nullptr};
        SolveMembrane(hole.data(), W, H, none, none, vp, b);
        for (size_t i = 0; i < u.size(); ++i) {
            const float t = std::clamp((u[i] - 0.5f) * 1.5f + 0.5f, 0.f, 1.f) * 255.f;
            ASSERT_EQ(int(s.P0[i]), int(std::nearbyint(t))) << h.cx << "," << h.cy << " at " << i % W << "," << i / W;
        }
    }
}

TEST(RarityMap, UniformPictureIsNowhereRare) {
    const TPixels p = MakePixels(kW, kH, [](int, int) { return Rgb(90, 120, 150); });
    const auto r = RarityMap(p.data(), kHole.data(), kW, kH, HoleWidth(kHole, kW, kH));
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const size_t i = size_t(y) * kW + x;
            // The surroundings within the fill's reach.
            if (!kHole[i] && (x - 50) * (x - 50) + (y - 50) * (y - 50) < 45 * 45) EXPECT_LT(r[i], 0.05f) << x << "," << y;
        }
}

TEST(RarityMap, ForeignColourNearTheHoleIsRare) {
    // A small red spot on grey near the hole.
    const TPixels p = MakePixels(kW, kH, [](int x, int y) {
        return (x - 72) * (x - 72) + (y - 50) * (y - 50) < 9 ? Rgb(250, 0, 0) : Rgb(128, 128, 128);
    });
    const auto r = RarityMap(p.data(), kHole.data(), kW, kH, HoleWidth(kHole, kW, kH));
    EXPECT_GT(r[size_t(50) * kW + 72], 0.5f);
    EXPECT_LT(r[size_t(30) * kW + 50], 0.05f);
}

TEST(SegmentMap, PixelsAlongASegmentAtEachLevel) {
    const std::vector<TSeg> segs{{10, 20, 50, 20, 1, 0}};
    const auto m0 = SegmentMap(0, segs, 64, 40);
    EXPECT_EQ(m0[size_t(20) * 64 + 30], 1);
    EXPECT_EQ(m0[size_t(24) * 64 + 30], 1);
    EXPECT_EQ(m0[size_t(25) * 64 + 30], 0);
    EXPECT_EQ(m0[size_t(20) * 64 + 55], 0);
    const auto m1 = SegmentMap(1, segs, 32, 20);
    EXPECT_EQ(m1[size_t(10) * 32 + 15], 1);
}

// The box version must give the whole level's bits inside its box, for holes near the middle,
// touching an edge, of odd sizes, with blur radii from 1 to wider than the hole.
TEST(SearchAxesNearHole, SameBitsAsTheWholeLevelInsideTheBox) {
    struct TCase {
        int W, H, level, b;
        int x0, y0, x1, y1;  // a rectangle of hole, plus a disc at its corner
    } cases[] = {
        {97, 83, 0, 24, 40, 30, 55, 47},   // middle, blur radius 12
        {97, 83, 1, 24, 40, 30, 55, 47},   // radius 6
        {61, 130, 0, 3, 0, 50, 9, 70},     // touching the left edge, radius 1
        {150, 77, 0, 200, 60, 20, 90, 70}, // radius wider than the level
        {45, 45, 2, 40, 30, 30, 44, 44},   // in the corner
    };
    for (const TCase& c : cases) {
        const TBytes hole = MakeMask(c.W, c.H, [&](int x, int y) {
            const int dx = x - c.x1, dy = y - c.y1;
            return (x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1) || dx * dx + dy * dy <= 9;
        });
        const TPlane<TAxis> full = SearchAxes(c.level, hole.data(), c.W, c.H, c.b);
        const TAxesBox box = SearchAxesNearHole(c.level, hole.data(), c.W, c.H, c.b, 3);
        ASSERT_LE(box.X0, std::max(0, c.x0 - 3));
        ASSERT_LE(box.Y0, std::max(0, c.y0 - 3));
        ASSERT_GE(box.X0 + box.W, std::min(c.W, c.x1 + 3 + 3 + 1));
        ASSERT_GE(box.Y0 + box.H, std::min(c.H, c.y1 + 3 + 3 + 1));
        for (int y = box.Y0; y < box.Y0 + box.H; ++y)
            for (int x = box.X0; x < box.X0 + box.W; ++x) {
                const TAxis& f = full[size_t(y) * c.W + x];
                const TAxis& g = box.At(x, y);
                ASSERT_EQ(std::memcmp(&f, &g, sizeof f), 0) << c.W << "x" << c.H << " at " << x << "," << y;
            }
    }
}

// Whatever lies beyond the solver's reach of the masked box must not change a bit of the result:
// the coarse levels are made only where they are read.
TEST(SolveMembrane, PlanesBeyondItsReachAreNeverRead) {
    struct TCase {
        int W, H, n;
        int x0, y0, x1, y1;
    } cases[] = {
        {160, 140, 24, 61, 50, 90, 77},  // three coarse levels
        {301, 97, 60, 140, 20, 171, 60}, // odd sizes, a mask off the even grid
        {120, 90, 40, 0, 0, 30, 25},     // in the corner
        {20, 18, 5, 6, 5, 12, 11},       // no coarse level
    };
    for (const TCase& c : cases) {
        const size_t N = size_t(c.W) * c.H;
        const TBytes mask = MakeMask(c.W, c.H, [&](int x, int y) {
            return x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1 && (x + 2 * y) % 7 != 0;
        });
        const int r = MembraneReach(c.W, c.H, c.n);
        ASSERT_GE(r, 1);
        auto solve = [&](bool poison) {
            std::vector<float> v[3], gx[3], gy[3];
            for (int k = 0; k < 3; ++k) {
                v[k].resize(N), gx[k].resize(N), gy[k].resize(N);
                for (size_t i = 0; i < N; ++i) {
                    const int x = int(i % size_t(c.W)), y = int(i / size_t(c.W));
                    const bool far = x < c.x0 - r || x > c.x1 + r || y < c.y0 - r || y > c.y1 + r;
                    const float nan = std::numeric_limits<float>::quiet_NaN();
                    v[k][i] = poison && far ? nan : float((x * 7 + y * 3 + k) % 23);
                    gx[k][i] = poison && far ? nan : float((x + k) % 5) - 2.f;
                    gy[k][i] = poison && far ? nan : float((y * 3 + k) % 7) - 3.f;
                }
            }
            const float* gxp[3] = {gx[0].data(), gx[1].data(), gx[2].data()};
            const float* gyp[3] = {gy[0].data(), gy[1].data(), gy[2].data()};
            float* vp[3] = {v[0].data(), v[1].data(), v[2].data()};
            SolveMembrane(mask.data(), c.W, c.H, gxp, gyp, vp, c.n);
            return std::vector<float>(v[1]);
        };
        const std::vector<float> plain = solve(false), poisoned = solve(true);
        for (size_t i = 0; i < N; ++i)
            if (mask[i]) ASSERT_EQ(std::memcmp(&plain[i], &poisoned[i], sizeof(float)), 0) << c.W << "x" << c.H << " at " << i;
    }
}

// A solve on the smallest window the cut allows (corner on the coarse grid, the reach past the
// masked box) must give the masked pixels the whole picture's bits, also where the box nears the
// picture's edges, on odd sizes and with the mask off the even grid.
TEST(SolveMembrane, CutWindowGivesTheWholePicturesBits) {
    struct TCase {
        int W, H, n;
        int x0, y0, x1, y1;
    } cases[] = {
        {160, 140, 24, 61, 50, 90, 77},   // three coarse levels, window inside
        {301, 97, 60, 141, 21, 171, 60},  // odd sizes and box, the window reaching top and bottom
        {120, 90, 40, 0, 0, 30, 25},      // in the corner
        {133, 121, 30, 90, 85, 131, 119}, // beside the far corner
        {20, 18, 5, 6, 5, 12, 11},        // no coarse level
    };
    for (const TCase& c : cases) {
        const size_t N = size_t(c.W) * c.H;
        const TBytes mask = MakeMask(c.W, c.H, [&](int x, int y) {
            return x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1 && (x + 2 * y) % 7 != 0;
        });
        std::vector<float> v[3], gx[3], gy[3];
        for (int k = 0; k < 3; ++k) {
            v[k].resize(N), gx[k].resize(N), gy[k].resize(N);
            for (size_t i = 0; i < N; ++i) {
                const int x = int(i % size_t(c.W)), y = int(i / size_t(c.W));
                v[k][i] = float((x * 7 + y * 3 + k) % 23);
                gx[k][i] = float((x + k) % 5) - 2.f;
                gy[k][i] = float((y * 3 + k) % 7) - 3.f;
            }
        }
        const int r = MembraneReach(c.W, c.H, c.n), a = MembraneAlign(c.W, c.H, c.n);
        ASSERT_GE(a, 1);
        const int cx0 = std::max(0, c.x0 - r) / a * a, cy0 = std::max(0, c.y0 - r) / a * a;
        const int cx1 = std::min(c.W, c.x1 + 1 + r), cy1 = std::min(c.H, c.y1 + 1 + r);
        const int w = cx1 - cx0, h = cy1 - cy0;
        TBytes cutMask(size_t(w) * h);
        std::vector<float> cv[3], cgx[3], cgy[3];
        for (int k = 0; k < 3; ++k) cv[k].resize(size_t(w) * h), cgx[k].resize(size_t(w) * h), cgy[k].resize(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(cy0 + y) * c.W + (cx0 + x), j = size_t(y) * w + x;
                cutMask[j] = mask[i];
                for (int k = 0; k < 3; ++k) cv[k][j] = v[k][i], cgx[k][j] = gx[k][i], cgy[k][j] = gy[k][i];
            }
        const float* gxp[3] = {gx[0].data(), gx[1].data(), gx[2].data()};
        const float* gyp[3] = {gy[0].data(), gy[1].data(), gy[2].data()};
        float* vp[3] = {v[0].data(), v[1].data(), v[2].data()};
        SolveMembrane(mask.data(), c.W, c.H, gxp, gyp, vp, c.n);
        const float* cgxp[3] = {cgx[0].data(), cgx[1].data(), cgx[2].data()};
        const float* cgyp[3] = {cgy[0].data(), cgy[1].data(), cgy[2].data()};
        float* cvp[3] = {cv[0].data(), cv[1].data(), cv[2].data()};
        SolveMembraneCut(cutMask.data(), w, h, cgxp, cgyp, cvp, c.n, c.W, c.H);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(cy0 + y) * c.W + (cx0 + x), j = size_t(y) * w + x;
                if (!mask[i]) continue;
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(std::memcmp(&v[k][i], &cv[k][j], sizeof(float)), 0)
                        << c.W << "x" << c.H << " channel " << k << " at " << cx0 + x << "," << cy0 + y;
            }
    }
}

// The sweeps run rows skewed in strips: their bits must be those of the plain raster-order sweeps
// (hashes taken from it) on masks with gaps inside rows, rows of one pixel, strips cut short at
// the box's end and masks touching the picture's edges, with and without guidance planes.
TEST(SolveMembrane, SameBitsAsTheRasterSweeps) {
    struct TCase {
        int W, H, n;
        int shape;  // 0 slanted band with gaps, 1 ring touching every edge, 2 scattered dots
        bool guided;
        uint64_t hash;
    } cases[] = {
        {157, 93, 40, 0, true, 1503651563347112866ull},
        {64, 51, 30, 1, true, 1394128485490839990ull},
        {64, 51, 30, 1, false, 3726848776188183072ull},
        {45, 77, 12, 2, true, 1681934643706625949ull},
    };
    for (const TCase& c : cases) {
        const size_t N = size_t(c.W) * c.H;
        const TBytes mask = MakeMask(c.W, c.H, [&](int x, int y) {
            if (c.shape == 0) return std::abs(2 * x - y - 60) < 25 && (x * 5 + y) % 11 != 0;
            if (c.shape == 1) {
                const int d = (2 * x - c.W) * (2 * x - c.W) + (2 * y - c.H) * (2 * y - c.H);
                return d > 900 && (x % 13 != 5 || y < 20);
            }
            return (x * 7 + y * 3) % 5 == 0 || (x > 10 && x < 30 && y > 20 && y < 60);
        });
        std::vector<float> v[3], gx[3], gy[3];
        for (int k = 0; k < 3; ++k) {
            v[k].resize(N), gx[k].resize(N), gy[k].resize(N);
            for (size_t i = 0; i < N; ++i) {
                const int x = int(i % size_t(c.W)), y = int(i / size_t(c.W));
                v[k][i] = float((x * 7 + y * 3 + k) % 23) / 3.f;
                gx[k][i] = float((x * x + k) % 9) / 4.f - 1.f;
                gy[k][i] = float((y * 3 + x + k) % 7) / 2.f - 1.5f;
            }
        }
        const float* gxp[3] = {gx[0].data(), c.guided ? gx[1].data() : nullptr, gx[2].data()};
        const float* gyp[3] = {gy[0].data(), gy[1].data(), c.guided ? gy[2].data() : nullptr};
        float* vp[3] = {v[0].data(), v[1].data(), c.guided ? v[2].data() : nullptr};
        SolveMembrane(mask.data(), c.W, c.H, gxp, gyp, vp, c.n);
        uint64_t h = 14695981039346656037ull;
        for (const auto& plane : v)
            for (float f : plane) {
                uint32_t u;
                std::memcpy(&u, &f, 4);
                for (int k = 0; k < 4; ++k) h = (h ^ ((u >> (8 * k)) & 255)) * 1099511628211ull;
            }
        EXPECT_EQ(h, c.hash) << c.W << "x" << c.H << " shape " << c.shape;
    }
}

// The k-th smallest must be nth_element's at every k of interest, on values sharing their top
// bits, many equal ones, zeros, a single value, and more values than one counting block.
TEST(KthSmallest, SameValueAsNthElement) {
    struct TCase {
        size_t n;
        int kind;  // 0 spread, 1 few distinct, 2 one bucket of top bits, 3 all zero
    } cases[] = {{1, 0}, {7, 1}, {1000, 0}, {5000, 2}, {200000, 1}, {150001, 0}, {3000, 3}};
    for (const TCase& c : cases) {
        std::vector<float> v(c.n);
        uint32_t seed = 12345u + uint32_t(c.n);
        for (float& f : v) {
            seed = seed * 1664525u + 1013904223u;
            const uint32_t r = seed >> 8;
            f = c.kind == 0 ? float(r % 100000) / 37.f : c.kind == 1 ? float(r % 5) : c.kind == 2 ? 1.f + float(r % 128) / 65536.f : 0.f;
        }
        for (size_t k : {size_t(0), c.n / 3, c.n * 7 / 10, c.n - 1}) {
            std::vector<float> s = v;
            std::nth_element(s.begin(), s.begin() + std::ptrdiff_t(k), s.end());
            const float got = KthSmallest(v, k);
            EXPECT_EQ(std::memcmp(&got, &s[k], sizeof(float)), 0) << "n " << c.n << " kind " << c.kind << " k " << k;
        }
    }
}
