#include "effects/painting/U_SmoothPainting.h"
#include "assets/U_repository.h"
#include "core/U_RunContext.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "gfx/Canvas.h"
#include "tests/effects/painting/BrushEffectSupport.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include <gtest/gtest.h>
#include <cstring>

using namespace phototest;

namespace {

using brushtest::kCreated;
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new brushtest::RepositoryEnv);

gfx::SurfacePtr Paint(const gfx::ImagePtr& src, int p1, int p2, bool preview = false, uint32_t seed = 7) {
    return brushtest::PaintOnCreated(TemplateMatching, src, {p1, p2, 0, 0, 0}, preview, seed);
}

TScoredStroke Stroke(int id, int64_t score) { return {id, 0, 0, 0, score}; }

// An opaque white atlas with cell 26 (x 250..499, y 1250..1499) filled by cellColour(x, y).
gfx::ImagePtr Atlas(const std::function<uint32_t(int, int)>& cellColour) {
    return MakeImage(1250, 2000, [&](int x, int y) {
        if (x >= 250 && x < 500 && y >= 1250 && y < 1500) return cellColour(x - 250, y - 1250);
        return Px(255, 255, 255);
    });
}

}  // namespace

TEST(SmoothPainting, SliderMapping) {
    struct Row {
        int P1, P2, Size, Half, Iterations;
    };
    const Row rows[] = {{0, 0, 8, 4, 1}, {17, 39, 8, 4, 1}, {35, 40, 17, 8, 2}, {100, 100, 50, 25, 5}, {60, 79, 30, 15, 3}};
    for (const Row& r : rows) {
        const TSmoothPaintingSettings s = SmoothPaintingSettings(r.P1, r.P2);
        EXPECT_EQ(s.Size, r.Size) << r.P1;
        EXPECT_EQ(s.HalfSize, r.Half) << r.P1;
        EXPECT_EQ(s.Iterations, r.Iterations) << r.P2;
    }
}

// Descending score, equal scores in their order; scores from 4294967295 on share the last key.
TEST(SmoothPainting, SortPutsWorstFitsFirstAndKeepsTies) {
    std::vector<TScoredStroke> v = {Stroke(0, 5),       Stroke(1, 70000),        Stroke(2, 5),
                                    Stroke(3, 0),       Stroke(4, 4294967295LL), Stroke(5, 70000),
                                    Stroke(6, 65536),   Stroke(7, 5000000000LL), Stroke(8, 65535)};
    SortStrokes(v);
    std::vector<int> order;
    for (const TScoredStroke& s : v) order.push_back(s.X);
    EXPECT_EQ(order, (std::vector<int>{4, 7, 1, 5, 6, 8, 0, 2, 3}));
}

TEST(SmoothPainting, CutDropsTheWorstFivePercentRoundingHalfToEven) {
    const std::pair<int64_t, int64_t> rows[] = {{0, 0}, {1, 1}, {10, 9}, {50, 47}, {20, 19}, {30, 28}, {100, 95}, {1000, 950}};
    for (auto [count, kept] : rows) EXPECT_EQ(StrokesKept(count), kept) << count;
}

// A dark bar across the cell: orientation 0 turns it by 90 degrees into an upright bar; pixels
// fainter than 10 stay out and a white cell has no footprint.
TEST(SmoothPainting, FootprintsComeFromTheCellTurnedAndThresholded) {
    const gfx::ImagePtr bar = Atlas([](int, int y) { return y >= 100 && y < 150 ? Px(0, 0, 0) : Px(255, 255, 255); });
    const int size = 20, stride = 1000;
    const TFootprints f = BuildFootprints(*bar, 1, size, stride);
    ASSERT_FALSE(f[0].empty());
    for (const TBrushPixelOffset& p : f[0]) {
        EXPECT_GE(p.Alpha, 10);
        EXPECT_EQ(p.Offset, int64_t(p.dY) * stride + p.dX);
        EXPECT_GE(p.dX, -3);  // columns 7..12 of 20, centre 10
        EXPECT_LE(p.dX, 2);
    }
    int fullRows = 0;
    for (const TBrushPixelOffset& p : f[0]) fullRows += p.dX == 0 && p.Alpha == 255;
    EXPECT_EQ(fullRows, size);
    // Other orientations lean the bar: some pixels lie well off the upright column.
    bool leaning = false;
    for (const TBrushPixelOffset& p : f[3]) leaning |= std::abs(p.dX) >= 5;
    EXPECT_TRUE(leaning);
    // Pass 1 reads cell 26 only: later passes read cell 36, white here.
    const TFootprints later = BuildFootprints(*bar, 2, size, stride);
    for (const auto& o : later) EXPECT_TRUE(o.empty());
}

// The footprint error over runs of four-pixel groups against the per-pixel rule, for footprints
// with runs of every length from 1 to 11, gaps within a row and rows left out: exact up to the
// limit, above the limit once the sum passes it; as this processor runs it and as the baseline.
TEST(SmoothPainting, FootprintErrorFollowsThePixelRule) {
    for (auto* error : {SmoothFootprintError, SmoothFootprintErrorBaseline}) {
        const int w = 40, h = 30;
        TRandom rng(5);
        std::vector<uint32_t> pic(size_t(w) * h + 4);
        for (size_t i = 0; i < size_t(w) * h; ++i) pic[i] = 0xFF000000u | (uint32_t(rng.Int(1 << 24)));
        // Pixels past the picture's end are read at zero opacity: make them count if they were not.
        for (size_t i = size_t(w) * h; i < pic.size(); ++i) pic[i] = 0xFFFFFFFFu;
        for (int c = 0; c < 40; ++c) {
            std::vector<TBrushPixelOffset> fp;
            for (int dy = -6; dy <= 6; ++dy) {
                if (rng.Int(4) == 0) continue;
                int dx = -8 + rng.Int(3);
                while (dx <= 8) {
                    const int len = 1 + rng.Int(11);
                    for (int k = 0; k < len && dx <= 8; ++k, ++dx)
                        fp.push_back({int64_t(dy) * w + dx, int16_t(dx), int16_t(dy), uint8_t(10 + rng.Int(246))});
                    dx += 1 + rng.Int(3);
                }
            }
            const TSmoothRuns runs = BuildSmoothRuns(fp, w);
            // Centres from the middle to the last place the footprint fits.
            const int cx = c % 2 ? w - 9 : 20, cy = c % 3 ? h - 7 : 15;
            const uint32_t* centre = pic.data() + size_t(cy) * w + cx;
            const int mr = rng.Int(256), mg = rng.Int(256), mb = rng.Int(256);
            int64_t want = 0;
            for (const TBrushPixelOffset& f : fp) {
                const uint32_t p = centre[f.Offset];
                want += int64_t((std::abs(R(p) - mr) + std::abs(G(p) - mg) + std::abs(B(p) - mb)) * f.Alpha) >> 5;
            }
            const char* const built = error == SmoothFootprintError ? "" : " (baseline)";
            EXPECT_EQ(error(centre, runs, mr, mg, mb, INT64_MAX), want) << c << built;
            EXPECT_EQ(error(centre, runs, mr, mg, mb, want), want) << c << built;
            if (want > 0) {
                EXPECT_GT(error(centre, runs, mr, mg, mb, want - 1), want - 1) << c << built;
            }
            EXPECT_GT(error(centre, runs, mr, mg, mb, want / 3), want / 3) << c << built;
        }
    }
}

// Stamping runs of 1 to 9 pixels against the per-pixel blend, opacities 0 and 255 included;
// the pixels after the run stay as they were; as this processor runs it and as the baseline.
TEST(SmoothPainting, StampRunFollowsThePixelBlend) {
    for (auto* stamp : {SmoothStampRun, SmoothStampRunBaseline}) {
        TRandom rng(9);
        for (int count = 1; count <= 9; ++count)
            for (int t = 0; t < 20; ++t) {
                // Raw words: the blend takes whatever it is given, premultiplied or not.
                auto pack = [](int a, int r, int g, int b) {
                    return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
                };
                std::vector<uint32_t> d(16), want;
                std::vector<int32_t> a(16, 0);
                for (uint32_t& p : d) p = pack(rng.Int(256), rng.Int(256), rng.Int(256), rng.Int(256));
                for (int j = 0; j < count; ++j) a[size_t(j)] = t == 0 ? 0 : t == 1 ? 255 : rng.Int(256);
                const uint32_t colour = pack(255, rng.Int(256), rng.Int(256), rng.Int(256));
                want = d;
                for (int j = 0; j < count; ++j) {
                    const int al = a[size_t(j)], ia = 255 - al;
                    auto mix = [&](int c, int o) { return (c * al + o * ia + 127) / 255; };
                    const uint32_t o = d[size_t(j)];
                    want[size_t(j)] = pack(mix(255, A(o)), mix(R(colour), R(o)), mix(G(colour), G(o)), mix(B(colour), B(o)));
                }
                stamp(d.data(), a.data(), count, colour);
                EXPECT_EQ(d, want) << count << " " << t << (stamp == SmoothStampRun ? "" : " (baseline)");
            }
    }
}

// Passes after the second reuse the match errors found before; the pictures are those found with
// every error worked out afresh in every pass (the pinned digests were taken so). Up to five
// iterations, where each matches a new picture, with the smallest and the largest footprint.
TEST(SmoothPainting, KeptMatchErrorsLeaveThePictureAsWorkedOutAfresh) {
    struct TCase {
        int P1, P2;
        bool Preview;
        uint64_t Digest;
    };
    const TCase cases[] = {
        {16, 100, false, 0xb9683a1ced809694ull},
        {100, 100, false, 0x5265d05a339e799bull},
        {35, 60, true, 0x75fe503fedba67d4ull},
    };
    const gfx::ImagePtr src = MakeScene(110, 80);
    for (const TCase& c : cases) {
        gfx::SurfacePtr s = Paint(src, c.P1, c.P2, c.Preview);
        const uint64_t d = RowsDigest(*s);
        EXPECT_EQ(d, c.Digest) << c.P1 << " " << c.P2 << ": 0x" << std::hex << d;
    }
}

// A picture with strokes enough for the sort and the stamping's band lists to work in many
// blocks paints as pinned, a full run and a preview of two iterations.
TEST(SmoothPainting, ManyStrokesPaintAsPinned) {
    const gfx::ImagePtr src = MakeScene(520, 400);
    EXPECT_EQ(RowsDigest(*Paint(src, 35, 0, false)), 0x7f5e04eabde94e3eull);
    EXPECT_EQ(RowsDigest(*Paint(src, 35, 40, true)), 0x8fdd574059f92ecfull);
}

// The run's large buffers are kept from one run to the next and not cleared: a run after one on
// another picture of the same size paints what a first run paints (the picture is large enough
// for its buffers to be reused mappings).
TEST(SmoothPainting, RunAfterAnotherPictureLeavesNothingBehind) {
    const gfx::ImagePtr a = MakeScene(520, 400);
    const gfx::ImagePtr b = MakeImage(520, 400, [](int x, int y) { return Px((x * 7) & 255, (y * 5) & 255, (x ^ y) & 255); });
    for (const bool preview : {true, false}) {
        const uint64_t first = RowsDigest(*Paint(a, 35, 0, preview));
        (void)RowsDigest(*Paint(b, 35, 0, preview));
        EXPECT_EQ(RowsDigest(*Paint(a, 35, 0, preview)), first) << preview;
    }
}

// The painting follows the picture.
TEST(SmoothPainting, PaintsNearTheSource) {
    const gfx::ImagePtr src = MakeScene(72, 56);
    gfx::SurfacePtr s = Paint(src, 35, 40);
    EXPECT_TRUE(PremulValid(*s));
    int64_t err = 0, white = 0;
    for (int y = 0; y < src->height(); ++y)
        for (int x = 0; x < src->width(); ++x) {
            const uint32_t d = At(*s, x, y), a = At(*src, x, y);
            err += std::abs(R(d) - R(a)) + std::abs(G(d) - G(a)) + std::abs(B(d) - B(a));
            white += 765 - R(a) - G(a) - B(a);
        }
    EXPECT_LT(err * 3, white);
}

// Transparent source pixels are never stroke centres nor gap fills: a fully transparent source
// leaves a transparent canvas.
TEST(SmoothPainting, TransparentSourceStaysTransparent) {
    const gfx::ImagePtr clear = MakeImage(30, 20, [](int, int) { return 0u; });
    gfx::SurfacePtr s = Paint(clear, 35, 0);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) ASSERT_EQ(At(*s, x, y), 0u);
}
