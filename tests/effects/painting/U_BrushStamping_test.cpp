#include "effects/painting/U_BrushStamping.h"
#include "core/U_RunRandom.h"
#include "effects/painting/U_GradientMap.h"
#include "effects/painting/U_PaintingFrame.h"
#include "gfx/Canvas.h"
#include "gfx/Surface.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include <gtest/gtest.h>
#include <array>
#include <cmath>

using namespace phototest;

namespace {

// Stored bytes as they are (already premultiplied).
constexpr uint32_t Raw(int r, int g, int b, int a) {
    return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

// A sheet of 256-pixel cells whose cells listed in Filled carry a small opaque block.
gfx::ImagePtr MakeSheet(int w, int h, std::vector<int> Filled) {
    return MakeImage(w, h, [&](int x, int y) {
        const int cell = (y / 256) * 8 + x / 256;
        const bool on = std::find(Filled.begin(), Filled.end(), cell) != Filled.end();
        const int cx = x % 256, cy = y % 256;
        return on && cx >= 100 && cx < 140 && cy >= 100 && cy < 140 ? Px(0, 0, 0, 255) : 0u;
    });
}

// An asymmetric tip: a bar across the upper left quarter, soft at its ends.
gfx::ImagePtr BarTip() {
    return MakeImage(256, 256, [](int x, int y) {
        if (y < 40 || y >= 80 || x < 20 || x >= 200) return 0u;
        const int a = std::min(255, std::min(x - 20, 199 - x) * 12);
        return Px(a, a, a, a);
    });
}

// What ScoreStampRow adds for one pixel, from the pixel functions.
void AddPixelScore(uint32_t Stamp, uint32_t Src, uint32_t Canvas, TRowScore& Sums) {
    if (!(Stamp >> 24)) return;
    const int before = PixelDistance(Src, Canvas), after = PixelDistance(Src, BlendOverPremul(Stamp, Canvas));
    ++Sums.N;
    Sums.Before += before;
    Sums.After += after;
    Sums.Unchanged += before == 0;
    Sums.AfterUnchanged += before == 0 ? after : 0;
}

void ExpectSameSums(const TRowScore& Got, const TRowScore& Want) {
    EXPECT_EQ(Got.N, Want.N);
    EXPECT_EQ(Got.Before, Want.Before);
    EXPECT_EQ(Got.After, Want.After);
    EXPECT_EQ(Got.Unchanged, Want.Unchanged);
    EXPECT_EQ(Got.AfterUnchanged, Want.AfterUnchanged);
}

}  // namespace

TEST(BrushStamping, PixelDistanceCountsAlphaTwice) {
    struct {
        uint32_t p, q;
        int d;
    } cases[] = {{Px(0, 0, 0), Px(255, 255, 255), 765},
                 {0u, Px(0, 0, 0), 510},
                 {Raw(10, 20, 30, 40), Raw(10, 20, 30, 40), 0},
                 {Raw(1, 2, 3, 50), Raw(4, 0, 3, 40), 3 + 2 + 0 + 20}};
    for (const auto& c : cases) {
        EXPECT_EQ(PixelDistance(c.p, c.q), c.d);
        EXPECT_EQ(PixelDistance(c.q, c.p), c.d);
    }
}

TEST(BrushStamping, BlendOverPremulOnStoredBytes) {
    struct {
        uint32_t s, d, out;
    } cases[] = {{Px(9, 8, 7, 255), Px(1, 2, 3, 255), Px(9, 8, 7, 255)},
                 {0x00FFFFFFu, Raw(1, 2, 3, 200), Raw(1, 2, 3, 200)},
                 {Raw(128, 128, 128, 128), Px(0, 0, 0, 255), Px(128, 128, 128, 255)},
                 // k = 191: 200 * 191 = 38200 -> (38200 + 298) >> 8 = 150
                 {Raw(64, 0, 32, 64), Raw(200, 100, 0, 200), Raw(64 + 150, 75, 32, 64 + 150)}};
    for (const auto& c : cases) EXPECT_EQ(BlendOverPremul(c.s, c.d), c.out) << std::hex << c.s;
}

TEST(BrushStamping, RowBlendEqualsThePixelBlend) {
    // Transparent, opaque and partial sources over random canvases; 37 pixels leave a partial
    // group of eight.
    TRandom rng(8);
    std::vector<uint32_t> src(37), dst(37);
    for (int round = 0; round < 200; ++round) {
        for (size_t k = 0; k < src.size(); ++k) {
            const int a = std::array<int, 4>{0, 255, 1, rng.Int(256)}[size_t(rng.Int(4))];
            src[k] = Raw(rng.Int(a + 1), rng.Int(a + 1), rng.Int(a + 1), a);
            const int b = rng.Int(256);
            dst[k] = Raw(rng.Int(b + 1), rng.Int(b + 1), rng.Int(b + 1), b);
        }
        std::vector<uint32_t> row = dst;
        BlendRowOver(src.data(), row.data(), int(row.size()));
        for (size_t k = 0; k < src.size(); ++k)
            ASSERT_EQ(row[k], (src[k] >> 24) ? BlendOverPremul(src[k], dst[k]) : dst[k]) << round << " " << k;
    }
}

TEST(BrushStamping, CuttingWithTheEmptinessTestKeepsVisibleCellsOnly) {
    std::vector<int> filled;
    for (int i = 0; i < 13; ++i) filled.push_back(i);
    const gfx::ImagePtr sheet = MakeSheet(2048, 512, filled);
    const TTipList tips = CutBrushTips(sheet.get());
    EXPECT_EQ(tips.size(), 13u);

    const TTipList fixed = CutBrushTips(sheet.get(), 40);
    ASSERT_EQ(fixed.size(), 40u);
    int transparent = 0;
    for (const TBrushTip& t : fixed) transparent += HasVisiblePixels(t.Picture.get()) ? 0 : 1;
    EXPECT_EQ(transparent, 27);
    // Cell 9 is column 1 of row 1: its block lies at (356..395, 356..395) of the sheet.
    EXPECT_EQ(fixed[9].Alpha()[size_t(120) * 256 + 120], 255);
    EXPECT_EQ(fixed[9].Alpha()[size_t(10) * 256 + 10], 0);

    // A sheet narrower than eight cells stops at the first cell that does not fit.
    const gfx::ImagePtr narrow = MakeSheet(700, 512, {0, 1, 2, 3, 8});
    EXPECT_EQ(CutBrushTips(narrow.get()).size(), 2u);
    EXPECT_TRUE(CutBrushTips(nullptr).empty());
}

TEST(BrushStamping, StampMatchesTheGraphicsLayersTintedTurnedDraw) {
    const gfx::ImagePtr tipPic = BarTip();
    const TBrushTip tip = MakeBrushTip(tipPic);
    const uint32_t colour = Px(200, 40, 90);
    struct {
        double rot, size;
        float opacity;
        TStampSampling sampling;
    } cases[] = {{0.0, 256, 1.0f, TStampSampling::Medium},
                 {M_PI / 2, 200, 0.6f, TStampSampling::Medium},
                 {0.7, 64, 1.0f, TStampSampling::Medium},
                 {-2.0, 120, 0.8f, TStampSampling::High}};
    for (const auto& c : cases) {
        TScratch scratch(300);
        StampTip(scratch, tip, colour, c.opacity, c.rot, c.size, c.sampling);

        gfx::SurfacePtr ref = gfx::Surface::MakeRaster(300, 300);
        gfx::Paint paint;
        paint.antiAlias = true;
        paint.setAlphaf(c.opacity);
        paint.colorFilter = gfx::MakeBlendFilter(colour, gfx::BlendMode::SrcIn);
        gfx::Canvas& cv = ref->canvas();
        cv.save();
        cv.translate(150, 150);
        cv.rotate(c.rot * 180.0 / M_PI);
        const double h = double(float(c.size / 2));
        cv.drawImageRect(*tipPic, QRectF(0, 0, 256, 256), QRectF(-h, -h, 2 * h, 2 * h),
                         c.sampling == TStampSampling::High ? gfx::SamplingOptions::High()
                                                            : gfx::SamplingOptions::Medium(),
                         &paint, gfx::SrcRectConstraint::Fast);
        cv.restore();
        cv.flush();
        int worst = 0;
        double sumA = 0, sumRef = 0;
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 300; ++x) {
                const uint32_t a = scratch.At(y, x), b = At(*ref, x, y);
                worst = std::max(worst, PixelDistance(a, b));
                sumA += A(a);
                sumRef += A(b);
            }
        EXPECT_LE(worst, 40) << c.rot << " " << c.size;  // edge pixels differ only in anti-aliasing
        EXPECT_NEAR(sumA, sumRef, 0.01 * sumRef) << c.rot << " " << c.size;
    }
}

TEST(BrushStamping, StampPointsEqualTheDrawnStamp) {
    const TBrushTip tip = MakeBrushTip(BarTip());
    TScratch scratch(200);
    StampTip(scratch, tip, Px(10, 200, 30), 0.9f, 1.1, 150, TStampSampling::Medium);
    const TStamp st(tip, Px(10, 200, 30), 0.9f, 1.1, 150, TStampSampling::Medium, scratch.C);
    int painted = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) {
            ASSERT_EQ(st.At(y, x), scratch.At(y, x)) << x << "," << y;
            painted += scratch.At(y, x) != 0;
            const uint32_t p = scratch.At(y, x);
            ASSERT_LE(std::max({R(p), G(p), B(p)}), A(p));
        }
    EXPECT_GT(painted, 1000);
    scratch.Clear();
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) ASSERT_EQ(scratch.At(y, x), 0u);
}

// A stamp lands source-over on whatever the scratch holds: on spans cleared by Clear or
// ClearSquare it is written without a blend, over earlier paint (also paint a smaller square
// left outside, or a second stamp after the clear) it is blended.
TEST(BrushStamping, StampsBlendOverWhatTheScratchHolds) {
    const TBrushTip tip = MakeBrushTip(BarTip());
    enum class TClear { None, Whole, Square };
    struct {
        TClear clear;
        int lo, hi;  // the cleared square
        int second;  // stamps after the clear
    } cases[] = {{TClear::None, 0, 0, 1}, {TClear::Whole, 0, 0, 1}, {TClear::Square, 70, 170, 1},
                 {TClear::Square, 60, 180, 2}, {TClear::Square, 0, 239, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.clear) << " " << c.lo << ".." << c.hi);
        TScratch scratch(240);  // centre 120
        StampTip(scratch, tip, Px(200, 40, 90), 0.8f, 0.3, 220, TStampSampling::Medium);
        if (c.clear == TClear::Whole) scratch.Clear();
        if (c.clear == TClear::Square) scratch.ClearSquare(c.lo, c.hi);
        std::vector<uint32_t> want(size_t(240) * 240);
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 240; ++x) want[size_t(y) * 240 + x] = scratch.At(y, x);
        for (int k = 0; k < c.second; ++k) {
            const double rot = 1.9 + k, size = 160 - 110 * k;
            const TStamp st(tip, Px(20, 90, 200), 0.7f, rot, size, TStampSampling::Medium, scratch.C);
            for (int y = 0; y < 240; ++y)
                for (int x = 0; x < 240; ++x) {
                    uint32_t& w = want[size_t(y) * 240 + x];
                    w = BlendOverPremul(st.At(y, x), w);
                }
            StampTip(scratch, tip, Px(20, 90, 200), 0.7f, rot, size, TStampSampling::Medium);
        }
        int mixed = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 240; ++x) {
                ASSERT_EQ(scratch.At(y, x), want[size_t(y) * 240 + x]) << x << "," << y;
                mixed += A(scratch.At(y, x)) > 0 && A(scratch.At(y, x)) < 255;
            }
        EXPECT_GT(mixed, 100);
    }
}

// Rows are answered eight columns at a time; every column must equal the single-pixel answer,
// whatever the sampling, the level picked for the size, the column step and where the run starts.
TEST(BrushStamping, RowAnswersEqualSinglePixels) {
    // A soft, uneven blob, so that taps, weights and clamping all matter.
    const TBrushTip tip = MakeBrushTip(MakeImage(256, 256, [](int x, int y) {
        const double d = std::hypot(x - 110.0, (y - 140.0) * 1.6);
        const int a = std::clamp(int(255 - d * 2.2 + 25 * std::sin(x * 0.3)), 0, 255);
        return Px(a, a, a, a);
    }));
    struct {
        TStampSampling sampling;
        double rot, size;
        int step, start;
    } cases[] = {{TStampSampling::Medium, 0.0, 256, 1, 0},    {TStampSampling::Medium, 1.1, 150, 1, -7},
                 {TStampSampling::Medium, -2.5, 40, 3, 5},    {TStampSampling::Medium, 0.3, 9, 2, 1},
                 {TStampSampling::Medium, M_PI / 2, 300, 4, 2}, {TStampSampling::High, 0.0, 200, 1, 0},
                 {TStampSampling::High, 2.2, 77, 2, -3},      {TStampSampling::High, -0.9, 300, 5, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rot << " " << c.size << " step " << c.step);
        const int side = 460, C = side / 2;
        const TStamp st(tip, Px(30, 180, 240), 0.7f, c.rot, c.size, c.sampling, C);
        const int n = (side - c.start) / c.step + 1;  // odd lengths leave a partial group of eight
        std::vector<uint32_t> row(size_t(n), 0u);
        int painted = 0;
        for (int r = 0; r < side; ++r) {
            st.RowAt(r, c.start, c.step, n, row.data());
            for (int k = 0; k < n; ++k) {
                ASSERT_EQ(row[size_t(k)], st.At(r, c.start + k * c.step)) << r << "," << c.start + k * c.step;
                painted += row[size_t(k)] != 0;
            }
        }
        EXPECT_GT(painted, 20);
    }
}

// Row spans skip what lies beyond the tip's painted box, but never a painted pixel.
TEST(BrushStamping, RowSpansHoldEveryPaintedPixelAndSkipTheEmptyCell) {
    // A small hard-edged block off the cell's centre, plus one lone pixel at the cell's corner for
    // the filters to spread; most of the cell is empty.
    const TBrushTip tip = MakeBrushTip(MakeImage(256, 256, [](int x, int y) {
        const bool on = (x >= 150 && x < 210 && y >= 30 && y < 70) || (x == 255 && y == 255);
        return on ? Px(0, 0, 0, 255) : 0u;
    }));
    struct {
        TStampSampling sampling;
        double rot, size;
    } cases[] = {{TStampSampling::Medium, 0.0, 256},  {TStampSampling::Medium, 0.8, 300},
                 {TStampSampling::Medium, -2.0, 61}, {TStampSampling::Medium, M_PI / 2, 7},
                 {TStampSampling::Medium, 1.9, 500}, {TStampSampling::High, 2.9, 180},
                 {TStampSampling::High, -0.4, 5},    {TStampSampling::High, 0.3, 600}};  // stretched tips
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rot << " " << c.size);
        const int side = 900, C = side / 2;
        const TStamp st(tip, Px(200, 10, 10), 1.0f, c.rot, c.size, c.sampling, C);
        int64_t spanned = 0, painted = 0;
        for (int r = 0; r < side; ++r) {
            int c0 = 0, c1 = -1;
            const bool any = st.RowSpan(r, c0, c1);
            if (any) spanned += std::max(0, std::min(c1, side - 1) - std::max(c0, 0) + 1);
            for (int x = 0; x < side; ++x) {
                if (!st.At(r, x)) continue;
                ++painted;
                ASSERT_TRUE(any && c0 <= x && x <= c1) << r << "," << x << " outside " << c0 << ".." << c1;
            }
        }
        EXPECT_GT(painted, 0);
        // The turned square holds about size^2 pixels; the block and the corner pixel much fewer.
        if (c.size > 50) {
            EXPECT_LT(double(spanned), 0.6 * c.size * c.size);
        }
    }
}

// Spans taken four rows at a time are the row-by-row ones, for exact and boxed sides, a side
// parallel to the rows, rows that miss the stamp, and counts that leave a partial group.
TEST(BrushStamping, RowSpansInGroupsEqualTheSingleRowSpans) {
    const TBrushTip boxed = MakeBrushTip(MakeImage(256, 256, [](int x, int y) {
        return (x >= 150 && x < 210 && y >= 30 && y < 70) ? Px(0, 0, 0, 255) : 0u;
    }));
    const TBrushTip full = MakeBrushTip(MakeImage(256, 256, [](int, int) { return Px(0, 0, 0, 200); }));
    const TBrushTip bar = MakeBrushTip(BarTip());
    struct {
        const TBrushTip* tip;
        double rot, size;
        int r0, step, n;
    } cases[] = {{&boxed, 0.0, 256, 0, 1, 900},     {&boxed, 0.8, 300, 3, 5, 179},
                 {&full, 0.0, 120, 0, 1, 900},      {&full, M_PI / 2, 61, 401, 4, 23},
                 {&full, -2.3, 500, 0, 3, 299},     {&bar, 1.9, 77, 350, 2, 101},
                 {&bar, M_PI, 200, 1, 1, 898},      {&bar, -0.05, 33, 430, 1, 41}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rot << " " << c.size << " step " << c.step);
        const TStamp st(*c.tip, Px(200, 10, 10), 1.0f, c.rot, c.size, TStampSampling::Medium, 450);
        std::vector<int> c0(size_t(c.n), 7), c1(size_t(c.n), 7);
        st.RowSpans(c.r0, c.step, c.n, c0.data(), c1.data());
        int missed = 0;
        for (int i = 0; i < c.n; ++i) {
            int a = 0, b = -1;
            if (st.RowSpan(c.r0 + i * c.step, a, b)) {
                ASSERT_EQ(c0[size_t(i)], a) << i;
                ASSERT_EQ(c1[size_t(i)], b) << i;
            } else {
                ASSERT_LT(c1[size_t(i)], c0[size_t(i)]) << i;
                ++missed;
            }
        }
        if (c.n == 900) {
            EXPECT_GT(missed, 0);  // the whole scratch: some rows lie beyond the stamp
        }
    }
}

// Candidate rows are scored eight pixels at a time; the sums must be those of the pixel functions,
// for transparent, partly and fully opaque stamp pixels and for canvas pixels that already match.
TEST(BrushStamping, RowScoresEqualThePixelSums) {
    TRandom rng(3);
    for (int n : {0, 5, 8, 29, 200}) {
        std::vector<uint32_t> stamp(size_t(n), 0u), src(size_t(n), 0u), canvas(size_t(n), 0u);
        for (int k = 0; k < n; ++k) {
            const int a = std::array<int, 4>{0, 255, 1, rng.Int(256)}[size_t(rng.Int(4))];
            const int r = rng.Int(a + 1), g = rng.Int(a + 1), b = rng.Int(a + 1);
            stamp[size_t(k)] = Raw(r, g, b, a);
            src[size_t(k)] = 0xFF000000u | (rng.Next() & 0xFFFFFFu);
            canvas[size_t(k)] = rng.Int(3) == 0 ? src[size_t(k)] : rng.Next();
        }
        TRowScore got;
        ScoreStampRow(stamp.data(), src.data(), canvas.data(), n, got);
        TRowScore want;
        for (int k = 0; k < n; ++k) AddPixelScore(stamp[size_t(k)], src[size_t(k)], canvas[size_t(k)], want);
        SCOPED_TRACE(n);
        ExpectSameSums(got, want);
        if (n >= 29) {
            EXPECT_GT(want.Unchanged, 0);
        }
    }
}

// A candidate scored over its whole sampled grid in one call sums exactly the grid's painted
// stamp pixels, for grids that hold the stamp, cut through it or miss it, at every step.
TEST(BrushStamping, GridScoresEqualThePixelSums) {
    const TBrushTip tip = MakeBrushTip(BarTip());
    struct {
        double rot, size;
        int r0, c0, step, rows, cols;
    } cases[] = {{0.0, 200, 0, 0, 5, 61, 61},      {0.7, 120, 100, 90, 4, 30, 33},  {-2.1, 77, 150, 170, 3, 37, 13},
                 {M_PI / 2, 51, 180, 160, 1, 90, 90}, {2.6, 256, 20, 200, 2, 150, 29}, {1.2, 90, 0, 0, 4, 20, 20},
                 {0.3, 140, 140, 10, 5, 1, 70},     {-0.8, 60, 200, 200, 2, 0, 40}};
    TRandom rng(11);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rot << " " << c.size << " step " << c.step);
        const TStamp st(tip, Px(200, 60, 30), 0.8f, c.rot, c.size, TStampSampling::Medium, 220);
        std::vector<uint32_t> src(size_t(c.rows) * size_t(c.cols)), canvas(src.size());
        for (size_t i = 0; i < src.size(); ++i) {
            src[i] = 0xFF000000u | (rng.Next() & 0xFFFFFFu);
            canvas[i] = rng.Int(3) == 0 ? src[i] : rng.Next();
        }
        TRowScore got;
        st.ScoreGrid(c.r0, c.c0, c.step, c.rows, c.cols, src.data(), canvas.data(), got);
        TRowScore want;
        for (int i = 0; i < c.rows; ++i)
            for (int k = 0; k < c.cols; ++k)
                AddPixelScore(st.At(c.r0 + i * c.step, c.c0 + k * c.step), src[size_t(i) * c.cols + k],
                              canvas[size_t(i) * c.cols + k], want);
        ExpectSameSums(got, want);
    }
}

// A stamp scored over the window of its sampled square that lies on the picture sums exactly the
// painted stamp pixels at sampled positions on the picture: near each edge and corner, wholly
// inside, wholly off, and wider than the picture on both sides, at every step.
TEST(BrushStamping, WindowOnThePictureScoresThePicturesSampledPixels) {
    const TBrushTip tip = MakeBrushTip(BarTip());
    constexpr int W = 160, H = 120, C = 150, S = 300;
    struct {
        int x, y, size, step;
        double rot;
    } cases[] = {{80, 60, 40, 1, 0.4},  {1, 1, 60, 2, 1.1},    {158, 118, 60, 2, -0.6}, {0, 60, 90, 4, 2.2},
                 {159, 5, 45, 1, 0.0},  {80, 119, 70, 4, 3.0}, {80, 60, 200, 4, 0.8},   {80, 60, 200, 2, -1.9},
                 {300, 60, 40, 2, 0.5}, {3, 117, 33, 2, 1.6},  {-5, -5, 60, 1, 0.2}};
    TRandom rng(5);
    std::vector<uint32_t> src(size_t(W) * H), canvas(src.size());
    for (size_t i = 0; i < src.size(); ++i) {
        src[i] = 0xFF000000u | (rng.Next() & 0xFFFFFFu);
        canvas[i] = rng.Int(3) == 0 ? src[i] : rng.Next();
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " size " << c.size << " step " << c.step);
        const int half = int(std::lround(0.75 * c.size)) + 4, lo = std::max(C - half, 1), hi = std::min(C + half, S - 2);
        const TStamp st(tip, Px(200, 60, 30), 0.9f, c.rot, c.size, TStampSampling::High, C);
        const TSampledWindow w = SampledWindowOnPicture(c.x, c.y, C, lo, hi, c.step, W, H);
        std::vector<uint32_t> ps, pc;
        for (int i = 0; i < w.Rows; ++i)
            for (int k = 0; k < w.Cols; ++k) {
                const int y = c.y - C + lo + (w.Row0 + i) * c.step, x = c.x - C + lo + (w.Col0 + k) * c.step;
                ASSERT_TRUE(x >= 0 && x < W && y >= 0 && y < H);
                ps.push_back(src[size_t(y) * W + x]);
                pc.push_back(canvas[size_t(y) * W + x]);
            }
        TRowScore got;
        st.ScoreGrid(lo + w.Row0 * c.step, lo + w.Col0 * c.step, c.step, w.Rows, w.Cols, ps.data(), pc.data(), got);
        TRowScore want;
        for (int r = lo; r <= hi; r += c.step)
            for (int col = lo; col <= hi; col += c.step) {
                const int y = c.y - C + r, x = c.x - C + col;
                if (x < 0 || x >= W || y < 0 || y >= H) continue;
                AddPixelScore(st.At(r, col), src[size_t(y) * W + x], canvas[size_t(y) * W + x], want);
            }
        ExpectSameSums(got, want);
    }
}

// Relief and compositing may stop at the box the stamps painted: after StampTip, the same pixels
// come out as from the whole window, also when an earlier stroke's paint was kept.
TEST(BrushStamping, PaintedBoxStepsEqualTheWholeWindow) {
    const TBrushTip tip = MakeBrushTip(BarTip());
    struct {
        double rot, size;
        bool keepEarlier;
    } cases[] = {{0.4, 120, false}, {2.0, 60, true}, {-1.2, 200, false}, {M_PI / 2, 31, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rot << " " << c.size);
        TScratch scratch(260);
        if (c.keepEarlier) StampTip(scratch, tip, Px(20, 90, 200), 0.8f, c.rot + 1.0, c.size * 0.7, TStampSampling::Medium);
        StampTip(scratch, tip, Px(200, 40, 90), 1.0f, c.rot, c.size, TStampSampling::Medium);
        TScratch whole = scratch, boxed = scratch;
        ApplyRelief(whole, 1, 258, int(c.size), 30);
        ApplyPaintedRelief(boxed, 1, 258, int(c.size), 30);
        int changed = 0;
        for (int y = 0; y < 260; ++y)
            for (int x = 0; x < 260; ++x) {
                ASSERT_EQ(boxed.At(y, x), whole.At(y, x)) << x << "," << y;
                changed += whole.At(y, x) != scratch.At(y, x);
            }
        EXPECT_GT(changed, 0);
        std::vector<uint32_t> a(size_t(300) * 200, Px(5, 6, 7)), b = a;
        CompositeScratch(whole, reinterpret_cast<uint8_t*>(a.data()), 300 * 4, 300, 200, 140, 90, 0, 259, 0, 259);
        CompositePainted(whole, reinterpret_cast<uint8_t*>(b.data()), 300 * 4, 300, 200, 140, 90, 0, 259, 0, 259);
        EXPECT_EQ(a, b);
    }
}

TEST(BrushStamping, CompositeClipsAtTheTargetEdges) {
    TScratch scratch(21);  // centre 10
    for (int r = 0; r < 21; ++r)
        for (int c = 0; c < 21; ++c) scratch.Row(r)[c] = Px(r, c, 0, 255);
    scratch.Row(10)[11] = 0;  // transparent scratch pixels leave the target alone
    std::vector<uint32_t> target(8 * 6, Px(1, 1, 1));
    // Stroke at (1, 2): scratch (r, c) lands on target (2 - 10 + r, 1 - 10 + c).
    CompositeScratch(scratch, reinterpret_cast<uint8_t*>(target.data()), 8 * 4, 8, 6, 1, 2, 0, 20, 0, 20);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            const int r = y - 2 + 10, c = x - 1 + 10;
            const uint32_t want = (r == 10 && c == 11) ? Px(1, 1, 1) : Px(r, c, 0, 255);
            EXPECT_EQ(target[size_t(y) * 8 + x], want) << x << "," << y;
        }
    // A window narrower than the scratch leaves the rest alone.
    std::vector<uint32_t> t2(8 * 6, Px(1, 1, 1));
    CompositeScratch(scratch, reinterpret_cast<uint8_t*>(t2.data()), 8 * 4, 8, 6, 4, 3, 10, 10, 10, 10);
    for (int i = 0; i < 48; ++i) EXPECT_EQ(t2[size_t(i)], i == 3 * 8 + 4 ? Px(10, 10, 0, 255) : Px(1, 1, 1));
}

TEST(BrushStamping, ReliefShadesOnlyTheRimNearTheCentre) {
    // A 21 x 21 opaque grey square centred on a 41-pixel scratch.
    TScratch scratch(41);
    for (int r = 10; r <= 30; ++r)
        for (int c = 10; c <= 30; ++c) scratch.Row(r)[c] = Px(100, 100, 100, 255);
    TScratch before = scratch;
    ApplyRelief(scratch, 1, 39, 40, 30);  // R = 20 + 10 = 30
    for (int r = 11; r <= 29; ++r)
        for (int c = 11; c <= 29; ++c) EXPECT_EQ(scratch.At(r, c), before.At(r, c)) << r << "," << c;
    // Left rim (20, 10): gx = 40, gy = 0 -> v = 120 * 255 div 255 = 120; d = 10, f = 170,
    // v = 120 * 113 div 255 = 53 -> 50; lit: 100 + 155 * 50 div 512 = 115.
    EXPECT_EQ(scratch.At(20, 10), Px(115, 115, 115, 255));
    // Right rim (20, 30): gx = -40 -> v = -50; shadow: m = 230, 100 * 230 >> 8 = 89.
    EXPECT_EQ(scratch.At(20, 30), Px(89, 89, 89, 255));
    // Corner (10, 10): Manhattan distance 20 < 30, gx = 40, gy = 40 -> v = 0, unchanged.
    EXPECT_EQ(scratch.At(10, 10), before.At(10, 10));
    // With R = 10 the rim lies at distance 10 or more and nothing changes.
    TScratch far = before;
    ApplyRelief(far, 1, 39, 14, 30);
    for (int r = 0; r < 41; ++r)
        for (int c = 0; c < 41; ++c) EXPECT_EQ(far.At(r, c), before.At(r, c));
}

// The eight-pixel relief equals the plain one on steep and gentle alpha, colour above alpha
// (lit channels clamp), and reaches and strengths at the ends of its float-division range.
TEST(BrushStamping, ReliefEqualsThePlainLoop) {
    TScratch base(261);  // centre 130
    TRandom rng(17);
    for (int r = 0; r < 261; ++r)
        for (int c = 0; c < 261; ++c) {
            // Left half random alpha (slopes clamp at 40), right half a gentle ramp with holes.
            int a = c < 130 ? std::array<int, 5>{0, 5, 6, 255, rng.Int(256)}[size_t(rng.Int(5))]
                            : (r + 2 * c) % 256;
            if (c >= 130 && rng.Int(16) == 0) a = 0;
            base.Row(r)[c] = Raw(rng.Int(256), rng.Int(256), rng.Int(256), a);
        }
    struct {
        int size, k, lo, hi;
    } cases[] = {{40, 30, 1, 259}, {170, 35, 1, 259}, {400, 128, 0, 260}, {400, 129, 1, 259},
                 {90, 20, 57, 203}, {300, 0, 1, 259}, {120, -30, 1, 259}, {3, 35, 1, 259}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " " << c.k);
        TScratch fast = base, plain = base, banded = base;
        ApplyRelief(fast, c.lo, c.hi, c.size, c.k);
        ApplyReliefPlain(plain, c.lo, c.hi, c.size, c.k);
        // Bands of rows, taken bottom up, shade as the whole window does.
        for (int y0 = 259; y0 >= -6; y0 -= 7) ApplyReliefRows(banded, c.lo, c.hi, y0, y0 + 6, c.size, c.k);
        int changed = 0;
        for (int y = 0; y < 261; ++y)
            for (int x = 0; x < 261; ++x) {
                ASSERT_EQ(fast.At(y, x), plain.At(y, x)) << x << "," << y;
                ASSERT_EQ(banded.At(y, x), plain.At(y, x)) << x << "," << y;
                changed += plain.At(y, x) != base.At(y, x);
            }
        if (c.k != 0 && c.size > 3) EXPECT_GT(changed, 100);
    }
}

// Candidates weighed a wave at a time see the same draws, are taken in the same order, stop at
// the same one and leave the generator where the one-by-one loop leaves it.
TEST(BrushStamping, CandidateWavesWeighAsOneByOne) {
    struct TRun {
        std::vector<std::pair<int, int64_t>> taken;
        uint32_t seed;
    };
    auto run = [](int count, int wave, int stopAt) {
        TRandom rng(99);
        std::vector<int> a(static_cast<size_t>(count)), b(static_cast<size_t>(count));
        TRun out;
        WeighCandidates(
            rng, count, wave,
            [&](TRandom& g, int k) {
                a[size_t(k)] = g.Int(1000);
                b[size_t(k)] = g.Int(7) + (k % 2 ? g.Int(3) : 0);  // candidates may draw unequally
            },
            [&](int k) { return int64_t(a[size_t(k)]) * 10 + b[size_t(k)]; },
            [&](int k, int64_t gain) {
                out.taken.push_back({k, gain});
                return k != stopAt;
            });
        out.seed = rng.Seed();
        return out;
    };
    for (int count : {1, 5, 8})
        for (int stopAt : {-1, 0, 2, 4, 7}) {
            const TRun one = run(count, 1, stopAt);
            for (int wave : {2, 3, 5, 12}) {
                const TRun w = run(count, wave, stopAt);
                EXPECT_EQ(w.taken, one.taken) << count << " " << stopAt << " " << wave;
                EXPECT_EQ(w.seed, one.seed) << count << " " << stopAt << " " << wave;
            }
        }
}

TEST(GradientMap, UniformIsFlatAndAVerticalEdgeIsStrongAcross) {
    const gfx::ImagePtr flat = MakeImage(40, 30, [](int, int) { return Px(90, 90, 90); });
    for (const TGradientInfo& g : BuildGradientMap(*flat, 40, 30)) EXPECT_EQ(g.Magnitude, 0);

    const gfx::ImagePtr edge = MakeImage(40, 30, [](int x, int) { return x < 20 ? Px(0, 0, 0) : Px(255, 255, 255); });
    const std::vector<TGradientInfo> m = BuildGradientMap(*edge, 40, 30);
    ASSERT_EQ(m.size(), 40u * 30u);
    for (int y = 1; y < 29; ++y) {
        const TGradientInfo& g = m[size_t(y) * 40 + 19];
        EXPECT_EQ(g.Magnitude, 255) << y;
        EXPECT_NEAR(std::fabs(g.Angle), 0.0, 1e-6);
        EXPECT_EQ(m[size_t(y) * 40 + 5].Magnitude, 0);
        EXPECT_EQ(m[size_t(y) * 40 + 0].Magnitude, 0);  // the border stays zero
    }
    // A coarser map of a wider picture: 256 cells wide at most.
    EXPECT_EQ(GradientMapHeight(1000, 501, 256), 128);
    EXPECT_EQ(GradientMapHeight(100, 1, 100), 1);
}
