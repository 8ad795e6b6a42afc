// The parallel steps of Vectorize (prefilter rows, arc smoothing and fitting, loop assembly,
// rendering bands) write only their own entries: the result is the same for every thread count.
#include "tests/vector/VectorizeTestSupport.h"
#include "core/U_ParallelFor.h"
#include "gfx/Canvas.h"
#include "tests/support/TestPictures.h"
#include "vector/U_VectDocument.h"
#include "vector/U_Vectorize.h"
#include <cstring>

TEST(VectorizeThreads, SameShapesAndPixelsAtOneAndEightThreads) {
    phototest::RecordingHost host;
    const gfx::ImagePtr photo = qltest::LoadTestPicture(QStringLiteral(QL_TESTDATA_DIR "/photos/coffee.png"));
    ASSERT_TRUE(photo);
    const int before = PoolThreadLimit();
    struct Params {
        int p1, p2, p3, p4, p5;
    };
    for (const Params p : {Params{30, 15, 50, 35, 35}, Params{100, 40, 0, 100, 0}}) {
        TRegionsPtr shapes[2];
        gfx::SurfacePtr pixels[2];
        for (int k = 0; k < 2; ++k) {
            SetPoolThreadLimit(k == 0 ? 1 : 8);
            ResetVectorDocumentForTesting();
            pixels[k] = gfx::Surface::MakeRaster(photo->width(), photo->height());
            Vectorize(photo, *pixels[k], p.p1, p.p2, p.p3, p.p4, p.p5, false);
            shapes[k] = VectDoc().Regions;
        }
        ASSERT_GT(shapes[0]->size(), 10u);
        EXPECT_TRUE(SameVectorShapes(*shapes[0], *shapes[1])) << p.p1;
        for (int y = 0; y < photo->height(); ++y)
            ASSERT_EQ(std::memcmp(pixels[0]->row(y), pixels[1]->row(y), size_t(photo->width()) * 4), 0) << y;
    }
    SetPoolThreadLimit(before);
    ResetVectorDocumentForTesting();
}
