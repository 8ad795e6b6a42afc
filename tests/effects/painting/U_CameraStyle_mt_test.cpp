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

// Pictures pinned from the plain per-pixel loops: the vector forms of the filters must give their
// bytes. Widths that are no whole number of vectors, crops away from the origin, the colour test
// off, a picture narrower than the bilateral's reach, and a scale at which the flow fields are
// blurred on the reduced grid.
TEST(CameraStyleEffect, PinnedPictures) {
    struct Case {
        int W, H, MaxSize, OffsetX, OffsetY;
        bool Illustration, NoColourTest;
        uint64_t Digest;
    };
    const Case cases[] = {
        {163, 91, 1600, 0, 0, false, false, 0x9b9e55048ab774f7ull},
        {163, 91, 1600, 0, 0, true, false, 0x6d96f461ba46004eull},
        {120, 77, 400, 37, 11, true, false, 0x3b44d85d0ee92c8dull},
        {97, 64, 900, 5, 3, false, true, 0x6ca10786bfb2525bull},
        {6, 40, 300, 0, 0, true, false, 0x06a4b31bb6e92cd4ull},
        {90, 61, 3000, 40, 20, true, false, 0x9ac988c6113f1b6dull},
        {90, 61, 3000, 40, 20, false, false, 0xf7c98dc294dad3a3ull},
    };
    for (const Case& c : cases) {
        const TOPImage src = Scene(c.W, c.H);
        TCameraStyleParams p = CameraStyleDefaultParams(c.Illustration);
        if (c.NoColourTest) p.DabTolerance = 0;
        TOPImage dst;
        CameraStyleEffect(src, dst, c.Illustration, p, c.MaxSize, c.OffsetX, c.OffsetY);
        uint64_t h = 1469598103934665603ull;
        for (uint8_t b : dst.Px) h = (h ^ b) * 1099511628211ull;
        EXPECT_EQ(h, c.Digest) << c.W << "x" << c.H << std::hex << " 0x" << h;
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
