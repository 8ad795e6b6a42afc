#include "effects/drawing/U_Stippling.h"
#include "gfx/Canvas.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include <algorithm>

using namespace phototest;

TEST(Stippling, CellSizeTable) {
    struct Case { int p2, C; };
    for (const Case c : {Case{0, 1}, Case{7, 1}, Case{8, 2}, Case{50, 5}, Case{64, 5}, Case{65, 6}, Case{100, 8}})
        EXPECT_EQ(StipplingSettings(50, c.p2, 0).C, c.C) << c.p2;
    EXPECT_FLOAT_EQ(StipplingSettings(51, 0, 0).D, 0.2f);
    EXPECT_FLOAT_EQ(StipplingSettings(0, 0, 100).F, 2.0f);
}

// One eighth of the error to each of the six Atkinson neighbours, none elsewhere, and nothing
// outside the grid.
TEST(Stippling, AtkinsonGrid) {
    const int cw = 5, ch = 4;
    struct Case { int x, y; std::vector<std::pair<int, int>> hit; };
    const Case cases[] = {
        {1, 0, {{2, 0}, {3, 0}, {0, 1}, {1, 1}, {2, 1}, {1, 2}}},
        {0, 1, {{1, 1}, {2, 1}, {0, 2}, {1, 2}, {0, 3}}},   // (-1, 2) is outside
        {4, 2, {{3, 3}, {4, 3}}},                         // right edge, one row left
        {3, 3, {{4, 3}}},                                  // last row
    };
    const float err[3] = {0.2f, -0.2f, 0.0f};  // red, green, blue
    for (const Case& c : cases) {
        std::vector<uint32_t> grid(size_t(cw) * ch, 0xFF646464u);  // 100 on every channel
        StipplingSpreadError(reinterpret_cast<uint8_t*>(grid.data()), cw, ch, c.x, c.y, err);
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                const bool hit = std::find(c.hit.begin(), c.hit.end(), std::pair{x, y}) != c.hit.end();
                const uint32_t p = grid[size_t(y) * cw + x];
                EXPECT_EQ(p, hit ? 0xFF973164u : 0xFF646464u) << c.x << "," << c.y << " -> " << x << "," << y;
            }
    }
    // Clamped to the byte range.
    std::vector<uint32_t> grid(size_t(cw) * ch, 0xFFF00A80u);
    const float big[3] = {0.5f, -0.5f, 0.0f};
    StipplingSpreadError(reinterpret_cast<uint8_t*>(grid.data()), cw, ch, 0, 0, big);
    EXPECT_EQ(grid[1], 0xFFFF0080u);
}

TEST(Stippling, DiffusionConcentratesDarkness) {
    // A uniform mid grey: some cells go much darker, the rest white; the mean stays about the same.
    std::vector<uint32_t> grid(60 * 40, 0xFF999999u);  // 153
    StipplingDiffuse(grid, 60, 40, StipplingSettings(100, 0, 50));
    int white = 0, dark = 0;
    double sum = 0;
    for (uint32_t p : grid) {
        ASSERT_EQ(R(p), G(p));
        white += R(p) == 255;
        dark += R(p) < 60;
        sum += R(p);
        ASSERT_EQ(A(p), 255);
    }
    EXPECT_GT(white, 600);
    EXPECT_GT(dark, 300);
    EXPECT_NEAR(sum / grid.size(), 153, 30);
}

TEST(Stippling, OutputsByCellSize) {
    const gfx::ImagePtr scene = MakeScene(64, 48);
    // P1 = 0: blank white paper for dots; pixels keep the source's alpha.
    {
        gfx::SurfacePtr dots = RunEffect(StipplingEffect, scene, 0, 100, 0, 0, 0);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) ASSERT_EQ(At(*dots, x, y), 0xFFFFFFFFu);
    }
    // Dots on an 8-pixel grid: a dark picture gives dots centred in their cells, opaque even
    // where the source is transparent.
    {
        const gfx::ImagePtr dark = MakeImage(64, 48, [](int x, int y) { return y < 16 ? 0u : Px(20, 20, 20); });
        gfx::SurfacePtr dots = RunEffect(StipplingEffect, dark, 50, 100, 0, 0, 0);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) ASSERT_EQ(A(At(*dots, x, y)), 255);
        EXPECT_LT(G(At(*dots, 4, 4)), 60);   // a dot centre
        EXPECT_LT(G(At(*dots, 4, 28)), 60);
        EXPECT_EQ(At(*dots, 0, 0), 0xFFFFFFFFu);  // a cell corner outside the circle
    }
    // C = 1 with transparency: premultiplied, alpha kept, fully transparent pixels 0, greys at P3 = 0.
    {
        const gfx::ImagePtr src = MakeSceneWithAlpha(64, 48);
        gfx::SurfacePtr s = RunEffect(StipplingEffect, src, 50, 0, 0, 0, 0);
        EXPECT_TRUE(PremulValid(*s));
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                const uint32_t p = At(*s, x, y);
                ASSERT_EQ(A(p), A(At(*src, x, y)));
                if (A(p) == 0) ASSERT_EQ(p, 0u);
                ASSERT_TRUE(R(p) == G(p) && G(p) == B(p));
            }
    }
    // Smaller than one cell: nothing drawn.
    {
        gfx::SurfacePtr s = gfx::Surface::MakeRaster(7, 7);
        s->canvas().clear(0xFF112233u);
        s->canvas().flush();
        StipplingEffect(MakeScene(7, 7), *s, 50, 100, 0, 0, 0, false);
        EXPECT_EQ(At(*s, 3, 3), 0xFF112233u);
    }
}
