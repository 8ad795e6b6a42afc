// The brush effects with strokes large enough that stamping, scoring, relief and compositing of
// one stroke split their rows over the pool: pinned pictures, the same for any number of workers.
#include "effects/painting/U_ImpastoBrushstrokes.h"
#include "effects/painting/U_OilPastel.h"
#include "effects/painting/U_WatercolorSplashes.h"
#include "core/U_EffectSeed.h"
#include "core/U_ParallelFor.h"
#include "core/U_UiThread.h"
#include "tests/effects/painting/BrushEffectSupport.h"
#include <gtest/gtest.h>

using namespace phototest;
using namespace brushtest;

TEST(BrushStrokeThreads, LargeStrokesGiveThePinnedPictureAtAnyWorkerCount) {
    ResetUiThreadForTesting();
    SetUiThread();
    SetFixedSeed(true, 5);  // oil pastel seeds again from the clock unless a fixed seed is set
    const int limit = PoolThreadLimit();
    const gfx::ImagePtr src = MakeScene(800, 560);
    const gfx::ImagePtr sheet = BlobSheet(1, 8);
    struct {
        const char* name;
        TProc proc;
        std::array<int, 5> p;
        uint64_t digest;
    } cases[] = {
        {"oil pastel", NewRandomStrokes_BestOfN, {10, 70, 30, 30, 100}, 0x558018f2efe8935aull},
        {"splashes", NewDirectionalStrokesgood, {10, 70, 50, 50, 80}, 0xdfae7eac6d753fabull},
        {"splashes, quality 100", NewDirectionalStrokesgood, {10, 70, 100, 100, 80}, 0xefd0250c57ba8752ull},
        {"impasto", SystematicPainting, {10, 50, 50, 50, 100}, 0x1a17c9edf07806e0ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int workers : {1, 2, 3, 8}) {
            SetPoolThreadLimit(workers);
            gfx::SurfacePtr s = RunBrush(c.proc, src, c.p, sheet, 8);
            const uint64_t d = RowsDigest(*s);
            EXPECT_EQ(d, c.digest) << workers << " workers: 0x" << std::hex << d;
        }
    }
    SetPoolThreadLimit(limit);
    SetFixedSeed(false, 0);
}
