// The camera-style engine and the brushstroke frames spread rows and sides over the pool; their
// pictures must not depend on how many threads the pool has.
#include "core/U_ParallelFor.h"
#include "effects/painting/U_BrushstrokesFrame.h"
#include "effects/painting/U_CameraStyle.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include <gtest/gtest.h>
#include <cstring>

namespace {

class PoolLimit {
public:
    explicit PoolLimit(int n) : old_(PoolThreadLimit()) { SetPoolThreadLimit(n); }
    ~PoolLimit() { SetPoolThreadLimit(old_); }

private:
    int old_;
};

TOPImage Scene(int w, int h) {
    const gfx::ImagePtr img = phototest::MakeScene(w, h);
    TOPImage o;
    InitOPImage(o, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) o.Px[(size_t(y) * w + x) * 3 + c] = img->row(y)[x * 4 + c];
    return o;
}

TEST(CameraStyleThreads, OneAndManyWorkersGiveTheSameBytes) {
    // Wide enough that a chunk holds several rows and a row loop splits over threads.
    const TOPImage src = Scene(160, 90);
    for (bool ill : {false, true}) {
        TOPImage one, many;
        {
            PoolLimit l(1);
            CameraStyleEffect(src, one, ill, CameraStyleDefaultParams(ill), 1600, 0, 0);
        }
        {
            PoolLimit l(6);
            CameraStyleEffect(src, many, ill, CameraStyleDefaultParams(ill), 1600, 0, 0);
        }
        ASSERT_EQ(one.Px.size(), many.Px.size());
        EXPECT_TRUE(one.Px == many.Px) << ill;
    }
}

TEST(BrushstrokesFrameThreads, SidesPaintedAtOnceGiveTheSamePixels) {
    const gfx::ImagePtr src = phototest::MakeScene(70, 50);
    const gfx::ImagePtr atlas = phototest::MakeImage(1250, 2000, [](int x, int y) {
        return (x % 250 > 60 && x % 250 < 190 && y % 250 > 100 && y % 250 < 150) ? 0xFF202020u : 0xFFFFFFFFu;
    });
    gfx::ImagePtr one, many;
    {
        PoolLimit l(1);
        TRandom r(8);
        one = RenderBrushstrokesFrame(src, atlas, 0xFF804020u, 20, 10, r);
    }
    {
        PoolLimit l(6);
        TRandom r(8);
        many = RenderBrushstrokesFrame(src, atlas, 0xFF804020u, 20, 10, r);
    }
    ASSERT_EQ(one->size(), many->size());
    for (int y = 0; y < one->height(); ++y) ASSERT_EQ(std::memcmp(one->row(y), many->row(y), size_t(one->width()) * 4), 0);
}

}  // namespace
