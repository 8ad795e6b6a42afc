// Effect 305 builds its direction field and tile errors in parallel rows; the random angles of
// weak pixels are drawn afterwards in row order, so the painting must not depend on the pool's
// size. (Without a repository the default tip paints.)
#include "effects/painting/U_Brushstrokes2.h"
#include "core/U_ParallelFor.h"
#include "core/U_RunContext.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include <gtest/gtest.h>

using namespace phototest;

namespace {

gfx::SurfacePtr Paint(const gfx::ImagePtr& src) {
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(src->width(), src->height());
    TRandom rng(5);
    TRunRandomScope rs(rng);
    auto ctx = std::make_shared<TRunContext>();
    ctx->Options = SnapshotEffectOptions();
    TRunContextScope cs(ctx);
    Glimmerd(src, *s, 50, 30, 25, 60, 70, false);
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
