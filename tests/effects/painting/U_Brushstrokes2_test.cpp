#include "effects/painting/U_Brushstrokes2.h"
#include "assets/U_repository.h"
#include "core/U_RunContext.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "gfx/Canvas.h"
#include "tests/effects/painting/BrushEffectSupport.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <vector>

using namespace phototest;

namespace {

using brushtest::kCreated;
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new brushtest::RepositoryEnv);

gfx::SurfacePtr Paint(const gfx::ImagePtr& src, std::array<int, 5> p, bool preview = false, uint32_t seed = 7) {
    return brushtest::PaintOnCreated(Glimmerd, src, p, preview, seed);
}

constexpr std::array<int, 5> kDefaults = {50, 30, 25, 60, 70};

}  // namespace

TEST(Brushstrokes2, SliderMappingAtTheEnds) {
    struct Row {
        int P1, P2, P3, P4, D, Q, L, S;
        float T;
    };
    const Row rows[] = {
        {0, 0, 0, 0, 28, 1, 255, -100, 1.0f},
        {100, 100, 100, 100, 18, 9, 55, 100, 1.390625f},
        {50, 30, 25, 50, 23, 3, 195, 0, 1.09765625f},
        {9, 12, 64, 60, 28, 1, 231, 20, 1.25f},
    };
    for (const Row& r : rows) {
        const TBrushstrokes2Settings s = Brushstrokes2Settings(r.P1, r.P2, r.P3, r.P4, 70);
        EXPECT_EQ(s.D, r.D) << r.P1;
        EXPECT_EQ(s.Q, r.Q) << r.P2;
        EXPECT_EQ(s.L, r.L) << r.P2;
        EXPECT_EQ(s.S, r.S) << r.P4;
        EXPECT_FLOAT_EQ(s.T, r.T) << r.P3;
        EXPECT_EQ(s.PickLimit, r.P3 / 5 + 80);
    }
}

TEST(Brushstrokes2, SourcesUnderTenPixelsLeaveTheCanvasAlone) {
    for (const QSize sz : {QSize(9, 9), QSize(9, 40), QSize(40, 9)}) {
        gfx::SurfacePtr s = Paint(MakeScene(sz.width(), sz.height()), kDefaults);
        for (int y = 0; y < sz.height(); ++y)
            for (int x = 0; x < sz.width(); ++x) ASSERT_EQ(At(*s, x, y), kCreated) << sz.width() << "x" << sz.height();
    }
}

// The source's alpha comes back byte for byte with the colour scaled to it: a transparent source
// pixel is 0 in all four bytes and no colour byte exceeds its alpha.
TEST(Brushstrokes2, TranslucentSourceGivesValidPremultipliedPixels) {
    const gfx::ImagePtr src = MakeSceneWithAlpha(60, 48);
    for (bool preview : {false, true}) {
        gfx::SurfacePtr s = Paint(src, kDefaults, preview);
        EXPECT_TRUE(PremulValid(*s));
        for (int y = 0; y < src->height(); ++y)
            for (int x = 0; x < src->width(); ++x) {
                const uint32_t d = At(*s, x, y), a = At(*src, x, y);
                ASSERT_EQ(A(d), A(a)) << x << "," << y;
                if (A(a) == 0) ASSERT_EQ(d, 0u) << x << "," << y;
            }
    }
}

// An opaque source paints every pixel, and the painting stays near the picture: the strokes carry
// source colours, and tested strokes that raise the error are taken back.
TEST(Brushstrokes2, OpaqueSourceIsPaintedNearItsColours) {
    const gfx::ImagePtr src = MakeImage(64, 48, [](int x, int y) {
        return x < 40 ? Px(30 + 3 * x, 90 + y, 160) : Px(230, 200 - 2 * y, 40);
    });
    gfx::SurfacePtr s = Paint(src, kDefaults);
    int64_t err = 0, white = 0;
    for (int y = 0; y < src->height(); ++y)
        for (int x = 0; x < src->width(); ++x) {
            const uint32_t d = At(*s, x, y), a = At(*src, x, y);
            ASSERT_EQ(A(d), 255);
            err += std::abs(R(d) - R(a)) + std::abs(G(d) - G(a)) + std::abs(B(d) - B(a));
            white += 765 - R(a) - G(a) - B(a);
        }
    EXPECT_LT(err * 4, white);
    gfx::SurfacePtr again = Paint(src, kDefaults);
    EXPECT_EQ(MaxDiff(*again, *s->snapshot()), 0) << "a fixed seed repeats the painting";
}

// A source whose rows have gaps between them (filled with a colour it does not hold) paints as
// the same picture without them.
TEST(Brushstrokes2, SourceRowsWithGapsPaintAsTheirPixels) {
    const gfx::ImagePtr src = MakeScene(70, 52);
    const int w = src->width(), h = src->height(), stride = w + 5;
    std::vector<uint32_t> padded(size_t(stride) * h, 0xFF10F010u);
    for (int y = 0; y < h; ++y) std::memcpy(&padded[size_t(y) * stride], src->row(y), size_t(w) * 4);
    const gfx::ImagePtr gapped = gfx::Image::WrapPixels(w, h, padded.data(), size_t(stride) * 4);
    gfx::SurfacePtr a = Paint(src, kDefaults), b = Paint(gapped, kDefaults);
    EXPECT_EQ(MaxDiff(*b, *a->snapshot()), 0);
}

TEST(Brushstrokes2, RowBlendEqualsThePixelBlend) {
    // Every tip alpha against every opacity, on canvas and patch colours from a fixed generator;
    // rows of 285 and 13 pixels end in a partial group, rows under eight pixels are shorter than
    // one, transparent source pixels stay put and nothing past a row's end is touched.
    TRandom rng(11);
    std::vector<uint32_t> d(256 + 29), k(256 + 29), s(256 + 29), row;
    std::vector<uint8_t> m(256 + 29);
    for (const int n : {285, 13, 8, 7, 1})
        for (int a = 0; a <= 255; ++a)
            for (bool alpha : {false, true}) {
                for (size_t i = 0; i < d.size(); ++i) {
                    d[i] = 0xFF000000u | (rng.Next() & 0xFFFFFFu);
                    k[i] = 0xFF000000u | (rng.Next() & 0xFFFFFFu);
                    s[i] = rng.Int(4) == 0 ? 0u : 0xFF000000u;
                    m[i] = uint8_t(i < 256 ? (i + size_t(a)) % 256 : size_t(rng.Int(256)));
                }
                row = d;
                Brushstrokes2BlendRow(row.data(), k.data(), m.data(), s.data(), n, a, alpha);
                for (size_t i = 0; i < d.size(); ++i) {
                    const bool painted = int(i) < n && m[i] != 0 && (!alpha || s[i] != 0);
                    ASSERT_EQ(row[i], painted ? Brushstrokes2Blend(d[i], k[i], m[i], a) : d[i])
                        << n << " " << a << " " << i;
                }
            }
    // One channel worked out by hand: (100 * 155 + 200 * 100) div 255 = 139, then
    // (55 * 100 + 200 * 139) div 255 = 130.
    EXPECT_EQ(Brushstrokes2Blend(0xFF646464u, 0xFFC8C8C8u, 100, 200), 0xFF828282u);
}

TEST(Brushstrokes2, GradientRowEqualsThePixelGradient) {
    // Random rows, and rows where one channel's edge ties or beats another's, over widths that
    // leave every partial group of eight.
    TRandom rng(5);
    for (int n = 1; n <= 27; ++n)
        for (int k = 0; k < 20; ++k) {
            std::vector<uint32_t> rows[3];
            for (std::vector<uint32_t>& r : rows)
                for (int i = 0; i < n + 2; ++i)
                    r.push_back(k % 2 ? rng.Next() : 0xFF000000u | uint32_t(rng.Int(3) * 0x7F) << 16 |
                                                         uint32_t(rng.Int(3) * 0x7F) << 8 | uint32_t(rng.Int(3) * 0x7F));
            std::vector<int> gx(static_cast<size_t>(n)), gy(static_cast<size_t>(n));
            Brushstrokes2GradientRow(rows[0].data() + 1, rows[1].data() + 1, rows[2].data() + 1, n, gx.data(), gy.data());
            for (int i = 0; i < n; ++i) {
                const TBrushstrokes2Gradient g =
                    Brushstrokes2Gradient(rows[0].data() + 1 + i, rows[1].data() + 1 + i, rows[2].data() + 1 + i);
                ASSERT_EQ(gx[size_t(i)], g.Gx) << n << " " << k << " " << i;
                ASSERT_EQ(gy[size_t(i)], g.Gy) << n << " " << k << " " << i;
            }
        }
    // A red step down the rows: 16 * 200 across the vertical sum; green's smaller step loses.
    const uint32_t above[3] = {0xFFC80000u, 0xFFC80000u, 0xFFC80000u}, here[3] = {}, below[3] = {0xFF000A00u, 0xFF000A00u, 0xFF000A00u};
    const TBrushstrokes2Gradient g = Brushstrokes2Gradient(above + 1, here + 1, below + 1);
    EXPECT_EQ(g.Gy, 3200);
    EXPECT_EQ(g.Gx, 0);
}

TEST(Brushstrokes2, ThirdsTestMatchesTheDraw) {
    // The one-multiply test against Int(n) % 3 of the draw, for every n up to well past the tips'
    // sums bx + by + 1: all seeds s whose s n lies next to a multiple of 3 2^32 or just below
    // 2^32 more than one (where the test's excess can cross an edge), and seeds from a generator.
    auto exact = [](uint32_t s, uint32_t n) { return ((uint64_t(s) * n) >> 32) % 3 == 0; };
    constexpr uint64_t kTop = uint64_t(3) << 32;
    TRandom rng(3);
    for (uint32_t n = 1; n <= 2048; ++n) {
        const uint64_t f = TDrawThirds::Factor(n);
        for (uint64_t r : {uint64_t(0), uint64_t(1), kTop / 3 - 2, kTop / 3 - 1, kTop / 3, kTop - 2, kTop - 1})
            for (uint64_t sn = r; sn < uint64_t(n) << 32; sn += kTop)
                if (sn % n == 0) {
                    const uint32_t seed = uint32_t(sn / n);
                    ASSERT_EQ(TDrawThirds::Multiple(seed, n, f), exact(seed, n)) << n << " " << seed;
                }
        for (int i = 0; i < 1000; ++i) {
            const uint32_t seed = rng.Next();
            ASSERT_EQ(TDrawThirds::Multiple(seed, n, f), exact(seed, n)) << n << " " << seed;
        }
    }
}

TEST(Brushstrokes2, DrawsBelowIsTheEdgeOfTheDraw) {
    // The seed threshold against TRandom::Int itself, on both sides of the edge: a threshold one
    // off moves a single seed in 2^32, which no pinned picture would show.
    uint32_t inverse = 1;  // of the generator's multiplier, modulo 2^32
    for (int i = 0; i < 5; ++i) inverse *= 2 - 134775813u * inverse;
    auto drawTo = [&](uint32_t seed, int m) {
        TRandom g((seed - 1u) * inverse);
        const int v = g.Int(m);
        EXPECT_EQ(g.Seed(), seed);
        return v;
    };
    for (int m : {1, 3, 100, 150})
        for (int t = -2; t <= m + 2; ++t) {
            const uint64_t b = DrawsBelow(m, t);
            if (b > 0) {
                EXPECT_LT(drawTo(uint32_t(b - 1), m), t) << m << " " << t;
            }
            if (b < uint64_t(1) << 32) {
                EXPECT_GE(drawTo(uint32_t(b), m), t) << m << " " << t;
            }
            EXPECT_EQ(b == 0, t <= 0) << m << " " << t;
            EXPECT_EQ(b == uint64_t(1) << 32, t >= m) << m << " " << t;
        }
}

TEST(Brushstrokes2, TilePickIsTheFirstSumNotBelowTheDraw) {
    // Against a bisection of the sums for the weight Float() of the draw asks for, over runs of
    // sums with zero weights (equal sums), one tile, one heavy tile among light ones and large
    // totals; the draws at and next to every multiple of 2^20 (the buckets' edges at any of their
    // sizes), the ends and a generator's.
    uint32_t inverse = 1;  // of the generator's multiplier, modulo 2^32
    for (int i = 0; i < 5; ++i) inverse *= 2 - 134775813u * inverse;
    std::vector<std::vector<int64_t>> weights = {
        {1}, {7}, {0, 0, 5}, {3, 0, 0, 0, 1, 0}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1000000, 1, 1}, {5000000000, 7, 0, 9000000000},
    };
    TRandom gen(17);
    std::vector<int64_t> many(12000);
    for (int64_t& w : many) w = gen.Int(5) == 0 ? 0 : gen.Int(800000);
    weights.push_back(many);
    for (const std::vector<int64_t>& w : weights) {
        std::vector<int64_t> sums(w.size());
        int64_t run = 0;
        for (size_t i = 0; i < w.size(); ++i) sums[i] = run += w[i];
        TBrushstrokes2TilePick pick;
        pick.Build(sums.data(), sums.size());
        auto check = [&](uint32_t seed) {
            TRandom g((seed - 1u) * inverse);
            const int64_t r = int64_t(g.Float() * double(run));
            const int want = int(std::lower_bound(sums.begin(), sums.end(), r) - sums.begin());
            ASSERT_EQ(pick.Pick(seed), want) << w.size() << " " << seed;
        };
        for (uint32_t b = 0; b < 4096; ++b)
            for (uint32_t d : {0u, 1u, 0xFFFFFu})
                check((b << 20) - d);
        for (int i = 0; i < 20000; ++i) check(gen.Next());
    }
}
