// The cartoon's parallel loops (smoothing, colour, Sobel, outline bands) give the same pixels at
// every worker count, also with the widest outlines, whose stamps reach across band borders.
#include "effects/stylize/U_Cartoon.h"
#include "core/U_ParallelFor.h"
#include "core/U_Workers.h"
#include "gfx/Codec.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include <gtest/gtest.h>

using namespace phototest;

TEST(CartoonWorkers, SamePixelsAtOneAndFourWorkers) {
    ResetUiThreadForTesting();
    SetUiThread();
    gfx::DecodeResult r = gfx::DecodeFile(QStringLiteral(QL_TESTDATA_DIR "/photos/chelsea.png"));
    ASSERT_TRUE(r.ok());
    const gfx::ImagePtr src = r.image;
    for (int p5 : {20, 100}) {
        auto run = [&](int workers) {
            SetEffectThreadCount(workers);
            SetPoolThreadLimit(workers);
            gfx::SurfacePtr d = gfx::Surface::MakeRaster(src->width(), src->height());
            CartoonEffect(src, *d, 30, 80, 85, 40, p5, false);
            SetEffectThreadCount(0);
            SetPoolThreadLimit(12);
            return d;
        };
        gfx::SurfacePtr one = run(1);
        gfx::SurfacePtr four = run(4);
        EXPECT_EQ(MaxDiff(*one, *four->snapshot()), 0) << p5;
    }
}
