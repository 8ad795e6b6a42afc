// The photo-lab effects run through the synchronous dispatch entry exactly as when called directly.
#include "core/U_EffectRunner.h"
#include "effects/EffectTable.h"
#include "effects/photo/U_AdjustmentsEffect.h"
#include "effects/photo/U_Denoise.h"
#include "effects/photo/U_OrtonFilterEffect.h"
#include "effects/photo/U_RetroFilmEffect.h"
#include "effects/photo/U_VintageSepiaEffect.h"
#include "PhotoTestSupport.h"
#include <gtest/gtest.h>

using namespace phototest;

TEST(PhotoDispatch, EachEffectRunsThroughProcessEffectOnSurface) {
    // The cases below are looked up by number, so the table has to be in place before the first
    // dispatch.
    InstallEffectTable();
    struct Case { int number; TEffectProc proc; std::array<int, 5> p; };
    const Case cases[] = {
        {400, OrtonFilterEffect, {40, 25, 50, 50, 40}},
        {401, AdjustmentsEffect, {52, 52, 55, 15, 52}},
        {402, VintageSepiaEffect, {0, 70, 50, 50, 25}},
        {403, RetroFilmEffect, {30, 35, 60, 20, 25}},
        {405, Denoise, {20, 40, 60, 50, 25}},
    };
    const gfx::ImagePtr src = MakeSceneWithAlpha(96, 64);
    for (const Case& c : cases) {
        for (bool preview : {false, true}) {
            gfx::SurfacePtr viaTable = gfx::Surface::MakeRaster(96, 64);
            // This path is given only the number and the direct call below only the function, so a
            // table entry bound to another effect, or parameters passed on in another order, would
            // show up as a pixel difference.
            ProcessEffectOnSurface(src, *viaTable, c.number, c.p[0], c.p[1], c.p[2], c.p[3], c.p[4], preview);
            gfx::SurfacePtr direct = RunEffect(c.proc, src, c.p[0], c.p[1], c.p[2], c.p[3], c.p[4], preview);
            // No tolerance: both paths should do the same work on the same source. Equality alone
            // would also hold if both merely copied the source, which is why the result is
            // compared with the source too.
            EXPECT_EQ(MaxDiff(*viaTable, *direct->snapshot()), 0) << c.number;
            EXPECT_GT(MaxDiff(*viaTable, *src), 0) << c.number;  // the effect did something
            EXPECT_TRUE(PremulValid(*viaTable)) << c.number;
        }
    }
}
