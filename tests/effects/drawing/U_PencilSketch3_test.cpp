#include "effects/drawing/U_PencilSketch3.h"
#include "core/U_RunRandom.h"
#include "gfx/Canvas.h"
#include "platform/ThreadPool.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include <cmath>
#include <vector>

using namespace phototest;

namespace {

gfx::SurfacePtr RunAt(const gfx::ImagePtr& src, int p1, int p2, int p3, int p4, int p5, bool preview = false,
                    uint32_t seed = 5) {
    RunRandom().SetSeed(seed);
    return RunEffect(DynamicPencil, src, p1, p2, p3, p4, p5, preview);
}

bool Same(gfx::Surface& a, gfx::Surface& b) {
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.row(y), b.row(y), size_t(a.width()) * 4) != 0) return false;
    return true;
}

}  // namespace

TEST(PencilSketch3, SlidersAndWalkCount) {
    const TDynamicPencilSettings s = DynamicPencilSettings(20, 80, 30, 25, 0);
    EXPECT_EQ(s.P[0], 51);
    EXPECT_EQ(s.P[1], 204);
    EXPECT_EQ(s.P[2], 76);  // 76.5, halves to even
    EXPECT_EQ(s.P[3], 64);  // 63.75
    EXPECT_EQ(s.P[4], 0);
    struct Case { int p1s, w, h, maxi; };
    for (const Case c : {Case{51, 200, 200, 6100}, Case{51, 100, 100, 1525}, Case{0, 8000, 9000, 1225000},
                         Case{255, 7000, 100, 26500 * 35 / 2}}) {
        EXPECT_EQ(DynamicPencilLastWalk(c.p1s, c.w, c.h), c.maxi) << c.w << "x" << c.h;
    }
}

TEST(PencilSketch3, PagesWithoutDarkStartPointsEnd) {
    // White, fully transparent, and dark only in the outer frame, which clamped start points
    // never reach: each finishes (with a white drawing) instead of drawing start points forever.
    const gfx::ImagePtr pages[] = {
        MakeImage(120, 90, [](int, int) { return Px(255, 255, 255); }),
        MakeImage(120, 90, [](int, int) { return 0u; }),
        MakeImage(120, 90, [](int x, int y) { return (x == 0 || y == 0) ? Px(0, 0, 0) : Px(255, 255, 255); }),
    };
    for (size_t k = 0; k < std::size(pages); ++k) {
        const gfx::SurfacePtr s = RunAt(pages[k], 20, 80, 30, 0, 0);
        for (int y = 1; y < 89; ++y)
            for (int x = 1; x < 119; ++x) {
                const uint32_t p = At(*s, x, y);
                ASSERT_TRUE(p == 0xFFFFFFFFu || p == 0u) << k;
            }
    }
}

TEST(PencilSketch3, SmallPicturesReturnUntouched) {
    for (const auto& [w, h] : {std::pair{2, 2}, std::pair{2, 30}, std::pair{30, 2}}) {
        gfx::SurfacePtr out = gfx::Surface::MakeRaster(w, h);
        out->canvas().clear(0xFF654321u);
        out->canvas().flush();
        DynamicPencil(MakeScene(w, h), *out, 20, 80, 30, 25, 0, false);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ASSERT_EQ(At(*out, x, y), 0xFF654321u);
    }
}

TEST(PencilSketch3, WalksStayInsideTheBorderAndRepeatAtAFixedSeed) {
    const gfx::ImagePtr src = MakeScene(200, 150);
    const gfx::SurfacePtr a = RunAt(src, 20, 80, 30, 25, 0, false, 9);
    const gfx::SurfacePtr b = RunAt(src, 20, 80, 30, 25, 0, false, 9);
    const gfx::SurfacePtr c = RunAt(src, 20, 80, 30, 25, 0, false, 10);
    EXPECT_TRUE(Same(*a, *b));
    EXPECT_FALSE(Same(*a, *c));
    int drawn = 0;
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x) {
            const uint32_t p = At(*a, x, y);
            ASSERT_EQ(R(p), G(p));
            ASSERT_EQ(G(p), B(p));
            if (x == 0 || y == 0 || x == 199 || y == 149) ASSERT_EQ(p, 0xFFFFFFFFu) << x << "," << y;
            drawn += G(p) < 200;
        }
    EXPECT_GT(drawn, 2000);
}

TEST(PencilSketch3, TransparencyComesBackPremultiplied) {
    const gfx::ImagePtr src = MakeSceneWithAlpha(160, 120);
    for (int p5 : {0, 100}) {
        const gfx::SurfacePtr s = RunAt(src, 20, 80, 30, 25, p5, true);
        EXPECT_TRUE(PremulValid(*s)) << p5;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x) {
                const uint32_t want = At(*src, x, y) >> 24;
                ASSERT_EQ(uint32_t(A(At(*s, x, y))), want);
                if (want == 0) ASSERT_EQ(At(*s, x, y), 0u);
            }
    }
}

TEST(PencilSketch3, ColourPassTintsOnlyDarkColouredPixels) {
    const gfx::ImagePtr src = MakeScene(160, 120);
    const gfx::SurfacePtr grey = RunAt(src, 20, 80, 30, 0, 0);
    const gfx::SurfacePtr tinted = RunAt(src, 20, 80, 30, 0, 100);
    int coloured = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            const uint32_t g = At(*grey, x, y), t = At(*tinted, x, y);
            if (G(g) > 200) ASSERT_EQ(g, t);
            coloured += R(t) != G(t) || G(t) != B(t);
        }
    EXPECT_GT(coloured, 500);
}

// Whole runs pinned to their pictures at several worker counts (the steps written in one to four
// bands of cells), with the AVX2 loops and with the plain ones: the defaults, the colour pass,
// transparency, a preview with many walks, a destination larger than the source, and full local
// contrast on a picture whose last band of rows is two rows high and on one five rows high; local
// contrast on a picture 13 pixels wide, too narrow for the row sums' vector blocks.
TEST(PencilSketch3, PinnedPicturesAtAnyWorkerCount) {
    struct Case { int w, h, p[5]; bool alpha, preview; int grow; uint64_t digest; };
    const Case cases[] = {
        {300, 220, {20, 80, 30, 25, 0}, false, false, 0, 0xc21d19301ea93dc4ull},
        {230, 170, {10, 80, 30, 60, 60}, true, false, 0, 0x1af8459ebc5da98full},
        {230, 170, {45, 20, 70, 0, 0}, true, true, 0, 0xe18644e0492a2c93ull},
        {200, 150, {30, 50, 90, 100, 100}, false, false, 5, 0xda9e1bd08454ba2full},
        {120, 130, {20, 80, 30, 100, 0}, false, false, 0, 0x4a2dce484a607485ull},
        {90, 5, {20, 80, 30, 60, 0}, true, false, 0, 0xb76c8eac083226d4ull},
        {13, 40, {20, 80, 30, 60, 0}, false, false, 0, 0x356bddd90259fc56ull},
    };
    for (const Case& c : cases) {
        const gfx::ImagePtr src = c.alpha ? MakeSceneWithAlpha(c.w, c.h) : MakeScene(c.w, c.h);
        for (bool vector : {true, false}) {
            SetDynamicPencilVectorLoops(vector);
            for (int workers : {1, 2, 3, 6, 8, 12}) {
                platform::PoolLimitScope limit(workers);
                gfx::SurfacePtr out = FilledSurface(c.w + c.grow, c.h + c.grow, 0xFF336699u);
                RunRandom().SetSeed(31);
                DynamicPencil(src, *out, c.p[0], c.p[1], c.p[2], c.p[3], c.p[4], c.preview);
                const uint64_t h = RowsDigest(*out);
                EXPECT_EQ(h, c.digest) << c.p[0] << " " << c.p[4] << " at " << workers << " workers"
                                       << (vector ? "" : ", plain loops") << ": 0x" << std::hex << h;
            }
        }
        SetDynamicPencilVectorLoops(true);
    }
}

// A chunk's start draws in parts drawn at once and joined where their tries meet: the same picture
// and the same generator state after the run as one sequence of draws, on scenes and on a page of
// a few dark dots (runs of thousands of tries, past what a part draws, so the joined draws often
// go on from where a part stopped).
TEST(PencilSketch3, StartDrawsInPartsAreOneSequence) {
    struct Case { gfx::ImagePtr src; int p[5]; };
    const Case cases[] = {
        {MakeScene(300, 220), {20, 80, 30, 25, 0}},
        {MakeScene(260, 240), {60, 20, 70, 0, 0}},
        {MakeImage(400, 400,
                   [](int x, int y) { return (x * 7 + y * 13) % 5003 == 0 ? Px(0, 0, 0) : Px(255, 255, 255); }),
         {0, 80, 30, 0, 0}},
    };
    for (const Case& c : cases) {
        auto run = [&](int parts, int workers) {
            SetDynamicPencilStartParts(parts);
            platform::PoolLimitScope limit(workers);
            gfx::SurfacePtr out = FilledSurface(c.src->width(), c.src->height(), 0xFF336699u);
            RunRandom().SetSeed(31);
            DynamicPencil(c.src, *out, c.p[0], c.p[1], c.p[2], c.p[3], c.p[4], false);
            SetDynamicPencilStartParts(0);
            return std::pair{RowsDigest(*out), RunRandom().Seed()};
        };
        const auto one = run(1, 1);
        for (int parts : {2, 3, 4})
            for (int workers : {1, 3})
                EXPECT_EQ(run(parts, workers), one) << c.src->width() << "x" << c.src->height() << " in " << parts
                                                    << " parts at " << workers << " workers";
    }
}

// The series a walk without an edge turns by, against the C library, over the headings the walks
// take and the whole turn range: far inside the bound the fast paths rely on.
TEST(PencilSketch3, TurnSeriesFollowsTheLibrary) {
    double worst = 0;
    for (float m : {0.6707f, 3.81229f, -0.4f, 2.74159f, 1.0f, -3.0f}) {
        const double cm = std::cos(double(m)), sm = std::sin(double(m));
        for (int k = 0; k <= 200000; ++k) {
            const double l = k / 200000.0 * 0.3 - 0.15;
            double c, s;
            DynamicPencilTurn(cm, sm, l, c, s);
            worst = std::max({worst, std::fabs(c - std::cos(double(m) + l)), std::fabs(s - std::sin(double(m) + l))});
        }
    }
    EXPECT_LT(worst, 1e-15);
}

// Walks without an edge traced from the series against the library's values: every position the
// same, one walk at a time and several at once (four to a vector, groups left part-filled, walks
// of different lengths side by side), at the borders (where the clamps move the sums) too; with a
// bound wide enough to send many walks back to the library half way, still the same.
TEST(PencilSketch3, FreePathsAreTheLibrarysPaths) {
    struct Case { int w, h, x0, y0; float m; int steps; double slack; };
    const Case cases[] = {
        {4000, 3000, 2000, 1500, 0.6707f, 60, 0},
        {4000, 3000, 0, 0, -0.4f, 60, 0},
        {4000, 3000, 3999, 2999, 3.81229f, 60, 0},
        {3, 3, 0, 2, 2.74159f, 40, 0},
        {5, 300, 4, 150, 0.6707f, 5000, 0},
        {300, 4, 150, 3, -0.4f, 5000, 0},
        {9000, 9000, 8998, 1, 2.74159f, 300, 0},
        {200, 150, 100, 75, 3.81229f, 60, 0.004},
        {200, 150, 198, 1, 0.6707f, 60, 0.02},
    };
    TRandom seeds(77);
    constexpr int kWalks = 1000;
    for (const Case& c : cases) {
        const size_t row = size_t((c.w + 3) / 4) * 16;
        std::vector<TDynamicPencilFreeWalk> walks(kWalks);
        std::vector<std::vector<uint32_t>> exact(kWalks), one(kWalks), many(kWalks), plain(kWalks);
        const float headings[4] = {c.m, 0.6707f, -0.4f, c.m};
        for (int k = 0; k < kWalks; ++k) {
            const int steps = std::max(1, c.steps - k % 7 * (c.steps / 8));
            exact[k].assign(size_t(steps), 0);
            one[k] = many[k] = plain[k] = exact[k];
            walks[k] = {seeds.Next(), headings[k % 4], c.x0, c.y0, steps, nullptr};
            DynamicPencilFreePathExact(walks[k].Seed, walks[k].M, c.x0, c.y0, steps, c.w, c.h, row, exact[k].data());
            DynamicPencilFreePath(walks[k].Seed, walks[k].M, c.x0, c.y0, steps, c.w, c.h, row, one[k].data(), c.slack);
        }
        for (bool vector : {true, false}) {
            for (int k = 0; k < kWalks; ++k) walks[k].Out = (vector ? many : plain)[k].data();
            for (int k = 0; k < kWalks; k += 7)
                DynamicPencilFreePaths(walks.data() + k, std::min(7, kWalks - k), c.w, c.h, row, c.slack, vector);
        }
        for (int k = 0; k < kWalks; ++k) {
            ASSERT_EQ(one[k], exact[k]) << c.w << "x" << c.h << " from " << c.x0 << "," << c.y0 << " walk " << k;
            ASSERT_EQ(many[k], exact[k]) << c.w << "x" << c.h << " from " << c.x0 << "," << c.y0 << " walk " << k;
            ASSERT_EQ(plain[k], exact[k]) << c.w << "x" << c.h << " from " << c.x0 << "," << c.y0 << " walk " << k;
        }
    }
}
