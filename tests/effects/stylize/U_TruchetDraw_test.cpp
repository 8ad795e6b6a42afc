// Truchet tile drawing: each of the 17 kinds puts ink where its motif lies and leaves paper where
// it does not; turning, coverage maps and the orientation choice agree with drawn tiles.
#include "effects/stylize/U_TruchetDraw.h"
#include "gfx/Surface.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <tuple>

namespace {

constexpr int kS = 64;

gfx::SurfacePtr DrawTile(const TTruchetTileSet& t, int orientation, int side = kS) {
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(side, side);
    s->canvas().clear(gfx::kWhite);
    DrawTruchetTile(s->canvas(), QRectF(0, 0, side, side), t, orientation, gfx::kBlack, gfx::kWhite);
    s->canvas().flush();
    return s;
}

int Luma(gfx::Surface& s, int x, int y) {
    const uint8_t* p = s.row(y) + size_t(x) * 4;
    return (299 * p[2] + 587 * p[1] + 114 * p[0]) / 1000;
}

struct TKindCase {
    TTruchetKind kind;
    int bands;
    float weight, curvature, fill;
    std::vector<std::pair<int, int>> ink, paper;  // pixels of a 64-pixel tile at orientation 0
};

TEST(TruchetDraw, EveryKindInksItsMotifOnly) {
    using K = TTruchetKind;
    const TKindCase cases[] = {
        {K::tkTriangle, 1, 0, 0.5f, 1, {{10, 10}, {40, 10}}, {{54, 54}, {40, 40}}},      // upper-left half
        {K::tkDiagonal, 1, 0.12f, 0, 0, {{31, 32}, {10, 53}}, {{5, 5}, {58, 58}}},       // through the centre
        {K::tkArc, 1, 0.18f, 0.46f, 0, {{22, 22}, {41, 41}}, {{2, 2}, {32, 32}, {61, 2}}},
        {K::tkMultiArc, 3, 0.07f, 0.46f, 0, {{7, 7}, {22, 22}}, {{15, 15}, {2, 2}}},
        {K::tkWave, 2, 0.09f, 0.8f, 0, {{13, 13}, {50, 50}}, {{32, 32}, {2, 2}}},
        {K::tkPetal, 1, 0.03f, 0.46f, 0.85f, {{40, 40}, {23, 23}}, {{32, 32}, {5, 5}}},
        {K::tkStep, 1, 0.14f, 0, 0, {{31, 10}, {10, 31}, {53, 32}}, {{10, 10}, {54, 10}}},
        {K::tkSaw, 3, 0.08f, 0.6f, 0, {{21, 10}, {6, 6}}, {{32, 32}, {2, 60}}},
        {K::tkChevron, 1, 0, 0.9f, 1, {{10, 10}, {54, 54}}, {{54, 10}, {10, 54}}},
        {K::tkHatch, 4, 0.05f, 0, 0, {{15, 16}, {31, 32}}, {{54, 54}, {10, 12}}},       // lower-right empty
        {K::tkWeave, 2, 0.1f, 0, 0, {{5, 15}, {15, 5}, {15, 15}}, {{32, 32}, {11, 15}}},  // gap beside the upright
        {K::tkBeads, 3, 0.2f, 0, 1, {{27, 16}, {16, 27}, {48, 36}}, {{32, 32}, {5, 5}}},
        {K::tkSpiral, 1, 0.06f, 0.5f, 0, {{57, 31}, {6, 32}}, {{3, 3}, {60, 60}}},
        {K::tkDiamond, 2, 0.05f, 0.5f, 0, {{47, 31}, {63 - 1, 31}}, {{32, 32}, {3, 3}}},
        {K::tkPinwheel, 1, 0.06f, 0.7f, 0, {{31, 31}}, {{3, 3}, {60, 3}}},
        {K::tkScale, 1, 0.05f, 0.5f, 1, {{32, 10}, {32, 54}}, {{3, 32}, {60, 32}}},
        {K::tkFan, 2, 0.05f, 0.5f, 0, {{32, 18}, {18, 32}}, {{60, 5}, {5, 60}}},
    };
    ASSERT_EQ(std::size(cases), size_t(kTruchetKindCount));
    for (const TKindCase& c : cases) {
        SCOPED_TRACE(TruchetKindName(c.kind).toStdString());
        const TTruchetTileSet t = MakeTruchetTileSet("t", c.kind, c.bands, c.weight, c.curvature, c.fill);
        gfx::SurfacePtr s = DrawTile(t, 0);
        for (auto [x, y] : c.ink) EXPECT_LT(Luma(*s, x, y), 128) << "ink expected at " << x << "," << y;
        for (auto [x, y] : c.paper) EXPECT_GT(Luma(*s, x, y), 200) << "paper expected at " << x << "," << y;
    }
}

TEST(TruchetDraw, LinesOfWeightZeroAreHairlines) {
    // Line kinds still draw one-pixel lines; the triangle's boundary line goes, its fill stays.
    const TTruchetTileSet diag = MakeTruchetTileSet("d", TTruchetKind::tkDiagonal, 1, 0, 0, 0);
    gfx::SurfacePtr s = DrawTile(diag, 0);
    int dark = 0;
    for (int x = 0; x < kS; ++x) dark += Luma(*s, x, 32) < 200;
    EXPECT_GE(dark, 1);
    EXPECT_LE(dark, 3);
    EXPECT_GT(TruchetTileCoverage(MakeTruchetTileSet("t", TTruchetKind::tkTriangle, 1, 0, 0.5f, 1), 64), 0.4f);
    EXPECT_EQ(TruchetTileCoverage(MakeTruchetTileSet("n", TTruchetKind(17), 1, 0.5f, 0.5f, 1), 64), 0.0f);
}

TEST(TruchetDraw, OrientationTurnsClockwise) {
    const TTruchetTileSet t = MakeTruchetTileSet("s", TTruchetKind::tkStep, 1, 0.1f, 0, 0);
    const TTruchetTileSet tri = MakeTruchetTileSet("t", TTruchetKind::tkTriangle, 1, 0, 0.5f, 1);
    gfx::SurfacePtr o0 = DrawTile(tri, 0), o1 = DrawTile(tri, 1);
    // Orientation 1 is orientation 0 turned a quarter clockwise: (x, y) comes from (y, S-1-x).
    int worst = 0;
    for (int y = 0; y < kS; ++y)
        for (int x = 0; x < kS; ++x) worst = std::max(worst, std::abs(Luma(*o1, x, y) - Luma(*o0, y, kS - 1 - x)));
    EXPECT_LE(worst, 8);
    EXPECT_LT(Luma(*o1, 54, 10), 128);  // the filled half moved to the upper right
    for (auto [a, b] : {std::pair{5, 1}, std::pair{-1, 3}, std::pair{-6, 2}}) {
        gfx::SurfacePtr x = DrawTile(t, a), y = DrawTile(t, b);
        EXPECT_EQ(0, std::memcmp(x->peekPixels(), y->peekPixels(), size_t(kS) * kS * 4)) << a;
    }
}

TEST(TruchetDraw, ChanceAndCellOrientation) {
    int always = 0, never = 0, quarter = 0;
    for (int i = 0; i < 4000; ++i) {
        const uint32_t h = TruchetCellHash(7, i % 63, i / 63);
        always += TruchetChance(h, 1.0f);
        never += TruchetChance(h, 0.0f) || TruchetChance(h, -3.0f);
        quarter += TruchetChance(h, 0.25f);
        EXPECT_EQ(TruchetCellOrientation(7, i % 63, i / 63, 0.0f), 0);
        EXPECT_EQ(TruchetCellOrientation(7, i % 63, i / 63, 1.0f), TruchetHashOrientation(h));
    }
    EXPECT_EQ(always, 4000);
    EXPECT_EQ(never, 0);
    EXPECT_NEAR(quarter, 1000, 150);
}

TEST(TruchetDraw, BlendMovesInkTowardsPaper) {
    EXPECT_EQ(BlendTruchetColor(0xFF000000u, 0xFFFFFFFFu, 1.0f, 1.0f), 0xFF000000u);  // full strength keeps it
    EXPECT_EQ(BlendTruchetColor(0xFF000000u, 0x00000000u, 0.0f, 0.2f), 0xFF808080u);  // half-way to white
    EXPECT_EQ(BlendTruchetColor(0x80102030u, 0xFF102030u, 0.0f, 1.0f), 0x80102030u);
    EXPECT_EQ(BlendTruchetColor(0xFF000000u, 0xFFFFFFFFu, 0.5f, 0.1f), 0xFF202020u);  // f = 0.125
}

// Zero-mean, unit-length 6 x 6 block coverage of a tile drawn at an orientation.
std::vector<float> MeasuredMap(const TTruchetTileSet& t, int orientation) {
    gfx::SurfacePtr s = DrawTile(t, orientation, 48);
    std::vector<double> v(36, 0.0);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) v[size_t(y / 8) * 6 + x / 8] += (255 - Luma(*s, x, y)) / 255.0 / 64;
    double mean = 0, norm = 0;
    for (double e : v) mean += e / 36;
    for (double& e : v) {
        e -= mean;
        norm += e * e;
    }
    std::vector<float> out;
    for (double e : v) out.push_back(float(e / std::sqrt(norm)));
    return out;
}

TEST(TruchetDraw, CoverageMapsFollowTheTurnedTile) {
    for (TTruchetKind k : {TTruchetKind::tkTriangle, TTruchetKind::tkHatch, TTruchetKind::tkFan}) {
        const TTruchetTileSet t = MakeTruchetTileSet("m", k, 2, 0.15f, 0.7f, 1);
        TTruchetMaps maps;
        TruchetCoverageMaps(t, 6, maps);
        for (int o = 0; o < 4; ++o) {
            ASSERT_EQ(maps[size_t(o)].size(), 36u);
            const std::vector<float> m = MeasuredMap(t, o);
            for (size_t i = 0; i < 36; ++i) EXPECT_NEAR(maps[size_t(o)][i], m[i], 0.03) << int(k) << " o" << o << " " << i;
            // A block looking like the tile at orientation o picks o; the fan is drawn as a pair,
            // so a half turn looks the same.
            std::vector<float> values;
            for (float e : m) values.push_back(0.5f + 0.4f * e);
            const int best = BestTruchetOrientation(maps, values, 0.03f, 0.12f);
            EXPECT_EQ(k == TTruchetKind::tkFan ? best % 2 : best, k == TTruchetKind::tkFan ? o % 2 : o) << int(k);
        }
    }
}

TEST(TruchetDraw, NoOrientationForFlatBlocksOrEvenTiles) {
    TTruchetMaps maps;
    TruchetCoverageMaps(MakeTruchetTileSet("m", TTruchetKind::tkTriangle, 1, 0, 0.5f, 1), 6, maps);
    EXPECT_EQ(BestTruchetOrientation(maps, std::vector<float>(36, 0.4f), 0.03f, 0.12f), -1);
    // A faint pattern stays under the spread limit.
    std::vector<float> faint;
    for (float e : maps[1]) faint.push_back(0.4f + 0.001f * e);
    EXPECT_EQ(BestTruchetOrientation(maps, faint, 0.03f, 0.12f), -1);
    EXPECT_EQ(BestTruchetOrientation(maps, {}, 0.03f, 0.12f), -1);
    // A tile that draws nothing leaves the maps as they were, and no block then finds a turn.
    TTruchetMaps none;
    TruchetCoverageMaps(MakeTruchetTileSet("n", TTruchetKind(17), 1, 0.2f, 0.5f, 1), 6, none);
    EXPECT_TRUE(none[0].empty());
    EXPECT_EQ(BestTruchetOrientation(none, maps[2], 0.03f, 0.12f), -1);
}

TEST(TruchetDraw, PreviewGridDrawsCellsAndGrades) {
    const TTruchetTileSet t = DefaultTruchetTileSets()[0];
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(128, 64);
    s->canvas().clear(gfx::kTransparent);
    DrawTruchetPreview(s->canvas(), QRectF(0, 0, 128, 64), t, 4, 2, gfx::kBlack, 0xFFF3F1EAu, true);
    s->canvas().flush();
    // Every cell is half ink: lighter (weaker, lighter ink) on the left than on the right.
    auto cellInk = [&](int col) {
        double sum = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = col * 32; x < col * 32 + 32; ++x) sum += 255 - Luma(*s, x, y);
        return sum / 1024;
    };
    EXPECT_LT(cellInk(0), cellInk(3));
    EXPECT_EQ(s->row(0)[3], 255);  // the paper fills the rectangle
}

}  // namespace

namespace {

// Previews match full runs only if a tile draws the same pixels wherever its cell lies (away
// from the surface's edges, where the painter cuts long lines).
TEST(TruchetDraw, ATileDrawsTheSameAtAnyWholePixelPlace) {
    for (const TTruchetTileSet& base : DefaultTruchetTileSets())
      for (float str : {0.45019f, 0.6f, 0.9f}) {
        const TTruchetTileSet t = ScaleTruchetTileSet(base, str, 1.0f);  // with an edge weight: several passes
        gfx::SurfacePtr a = gfx::Surface::MakeRaster(64, 64), b = gfx::Surface::MakeRaster(120, 110);
        for (auto [s, x, y] : {std::tuple{a.get(), 24, 24}, std::tuple{b.get(), 75, 61}}) {
            s->canvas().clear(gfx::kTransparent);
            DrawTruchetTile(s->canvas(), QRectF(x, y, 16, 16), t, 1, 0xFF203040u, gfx::kWhite);
            s->canvas().flush();
        }
        int worst = 0, differ = 0;
        for (int y = -1; y < 17; ++y)
            for (int x = -1; x < 17; ++x)
                for (int c = 0; c < 4; ++c) {
                    const int d = std::abs(a->row(24 + y)[(24 + x) * 4 + c] - b->row(61 + y)[(75 + x) * 4 + c]);
                    worst = std::max(worst, d);
                    differ += d != 0;
                }
        // The painter's antialiasing is translation invariant but for a few levels here and there
        // (seen with the hatching's narrow inset passes).
        EXPECT_LE(worst, 4) << base.Name.toStdString() << " " << str;
        EXPECT_LE(differ, 32) << base.Name.toStdString() << " " << str;
      }
}

}  // namespace
