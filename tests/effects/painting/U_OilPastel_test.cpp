/*
 * Checks how the oil pastel sliders become settings, how a stroke size turns those settings into
 * the values of one pass, and what NewRandomStrokes_BestOfN paints with them. The first two are
 * plain calculations compared with tables; the rest run the routine through RunBrush and judge the
 * surface. Seed and effect-brush grid are set outside the routine's arguments, so the fixture
 * fixes the seed before each test and resets both afterwards.
 */
#include "effects/painting/U_OilPastel.h"
#include "core/U_BrushWork.h"
#include "core/U_EffectSeed.h"
#include "core/U_UiThread.h"
#include "tests/effects/painting/BrushEffectSupport.h"
#include <gtest/gtest.h>

using namespace phototest;
using namespace brushtest;

namespace {
class OilPastel : public ::testing::Test {
protected:
    void SetUp() override {
        ResetUiThreadForTesting();
        SetUiThread();
        SetFixedSeed(true, 5);  // the routine seeds again from the clock unless a fixed seed is set
    }
    void TearDown() override {
        SetFixedSeed(false, 0);
        SetBrushWork({});
    }
};
}  // namespace

TEST_F(OilPastel, SlidersMapToSizesCandidatesAndOpacity) {
    // The rows agree with 3 + 4 * P for the sizes, the smaller one held 20 below the larger but
    // not under 3: P1 = P2 = 50 gives 183 and 203, and P1 = 3 with P2 = 2 gives 3 and 11. Reps and
    // Quality start at 1, Opacity at 0.1.
    struct {
        int p1, p2, p3, p4, p5;
        int minSize, maxSize, reps, quality;
        float opacity;
    } cases[] = {{10, 70, 30, 30, 100, 43, 283, 30, 30, 1.0f},
                 {50, 50, 0, 0, 5, 183, 203, 1, 1, 0.1f},
                 {3, 2, 30, 30, 9, 3, 11, 30, 30, 0.1f},
                 {0, 100, 100, 100, 50, 3, 403, 100, 100, 0.5f}};
    for (const auto& c : cases) {
        const TOilPastelSettings s = OilPastelSettings(c.p1, c.p2, c.p3, c.p4, c.p5);
        EXPECT_EQ(s.MinSize, c.minSize) << c.p1 << "," << c.p2;
        EXPECT_EQ(s.MaxSize, c.maxSize);
        EXPECT_EQ(s.Reps, c.reps);
        EXPECT_EQ(s.Quality, c.quality);
        EXPECT_FLOAT_EQ(s.Opacity, c.opacity);
    }
}

TEST_F(OilPastel, PassValuesFollowTheStrokeSize) {
    const TOilPastelSettings s = OilPastelSettings(10, 70, 30, 30, 100);  // MaxSize 283
    // Half agrees with 0.75 * size + 4, rounded: size 45 gives 37.75, so 38. Reps rises from 5 to
    // the slider's 30 as the strokes get smaller.
    struct {
        int size;
        int half, tries, step, extra, reps, cands;
    } cases[] = {
        {283, 216, 15, 4, 0, 5, 3},  // 1500 div 10 limited to 15
        {100, 79, 15, 4, 0, 5, 3},   // 1500 div 2 div 3 = 250 -> 25, limited to 15
        {45, 38, 12, 2, 0, 15, 3},   // below a quarter as well: 125 -> 12
        {20, 19, 12, 1, 4, 30, 3},   // (35 * 2 div 3 - 1) div 5 = 4
        {10, 12, 12, 1, 18, 30, 1},  // (140 * 2 div 3 - 1) div 5 = 18
    };
    for (const auto& c : cases) {
        const TOilPastelPass p = OilPastelPass(s, 283, c.size);
        SCOPED_TRACE(c.size);
        EXPECT_EQ(p.Half, c.half);
        EXPECT_EQ(p.Step, c.step);
        EXPECT_EQ(p.Extra, c.extra);
        EXPECT_EQ(p.Reps, c.reps);
        EXPECT_EQ(p.Candidates, c.cands);
        EXPECT_EQ(p.Tries, c.tries);
    }
    // Quality 0 counts as 1: one candidate and five location tries at the largest size.
    const TOilPastelPass low = OilPastelPass(OilPastelSettings(10, 70, 30, 0, 100), 283, 283);
    EXPECT_EQ(low.Candidates, 1);
    EXPECT_EQ(low.Tries, 5);
}

TEST_F(OilPastel, PaintsTowardsTheSourceAndRepeatsAtAFixedSeed) {
    const gfx::ImagePtr src = MakeScene(160, 120);
    const gfx::ImagePtr sheet = BlobSheet(2, 13);
    gfx::SurfacePtr a = RunBrush(NewRandomStrokes_BestOfN, src, {2, 8, 4, 30, 100}, sheet, 40);
    gfx::SurfacePtr b = RunBrush(NewRandomStrokes_BestOfN, src, {2, 8, 4, 30, 100}, sheet, 40);
    EXPECT_TRUE(PremulValid(*a));
    EXPECT_TRUE(SameSurface(*a, *b));
    EXPECT_FALSE(AllWhite(*a));
    EXPECT_LT(MeanDiff(*a, *src), 60.0);
}

TEST_F(OilPastel, NoTipOrANarrowPictureEndsWithoutStrokes) {
    const gfx::ImagePtr src = MakeScene(160, 120);
    // A run whose sheet has no usable tip still gets its start canvas, hence white here and zeros
    // for the 99-pixel width below.
    gfx::SurfacePtr none = RunBrush(NewRandomStrokes_BestOfN, src, {2, 8, 4, 30, 100}, BlobSheet(2, 0), 40);
    EXPECT_TRUE(AllWhite(*none));
    gfx::SurfacePtr narrow = RunBrush(NewRandomStrokes_BestOfN, MakeScene(99, 120), {2, 8, 4, 30, 100}, BlobSheet(2, 13), 40);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 99; ++x) ASSERT_EQ(At(*narrow, x, y), 0u);  // untouched, not even the start canvas
}

TEST_F(OilPastel, AnUnreachableEffectBrushGridEndsTheRun) {
    // Only the last column of cells is allowed, and locations are drawn from x = 10 .. W - 11.
    TBrushWork grid;
    grid.Cols = 8;
    grid.Rows = 8;
    auto dist = std::make_shared<std::vector<int>>(64, 100000);
    // Dist is stored row by row, eight cells to a row, so r * 8 + 7 is the last cell of row r; 0
    // there lies within reach and 100000 everywhere else does not.
    for (int r = 0; r < 8; ++r) (*dist)[size_t(r) * 8 + 7] = 0;
    grid.Dist = dist;
    SetBrushWork(grid);
    gfx::SurfacePtr s = RunBrush(NewRandomStrokes_BestOfN, MakeScene(120, 120), {2, 8, 2, 30, 100}, BlobSheet(2, 13), 40);
    EXPECT_TRUE(AllWhite(*s));
}
