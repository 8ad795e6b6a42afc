/*
 * Checks the settings, layer plan and band split behind SystematicPainting on their own, then
 * whole paintings made through RunBrush. The slider values become a settings struct, that struct
 * yields the values of each layer, and the picture's height and a stroke's reach yield the bands.
 * The painting tests look at the finished surface, which must come near the source, repeat itself,
 * or stay white when nothing can be painted. The fixture names the test's thread as the UI thread
 * before each test and removes the band hook after it.
 */
#include "effects/painting/U_ImpastoBrushstrokes.h"
#include "core/U_UiThread.h"
#include "tests/effects/painting/BrushEffectSupport.h"
#include <gtest/gtest.h>
#include <stdexcept>

using namespace phototest;
using namespace brushtest;

namespace {
class Impasto : public ::testing::Test {
protected:
    void SetUp() override {
        ResetUiThreadForTesting();
        SetUiThread();
    }
    void TearDown() override { SetSystematicBandHookForTesting({}); }
};
}  // namespace

// The rows agree with sizes taken as a share of 512, with MaxSize never under MinSize: P1 = 20
// gives 102 and P2 = 10 would give 51, so both are 102. The pair 12 and 13 for P4 straddles the
// step of L from 8 to 12.
TEST_F(Impasto, SlidersMapToLayersTipsAndLimits) {
    struct {
        int p1, p2, p3, p4, p5;
        int minSize, maxSize, refine, L, skip;
        float opacity;
    } cases[] = {
        {10, 50, 50, 50, 100, 51, 256, 7, 16, 42, 1.0f},
        {0, 0, 0, 0, 0, 3, 3, 2, 8, 65, 0.05f},
        {100, 100, 100, 100, 4, 512, 512, 12, 18, 20, 0.05f},
        {20, 10, 50, 12, 50, 102, 102, 3, 8, 60, 0.5f},
        {10, 50, 50, 13, 100, 51, 256, 3, 12, 59, 1.0f},
        {10, 50, 50, 63, 100, 51, 256, 8, 18, 37, 1.0f},
    };
    for (const auto& c : cases) {
        const TSystematicSettings s = SystematicSettings(c.p1, c.p2, c.p3, c.p4, c.p5);
        SCOPED_TRACE(testing::Message() << "P4 " << c.p4);
        EXPECT_EQ(s.MinSize, c.minSize);
        EXPECT_EQ(s.MaxSize, c.maxSize);
        EXPECT_EQ(s.Refine, c.refine);
        EXPECT_EQ(s.L, c.L);
        EXPECT_EQ(s.SkipLimit, c.skip);
        EXPECT_FLOAT_EQ(s.GlobalOpacity, c.opacity);
    }
}

TEST_F(Impasto, DefaultLayersShrinkWithTheFourthPower) {
    const TSystematicSettings s = SystematicSettings(10, 50, 50, 50, 100);
    // Each size fits 51 + 205 * (1 - i / 16)^4, rounded: i = 8 gives 51 + 12.8, so 64.
    const int sizes[] = {256, 209, 171, 140, 116, 97, 82, 72, 64, 59, 55, 53, 52, 51, 51, 51, 51};
    for (int i = 0; i <= s.L; ++i) {
        const TSystematicLayer l = SystematicLayer(s, i, 1, 1000, 800, true);
        EXPECT_EQ(l.CurrentBrushSize, sizes[i]) << i;
        EXPECT_EQ(l.IsStochastic, i >= 12) << i;
        EXPECT_EQ(l.SkipCheck, i == 0);
    }
    // Half-size work: the work brush is halved, and small work brushes try fewer candidates.
    const TSystematicLayer big = SystematicLayer(s, 0, 2, 1000, 800, false);
    EXPECT_EQ(big.WorkBrushSize, 128);
    EXPECT_EQ(big.CheckStep, 5);
    EXPECT_EQ(big.RefineCount, 7);
    EXPECT_EQ(big.SideSteps, 4);
    EXPECT_EQ(big.GridStep, 102);
    EXPECT_EQ(big.DensityLayers, 2);
    const TSystematicLayer small = SystematicLayer(SystematicSettings(0, 0, 90, 50, 100), 3, 1, 500, 500, true);
    EXPECT_EQ(small.WorkBrushSize, 3);
    EXPECT_EQ(small.RefineCount, 1);
    EXPECT_EQ(small.SideSteps, 0);
    EXPECT_EQ(small.DensityLayers, 3);
}

TEST_F(Impasto, BandsKeepTwoStrokeReachesApart) {
    struct {
        int h, reach;
    } cases[] = {{1500, 92}, {800, 181}, {64, 40}, {1, 5}, {1000, 0}};
    for (const auto& c : cases) {
        const auto bands = SystematicBands(c.h, c.reach);
        ASSERT_FALSE(bands.empty());
        EXPECT_EQ(bands.front().first, 0);
        EXPECT_EQ(bands.back().second, c.h);
        for (size_t b = 0; b < bands.size(); ++b) {
            if (b > 0) EXPECT_EQ(bands[b].first, bands[b - 1].second);
            // Two bands with one between them are at least 2 * reach + 1 rows apart, so strokes
            // reaching out of both cannot meet; with reach 92 a band needs 185 rows.
            if (bands.size() > 1) EXPECT_GE(bands[b].second - bands[b].first, 2 * c.reach + 1) << c.h;
        }
        // A split needs room for two such bands: 800 rows pass 2 * 363 = 726, while 64 rows miss
        // 162 and stay one band.
        EXPECT_EQ(bands.size() > 1, c.h >= 2 * (2 * c.reach + 1));
    }
}

TEST_F(Impasto, PaintsTowardsTheSourceWithValidPixels) {
    const gfx::ImagePtr src = MakeScene(160, 120);
    gfx::SurfacePtr s = RunBrush(SystematicPainting, src, {2, 10, 50, 50, 100}, BlobSheet(1, 6), 6);
    EXPECT_TRUE(PremulValid(*s));
    EXPECT_FALSE(AllWhite(*s));
    EXPECT_LT(MeanDiff(*s, *src), 60.0);
    // A fixed seed repeats the painting.
    gfx::SurfacePtr again = RunBrush(SystematicPainting, src, {2, 10, 50, 50, 100}, BlobSheet(1, 6), 6);
    EXPECT_TRUE(SameSurface(*s, *again));
}

TEST_F(Impasto, NoUsableTipOrATinyPictureKeepsTheStartCanvas) {
    const gfx::ImagePtr src = MakeScene(120, 90);
    // All cells transparent, a count of 0, no sheet at all: nothing painted, the run ends normally.
    struct {
        gfx::ImagePtr sheet;
        int count;
    } cases[] = {{BlobSheet(1, 0), 8}, {BlobSheet(1, 6), 0}, {nullptr, 40}};
    for (const auto& c : cases) {
        gfx::SurfacePtr s;
        ASSERT_NO_THROW(s = RunBrush(SystematicPainting, src, {2, 10, 50, 50, 100}, c.sheet, c.count));
        EXPECT_TRUE(AllWhite(*s));
    }
    gfx::SurfacePtr tiny = RunBrush(SystematicPainting, MakeScene(120, 49), {2, 10, 50, 50, 100}, BlobSheet(1, 6), 6);
    EXPECT_TRUE(AllWhite(*tiny));
}

TEST_F(Impasto, AFailingBandReachesTheCaller) {
    // Every split has a band 0, so the throw happens whatever the band count is.
    SetSystematicBandHookForTesting([](int band) {
        if (band == 0) throw std::runtime_error("band failed");
    });
    EXPECT_THROW(RunBrush(SystematicPainting, MakeScene(120, 90), {2, 10, 50, 50, 100}, BlobSheet(1, 6), 6),
                 std::runtime_error);
}
