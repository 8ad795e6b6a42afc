#include "tests/vector/VectorizeTestSupport.h"
#include "gfx/Filters.h"
#include "vector/U_VectorizePrefilter.h"
#include "vector/U_VectorizeQuantise.h"
#include <algorithm>

using namespace vectorize;
using namespace vectest;

namespace {

uint32_t Grey(int v, int a = 255) { return phototest::Px(v, v, v, a); }

// A w x h run whose source and prefiltered pixels are f(x, y).
TVectorizeRun PixelRun(int w, int h, const std::function<uint32_t(int, int)>& f) {
    TVectorizeRun run;
    run.w = w;
    run.h = h;
    run.SrcBuf.resize(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) run.SrcBuf[size_t(y) * size_t(w) + size_t(x)] = f(x, y);
    run.RGBBuf = run.SrcBuf;
    return run;
}

uint32_t Lcg(uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

}  // namespace

TEST(VectorizePrefilter, ImpulseOutlierTakesTheFourthDarkestNeighbour) {
    // Neighbours NW, N, NE, W, E, SW, S, SE; brightness ties keep this order.
    struct Case { std::array<int, 8> nb; int centre, centreAlpha, expect; };
    const Case cases[] = {
        // Brightness is three times the grey level.
        {{70, 10, 50, 30, 80, 20, 60, 40}, 250, 255, 40},   // sorted 10 20 30 40 ...: the fourth is 40
        {{70, 10, 50, 30, 80, 20, 60, 40}, 8, 255, 8},      // 24 is not 45 below 30
        {{30, 30, 30, 30, 80, 80, 80, 80}, 20, 255, 20},    // 60 is not 45 below 90
        {{200, 210, 220, 230, 240, 250, 200, 210}, 100, 255, 210},  // dark outlier: 200 200 210 210
        {{70, 10, 50, 30, 80, 20, 60, 40}, 250, 254, 250},  // only opaque pixels are filtered
    };
    for (const Case& c : cases) {
        const int at[8][2] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};
        TVectorizeRun run = PixelRun(3, 3, [&](int x, int y) {
            for (int k = 0; k < 8; ++k)
                if (at[k][0] == x && at[k][1] == y) return Grey(c.nb[size_t(k)]);
            return Grey(c.centre, c.centreAlpha);
        });
        run.MedBuf = run.SrcBuf;
        ImpulseFilterRow(run, 1);
        EXPECT_EQ(run.MedBuf[4], c.expect == c.centre ? run.SrcBuf[4] : Grey(c.expect)) << c.centre;
    }
}

TEST(VectorizePrefilter, BorderPixelsNeverChange) {
    // Bright outliers on every border; the filters and the vote touch only the inner pixels.
    TVectorizeRun run = PixelRun(5, 4, [](int x, int y) { return (x == 0 || y == 0 || x == 4 || y == 3) && (x + y) % 2 ? Grey(250) : Grey(20); });
    run.MedBuf = run.SrcBuf;
    run.StBuf = run.SrcBuf;
    for (int y = 1; y < 3; ++y) {
        ImpulseFilterRow(run, y);
        SteepenRow(run, y);
    }
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            if (x > 0 && x < 4 && y > 0 && y < 3) continue;
            const size_t p = size_t(y) * 5 + size_t(x);
            EXPECT_EQ(run.MedBuf[p], run.SrcBuf[p]) << x << "," << y;
            EXPECT_EQ(run.RGBBuf[p], run.SrcBuf[p]) << x << "," << y;
        }
}

TEST(VectorizePrefilter, SteepeningSparesTheOuterFifths) {
    // Rows 0 0 0 / 0 c E / 200 200 200: weighted mean of the block with E = 0 is (4c + 800) / 16.
    struct Case { int centre, east; float k; int expect; };
    const Case cases[] = {
        {100, 0, 1.0f, 125},   // 100 + (100 - 75)
        {100, 0, 2.0f, 150},   // 100 + 2 (100 - 75)
        {100, 0, 9.0f, 200},   // limited to the block's maximum
        {10, 200, 2.0f, 10},   // lowest fifth of 0..200: unchanged
        {190, 200, 2.0f, 190}, // highest fifth: unchanged
    };
    for (const Case& c : cases) {
        TVectorizeRun run = PixelRun(3, 3, [&](int x, int y) {
            if (y == 0) return Grey(0);
            if (y == 2) return Grey(200);
            return Grey(x == 0 ? 0 : x == 1 ? c.centre : c.east);
        });
        run.StBuf = run.RGBBuf;
        run.SteepK = c.k;
        SteepenRow(run, 1);
        EXPECT_EQ(run.RGBBuf[4], Grey(c.expect)) << c.centre << " k " << c.k;
    }
}

TEST(VectorizePrefilter, StripBlurEqualsOneWholeBlur) {
    const int w = 37, h = 300;
    const gfx::ImagePtr img = phototest::MakeScene(w, h);
    for (const float sigma : {0.4f, 1.2f, 2.0f}) {
        std::vector<uint8_t> whole(size_t(w) * 4 * h);
        gfx::GaussianBlurPixels(img->pixels(), img->rowBytes(), whole.data(), size_t(w) * 4, w, h, sigma, sigma,
                                gfx::TileMode::Clamp);
        gfx::SurfacePtr s = gfx::Surface::MakeRaster(w, h);
        BlurInStrips(img, *s, sigma);
        int diff = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w * 4; ++x) diff = std::max(diff, std::abs(int(s->row(y)[x]) - int(whole[size_t(y) * w * 4 + x])));
        EXPECT_EQ(diff, 0) << sigma;
    }
}

TEST(VectorizePalette, OneColourGivesOneEntry) {
    for (const Rgb c : {Rgb{0, 0, 0}, Rgb{200, 30, 60}, Rgb{255, 255, 255}, Rgb{128, 128, 128}}) {
        TVectorizeRun run = PixelRun(8, 8, [&](int, int) { return Word(c); });
        run.ColourTarget = 32;
        BuildPalette(run);
        EXPECT_EQ(run.PalCount, 1);
        EXPECT_EQ(run.PalSize, 1);
        EXPECT_EQ(PalAt(run, 0), c);
    }
}

TEST(VectorizePalette, Alpha127IsMaskedAnd128Quantised) {
    TVectorizeRun run = PixelRun(2, 1, [](int x, int) { return Word({200, 40, 40}, x == 0 ? 127 : 128); });
    run.ColourTarget = 8;
    BuildPalette(run);
    EXPECT_EQ(run.PalSize, 1);
    run.IndexMap.resize(2);
    IndexLookupRow(run, 0);
    EXPECT_EQ(run.IndexMap[0], 255);
    EXPECT_EQ(run.IndexMap[1], 0);
    const THistogram hist = BuildHistogram(run);
    double weight = 0;
    for (const double v : hist[0]) weight += v;
    EXPECT_EQ(weight, 1.0);
}

TEST(VectorizePalette, TwoClustersSplitBetweenThem) {
    uint32_t seed = 7;
    const Rgb a{40, 60, 200}, b{220, 180, 30};
    TVectorizeRun run = PixelRun(40, 30, [&](int x, int) {
        const Rgb& c = x < 15 ? a : b;
        auto j = [&](int v) { return std::clamp(v + int(Lcg(seed) % 13) - 6, 0, 255); };
        return Word({j(c[0]), j(c[1]), j(c[2])});
    });
    run.ColourTarget = 2;
    BuildPalette(run);
    ASSERT_EQ(run.PalCount, 2);
    run.IndexMap.resize(run.Pixels());
    for (int y = 0; y < run.h; ++y) IndexLookupRow(run, y);
    const int ia = run.IndexMap[0], ib = run.IndexMap[39];
    EXPECT_NE(ia, ib);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(PalAt(run, ia)[size_t(c)], a[size_t(c)], 2);
        EXPECT_NEAR(PalAt(run, ib)[size_t(c)], b[size_t(c)], 2);
    }
    for (int y = 0; y < run.h; ++y)
        for (int x = 0; x < run.w; ++x) ASSERT_EQ(run.IndexMap[size_t(y * 40 + x)], x < 15 ? ia : ib) << x;
}

TEST(VectorizePalette, AccentsKeepSmallSaturatedDetails) {
    // A large grey gradient with 60 patches of 4 x 4 pixels in saturated colours around the hue
    // circle: more than the boxes can give an entry of their own.
    auto hueColour = [](int hue, int top) {
        const int f = (hue % 60) * top / 60;
        switch (hue / 60) {
            case 0: return Rgb{top, f, 0};
            case 1: return Rgb{top - f, top, 0};
            case 2: return Rgb{0, top, f};
            case 3: return Rgb{0, top - f, top};
            case 4: return Rgb{f, 0, top};
            default: return Rgb{top, 0, top - f};
        }
    };
    TVectorizeRun run = PixelRun(400, 300, [&](int x, int y) {
        if (x % 40 >= 18 && x % 40 < 22 && y % 60 >= 28 && y % 60 < 32) {
            const int i = x / 40 + 10 * (y / 60) + 10 * ((y / 30) % 2);
            return Word(hueColour(i * 6 % 360, i % 2 ? 255 : 170));
        }
        const int v = (x + y) * 255 / 700;
        return Word({v, v, v});
    });
    run.ColourTarget = 30;
    BuildPalette(run);
    EXPECT_EQ(run.PalCount, 30);
    EXPECT_GE(run.PalSize - run.PalCount, 1);
    EXPECT_LE(run.PalSize - run.PalCount, 10);
}

TEST(VectorizePalette, NoAccentsBeside102WuColours) {
    for (const int target : {102, 150}) {  // a target above the table's size is taken as 102
        uint32_t seed = 3;
        TVectorizeRun run = PixelRun(64, 64, [&](int, int) {
            return Word({int(Lcg(seed) & 255), int(Lcg(seed) & 255), int(Lcg(seed) & 255)});
        });
        run.ColourTarget = target;
        BuildPalette(run);
        EXPECT_EQ(run.PalCount, 102);
        EXPECT_EQ(run.PalSize, 102);
    }
}

TEST(VectorizeHysteresis, VotesKeepLinesAndNeedTwoMore) {
    // Centre index 0 at its own colour; 1 is near enough to qualify, 2 is not.
    struct Case { std::vector<std::string> rows; int expect; };
    const Case cases[] = {
        {{"111", "101", "111"}, 1},  // no own neighbour: 8 >= 0 + 2
        {{"101", "101", "101"}, 0},  // a one-pixel line of its own index stays
        {{"110", "101", "011"}, 0},  // a diagonal line too
        {{"000", "101", "111"}, 1},  // 3 own, none opposite: 5 >= 3 + 2
        {{"000", "001", "111"}, 0},  // 4 own, none opposite: 4 < 4 + 2
        {{"222", "202", "222"}, 0},  // the other colour is too far from the pixel's
        {{"211", "101", "112"}, 1},  // 6 votes for 1 win over 2 votes for 2
    };
    for (const Case& c : cases) {
        TVectorizeRun run;
        MakeRun(run, c.rows, {{100, 100, 100}, {120, 120, 120}, {250, 0, 0}});
        run.RGBBuf.assign(9, Word({100, 100, 100}));
        run.HystSrc = run.IndexMap;
        HysteresisRow(run, 1);
        EXPECT_EQ(run.IndexMap[4], c.expect) << c.rows[0] << "/" << c.rows[1] << "/" << c.rows[2];
    }
}
