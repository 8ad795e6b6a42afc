// Effect 304 paints its bands in two phases with a generator per band: the same picture for any
// number of workers.
#include "effects/painting/U_ImpastoBrushstrokes.h"
#include "core/U_ParallelFor.h"
#include "core/U_UiThread.h"
#include "tests/effects/painting/BrushEffectSupport.h"
#include <gtest/gtest.h>

using namespace phototest;
using namespace brushtest;

TEST(ImpastoThreads, SameAtOneAndEightWorkers) {
    ResetUiThreadForTesting();
    SetUiThread();
    const int limit = PoolThreadLimit();
    const gfx::ImagePtr src = MakeScene(240, 400);
    const gfx::ImagePtr sheet = BlobSheet(1, 8);
    // Small brushes give many bands; P3 = 90 repeats each grid layer three times.
    for (std::array<int, 5> p : {std::array<int, 5>{1, 6, 90, 60, 100}, std::array<int, 5>{2, 12, 30, 20, 70}}) {
        SetPoolThreadLimit(1);
        gfx::SurfacePtr one = RunBrush(SystematicPainting, src, p, sheet, 8);
        SetPoolThreadLimit(8);
        gfx::SurfacePtr eight = RunBrush(SystematicPainting, src, p, sheet, 8);
        EXPECT_TRUE(SameSurface(*one, *eight)) << p[0] << " " << p[1];
        EXPECT_FALSE(AllWhite(*one));
    }
    SetPoolThreadLimit(limit);
}

// Strokes of 51 down to 10 pixels, eleven tip draws each and nine turns of every draw for the
// large ones: which candidate wins decides the picture, so a fault in scoring them shows here.
TEST(ImpastoThreads, CandidateChoiceGivesThePinnedPictureAtAnyWorkerCount) {
    ResetUiThreadForTesting();
    SetUiThread();
    const int limit = PoolThreadLimit();
    const gfx::ImagePtr src = MakeScene(200, 150);
    const gfx::ImagePtr sheet = BlobSheet(1, 8);
    for (int workers : {1, 2, 3, 8}) {
        SetPoolThreadLimit(workers);
        gfx::SurfacePtr s = RunBrush(SystematicPainting, src, {2, 10, 50, 90, 100}, sheet, 8);
        const uint64_t d = RowsDigest(*s);
        EXPECT_EQ(d, 0x0b176cf1ddfc2106ull) << workers << " workers: 0x" << std::hex << d;
    }
    SetPoolThreadLimit(limit);
}
