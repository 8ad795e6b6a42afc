// The mosaics' workers score candidates in parallel while reading the run's shared tables: with
// the "cores" setting fixed, the picture must not depend on how many pool threads run them.
#include "core/U_ParallelFor.h"
#include "core/U_RunRandom.h"
#include "core/U_Workers.h"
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

}  // namespace
