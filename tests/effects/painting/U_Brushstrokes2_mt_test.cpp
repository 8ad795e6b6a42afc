// Effect 305 builds its direction field and tile errors in parallel rows; the random angles of
// weak pixels are drawn afterwards in row order, so the painting must not depend on the pool's
// size. (Without a repository the default tip paints.)
#include "effects/painting/U_Brushstrokes2.h"
#include "core/U_ParallelFor.h"
#include "core/U_RunContext.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "assets/U_repository.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include <gtest/gtest.h>

using namespace phototest;

namespace {

gfx::SurfacePtr Paint(const gfx::ImagePtr& src, uint32_t seed = 5, bool preview = false, int p3 = 25) {
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(src->width(), src->height());
    TRandom rng(seed);
    TRunRandomScope rs(rng);
    auto ctx = std::make_shared<TRunContext>();
    ctx->Options = SnapshotEffectOptions();
    TRunContextScope cs(ctx);
    Glimmerd(src, *s, 50, 30, p3, 60, 70, preview);
    return s;
}

}  // namespace

TEST(Brushstrokes2Threads, SameResultForEveryPoolSize) {
    ResetUiThreadForTesting();
    SetUiThread();
    const int limit = PoolThreadLimit();
    const gfx::ImagePtr src = MakeScene(96, 200);
    SetPoolThreadLimit(1);
    gfx::SurfacePtr one = Paint(src);
    SetPoolThreadLimit(8);
    gfx::SurfacePtr eight = Paint(src);
    SetPoolThreadLimit(limit);
    EXPECT_EQ(MaxDiff(*one, *eight->snapshot()), 0);
}

// Pictures large enough for many strokes per pass, with the repository's three tips: the strokes
// of a pass are planned while earlier ones are painted, strokes whose boxes do not meet are painted
// side by side (from four workers on, the painters also draw the tip colours the planner passed
// over), and strokes starting off the picture keep the tip colours of the stroke before. The
// digests are those of the one-stroke-at-a-time loop. With the third slider at 100 every pixel of
// a stroke takes the centre's colour, or every one the wide pick.
TEST(Brushstrokes2Threads, PinnedPicturesForEveryPoolSize) {
    ResetUiThreadForTesting();
    SetUiThread();
    ASSERT_NE(CreateForm3(), nullptr);
    struct TCase {
        int W, H;
        bool Alpha, Preview;
        uint32_t Seed;
        int P3;
        uint64_t Digest;
    };
    const TCase cases[] = {
        {320, 240, false, false, 7, 25, 0x9ad34cf84819787bull},
        {257, 181, false, true, 11, 25, 0x6260f35387327a35ull},
        {300, 200, true, false, 3, 25, 0x3ce44ca892d5b685ull},
        {280, 210, false, false, 13, 100, 0x45961c13d6e8352cull},
    };
    const int limit = PoolThreadLimit();
    for (const TCase& c : cases) {
        const gfx::ImagePtr src = c.Alpha ? MakeSceneWithAlpha(c.W, c.H) : MakeScene(c.W, c.H);
        for (int threads : {1, 2, 3, 8}) {
            SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " threads " << threads);
            SetPoolThreadLimit(threads);
            gfx::SurfacePtr s = Paint(src, c.Seed, c.Preview, c.P3);
            EXPECT_EQ(RowsDigest(*s), c.Digest);
        }
    }
    SetPoolThreadLimit(limit);
}
