// The mosaics' workers score candidates in parallel while reading the run's shared tables: with
// the "cores" setting fixed, the picture must not depend on how many pool threads run them.
#include "core/U_ParallelFor.h"
#include "core/U_RunRandom.h"
#include "core/U_WorkState.h"
#include "core/U_Workers.h"
#include "effects/stylize/U_SpaceFilling.h"
#include "effects/stylize/U_SpaceFillingCircles.h"
#include "effects/stylize/U_SpaceFillingDots.h"
#include "effects/stylize/U_SpaceFillingTriangles.h"
#include "../photo/PhotoTestSupport.h"
#include <gtest/gtest.h>

using namespace phototest;

namespace {

QByteArray Render(TEffectProc proc, const gfx::ImagePtr& src, int poolThreads, bool preview) {
    SetPoolThreadLimit(poolThreads);
    RunRandom().SetSeed(11);
    gfx::SurfacePtr s = RunEffect(proc, src, 0, 20, 60, 35, 25, preview);
    QByteArray out;
    for (int y = 0; y < s->height(); ++y) out.append(reinterpret_cast<const char*>(s->row(y)), s->width() * 4);
    return out;
}

TEST(SpaceFillingThreads, PoolThreadsDoNotChangeThePicture) {
    const int saved = PoolThreadLimit();
    SetEffectThreadCount(4);
    const gfx::ImagePtr src = MakeScene(72, 54);
    for (TEffectProc proc : {SpaceFillingDots, SpaceFillingCircles, SpaceFillingTriangles})
        for (bool preview : {false, true}) EXPECT_EQ(Render(proc, src, 1, preview), Render(proc, src, 4, preview));
    SetEffectThreadCount(0);
    SetPoolThreadLimit(saved);
}

// Shapes are drawn on whichever thread is free during the next parallel loop: the picture must be
// the one drawn shape by shape as they are placed, outlines included, at any thread count and at a
// size whose rows and tiles do not divide evenly.
TEST(SpaceFillingThreads, DrawingDuringTheLoopsGivesThePictureDrawnInPlace) {
    const int saved = PoolThreadLimit();
    SetEffectThreadCount(3);
    const gfx::ImagePtr src = MakeScene(67, 45);
    Work().FDrawContourChecked = true;
    Work().FContourColor = 0x80204060u;
    for (TEffectProc proc : {SpaceFillingDots, SpaceFillingCircles, SpaceFillingTriangles})
        for (bool preview : {false, true}) {
            SetSFDDeferredDrawingForTesting(false);
            const QByteArray inPlace = Render(proc, src, 1, preview);
            SetSFDDeferredDrawingForTesting(true);
            for (int threads : {1, 3}) EXPECT_EQ(Render(proc, src, threads, preview), inPlace) << threads;
        }
    SetSFDDeferredDrawingForTesting(true);
    Work().FDrawContourChecked = false;
    Work().FContourColor = 0xFF000000u;
    SetEffectThreadCount(0);
    SetPoolThreadLimit(saved);
}

}  // namespace
