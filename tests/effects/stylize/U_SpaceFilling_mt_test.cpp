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
#include "platform/System.h"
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

// Shapes are drawn on whichever thread is free during the next parallel loop, the open tiles the
// seeds come from are updated from the tiles just filled, workers test their candidates for
// placement ahead, and seeds and workers look at whole covered blocks first: the picture must be
// the one drawn shape by shape as they are placed, with the open tiles scanned whole, each
// candidate tested at its turn and no blocks, outlines included, at any thread count and at a size
// whose rows, tiles and blocks do not divide evenly.
TEST(SpaceFillingThreads, FastPathsGiveThePlainPathsPicture) {
    const int saved = PoolThreadLimit();
    SetEffectThreadCount(3);
    // Flat blocks: islands and large shapes fill many tiles between two refreshes.
    const gfx::ImagePtr src = MakeImage(150, 101, [](int x, int y) {
        if ((x / 37 + y / 29) % 3 == 0) return Px(200, 40, 40);
        if ((x / 23 + y / 41) % 2 == 0) return Px(40, 160, 60);
        return Px(120 + (x * 7 + y * 3) % 9, 120, 60);
    });
    Work().FDrawContourChecked = true;
    Work().FContourColor = 0x80204060u;
    for (TEffectProc proc : {SpaceFillingDots, SpaceFillingCircles, SpaceFillingTriangles})
        for (bool preview : {false, true}) {
            SetSFDPlainPathsForTesting(true);
            const QByteArray plain = Render(proc, src, 1, preview);
            SetSFDPlainPathsForTesting(false);
            for (bool seedBlocks : {false, true}) {
                SetSFDSeedBlocksForTesting(seedBlocks);
                for (int threads : {1, 3})
                    EXPECT_EQ(Render(proc, src, threads, preview), plain) << threads << " seed blocks " << seedBlocks;
            }
        }
    SetSFDPlainPathsForTesting(false);
    SetSFDSeedBlocksForTesting(false);
    Work().FDrawContourChecked = false;
    Work().FContourColor = 0xFF000000u;
    SetEffectThreadCount(0);
    SetPoolThreadLimit(saved);
}

// Transparent pixels are covered before any shape is placed, one by one: the seeds' tile words
// must hold them as the covered bits do (an odd patch, so that tiles are partly covered).
TEST(SpaceFillingThreads, TransparentPixelsGiveThePlainPathsPicture) {
    const int saved = PoolThreadLimit();
    SetEffectThreadCount(3);
    const gfx::ImagePtr src = MakeImage(90, 61, [](int x, int y) {
        if ((x - 37) * (x - 37) + (y - 25) * (y - 25) < 300 || (x * 3 + y * 5) % 23 == 0) return Px(90, 90, 90, 0);
        return Px(120 + x % 50, 80 + y % 40, 60);
    });
    for (TEffectProc proc : {SpaceFillingDots, SpaceFillingCircles, SpaceFillingTriangles}) {
        SetSFDPlainPathsForTesting(true);
        const QByteArray plain = Render(proc, src, 1, false);
        SetSFDPlainPathsForTesting(false);
        EXPECT_EQ(Render(proc, src, 3, false), plain);
    }
    SetEffectThreadCount(0);
    SetPoolThreadLimit(saved);
}

// Triangles and squares on a picture large enough for crowded levels of every sampling step, open
// tiles that fill in many places between two refreshes and seeds that land beside placed shapes,
// pinned at several "cores" settings (each its own picture) from the engine before its seeds and
// workers took their shortcuts: any shortcut that changes one seed's answer changes these digests.
TEST(SpaceFillingThreads, TrianglesAndSquaresKeepTheirPinnedPictures) {
    const int saved = PoolThreadLimit();
    const gfx::ImagePtr src = MakeImage(360, 250, [](int x, int y) {
        const int dx = x - 120, dy = y - 110, ex = x - 270, ey = y - 170;
        if (dx * dx + dy * dy < 70 * 70) return Px(210, 60 + (x * 3 + y) % 7, 50);
        if (ex * ex + 2 * ey * ey < 60 * 60) return Px(40, 90, 190);
        return Px(90 + x / 4, 140 + (x * 13 + y * 7) % 11, 60 + y / 5);
    });
    struct TCase {
        TEffectProc Proc;
        int Workers;
        uint64_t Digest;
    };
    const TCase cases[] = {{SpaceFillingTriangles, 1, 0x807f4392d6fdb8cfull},
                           {SpaceFillingTriangles, 2, 0xcd45f4ece683ec05ull},
                           {SpaceFillingTriangles, 3, 0xce2c930f11ed564aull},
                           {SpaceFillingTriangles, 8, 0xf168e6ef63a0a6f4ull},
                           {SpaceFillingDots, 1, 0x60dfe420e914a187ull},
                           {SpaceFillingDots, 2, 0x8d0c4359655d4ad7ull},
                           {SpaceFillingDots, 3, 0xa1acd84546b08276ull},
                           {SpaceFillingDots, 8, 0x7c870c166b61c293ull}};
    for (const TCase& c : cases) {
        // More workers than processors run as many workers as processors.
        if (c.Workers > platform::ProcessorCount()) continue;
        SetEffectThreadCount(c.Workers);
        SetPoolThreadLimit(std::min(c.Workers, 3));
        RunRandom().SetSeed(5);
        gfx::SurfacePtr s = RunEffect(c.Proc, src, 10, 30, 50, 35, 25, false);
        const uint64_t got = RowsDigest(*s);
        EXPECT_EQ(got, c.Digest) << (c.Proc == SpaceFillingDots ? "squares, " : "triangles, ") << c.Workers
                                 << " workers: 0x" << std::hex << got;
    }
    SetEffectThreadCount(0);
    SetPoolThreadLimit(saved);
}

}  // namespace
