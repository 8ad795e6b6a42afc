#include "effects/drawing/U_BlackWhiteInk.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include <random>

using namespace phototest;

TEST(BlackWhiteInk, SettingsFromSliders) {
    const TBlackWhiteInkSettings s = BlackWhiteInkSettings(50, 50, 0, 0);
    EXPECT_EQ(s.T, 192 - 127);  // 50 x 2.55 is just below 127.5 in double precision
    EXPECT_EQ(s.K, (127 - 15) * 5);
    EXPECT_EQ(s.R3, 0);
    EXPECT_EQ(s.Offset, -100);
    const TBlackWhiteInkSettings c = BlackWhiteInkSettings(0, 0, 40, 50);
    EXPECT_EQ(c.T, 192);
    EXPECT_EQ(c.K, -75);
    EXPECT_EQ(c.R3, 102);
    EXPECT_EQ(c.Hi, 160 * 102);
    EXPECT_EQ(c.Lo, 160 * 153);
    EXPECT_EQ(c.Offset, 0);
}

// A uniform grey area: white from the ink pass exactly when v > (4 v + G + T) div 6, made black by
// the line pass exactly when 6 v < K; the global level of a uniform picture is v itself.
TEST(BlackWhiteInk, UniformAreaRules) {
    struct Case { int v, p1, p2, p4; bool white; };
    const Case cases[] = {
        {200, 50, 50, 0, true},   // G = 100, T = 65: 200 > (800 + 165) div 6 = 160
        {40, 50, 50, 0, false},   // 40 > (160 - 60 + 65) div 6 = 27, but 240 < K = 560
        {100, 50, 50, 0, true},   // 600 >= 560: no line; 100 > (400 + 65) div 6
        {94, 50, 50, 0, true},    // 564 >= 560
        {93, 50, 50, 0, false},   // 558 < 560: the line pass blackens it
        {120, 100, 0, 100, true},  // T = -63, G = 220: 120 > (480 + 157) div 6 = 106; K = -75
        {30, 0, 0, 50, false},    // T = 192: 30 > (120 + 30 + 192) div 6 = 57 fails
        {250, 0, 0, 50, true},
    };
    for (const Case& c : cases) {
        const TBlackWhiteInkSettings s = BlackWhiteInkSettings(c.p1, c.p2, 0, c.p4);
        const int G = c.v + s.Offset;
        const bool predicted = BlackWhiteInkUniformWhite(c.v, G, s) && !BlackWhiteInkUniformLine(c.v, s);
        const gfx::ImagePtr src = MakeImage(40, 30, [&](int, int) { return Px(c.v, c.v, c.v); });
        gfx::SurfacePtr out = gfx::Surface::MakeRaster(40, 30);
        blackandwhiteInk(src, *out, c.p1, c.p2, 0, c.p4, 0, false);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                ASSERT_EQ(At(*out, x, y), predicted ? 0xFFFFFFFFu : 0xFF000000u) << c.v << " at " << x << "," << y;
        EXPECT_EQ(predicted, c.white) << c.v;
    }
}

// The clean-up pass against the weighted 7 x 7 sum written out directly.
TEST(BlackWhiteInk, CleanPassMatchesTheWeightedWindow) {
    const int W = 37, H = 23;
    std::mt19937 rng(3);
    for (const auto& [hi, lo] : {std::pair{16320, 24480}, std::pair{40800, 0}, std::pair{160, 40640}}) {
        std::vector<uint8_t> plane(size_t(W) * H);
        for (auto& v : plane) v = (rng() % 3 == 0) ? 0 : 255;
        std::vector<uint8_t> want = plane;
        int64_t changes = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                int V = 0;
                for (int dy = -3; dy <= 3; ++dy)
                    for (int dx = -3; dx <= 3; ++dx)
                        V += (7 - std::abs(dx) - std::abs(dy)) *
                             plane[size_t(std::clamp(y + dy, 0, H - 1)) * W + std::clamp(x + dx, 0, W - 1)];
                uint8_t& o = want[size_t(y) * W + x];
                if (o > 128 && V <= hi) o = 0, ++changes;
                else if (o <= 128 && V >= lo) o = 255, ++changes;
            }
        std::vector<uint8_t> got = plane;
        EXPECT_EQ(BlackWhiteInkCleanPass(got, W, H, hi, lo), changes);
        EXPECT_EQ(got, want) << hi;
    }
}

TEST(BlackWhiteInk, CleanUpRemovesSpecks) {
    // Light paper with a few dark dots of one or two pixels.
    const gfx::ImagePtr src = MakeImage(80, 60, [](int x, int y) {
        const bool dot = (x % 17 == 5 && y % 13 == 4) || (x % 17 == 6 && y % 13 == 4);
        return dot ? Px(0, 0, 0) : Px(230, 230, 230);
    });
    auto blacks = [&](int p3) {
        gfx::SurfacePtr out = gfx::Surface::MakeRaster(80, 60);
        blackandwhiteInk(src, *out, 50, 50, p3, 0, 0, false);
        int n = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 80; ++x) n += At(*out, x, y) == 0xFF000000u;
        return n;
    };
    EXPECT_GT(blacks(0), 0);
    EXPECT_EQ(blacks(60), 0);
}

TEST(BlackWhiteInk, TransparentPixelsEndAsZero) {
    const gfx::ImagePtr src = MakeSceneWithAlpha(60, 48);
    for (bool preview : {false, true}) {
        gfx::SurfacePtr out = gfx::Surface::MakeRaster(60, 48);
        blackandwhiteInk(src, *out, 50, 50, 30, 0, 0, preview);
        EXPECT_TRUE(PremulValid(*out));
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 60; ++x) {
                const uint32_t p = At(*out, x, y);
                if (A(At(*src, x, y)) < 10) ASSERT_EQ(p, 0u);
                else ASSERT_TRUE(p == 0xFFFFFFFFu || p == 0xFF000000u);
            }
    }
}
