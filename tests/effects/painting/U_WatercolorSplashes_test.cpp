/*
 * Checks NewDirectionalStrokesgood and its helpers at three levels: the numbers SplashSettings and
 * SplashPass derive from the sliders, the angle SplashTipOrientation reads from a tip, and whole
 * pictures painted through RunBrush. The work grid, the seed, the thread limit and Work() outlive
 * a single test, so a test that sets them also puts them back. The last two tests vary the worker
 * count and compare the pixels with a pinned digest or with a one-worker run.
 */
#include "effects/painting/U_WatercolorSplashes.h"
#include "core/U_BrushWork.h"
#include "core/U_EffectSeed.h"
#include "core/U_ParallelFor.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "tests/effects/painting/BrushEffectSupport.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace phototest;
using namespace brushtest;

namespace {
// Registers the test's thread as the user-interface thread and clears only the work grid
// afterwards. A test that changes the seed, the thread limit or Work() must restore them itself.
class Splashes : public ::testing::Test {
protected:
    void SetUp() override {
        ResetUiThreadForTesting();
        SetUiThread();
    }
    void TearDown() override { SetBrushWork({}); }
};
}  // namespace

TEST_F(Splashes, QualitySetsPassesCandidatesAndSamples) {
    // The rows fit 11 passes plus P4 / 25 rounded: 12 gives 0.48 and stays at 11, 13 gives 0.52
    // and makes 12. The pairs 12/13 and 50/51 stand on both sides of a step, so a changed rounding
    // or comparison shows up.
    struct {
        int p4, passes, base, samples;
    } rows[] = {{0, 11, 1, 10},  {12, 11, 1, 10}, {13, 12, 1, 10}, {20, 12, 2, 10}, {38, 13, 2, 10},
                {50, 13, 3, 10}, {51, 13, 3, 20}, {63, 14, 3, 20}, {70, 14, 5, 20}, {81, 14, 5, 30},
                {88, 15, 5, 30}, {90, 15, 8, 30}, {100, 15, 8, 30}};
    for (const auto& r : rows) {
        const TSplashSettings s = SplashSettings(10, 70, 50, r.p4, 80);
        EXPECT_EQ(s.L + 1, r.passes) << r.p4;
        EXPECT_EQ(s.Base, r.base) << r.p4;
        EXPECT_EQ(s.Samples, r.samples) << r.p4;
        // Only the first two passes are coarse, whatever the number of passes.
        for (int p = 0; p <= s.L; ++p) EXPECT_EQ(SplashPass(s, s.MinSize, s.MaxSize, p, true).Coarse, p < 2) << p;
    }
    // Sliders that are too low are raised, not rejected: P2 = 10 lies below P1 = 20 and takes its
    // size 102, P3 = 0 becomes 1, and P5 = 5 gives an opacity of 0.1 rather than 0.05.
    const TSplashSettings raised = SplashSettings(20, 10, 0, 50, 5);
    EXPECT_EQ(raised.MinSize, 102);
    EXPECT_EQ(raised.MaxSize, 102);
    EXPECT_EQ(raised.P3, 1);
    EXPECT_FLOAT_EQ(raised.Opacity, 0.1f);
    const TSplashSettings zero = SplashSettings(10, 0, 50, 50, 80);
    EXPECT_EQ(zero.MaxSize, 51);  // P2 raised to P1
}

TEST_F(Splashes, PassValuesAtTheEndsOfTheRun) {
    const TSplashSettings s = SplashSettings(10, 70, 50, 50, 80);  // 51 .. 358, L = 12
    const TSplashPass first = SplashPass(s, 51, 358, 0, true);
    EXPECT_EQ(first.Size, 358);
    EXPECT_EQ(first.Spacing, 87);  // 358 / (50 / 15 + 0.8) = 86.6
    EXPECT_TRUE(first.FirstClear);
    EXPECT_EQ(first.Cands, 5);
    EXPECT_EQ(first.MinMean, 3);
    EXPECT_EQ(first.Acc, 12816);
    EXPECT_EQ(first.Half, 253);
    EXPECT_EQ(first.ClearR, 255);
    const TSplashPass last = SplashPass(s, 51, 358, 12, false);
    EXPECT_EQ(last.Size, 51);
    EXPECT_FALSE(last.FirstClear);
    EXPECT_EQ(last.MinMean, 26);  // (50 + 3) div 2 when painting over
    EXPECT_EQ(last.Acc, 260 / 4);
}

TEST_F(Splashes, PaintsTowardsTheSourceWithValidPixels) {
    const gfx::ImagePtr src = MakeScene(160, 120);
    const gfx::ImagePtr sheet = BlobSheet(1, 5);
    gfx::SurfacePtr a = RunBrush(NewDirectionalStrokesgood, src, {2, 8, 50, 50, 80}, sheet, 40);
    gfx::SurfacePtr b = RunBrush(NewDirectionalStrokesgood, src, {2, 8, 50, 50, 80}, sheet, 40);
    EXPECT_TRUE(PremulValid(*a));
    EXPECT_TRUE(SameSurface(*a, *b));
    // A blank white page would pass the two checks above, so these two are needed: something must
    // be painted, and it must follow the source.
    EXPECT_FALSE(AllWhite(*a));
    EXPECT_LT(MeanDiff(*a, *src), 60.0);
}

TEST_F(Splashes, NoTipAGridWithoutCellsOrATinyPicturePaintNothing) {
    const gfx::ImagePtr src = MakeScene(120, 90);
    EXPECT_TRUE(AllWhite(*RunBrush(NewDirectionalStrokesgood, src, {2, 8, 50, 50, 80}, BlobSheet(1, 0), 40)));

    TBrushWork grid;
    grid.Cols = 8;
    grid.Rows = 6;
    // One entry per cell, 8 x 6 = 48. 100000 lies far beyond the last pass index, which is 14 at
    // the highest quality, so no cell opens during the run.
    grid.Dist = std::make_shared<std::vector<int>>(48, 100000);
    SetBrushWork(grid);
    EXPECT_TRUE(AllWhite(*RunBrush(NewDirectionalStrokesgood, src, {2, 8, 50, 50, 80}, BlobSheet(1, 5), 40)));
    SetBrushWork({});

    // At 9 pixels high the surface is not even whitened: its pixels stay 0, where the two cases
    // above give a white page.
    gfx::SurfacePtr tiny = RunBrush(NewDirectionalStrokesgood, MakeScene(120, 9), {2, 8, 50, 50, 80}, BlobSheet(1, 5), 40);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 120; ++x) ASSERT_EQ(At(*tiny, x, y), 0u);
}

TEST_F(Splashes, TipOrientationFollowsTheLongAxis) {
    std::vector<uint8_t> a(64 * 64, 0);
    for (int y = 28; y < 36; ++y)
        for (int x = 4; x < 60; ++x) a[size_t(y) * 64 + x] = 200;
    EXPECT_NEAR(SplashTipOrientation(a.data(), 64, 64), 0.0, 1e-6);
    std::vector<uint8_t> diag(64 * 64, 0);
    // A band five pixels wide in each row, from top left to bottom right. Its columns run from 2
    // to 61, so the clamp never cuts it and it stays symmetric.
    for (int i = 4; i < 60; ++i)
        for (int d = -2; d <= 2; ++d) diag[size_t(i) * 64 + std::clamp(i + d, 0, 63)] = 200;
    EXPECT_NEAR(SplashTipOrientation(diag.data(), 64, 64), M_PI / 4, 0.02);  // y down
    std::vector<uint8_t> faint(64 * 64, 20);  // nothing above 20 counts
    EXPECT_EQ(SplashTipOrientation(faint.data(), 64, 64), 0.0f);
}

// Small strokes, tried many at a time: pinned pictures, the same for any number of workers, with
// and without a work grid that allows cells only from some pass on.
TEST_F(Splashes, ManySmallStrokesGiveThePinnedPictureAtAnyWorkerCount) {
    SetFixedSeed(true, 5);
    const int limit = PoolThreadLimit();
    const gfx::ImagePtr src = MakeScene(320, 240);
    const gfx::ImagePtr sheet = BlobSheet(1, 6);
    TBrushWork grid;
    grid.Cols = 20;
    grid.Rows = 15;
    auto dist = std::make_shared<std::vector<int>>(300);
    // 37 and 120 share no factor, so the 300 cells run through each value from 0 to 119 at least
    // twice, and neighbours in a row lie far apart: 0, 37, 74, 111, 28.
    for (size_t i = 0; i < dist->size(); ++i) (*dist)[i] = int(i * 37 % 120);
    grid.Dist = dist;
    // One cell open to every pass: the samples often find it too seldom, and the pass is given up.
    TBrushWork oneCell = grid;
    auto one = std::make_shared<std::vector<int>>(300, 100000);
    (*one)[7 * 20 + 10] = 0;
    // The copy of grid shares its table, so oneCell gets a new one; writing through the old
    // pointer would change grid as well.
    oneCell.Dist = one;
    struct {
        const char* name;
        std::array<int, 5> p;
        const TBrushWork* grid;
        uint64_t digest;
    } cases[] = {
        {"defaults", {2, 30, 50, 50, 80}, nullptr, 0x2d115615f7c55945ull},
        {"work grid", {2, 30, 50, 50, 80}, &grid, 0xe45071e2074dc1e8ull},
        {"a grid of one cell", {2, 30, 50, 50, 80}, &oneCell, 0x3dc9e434cedd0ad5ull},
        {"quality 85", {2, 30, 40, 85, 60}, nullptr, 0x300b3dc6fdb43487ull},
        {"quality 10", {1, 20, 60, 10, 80}, nullptr, 0x71e7d50caf735c16ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A null grid must still set an empty TBrushWork, or the grid of the case before would
        // stay in force.
        SetBrushWork(c.grid ? *c.grid : TBrushWork{});
        for (int workers : {1, 2, 3, 8}) {
            SetPoolThreadLimit(workers);
            gfx::SurfacePtr s = RunBrush(NewDirectionalStrokesgood, src, c.p, sheet, 6);
            const uint64_t d = RowsDigest(*s);
            EXPECT_EQ(d, c.digest) << workers << " workers: 0x" << std::hex << d;
        }
    }
    // EXPECT_ carries on after a mismatch, so these restores are still reached; an ASSERT_ in the
    // loop would return before them.
    SetPoolThreadLimit(limit);
    SetFixedSeed(false, 0);
}

// Erase off, over a shown picture: the first pass weighs its large strokes against a painted
// canvas, so their scoring and painting are shared out; the picture is the same for any number
// of workers, with and without candidates that stop the search early.
TEST_F(Splashes, PaintingOverAShownPictureIsTheSameAtAnyWorkerCount) {
    SetFixedSeed(true, 5);
    const int limit = PoolThreadLimit();
    TWorkState& w = Work();
    const bool eraseBefore = w.FEraseBdChecked;
    w.FEraseBdChecked = false;
    const gfx::ImagePtr src = MakeScene(480, 320);
    w.VAzImage = MakeImage(480, 320, [](int x, int y) { return Px(40 + x % 97, 200 - y % 131, (x + y) % 256); });
    const gfx::ImagePtr sheet = BlobSheet(1, 6);
    for (const std::array<int, 5> p : {std::array<int, 5>{10, 70, 50, 50, 80}, std::array<int, 5>{10, 70, 100, 100, 80}}) {
        SCOPED_TRACE(p[3]);
        SetPoolThreadLimit(1);
        // No digest is pinned here: the one-worker run is the reference the larger teams must
        // match.
        const gfx::SurfacePtr plain = RunBrush(NewDirectionalStrokesgood, src, p, sheet, 6);
        for (int workers : {2, 3, 8}) {
            SetPoolThreadLimit(workers);
            const gfx::SurfacePtr s = RunBrush(NewDirectionalStrokesgood, src, p, sheet, 6);
            EXPECT_TRUE(SameSurface(*s, *plain)) << workers << " workers";
        }
    }
    w.FEraseBdChecked = eraseBefore;
    w.VAzImage = nullptr;
    SetPoolThreadLimit(limit);
    SetFixedSeed(false, 0);
}
