// The space-filling context: its generator, summed-area reads, tile test, shape tests,
// evaluation and seed picking, on small hand-made pictures.
#include "effects/stylize/U_SpaceFillingContext.h"
#include "platform/Numeric.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

uint32_t UndoShl(uint32_t y, int k) {
    uint32_t x = y;
    for (int i = 0; i < 32; ++i) x = y ^ (x << k);
    return x;
}
uint32_t UndoShr(uint32_t y, int k) {
    uint32_t x = y;
    for (int i = 0; i < 32; ++i) x = y ^ (x >> k);
    return x;
}
// The state whose next step is s.
uint32_t Before(uint32_t s) { return UndoShl(UndoShr(UndoShl(s, 5), 17), 13); }

// A w x h picture with its own arrays, wired into a context.
struct TPicture {
    int w, h;
    std::vector<uint32_t> px;
    std::vector<const uint8_t*> rows;
    std::vector<float> edge;
    std::vector<uint8_t> covered;
    std::vector<int> tiles;
    std::vector<int> open;
    std::vector<TSFDPoint> contour;
    std::vector<TSFDSat> sat[6];
    TSFDContext ctx;

    TPicture(int w_, int h_, uint32_t colour = 0xFF808080u) : w(w_), h(h_), px(size_t(w_) * h_, colour) {
        edge.assign(px.size(), 0.0f);
        covered.assign(px.size(), 0);
        tiles.assign(size_t((w + 15) / 16) * ((h + 15) / 16), 0);
        Wire();
    }
    void Wire() {
        rows.resize(size_t(h));
        for (int y = 0; y < h; ++y) rows[size_t(y)] = reinterpret_cast<const uint8_t*>(px.data() + size_t(y) * w);
        ctx.w = w;
        ctx.h = h;
        ctx.SrcRows = rows.data();
        ctx.EdgeMap = edge.data();
        ctx.Covered = covered.data();
        ctx.TileCoveredCount = tiles.data();
        ctx.TilesX = (w + 15) / 16;
        ctx.ContourPts = contour.data();
        ctx.ContourCount = int(contour.size());
        ctx.OpenTiles = open.data();
        ctx.OpenTilesCount = int(open.size());
    }
    void Cover(int x, int y) {
        covered[size_t(y) * w + x] = 1;
        ++tiles[size_t(y / 16) * ((w + 15) / 16) + x / 16];
    }
    void BuildTables() {
        const size_t S = size_t(w) + 1;
        for (auto& t : sat) t.assign(S * (h + 1), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t p = px[size_t(y) * w + x];
                const uint32_t v[6] = {(p >> 16) & 255, (p >> 8) & 255, p & 255, 0, 0, 0};
                for (int k = 0; k < 6; ++k) {
                    const uint32_t val = k < 3 ? v[k] : v[k - 3] * v[k - 3];
                    sat[k][(y + 1) * S + x + 1] = sat[k][(y + 1) * S + x] + sat[k][y * S + x + 1] - sat[k][y * S + x] + val;
                }
            }
        ctx.SatR = sat[0].data();
        ctx.SatG = sat[1].data();
        ctx.SatB = sat[2].data();
        ctx.SatR2 = sat[3].data();
        ctx.SatG2 = sat[4].data();
        ctx.SatB2 = sat[5].data();
        ctx.SatStride = int(S);
    }
    // The context with the covered pixels also as the bit mask the engine keeps (held in Bits).
    TSFDContext WithCoveredBits(std::vector<uint64_t>& Bits) const {
        const int words = (w + 63) / 64;
        Bits.assign(size_t(words) * h, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (covered[size_t(y) * w + x]) Bits[size_t(y) * words + x / 64] |= uint64_t(1) << (x % 64);
        TSFDContext c = ctx;
        c.CoveredBits = Bits.data();
        c.CoveredWords = words;
        return c;
    }
    // c with the entries of the open tiles, their bits read pixel by pixel (none past the picture).
    TSFDContext WithOpenTileEntries(TSFDContext c, std::vector<TSFDOpenTile>& entries) const {
        entries.clear();
        const auto at = [&](int x, int y) { return x < w && y < h && covered[size_t(y) * w + x] != 0; };
        for (int t : open) {
            TSFDOpenTile e;
            e.X = uint16_t(t % c.TilesX);
            e.Y = uint16_t(t / c.TilesX);
            for (int dy = 0; dy <= 16; dy += 2)
                for (int dx = 0; dx <= 16; dx += 2) {
                    if (!at(16 * e.X + dx, 16 * e.Y + dy)) continue;
                    if (dx < 16 && dy < 16)
                        e.Even |= uint64_t(1) << (8 * (dy / 2) + dx / 2);
                    else
                        e.Edge |= uint32_t(1) << (dx == 16 ? dy / 2 : 9 + dx / 2);
                }
            entries.push_back(e);
        }
        c.OpenTileEntries = entries.data();
        return c;
    }
};

TEST(SpaceFillingRandom, XorshiftSequenceAndBounds) {
    uint32_t s = 1;
    TSFDContext::RngStep(s);
    EXPECT_EQ(s, 270369u);  // 1 ^ 1<<13 = 8193; ^ >>17 keeps it; ^ <<5 gives 270369
    TSFDContext::RngStep(s);
    EXPECT_EQ(s, 67634689u);
    for (int bound : {0, 1, -5}) {
        uint32_t t = 12345;
        EXPECT_EQ(TSFDContext::RngInt(t, bound), 0u);
        EXPECT_EQ(t, 12345u) << "bound " << bound << " must not advance";
    }
    uint32_t t = 777, u = 777;
    TSFDContext::RngStep(u);
    EXPECT_EQ(TSFDContext::RngInt(t, 10), u % 10);
    uint32_t top = Before(0xFFFFFFFFu);
    EXPECT_EQ(TSFDContext::RngFloat(top), 1.0f);
    uint32_t low = Before(1);
    const float f = TSFDContext::RngFloat(low);
    EXPECT_GT(f, 0.0f);
    EXPECT_LT(f, 1e-9f);
}

TEST(SpaceFillingContext, SummedTableBoxesMatchDirectSums) {
    TPicture p(37, 23);
    for (size_t i = 0; i < p.px.size(); ++i) p.px[i] = 0xFF000000u | uint32_t((i * 97) % 256) << 16 | uint32_t(i % 251);
    p.BuildTables();
    const int boxes[][4] = {{0, 0, 0, 0}, {0, 0, 36, 22}, {5, 3, 17, 19}, {36, 22, 36, 22}, {10, 0, 10, 22}};
    for (const auto& b : boxes) {
        int64_t r = 0, r2 = 0, bl = 0;
        for (int y = b[1]; y <= b[3]; ++y)
            for (int x = b[0]; x <= b[2]; ++x) {
                const uint32_t v = p.px[size_t(y) * 37 + x];
                r += (v >> 16) & 255;
                r2 += int64_t((v >> 16) & 255) * ((v >> 16) & 255);
                bl += v & 255;
            }
        EXPECT_EQ(p.ctx.SatGet(p.ctx.SatR, b[0], b[1], b[2], b[3]), r);
        EXPECT_EQ(p.ctx.SatGet(p.ctx.SatR2, b[0], b[1], b[2], b[3]), r2);
        EXPECT_EQ(p.ctx.SatGet(p.ctx.SatB, b[0], b[1], b[2], b[3]), bl);
    }
}

TEST(SpaceFillingContext, ModularTablesStayExactForTheLargestBoxes) {
    // 400 x 200 white squares: the table's entries wrap past 2^32, a box of 172 x 172 does not.
    const int w = 400, h = 200, side = 172;
    std::vector<TSFDSat> t(size_t(w + 1) * (h + 1), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            t[size_t(y + 1) * (w + 1) + x + 1] =
                t[size_t(y + 1) * (w + 1) + x] + t[size_t(y) * (w + 1) + x + 1] - t[size_t(y) * (w + 1) + x] + 65025u;
    EXPECT_EQ(TSFDContext::SatGet(t.data(), w + 1, 200, 10, 200 + side - 1, 10 + side - 1), int64_t(side) * side * 65025);
}

TEST(SpaceFillingContext, TileTestLooksOnlyAtTouchedTiles) {
    TPicture p(64, 40);
    EXPECT_TRUE(p.ctx.BboxAllTilesEmpty(0, 0, 63, 39));
    p.Cover(40, 20);  // tile (2, 1)
    EXPECT_FALSE(p.ctx.BboxAllTilesEmpty(0, 0, 63, 39));
    EXPECT_FALSE(p.ctx.BboxAllTilesEmpty(32, 16, 32, 16)) << "same tile, other pixel";
    EXPECT_TRUE(p.ctx.BboxAllTilesEmpty(0, 0, 31, 39));
    EXPECT_TRUE(p.ctx.BboxAllTilesEmpty(10, 10, 5, 5)) << "empty range";
}

TEST(SpaceFillingContext, ShapeTests) {
    struct Case { float px, py; bool square, disc; } cases[] = {
        {10, 10, true, true}, {14, 10, true, true}, {14.01f, 10, false, false},
        {13.9f, 13.9f, true, false}, {10, 14.5f, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TSFDContext::PointInSquare(c.px, c.py, 10, 10, 4, 1, 0), c.square) << c.px << "," << c.py;
        EXPECT_EQ(TSFDContext::PointInCircle(c.px, c.py, 10, 10, 4), c.disc) << c.px << "," << c.py;
    }
    // 45 degrees: the corner now points along x.
    const float r = float(std::sqrt(0.5));
    EXPECT_TRUE(TSFDContext::PointInSquare(15.5f, 10, 10, 10, 4, r, r));
    EXPECT_FALSE(TSFDContext::PointInSquare(13.5f, 13.5f, 10, 10, 4, r, r));
    // Orientation (1, 0): first vertex right of the centre, opposite edge vertical at x = cx - r/2.
    const TSFDTriangle t = SFDTriangleVertices(10, 10, 4, 1, 0);
    EXPECT_FLOAT_EQ(t.X[0], 14);
    EXPECT_FLOAT_EQ(t.Y[0], 10);
    EXPECT_FLOAT_EQ(t.X[1], 8);
    EXPECT_FLOAT_EQ(t.X[2], 8);
    EXPECT_TRUE(TSFDContext::PointInTriangle(13.9f, 10, 10, 10, 4, 1, 0));
    EXPECT_TRUE(TSFDContext::PointInTriangle(8, 10, 10, 10, 4, 1, 0)) << "edges belong to the triangle";
    EXPECT_FALSE(TSFDContext::PointInTriangle(7.9f, 10, 10, 10, 4, 1, 0));
    EXPECT_FALSE(TSFDContext::PointInTriangle(12, 12, 10, 10, 4, 1, 0));
}

TEST(SpaceFillingContext, EvaluateScoresFlatShapesBySizeSquared) {
    TPicture p(64, 48, 0xFF336699u);
    uint8_t r = 0, g = 0, b = 0;
    float score = -1;
    ASSERT_TRUE(p.ctx.EvaluateSquare(30, 24, 7, 1, 0, 0.5f, 0.5f, r, g, b, score));
    EXPECT_EQ(score, 49.0f) << "tolerance below 1 divides by 1";
    EXPECT_EQ(r, 0x33);
    EXPECT_EQ(g, 0x66);
    EXPECT_EQ(b, 0x99);
    ASSERT_TRUE(p.ctx.EvaluateCircle(30, 24, 5, 0.5f, 100, r, g, b, score));
    EXPECT_EQ(score, 25.0f);
    ASSERT_TRUE(p.ctx.EvaluateTriangle(30, 24, 9, 0, 1, 0.5f, 100, r, g, b, score));
    EXPECT_EQ(score, 81.0f);
}

// A triangle whose lowest vertex lies exactly on a pixel centre: the row there closes to that
// point, and the inside test holds the pixel, so the evaluation must sample it whatever the
// rounding of the row's span. Checked against every pixel's inside test, with a lone red pixel at
// the vertex and grey elsewhere; in these cases a span by slopes alone comes out empty there.
TEST(SpaceFillingContext, TriangleEvaluationSamplesAVertexOnAPixelCentre) {
    struct TCase {
        int x;  // the vertex's pixel column (row 28)
        float angle, size;
    };
    const TCase cases[] = {{1, 0.5f, 2.25f}, {2, 0.1f, 4.75f}, {3, 0.5f, 4.5f}, {4, 0.1f, 3.25f}};
    // The first float from v upwards at which f(v) reaches target.
    const auto reach = [](float v, float target, const auto& f) {
        for (int k = 0; k < 1 << 22 && f(v) < target; ++k) v = std::nextafter(v, 1e9f);
        return v;
    };
    for (const TCase& q : cases) {
        const float c = std::cos(q.angle), s = std::sin(q.angle), r = q.size, vx = float(q.x + 0.5);
        const auto vertex = [&](float cx, float cy) { return SFDTriangleVertices(cx, cy, r, c, s); };
        const float cx = reach(vx - 0.5f + r * (0.5f * c + 0.8660254f * s), vx, [&](float v) { return vertex(v, 0).X[1]; });
        const float cy = reach(28.0f - r * (0.8660254f * c - 0.5f * s), 28.5f, [&](float v) { return vertex(0, v).Y[1]; });
        const TSFDTriangle t = vertex(cx, cy);
        ASSERT_EQ(t.X[1], vx) << q.x;
        ASSERT_EQ(t.Y[1], 28.5f) << q.x;
        ASSERT_TRUE(TSFDContext::PointInTriangle(t, vx, 28.5f)) << q.x;
        TPicture p(40, 40);
        p.px[size_t(28) * 40 + size_t(q.x)] = 0xFFFF0000u;
        p.BuildTables();
        int64_t sum[3] = {0, 0, 0}, n = 0;
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) {
                if (!TSFDContext::PointInTriangle(t, float(x + 0.5), float(y + 0.5))) continue;
                const uint32_t px = p.px[size_t(y) * 40 + size_t(x)];
                sum[0] += (px >> 16) & 255;
                sum[1] += (px >> 8) & 255;
                sum[2] += px & 255;
                ++n;
            }
        uint8_t rgb[3];
        float score;
        ASSERT_TRUE(p.ctx.EvaluateTriangle(cx, cy, r, c, s, 0.5f, 1e9f, rgb[0], rgb[1], rgb[2], score)) << q.x;
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(rgb[k], std::clamp(platform::RoundI(float(double(sum[k]) / double(n))), 0, 255))
                << "vertex column " << q.x << " channel " << k;
    }
}

TEST(SpaceFillingContext, EvaluateRejections) {
    TPicture p(64, 48, 0xFF336699u);
    uint8_t r, g, b;
    float score = -1;
    EXPECT_FALSE(p.ctx.EvaluateSquare(-50, -50, 5, 1, 0, 0.5f, 100, r, g, b, score)) << "box outside";
    EXPECT_EQ(score, 0.0f);
    score = -1;
    EXPECT_FALSE(p.ctx.EvaluateCircle(-1.4f, -1.4f, 0.5f, 0.5f, 100, r, g, b, score)) << "one pixel only";
    EXPECT_EQ(score, 0.0f);
    // One strong edge pixel under the shape rejects it; at the edge level itself it does not.
    p.edge[24 * 64 + 30] = 0.6f;
    EXPECT_FALSE(p.ctx.EvaluateSquare(30.5f, 24.5f, 4, 1, 0, 0.5f, 100, r, g, b, score));
    EXPECT_TRUE(p.ctx.EvaluateSquare(30.5f, 24.5f, 4, 1, 0, 0.6f, 100, r, g, b, score));
    p.edge[24 * 64 + 30] = 0;
    // A covered pixel inside rejects; the tile test alone (covered pixel outside the shape) does not.
    p.Cover(31, 25);
    EXPECT_FALSE(p.ctx.EvaluateSquare(30.5f, 24.5f, 4, 1, 0, 0.5f, 100, r, g, b, score));
    EXPECT_TRUE(p.ctx.EvaluateSquare(10.5f, 24.5f, 4, 1, 0, 0.5f, 100, r, g, b, score));
}

TEST(SpaceFillingContext, PreCheckUsesWholeBoxFinalTestOnlyInside) {
    // A disc of radius 8 on grey with black box corners: the sampled inside pixels are flat, so
    // the final test passes; the whole box is not, so the summed-area pre-check decides.
    TPicture p(40, 40, 0xFF808080u);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const double dx = x + 0.5 - 20, dy = y + 0.5 - 20;
            if (dx * dx + dy * dy > 81) p.px[size_t(y) * 40 + x] = 0xFF000000u;
        }
    uint8_t r, g, b;
    float score;
    ASSERT_TRUE(p.ctx.EvaluateCircle(20, 20, 8, 0.5f, 1, r, g, b, score)) << "no tables: no pre-check";
    p.BuildTables();
    EXPECT_FALSE(p.ctx.EvaluateCircle(20, 20, 8, 0.5f, 1, r, g, b, score));
    EXPECT_TRUE(p.ctx.EvaluateCircle(20, 20, 8, 0.5f, 20000, r, g, b, score));
}

TEST(SpaceFillingContext, PickSeedWithoutContoursOrOpenTilesStaysInsideTheMargin) {
    TPicture p(100, 60);
    uint32_t rng = 99;
    for (int i = 0; i < 200; ++i) {
        float sx, sy;
        p.ctx.PickSeed(5, 0.5f, 150, rng, sx, sy);
        EXPECT_GE(sx, 7.1f);
        EXPECT_LE(sx, 99 - 7.1f);
        EXPECT_GE(sy, 7.1f);
        EXPECT_LE(sy, 59 - 7.1f);
    }
    // A huge shape: the margin becomes w/2 - 1 = 49, then h/2 - 1 = 29, so seeds keep 29 pixels
    // from every border: y within one pixel of the middle row.
    for (int i = 0; i < 50; ++i) {
        float sx, sy;
        p.ctx.PickSeed(200, 0.5f, 150, rng, sx, sy);
        EXPECT_GE(sx, 29.0f);
        EXPECT_LE(sx, 70.0f);
        EXPECT_GE(sy, 29.0f);
        EXPECT_LE(sy, 30.0f);
    }
}

TEST(SpaceFillingContext, PickSeedKeepsTheLastPointWhenAllAreCovered) {
    TPicture p(40, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) p.Cover(x, y);
    uint32_t rng = 5, copy = 5;
    float sx, sy;
    p.ctx.PickSeed(2, 0, 3, rng, sx, sy);
    // Four attempts of two draws each, the last one kept.
    float ex = 0, ey = 0;
    const float m = float(1.42 * 2);
    for (int i = 0; i < 4; ++i) {
        ex = float(m + double(TSFDContext::RngFloat(copy)) * (39 - 2.0 * m));
        ey = float(m + double(TSFDContext::RngFloat(copy)) * (39 - 2.0 * m));
    }
    EXPECT_EQ(sx, ex);
    EXPECT_EQ(sy, ey);
    EXPECT_EQ(rng, copy);
}

TEST(SpaceFillingContext, PickSeedDrawsFromOpenTilesAndContourRings) {
    TPicture p(64, 64);
    p.open = {5};  // tile (1, 1)
    p.contour = {{40, 40}};
    p.Wire();
    uint32_t rng = 1234;
    for (int i = 0; i < 100; ++i) {
        float sx, sy;
        p.ctx.PickSeed(3, 0, 0, rng, sx, sy);  // contourFrac 0: never the contour
        EXPECT_GE(sx, 16.5f);
        EXPECT_LE(sx, 31.5f);
        EXPECT_GE(sy, 16.5f);
        EXPECT_LE(sy, 31.5f);
        p.ctx.PickSeed(3, 1.0f, 0, rng, sx, sy);  // always the contour: a ring of radius 3
        EXPECT_NEAR(std::hypot(sx - 40.0, sy - 40.0), 3.0, 1e-4);
    }
}

// The bit mask of covered pixels is only a faster way to the same answers: every evaluation and
// every seed must come out as from the byte mask alone, over shapes of every kind, size, angle
// and place on a picture with scattered covered pixels, a texture and a few edges. Besides a
// random angle, each place takes one of the angles at which a side runs along the rows or the
// columns, or a hair off them, where the row spans have no slope to divide by.
TEST(SpaceFillingContext, CoveredBitsGiveTheAnswersOfTheByteMask) {
    TPicture pic(150, 110);
    uint32_t rng = 12345;
    for (size_t i = 0; i < pic.px.size(); ++i) {
        const uint32_t v = 100 + TSFDContext::RngInt(rng, 24);
        pic.px[i] = 0xFF000000u | (v << 16) | ((v + 10) << 8) | (v - 20);
        if (TSFDContext::RngInt(rng, 500) == 0) pic.edge[i] = 0.9f;
    }
    for (int k = 0; k < 700; ++k) pic.Cover(int(TSFDContext::RngInt(rng, 150)), int(TSFDContext::RngInt(rng, 110)));
    for (int y = 60; y < 110; ++y)
        for (int x = 0; x < 40 + y / 3; ++x) pic.Cover(x, y);
    pic.BuildTables();
    for (int t = 0; t < int(pic.tiles.size()); ++t) pic.open.push_back(t);
    for (int i = 0; i < 40; ++i) pic.contour.push_back({int(3 + 3 * i), 50});
    pic.Wire();
    std::vector<uint64_t> bits;
    TSFDContext fast = pic.WithCoveredBits(bits);

    constexpr double kPi = 3.14159265358979323846;
    const float axis[] = {0.0f, float(kPi / 2), float(kPi / 6), float(kPi / 3), 1e-7f, float(kPi / 2 + 1e-6)};
    int accepted = 0, hits = 0;
    for (int k = 0; k < 20000; ++k) {
        const float cx = float(TSFDContext::RngFloat(rng) * 156 - 3), cy = float(TSFDContext::RngFloat(rng) * 116 - 3);
        const float size = float(0.5 + TSFDContext::RngFloat(rng) * 30);
        const float angles[2] = {float(TSFDContext::RngFloat(rng) * 2.1), axis[k % 6]};
        for (const float a : angles) {
            const float c = std::cos(a), s = std::sin(a);
            uint8_t r[2][3];
            float score[2];
            bool ok[2];
            const TSFDContext* ctx[2] = {&pic.ctx, &fast};
            for (int shape = 0; shape < 3; ++shape) {
                for (int v = 0; v < 2; ++v) {
                    r[v][0] = r[v][1] = r[v][2] = 0;
                    if (shape == 0)
                        ok[v] = ctx[v]->EvaluateSquare(cx, cy, size, c, s, 0.5f, 2000, r[v][0], r[v][1], r[v][2], score[v]);
                    else if (shape == 1)
                        ok[v] = ctx[v]->EvaluateCircle(cx, cy, size, 0.5f, 2000, r[v][0], r[v][1], r[v][2], score[v]);
                    else
                        ok[v] = ctx[v]->EvaluateTriangle(cx, cy, size, c, s, 0.5f, 2000, r[v][0], r[v][1], r[v][2], score[v]);
                }
                ASSERT_EQ(ok[0], ok[1]) << shape << " at " << cx << "," << cy << " size " << size << " angle " << a;
                ASSERT_EQ(score[0], score[1]);
                for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(r[0][ch], r[1][ch]);
                accepted += ok[0];
            }
        }
        // Within a radius: against every pixel centre.
        bool any = false;
        const double rad = size * 0.7;
        for (int y = 0; y < pic.h && !any; ++y)
            for (int x = 0; x < pic.w && !any; ++x) {
                const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                any = pic.covered[size_t(y) * pic.w + x] && dx * dx + dy * dy <= rad * rad - 1e-6;
            }
        if (fast.CoveredWithin(cx, cy, rad)) {
            ASSERT_TRUE(any) << "a hit needs a covered pixel inside the radius";
            ++hits;
        }
        uint32_t s1 = rng | 1, s2 = s1;
        float x1, y1, x2, y2;
        pic.ctx.PickSeed(size, 0.3f, 150, s1, x1, y1);
        fast.PickSeed(size, 0.3f, 150, s2, x2, y2);
        ASSERT_EQ(s1, s2);
        ASSERT_EQ(x1, x2);
        ASSERT_EQ(y1, y2);
    }
    EXPECT_GT(accepted, 500) << "the cases must include shapes that pass";
    EXPECT_GT(hits, 1000) << "and shapes refused through the radius test";
}

}  // namespace

namespace {

bool InsideShape(TSFDShape shape, float px, float py, float cx, float cy, float half, float c, float s) {
    switch (shape) {
        case TSFDShape::Square: return TSFDContext::PointInSquare(px, py, cx, cy, half, c, s);
        case TSFDShape::Disc: return TSFDContext::PointInCircle(px, py, cx, cy, half);
        default: return TSFDContext::PointInTriangle(px, py, cx, cy, half, c, s);
    }
}

}  // namespace

// Placing a shape tests only the pixels near its rim of each row; the answers must be those of
// the inside test of every pixel of the box: the pixels marked, and whether a covered pixel lies
// under it. Cases include centres and vertices on pixel centres, whole sizes, angles of 0, 90
// degrees and a hair off them, shapes cut by the picture's border and boxes far larger than the
// shape.
TEST(SpaceFillingContext, PlacementRowsGiveThePixelByPixelAnswers) {
    TPicture pic(96, 80);
    const int words = (pic.w + 63) / 64;
    std::vector<uint64_t> bits(size_t(words) * pic.h, 0);
    pic.ctx.CoveredBits = bits.data();
    pic.ctx.CoveredWords = words;
    auto setBit = [&](int x, int y, bool on) {
        uint64_t& w = bits[size_t(y) * words + x / 64];
        const uint64_t m = uint64_t(1) << (x % 64);
        w = on ? (w | m) : (w & ~m);
    };
    const float angles[] = {0, 1e-7f, 1e-5f, 0.3f, 0.7853982f, 1.5707964f, 2.0943952f, 1.0471976f, 0.5235988f};
    const float sizes[] = {1.5f, 2, 2.5f, 3, 4, 7.5f, 8, 13, 20, 31};
    uint32_t rng = 4242;
    std::vector<TSFDPixelRun> runs;
    std::vector<uint8_t> want(size_t(pic.w) * pic.h), got(want.size());
    int checked = 0, hits = 0;
    for (int k = 0; k < 3000; ++k) {
        const TSFDShape shape = TSFDShape(k % 3);
        float cx, cy;
        if (k % 4 == 0) {  // on a pixel centre
            cx = float(int(TSFDContext::RngInt(rng, 100)) - 2) + 0.5f;
            cy = float(int(TSFDContext::RngInt(rng, 84)) - 2) + 0.5f;
        } else {
            cx = float(TSFDContext::RngFloat(rng) * 104 - 4);
            cy = float(TSFDContext::RngFloat(rng) * 88 - 4);
        }
        const float half = k % 5 == 0 ? float(1.5 + TSFDContext::RngFloat(rng) * 30) : sizes[(k / 3) % 10];
        const float a = k % 7 == 0 ? float(TSFDContext::RngFloat(rng) * 2.1) : angles[(k / 5) % 9];
        const float c = std::cos(a), s = std::sin(a);
        const int m = int(std::ceil(half * 1.5)) + 3;
        const int x0 = std::max(0, int(std::floor(cx)) - m), x1 = std::min(pic.w - 1, int(std::ceil(cx)) + m);
        const int y0 = std::max(0, int(std::floor(cy)) - m), y1 = std::min(pic.h - 1, int(std::ceil(cy)) + m);
        std::fill(want.begin(), want.end(), 0);
        std::fill(got.begin(), got.end(), 0);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                want[size_t(y) * pic.w + x] =
                    half <= 2 || InsideShape(shape, float(x + 0.5), float(y + 0.5), cx, cy, half, c, s);
        runs.clear();
        pic.ctx.ShapePixelRuns(shape, cx, cy, half, c, s, x0, y0, x1, y1, runs);
        for (const TSFDPixelRun& r : runs)
            for (int x = r.X0; x <= r.X1; ++x) {
                ASSERT_EQ(got[size_t(r.Y) * pic.w + x], 0) << "a pixel listed twice";
                got[size_t(r.Y) * pic.w + x] = 1;
            }
        ASSERT_EQ(got, want) << int(shape) << " at " << cx << "," << cy << " size " << half << " angle " << a;
        // One covered pixel at a time, on and around the rim, then a scattered mask.
        for (int t = 0; t < 12 && x1 >= x0 && y1 >= y0; ++t) {
            const int x = x0 + int(TSFDContext::RngInt(rng, x1 - x0 + 1));
            const int y = y0 + int(TSFDContext::RngInt(rng, y1 - y0 + 1));
            setBit(x, y, true);
            const bool expect = want[size_t(y) * pic.w + x] != 0;
            ASSERT_EQ(pic.ctx.ShapeHitsCovered(shape, cx, cy, half, c, s, x0, y0, x1, y1), expect)
                << int(shape) << " at " << cx << "," << cy << " size " << half << " pixel " << x << "," << y;
            setBit(x, y, false);
            hits += expect;
            ++checked;
        }
        std::vector<std::pair<int, int>> scattered;
        bool expect = false;
        for (int t = 0; t < 30; ++t) {
            const int x = int(TSFDContext::RngInt(rng, pic.w)), y = int(TSFDContext::RngInt(rng, pic.h));
            scattered.push_back({x, y});
            setBit(x, y, true);
            expect = expect || want[size_t(y) * pic.w + x] != 0;
        }
        ASSERT_EQ(pic.ctx.ShapeHitsCovered(shape, cx, cy, half, c, s, x0, y0, x1, y1), expect);
        for (const auto& [x, y] : scattered) setBit(x, y, false);
    }
    EXPECT_GT(hits, 3000) << "the single pixels must land inside as well as outside";
    EXPECT_LT(hits, checked - 3000);
}

// The seed loop's rounding must be platform::RoundI's: halves to even, both signs, tiny and
// large values.
TEST(SpaceFillingContext, SeedRoundingIsRoundHalfEven) {
    const double cases[] = {0.5, 1.5, 2.5, -0.5, -1.5, 1799.5, 1799.4999999, 0.49999997f, 1e-300, -0.0,
                            2147483646.5, 2147483645.5, -2147483647.5, 123456789.50000001};
    for (double v : cases) EXPECT_EQ(SFDRoundHalfEven(v), platform::RoundI(v)) << v;
    uint32_t rng = 99;
    for (int k = 0; k < 100000; ++k) {
        const float v = float(TSFDContext::RngFloat(rng) * 5000 - 100);
        const float half = std::floor(v) + 0.5f;
        ASSERT_EQ(SFDRoundHalfEven(v), platform::RoundI(v)) << v;
        ASSERT_EQ(SFDRoundHalfEven(half), platform::RoundI(half)) << half;
    }
}

namespace {

// Seed picking written out plainly: a contour ring point or a pixel of an open tile (or of the
// whole picture), clamped into the margin, until one lands on an open pixel.
void PlainPickSeed(const TSFDContext& c, float half, float contourFrac, int retries, uint32_t& rng, float& sx,
                   float& sy) {
    float m = float(1.42 * half);
    if (m > c.w / 2.0 - 1) m = float(std::max(1.0, c.w / 2.0 - 1));
    if (m > c.h / 2.0 - 1) m = float(std::max(1.0, c.h / 2.0 - 1));
    for (int attempt = 0; attempt <= retries; ++attempt) {
        if (c.ContourCount > 0 && contourFrac > TSFDContext::RngFloat(rng)) {
            const TSFDPoint p = c.ContourPts[TSFDContext::RngInt(rng, c.ContourCount)];
            const float a = float(double(TSFDContext::RngFloat(rng)) * 2 * 3.14159265358979323846);
            sx = float(p.X + double(half) * std::cos(double(a)));
            sy = float(p.Y + double(half) * std::sin(double(a)));
        } else if (c.OpenTilesCount <= 0) {
            sx = float(m + double(TSFDContext::RngFloat(rng)) * (c.w - 1 - 2.0 * m));
            sy = float(m + double(TSFDContext::RngFloat(rng)) * (c.h - 1 - 2.0 * m));
        } else {
            const int t = c.OpenTiles[TSFDContext::RngInt(rng, c.OpenTilesCount)];
            const int tx = t % c.TilesX, ty = t / c.TilesX;
            const int tw = std::min(16 * (tx + 1), c.w) - 16 * tx, th = std::min(16 * (ty + 1), c.h) - 16 * ty;
            const uint32_t rx = tw <= 1 ? 0 : TSFDContext::RngInt(rng, tw);
            sx = float(16.0 * tx + rx + 0.5);
            const uint32_t ry = th <= 1 ? 0 : TSFDContext::RngInt(rng, th);
            sy = float(16.0 * ty + ry + 0.5);
        }
        sx = std::max(sx, m);
        if (double(sx) > (c.w - 1) - double(m)) sx = float((c.w - 1) - double(m));
        sy = std::max(sy, m);
        if (double(sy) > (c.h - 1) - double(m)) sy = float((c.h - 1) - double(m));
        const int px = std::clamp(platform::RoundI(sx), 0, c.w - 1), py = std::clamp(platform::RoundI(sy), 0, c.h - 1);
        if (c.Covered[size_t(py) * c.w + px] == 0) return;
    }
}

}  // namespace

// Seed picking takes shortcuts (thresholds for the contour draw, divisions by multiplication,
// pixel centres inside the margin rounded without floats); it must give the plain algorithm's
// points and generator state, on pictures whose edge tiles are cut, with margins of every size
// and with most pixels covered, also for consecutive seeds of one generator from one plan. With
// every pixel covered each try fails, and the last try's centre is the one handed back.
TEST(SpaceFillingContext, PickSeedGivesThePlainAlgorithmsPoints) {
    const int sizes[][3] = {{150, 110, 0}, {37, 53, 0}, {16, 16, 0}, {200, 17, 0}, {150, 110, 1}};  // w, h, all covered
    uint32_t rng = 777;
    for (const auto& sz : sizes) {
        TPicture pic(sz[0], sz[1]);
        if (sz[2])
            for (int y = 0; y < pic.h; ++y)
                for (int x = 0; x < pic.w; ++x) pic.Cover(x, y);
        else
            for (int k = 0; k < pic.w * pic.h * 9 / 10; ++k)
                pic.Cover(int(TSFDContext::RngInt(rng, pic.w)), int(TSFDContext::RngInt(rng, pic.h)));
        for (int t = 0; t < int(pic.tiles.size()); ++t)
            if (TSFDContext::RngInt(rng, 3) != 0) pic.open.push_back(t);
        for (int i = 0; i < 30; ++i)
            pic.contour.push_back({int(TSFDContext::RngInt(rng, pic.w)), int(TSFDContext::RngInt(rng, pic.h))});
        pic.Wire();
        std::vector<uint64_t> bits;
        TSFDContext fast = pic.WithCoveredBits(bits);
        std::vector<TSFDOpenTile> entries;
        TSFDContext withEntries = pic.WithOpenTileEntries(fast, entries);
        for (int k = 0; k < 4000; ++k) {
            const float half = k % 3 == 0 ? float(0.5 + TSFDContext::RngFloat(rng) * 40) : float(1 + k % 7);
            const float frac = k % 4 == 0 ? 0.0f : float(TSFDContext::RngFloat(rng));
            TSFDContext& ctx = k % 5 == 0 ? pic.ctx : k % 2 == 0 ? fast : withEntries;
            ctx.OpenTilesCount = k % 9 == 0 ? 0 : int(pic.open.size());
            ctx.ContourCount = k % 6 == 0 ? 0 : int(pic.contour.size());
            uint32_t s1 = rng | 1, s2 = s1;
            float x1, y1, x2, y2;
            PlainPickSeed(ctx, half, frac, 150, s1, x1, y1);
            ctx.PickSeed(half, frac, 150, s2, x2, y2);
            ASSERT_EQ(s1, s2) << sz[0] << "x" << sz[1] << " half " << half;
            ASSERT_EQ(x1, x2);
            ASSERT_EQ(y1, y2);
            TSFDContext::RngStep(rng);
        }
        // Consecutive seeds of one generator from one plan, as the workers draw them, without and
        // with a copy of the generator some tries ahead (a tile row one pixel tall draws less
        // than the copy assumes).
        for (TSFDContext* ctx : {&pic.ctx, &fast, &withEntries})
            for (float frac : {0.0f, 0.3f, 1.0f}) {
                ctx->OpenTilesCount = int(pic.open.size());
                ctx->ContourCount = int(pic.contour.size());
                const TSFDSeedPlan plan = ctx->SeedPlan(3.5f, frac);
                uint32_t s1 = rng | 1, s2 = s1, s3 = s1;
                TSFDSeedAhead ahead;
                ctx->StartSeedAhead(plan, s3, 8, ahead);
                for (int i = 0; i < 3000; ++i) {
                    float x1, y1, x2, y2, x3, y3;
                    PlainPickSeed(*ctx, 3.5f, frac, 150, s1, x1, y1);
                    ctx->PickSeed(plan, 150, s2, x2, y2);
                    ctx->PickSeed(plan, 150, s3, x3, y3, &ahead);
                    ASSERT_EQ(s1, s2) << sz[0] << "x" << sz[1] << " seed " << i << " contour share " << frac;
                    ASSERT_EQ(x1, x2);
                    ASSERT_EQ(y1, y2);
                    ASSERT_EQ(s1, s3) << sz[0] << "x" << sz[1] << " seed " << i << " with the copy ahead";
                    ASSERT_EQ(x1, x3);
                    ASSERT_EQ(y1, y3);
                }
            }
    }
}

namespace {

// Whole covered 4 x 4 blocks worked out pixel by pixel.
bool BlockFull(const TPicture& pic, int bx, int by) {
    if (4 * bx + 4 > pic.w || 4 * by + 4 > pic.h) return false;
    for (int y = 4 * by; y < 4 * by + 4; ++y)
        for (int x = 4 * bx; x < 4 * bx + 4; ++x)
            if (!pic.covered[size_t(y) * pic.w + x]) return false;
    return true;
}

}  // namespace

// The plane of whole covered blocks is kept up to date box by box as shapes are marked; it must
// hold exactly the blocks whose 16 pixels are covered, on a picture whose sides are no multiple of
// 4 or 64. A block found within the inscribed radius must be one whose pixel centres all lie
// within it, and must refuse the shape in every orientation; seeds that read the blocks first
// must be the plain algorithm's.
TEST(SpaceFillingContext, WholeCoveredBlocksAnswerForTheirPixels) {
    TPicture pic(203, 118);
    uint32_t rng = 4242;
    for (size_t i = 0; i < pic.px.size(); ++i) {
        const uint32_t v = 90 + TSFDContext::RngInt(rng, 30);
        pic.px[i] = 0xFF000000u | (v << 16) | ((v + 5) << 8) | (v - 10);
    }
    pic.BuildTables();
    for (int t = 0; t < int(pic.tiles.size()); ++t) pic.open.push_back(t);
    for (int i = 0; i < 25; ++i)
        pic.contour.push_back({int(TSFDContext::RngInt(rng, pic.w)), int(TSFDContext::RngInt(rng, pic.h))});
    pic.Wire();
    const int blockWords = ((pic.w + 3) / 4 + 63) / 64;
    std::vector<uint64_t> blocks(size_t(blockWords) * ((pic.h + 3) / 4), 0);
    int found = 0, refused = 0;
    for (int round = 0; round < 30; ++round) {
        // Discs and single pixels of coverage, each box handed to the update as it is marked.
        for (int k = 0; k < 6; ++k) {
            const int cx = int(TSFDContext::RngInt(rng, pic.w)), cy = int(TSFDContext::RngInt(rng, pic.h));
            const int r = k == 0 ? 0 : 1 + int(TSFDContext::RngInt(rng, 9));
            for (int y = std::max(0, cy - r); y <= std::min(pic.h - 1, cy + r); ++y)
                for (int x = std::max(0, cx - r); x <= std::min(pic.w - 1, cx + r); ++x)
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r && !pic.covered[size_t(y) * pic.w + x])
                        pic.Cover(x, y);
            std::vector<uint64_t> bits;
            const TSFDContext c = pic.WithCoveredBits(bits);
            SFDUpdateFullBlocks(bits.data(), c.CoveredWords, pic.w, pic.h, blocks.data(), blockWords, cx - r, cy - r,
                                cx + r, cy + r);
        }
        std::vector<uint64_t> bits;
        TSFDContext fast = pic.WithCoveredBits(bits);
        fast.FullBlocks = blocks.data();
        fast.BlockWords = blockWords;
        fast.SeedsReadBlocks = true;
        for (int by = 0; by < (pic.h + 3) / 4; ++by)
            for (int bx = 0; bx < (pic.w + 3) / 4; ++bx)
                ASSERT_EQ(((blocks[size_t(by) * blockWords + bx / 64] >> (bx % 64)) & 1) != 0, BlockFull(pic, bx, by))
                    << "block " << bx << "," << by << " round " << round;
        for (int k = 0; k < 400; ++k) {
            const float cx = float(TSFDContext::RngFloat(rng) * (pic.w + 6) - 3);
            const float cy = float(TSFDContext::RngFloat(rng) * (pic.h + 6) - 3);
            const float size = float(2 + TSFDContext::RngFloat(rng) * 25);
            for (TSFDShape shape : {TSFDShape::Square, TSFDShape::Disc, TSFDShape::Triangle}) {
                const double rad = SFDInscribedRadius(shape, size);
                bool any = false;
                for (int by = 0; by < pic.h / 4 && !any; ++by)
                    for (int bx = 0; bx < pic.w / 4 && !any; ++bx) {
                        bool inside = BlockFull(pic, bx, by);
                        for (int y = 4 * by; y < 4 * by + 4 && inside; ++y)
                            for (int x = 4 * bx; x < 4 * bx + 4 && inside; ++x) {
                                const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                                inside = dx * dx + dy * dy <= rad * rad + 1e-6;
                            }
                        any = inside;
                    }
                if (!fast.FullBlockWithin(cx, cy, rad)) continue;
                ASSERT_TRUE(any) << "a hit needs a whole block inside the radius";
                ++found;
                for (int a = 0; a < 12; ++a) {
                    const float c = std::cos(a * 0.2f), s = std::sin(a * 0.2f);
                    uint8_t r, g, b;
                    float score;
                    bool ok;
                    if (shape == TSFDShape::Square)
                        ok = fast.EvaluateSquare(cx, cy, size, c, s, 2.0f, 1e9f, r, g, b, score);
                    else if (shape == TSFDShape::Disc)
                        ok = fast.EvaluateCircle(cx, cy, size, 2.0f, 1e9f, r, g, b, score);
                    else
                        ok = fast.EvaluateTriangle(cx, cy, size, c, s, 2.0f, 1e9f, r, g, b, score);
                    ASSERT_FALSE(ok) << int(shape) << " at " << cx << "," << cy << " size " << size << " angle " << a;
                    ++refused;
                }
            }
            uint32_t s1 = rng | 1, s2 = s1;
            float x1, y1, x2, y2;
            PlainPickSeed(fast, size, 0.3f, 150, s1, x1, y1);
            fast.PickSeed(size, 0.3f, 150, s2, x2, y2);
            ASSERT_EQ(s1, s2);
            ASSERT_EQ(x1, x2);
            ASSERT_EQ(y1, y2);
        }
    }
    EXPECT_GT(found, 1000) << "the cases must include shapes refused through whole blocks";
    EXPECT_GT(refused, 10000);
}

// At pixel centres, the rows and whole blocks made once for a radius must answer as the tests
// worked out at the centre do: for radii below a pixel's and a block's reach, about a block, up to
// the largest shapes and past a word of blocks; on a picture wide enough for rows of blocks to
// span several words, with patches of coverage at its edges and across the words' bounds.
TEST(SpaceFillingContext, BlocksMadeForARadiusAnswerAtPixelCentres) {
    TPicture pic(530, 61);
    uint32_t rng = 99;
    for (int k = 0; k < 40; ++k) {
        const int cx = k < 4 ? (k % 2) * (pic.w - 1) : int(TSFDContext::RngInt(rng, pic.w));
        const int cy = k < 4 ? (k / 2) * (pic.h - 1) : int(TSFDContext::RngInt(rng, pic.h));
        const int r = 2 + int(TSFDContext::RngInt(rng, 7));
        for (int y = std::max(0, cy - r); y <= std::min(pic.h - 1, cy + r); ++y)
            for (int x = std::max(0, cx - r); x <= std::min(pic.w - 1, cx + r); ++x)
                if (!pic.covered[size_t(y) * pic.w + x]) pic.Cover(x, y);
    }
    std::vector<uint64_t> bits;
    TSFDContext fast = pic.WithCoveredBits(bits);
    const int blockWords = ((pic.w + 3) / 4 + 63) / 64;
    std::vector<uint64_t> blocks(size_t(blockWords) * ((pic.h + 3) / 4), 0);
    SFDUpdateFullBlocks(bits.data(), fast.CoveredWords, pic.w, pic.h, blocks.data(), blockWords, 0, 0, pic.w - 1,
                        pic.h - 1);
    fast.FullBlocks = blocks.data();
    fast.BlockWords = blockWords;
    int hits = 0, misses = 0, pixelHits = 0, pixelMisses = 0;
    for (double radius : {0.3, 1.5, 2.2, 2.5, 3.95, 5.2, 7.9, 12.3, 23.95, 47.9, 130.0}) {
        const TSFDBlockDisc disc = SFDBlockDisc(radius);
        const TSFDPixelDisc pixels = SFDPixelDisc(radius);
        for (int py = 0; py < pic.h; ++py)
            for (int px = 0; px < pic.w; ++px) {
                const bool hit = fast.FullBlockWithin(disc, px, py);
                ASSERT_EQ(hit, fast.FullBlockWithin(float(px + 0.5), float(py + 0.5), radius))
                    << "pixel " << px << "," << py << " radius " << radius;
                hits += hit;
                misses += !hit;
                const bool covered = fast.CoveredWithin(pixels, px, py);
                ASSERT_EQ(covered, fast.CoveredWithin(float(px + 0.5), float(py + 0.5), radius))
                    << "pixel " << px << "," << py << " radius " << radius;
                pixelHits += covered;
                pixelMisses += !covered;
            }
    }
    EXPECT_GT(hits, 20000) << "the cases must include blocks within the radius";
    EXPECT_GT(misses, 20000) << "and none";
    EXPECT_GT(pixelHits, 20000) << "and covered pixels within it";
    EXPECT_GT(pixelMisses, 20000) << "and none";
}

// Squares of covered pixels as wide as a sampling step within a radius: the answer from the rows
// made for the radius and the one worked out for a free centre must both be the plain search of
// every square, for every step, at radii from under a pixel to wider than a word, in a picture
// whose width is no multiple of a word, with squares cut by the picture's border.
TEST(SpaceFillingContext, CoveredSquaresWithinARadiusAreThePlainSearch) {
    TPicture pic(150, 47);
    uint32_t rng = 321;
    // Covered patches of every size (single pixels to wide ones) and stray pixels.
    for (int k = 0; k < 60; ++k) {
        const int x0 = int(TSFDContext::RngInt(rng, pic.w)), y0 = int(TSFDContext::RngInt(rng, pic.h));
        const int pw = 1 + int(TSFDContext::RngInt(rng, k % 3 == 0 ? 2 : 6));
        const int ph = 1 + int(TSFDContext::RngInt(rng, k % 3 == 0 ? 5 : 4));
        for (int y = y0; y < std::min(pic.h, y0 + ph); ++y)
            for (int x = x0; x < std::min(pic.w, x0 + pw); ++x)
                if (!pic.covered[size_t(y) * pic.w + x]) pic.Cover(x, y);
    }
    std::vector<uint64_t> bits;
    const TSFDContext fast = pic.WithCoveredBits(bits);
    const auto plain = [&](double cx, double cy, double radius, int step) {
        for (int y = 0; y + step <= pic.h; ++y)
            for (int x = 0; x + step <= pic.w; ++x) {
                bool all = true;
                for (int dy = 0; dy < step && all; ++dy)
                    for (int dx = 0; dx < step && all; ++dx) {
                        const double ex = x + dx + 0.5 - cx, ey = y + dy + 0.5 - cy;
                        all = pic.covered[size_t(y + dy) * pic.w + x + dx] && ex * ex + ey * ey < radius * radius;
                    }
                if (all) return true;
            }
        return false;
    };
    int found[4] = {0, 0, 0, 0}, missed[4] = {0, 0, 0, 0};
    for (double radius : {0.7, 1.6, 2.3, 3.95, 5.2, 7.45, 11.9, 40.3})
        for (int step = 1; step <= 3; ++step) {
            const TSFDPixelDisc disc = SFDPixelDisc(radius);
            for (int py = 0; py < pic.h; ++py)
                for (int px = 0; px < pic.w; ++px) {
                    const bool want = plain(px + 0.5, py + 0.5, radius, step);
                    ASSERT_EQ(fast.CoveredSquareWithin(disc, px, py, step), want)
                        << "pixel " << px << "," << py << " radius " << radius << " step " << step;
                    ASSERT_EQ(fast.CoveredSquareWithin(float(px + 0.5), float(py + 0.5), radius, step), want);
                    // Off the pixel centres.
                    const float cx = float(px + 0.13 + 0.7 * TSFDContext::RngFloat(rng));
                    const float cy = float(py + 0.21 + 0.6 * TSFDContext::RngFloat(rng));
                    const bool off = plain(cx, cy, radius, step);
                    ASSERT_EQ(fast.CoveredSquareWithin(cx, cy, radius, step), off)
                        << cx << "," << cy << " radius " << radius << " step " << step;
                    found[step] += want + off;
                    missed[step] += !want + !off;
                }
        }
    for (int step = 1; step <= 3; ++step) {
        EXPECT_GT(found[step], 2000) << "the cases must include squares within the radius, step " << step;
        EXPECT_GT(missed[step], 2000) << "and none, step " << step;
    }
}

// A covered pixel of an orientation's sampling grid inside a square's inscribed disc refuses that
// orientation: the grid test must find such a pixel when one lies clearly inside the radius, find
// none when every one lies clearly outside, answer alike from the rows made for the radius at
// pixel centres, and every orientation it refuses must be one the evaluation refuses on a flat
// picture, where nothing else refuses it. Sizes of both sampling steps, seeds on and off pixel
// centres, boxes cut by the picture's border, stray covered pixels on and off each grid.
TEST(SpaceFillingContext, CoveredGridPixelsInTheInscribedDiscRefuseTheirOrientation) {
    TPicture pic(150, 90);
    uint32_t rng = 31;
    for (int k = 0; k < 160; ++k)
        pic.Cover(int(TSFDContext::RngInt(rng, pic.w)), int(TSFDContext::RngInt(rng, pic.h)));
    std::vector<uint64_t> bits;
    const TSFDContext fast = pic.WithCoveredBits(bits);
    int refused = 0, free = 0;
    for (float half : {8.0f, 11.3f, 15.9f, 16.0f, 23.7f}) {
        const double radius = SFDInscribedRadius(TSFDShape::Square, half);
        const TSFDPixelDisc disc = SFDPixelDisc(radius);
        const int step = SFDEvaluationStep(false, half);
        for (int i = 0; i < 400; ++i) {
            const bool centre = i % 2 == 0;
            float sx = float(TSFDContext::RngFloat(rng) * (pic.w - 1)), sy = float(TSFDContext::RngFloat(rng) * (pic.h - 1));
            if (centre) {
                sx = std::floor(sx) + 0.5f;
                sy = std::floor(sy) + 0.5f;
            }
            for (int r = 0; r < 5; ++r) {
                const float a = float(r / 5.0 * 3.14159265358979323846 / 2);
                const float cosR = std::cos(a), sinR = std::sin(a);
                const int k = int(std::ceil(double(half) * (std::abs(cosR) + std::abs(sinR))));
                const int gx = std::max(0, int(std::floor(sx)) - k), gy = std::max(0, int(std::floor(sy)) - k);
                const bool hit = fast.CoveredWithinOnGrid(sx, sy, radius, step, gx, gy);
                if (centre) {
                    ASSERT_EQ(fast.CoveredWithinOnGrid(disc, int(sx), int(sy), step, gx, gy), hit)
                        << sx << "," << sy << " half " << half;
                }
                double nearest = 1e9;
                for (int y = gy; y < pic.h; y += step)
                    for (int x = gx; x < pic.w; x += step)
                        if (pic.covered[size_t(y) * pic.w + x])
                            nearest = std::min(nearest, std::hypot(x + 0.5 - sx, y + 0.5 - sy));
                if (nearest < radius - 1e-3) {
                    EXPECT_TRUE(hit) << sx << "," << sy << " half " << half << " r " << r;
                }
                if (nearest > radius + 1e-3) {
                    EXPECT_FALSE(hit) << sx << "," << sy << " half " << half << " r " << r;
                }
                uint8_t cr, cg, cb;
                float score;
                if (hit) {
                    EXPECT_FALSE(fast.EvaluateSquare(sx, sy, half, cosR, sinR, 0.5f, 100, cr, cg, cb, score))
                        << sx << "," << sy << " half " << half << " r " << r;
                    ++refused;
                } else {
                    ++free;
                }
            }
        }
    }
    EXPECT_GT(refused, 1000) << "the cases must include refused orientations";
    EXPECT_GT(free, 1000) << "and free ones";
}

// The orientations of one triangle seed share the covered pixels that refused the earlier ones,
// and a triangle already found placeable skips the covered pixels: every answer (refusal, score,
// colour) must be the one each orientation gets alone and unhelped, and a seed whose inscribed
// disc holds a covered square as wide as the sampling step must be refused in every orientation,
// at sizes of every sampling
// step, with seeds on and off pixel centres, next to placed triangles whose covered pixels sit on
// and off each orientation's grid, and by the picture's border.
TEST(SpaceFillingContext, TriangleShortcutsGiveThePlainAnswers) {
    TPicture pic(170, 130);
    uint32_t rng = 2024;
    for (size_t i = 0; i < pic.px.size(); ++i) {
        // Quiet areas and patches of strong noise, which the colour tests refuse.
        const int x = int(i % 170), y = int(i / 170);
        const uint32_t v = (x / 11 + y / 9) % 4 == 0 ? 30 + TSFDContext::RngInt(rng, 200) : 90 + TSFDContext::RngInt(rng, 30);
        pic.px[i] = 0xFF000000u | (v << 16) | ((v + 7) << 8) | (v - 15);
        if (TSFDContext::RngInt(rng, 900) == 0) pic.edge[i] = 0.9f;
    }
    // Placed triangles of every size, as the run leaves them, and a few stray pixels.
    for (int k = 0; k < 45; ++k) {
        const float cx = float(TSFDContext::RngFloat(rng) * 170), cy = float(TSFDContext::RngFloat(rng) * 130);
        const float r = float(3 + TSFDContext::RngFloat(rng) * 22), a = float(TSFDContext::RngFloat(rng) * 2.1);
        for (int y = 0; y < pic.h; ++y)
            for (int x = 0; x < pic.w; ++x)
                if (!pic.covered[size_t(y) * pic.w + x] &&
                    TSFDContext::PointInTriangle(float(x + 0.5), float(y + 0.5), cx, cy, r, std::cos(a), std::sin(a)))
                    pic.Cover(x, y);
    }
    for (int k = 0; k < 150; ++k) {
        const int x = int(TSFDContext::RngInt(rng, 170)), y = int(TSFDContext::RngInt(rng, 130));
        if (!pic.covered[size_t(y) * pic.w + x]) pic.Cover(x, y);
    }
    pic.BuildTables();
    std::vector<uint64_t> bits;
    const TSFDContext ctx = pic.WithCoveredBits(bits);

    constexpr double kPi = 3.14159265358979323846;
    int shared = 0;  // refusals answered from the covered pixels of other orientations
    int placeable = 0, placeableRefused = 0, squares = 0;
    for (int k = 0; k < 30000; ++k) {
        float cx = float(TSFDContext::RngFloat(rng) * 176 - 3), cy = float(TSFDContext::RngFloat(rng) * 136 - 3);
        if (k % 2 == 0) {
            cx = std::floor(cx) + 0.5f;
            cy = std::floor(cy) + 0.5f;
        }
        const float size = float(2.2 + TSFDContext::RngFloat(rng) * 28);
        const int numRot = 3 + int(TSFDContext::RngInt(rng, 4));
        // A square as wide as the step inside the inscribed disc must refuse every orientation.
        const bool square =
            size >= 8 && ctx.CoveredSquareWithin(cx, cy, SFDInscribedRadius(TSFDShape::Triangle, size),
                                                 SFDEvaluationStep(false, size));
        squares += square;
        TSFDWitnesses seen;
        for (int r = 0; r < numRot; ++r) {
            const float a = float(double(r) / numRot * (2 * kPi / 3));
            const float c = std::cos(a), s = std::sin(a);
            uint8_t alone[3] = {0, 0, 0}, with[3] = {0, 0, 0};
            float scoreAlone = -1, scoreWith = -1;
            TSFDWitnesses fresh;
            const bool okAlone =
                ctx.EvaluateTriangle(cx, cy, size, c, s, 0.5f, 900, alone[0], alone[1], alone[2], scoreAlone, &fresh);
            const int before = seen.N;
            const bool okWith =
                ctx.EvaluateTriangle(cx, cy, size, c, s, 0.5f, 900, with[0], with[1], with[2], scoreWith, &seen);
            ASSERT_EQ(okAlone, okWith) << cx << "," << cy << " size " << size << " orientation " << r;
            ASSERT_FALSE(square && okAlone) << "square within " << cx << "," << cy << " size " << size;
            ASSERT_EQ(scoreAlone, scoreWith);
            for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(alone[ch], with[ch]);
            uint8_t plain[3] = {0, 0, 0};
            float scorePlain = -1;
            ASSERT_EQ(ctx.EvaluateTriangle(cx, cy, size, c, s, 0.5f, 900, plain[0], plain[1], plain[2], scorePlain),
                      okAlone);
            if (!okWith && before > 0 && before < TSFDWitnesses::kMax && seen.N == before && fresh.N == 1) ++shared;
            // The placement test over the box of the circumcircle, as the run makes it.
            const int reach = size <= 2 ? 0 : int(std::ceil(size));
            const int x0 = std::max(0, int(std::floor(cx)) - reach), x1 = std::min(pic.w - 1, int(std::ceil(cx)) + reach);
            const int y0 = std::max(0, int(std::floor(cy)) - reach), y1 = std::min(pic.h - 1, int(std::ceil(cy)) + reach);
            if (x0 <= x1 && y0 <= y1 &&
                (ctx.BboxAllTilesEmpty(x0, y0, x1, y1) ||
                 !ctx.ShapeHitsCovered(TSFDShape::Triangle, cx, cy, size, c, s, x0, y0, x1, y1))) {
                uint8_t free[3] = {0, 0, 0};
                float scoreFree = -1;
                ASSERT_EQ(ctx.EvaluateTriangle(cx, cy, size, c, s, 0.5f, 900, free[0], free[1], free[2], scoreFree,
                                               nullptr, true),
                          okAlone)
                    << "placeable " << cx << "," << cy << " size " << size;
                ASSERT_EQ(scoreFree, scoreAlone);
                for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(free[ch], alone[ch]);
                ++placeable;
                placeableRefused += !okAlone;
            }
        }
    }
    EXPECT_GT(shared, 5000) << "the cases must include refusals found from other orientations";
    EXPECT_GT(placeable, 5000) << "and placeable triangles";
    EXPECT_GT(placeableRefused, 200) << "some of them refused by edges or colour";
    EXPECT_GT(squares, 1000) << "and seeds whose covered squares refuse them";
}
