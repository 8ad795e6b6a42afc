// Results of the pen pipeline do not depend on the worker count, and drawing tasks stop when asked.
#include "core/U_ParallelFor.h"
#include "core/U_EffectSeed.h"
#include "effects/drawing/U_EdgeLineMask.h"
#include "effects/drawing/U_PenSketch.h"
#include "effects/drawing/U_PenToolkit.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include <random>

using namespace phototest;

namespace {

class PoolLimit {
public:
    explicit PoolLimit(int n) : before_(PoolThreadLimit()) { SetPoolThreadLimit(n); }
    ~PoolLimit() { SetPoolThreadLimit(before_); }

private:
    int before_;
};

}  // namespace

TEST(PenDrawingMT, ThinningIsTheSameForAnyWorkerCount) {
    const int W = 300, H = 200;
    std::mt19937 rng(4);
    std::vector<uint8_t> mask(size_t(W) * H, 0);
    // Blobs and thick strokes: many pixels removed in the same iteration in neighbouring rows.
    for (int k = 0; k < 60; ++k) {
        const int cx = int(rng() % W), cy = int(rng() % H), r = 2 + int(rng() % 9);
        for (int y = std::max(0, cy - r); y < std::min(H, cy + r); ++y)
            for (int x = std::max(0, cx - 3 * r); x < std::min(W, cx + 3 * r); ++x) mask[size_t(y) * W + x] = 200;
    }
    std::vector<uint8_t> m1 = mask, d1, mN = mask, dN;
    {
        PoolLimit one(1);
        PenThin(m1, d1, W, H, 24);
    }
    {
        PoolLimit many(8);
        PenThin(mN, dN, W, H, 24);
    }
    EXPECT_NE(m1, mask);
    EXPECT_EQ(m1, mN);
    EXPECT_EQ(d1, dN);
}

TEST(PenDrawingMT, BallpointPenIsTheSameForAnyWorkerCount) {
    const gfx::ImagePtr src = MakeScene(160, 120);
    TPenFrame frame;
    frame.FullW = 160;
    frame.FullH = 120;
    SetFixedSeed(true, 3);
    auto run = [&](int workers) {
        PoolLimit limit(workers);
        gfx::SurfacePtr out = gfx::Surface::MakeRaster(160, 120);
        PenSketchWith(src, *out, 40, 80, 60, 50, 60, false, frame);
        return out;
    };
    const gfx::SurfacePtr a = run(1), b = run(8);
    SetFixedSeed(false, 0);
    EXPECT_GT(LastPenSketchStats().Hatches, 0);
    EXPECT_EQ(MaxDiff(*a, *b->snapshot()), 0);
}

TEST(PenDrawingMT, AbortStopsEveryTaskWithin256Strokes) {
    std::vector<TPenStrokeList> lists(4);
    for (auto& l : lists)
        for (int i = 0; i < 5000; ++i) l.Add({2, 2, 30, 20, 60, 5, 2, 3, 3, 1});
    std::vector<gfx::SurfacePtr> layers;
    for (int k = 0; k < 4; ++k) layers.push_back(PenNewSurface(64, 32));
    TPenDrawCtx ctx;
    ctx.Abort = true;  // set before the tasks start: each stops at its first mark
    std::vector<std::future<void>> tasks;
    for (int k = 0; k < 4; ++k) tasks.push_back(PenSketchDrawTask({&lists[size_t(k)]}, 0, 1, *layers[size_t(k)], ctx));
    for (auto& t : tasks) t.get();
    EXPECT_EQ(ctx.Drawn.load(), 4 * 256);
    // A cancel raised while waiting aborts the tasks and waits for them before it passes on.
    RecordingHost host;
    Work().FCancel = true;
    TPenDrawCtx ctx2;
    std::vector<std::future<void>> more;
    for (int k = 0; k < 4; ++k) more.push_back(PenSketchDrawTask({&lists[size_t(k)]}, 0, 1, *layers[size_t(k)], ctx2));
    EXPECT_THROW(PenWaitTasks(more, ctx2, 20000, false), EAbort);
    EXPECT_TRUE(ctx2.Abort.load());
    for (auto& t : more) EXPECT_EQ(t.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

TEST(PenDrawingMT, EdgeMaskIsTheSameForAnyWorkerCount) {
    // Tall enough that the mean windows of neighbouring bands overlap.
    const gfx::ImagePtr src = MakeScene(210, 333);
    std::vector<uint8_t> a, b;
    {
        PoolLimit one(1);
        BuildEdgeLineMask(src, 210, 333, 90, 60, a);
    }
    {
        PoolLimit many(8);
        BuildEdgeLineMask(src, 210, 333, 90, 60, b);
    }
    EXPECT_GT(*std::max_element(a.begin(), a.end()), 0);
    EXPECT_EQ(a, b);
}
