// The parallel parts of the watercolour (stroke layer, smoothing, vibrance) give the same pixels
// at every worker count.
#include "effects/painting/U_GradientStrokes.h"
#include "effects/painting/U_Watercolor.h"
#include "core/U_EffectSeed.h"
#include "core/U_ParallelFor.h"
#include "core/U_Workers.h"
#include "core/U_WorkState.h"
#include "gfx/Codec.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <thread>

using namespace phototest;

namespace {

gfx::ImagePtr Photo() {
    gfx::DecodeResult r = gfx::DecodeFile(QStringLiteral(QL_TESTDATA_DIR "/photos/chelsea.png"));
    EXPECT_TRUE(r.ok());
    return r.image;
}

template <class F>
gfx::ImagePtr WithWorkers(int n, F&& f) {
    SetEffectThreadCount(n);
    SetPoolThreadLimit(n);
    gfx::ImagePtr out = f();
    SetEffectThreadCount(0);
    SetPoolThreadLimit(12);
    return out;
}

}  // namespace

TEST(WatercolorWorkers, StrokeLayerIsTheSameAtOneAndFourWorkers) {
    const gfx::ImagePtr src = Photo();
    ASSERT_TRUE(src);
    auto layer = [&] {
        gfx::SurfacePtr t = gfx::Surface::MakeRaster(src->width(), src->height());
        RenderGradientStrokes(src, t.get(), 5, 230, 10);
        return t->snapshot();
    };
    const gfx::ImagePtr one = WithWorkers(1, layer), four = WithWorkers(4, layer);
    gfx::SurfacePtr s = gfx::Surface::MakeFromImage(*one);
    EXPECT_EQ(MaxDiff(*s, *four), 0);
}

TEST(WatercolorWorkers, WholeEffectIsTheSameAtOneAndFourWorkers) {
    ResetUiThreadForTesting();
    SetUiThread();
    SetFixedSeed(true, 77);
    const gfx::ImagePtr src = Photo();  // large enough for the early patches to be filled in parallel
    for (bool preview : {false, true}) {
        auto run = [&] {
            gfx::SurfacePtr d = gfx::Surface::MakeRaster(src->width(), src->height());
            CentralSpokeEffect(src, *d, 30, 40, 40, 100, 20, preview);
            return d->snapshot();
        };
        const gfx::ImagePtr one = WithWorkers(1, run), four = WithWorkers(4, run);
        gfx::SurfacePtr s = gfx::Surface::MakeFromImage(*one);
        EXPECT_EQ(MaxDiff(*s, *four), 0) << preview;
    }
    SetFixedSeed(false, 0);
}

TEST(WatercolorWorkers, AFixedSeedRepeatsWhileAnotherRunPaints) {
    // Two runs at once on their own threads each draw from their own generator: both give the
    // pixels of a run on its own.
    ResetUiThreadForTesting();
    SetUiThread();
    SetFixedSeed(true, 41);
    const gfx::ImagePtr src = Photo()->subset(QRect(0, 0, 160, 120));
    const gfx::ImagePtr other = Photo()->subset(QRect(200, 100, 160, 120));
    auto paint = [](const gfx::ImagePtr& s) {
        gfx::SurfacePtr d = gfx::Surface::MakeRaster(s->width(), s->height());
        CentralSpokeEffect(s, *d, 30, 40, 40, 100, 20, false);
        return d->snapshot();
    };
    const gfx::ImagePtr alone = paint(src);
    gfx::ImagePtr a, b;
    std::atomic<int> done{0};
    std::thread t1([&] { a = paint(src); ++done; });
    std::thread t2([&] { b = paint(other); ++done; });
    // The finish hands its result to the user-interface thread, which is this one.
    ProcessQueuedUiCallsUntil([&] { return done.load() == 2; }, 120000);
    t1.join();
    t2.join();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(MaxDiff(*gfx::Surface::MakeFromImage(*a), *alone), 0);
    SetFixedSeed(false, 0);
}

TEST(WatercolorWorkers, SpokesWalkedAheadGiveTheOneThreadPicture) {
    // From two workers on, the next patch's spokes are walked on a second thread while the current
    // patch is painted: on an empty canvas, painting over another picture and on a source with
    // transparent areas, every team size gives the one-worker pixels.
    ResetUiThreadForTesting();
    SetUiThread();
    SetFixedSeed(true, 5);
    const gfx::ImagePtr src = Photo()->subset(QRect(0, 0, 320, 240));
    const gfx::ImagePtr holed = MakeImage(320, 240, [&](int x, int y) {
        const uint8_t* p = src->row(y) + size_t(x) * 4;
        const int a = std::clamp((x - 100) * 3, 0, 255);
        return Px(p[2], p[1], p[0], a);
    });
    const gfx::ImagePtr grey = MakeImage(320, 240, [](int x, int y) { return Px(120, 110 + x % 40, 100 + y % 60); });
    struct Case { bool preview, over, transparent; };
    const Case cases[] = {{true, false, false}, {false, false, false}, {false, true, false}, {true, false, true}};
    for (const Case& c : cases) {
        Work().FEraseBdChecked = !c.over;
        Work().VAzImage = c.over ? grey : nullptr;
        auto run = [&] {
            const gfx::ImagePtr& s = c.transparent ? holed : src;
            gfx::SurfacePtr d = gfx::Surface::MakeRaster(s->width(), s->height());
            CentralSpokeEffect(s, *d, 30, 40, 40, 100, 20, c.preview);
            return d->snapshot();
        };
        const gfx::ImagePtr one = WithWorkers(1, run);
        gfx::SurfacePtr s = gfx::Surface::MakeFromImage(*one);
        for (int n : {2, 8}) {
            const gfx::ImagePtr team = WithWorkers(n, run);
            EXPECT_EQ(MaxDiff(*s, *team), 0) << "workers " << n << " preview " << c.preview << " over " << c.over
                                             << " transparent " << c.transparent;
        }
    }
    Work().FEraseBdChecked = true;
    Work().VAzImage = nullptr;
    SetFixedSeed(false, 0);
}
