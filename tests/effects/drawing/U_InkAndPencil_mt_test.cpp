// The parallel stages of pencil sketches 2 and 3, black and white ink and the felt-tip pen give
// the same pictures for any worker count.
#include "core/U_ParallelFor.h"
#include "core/U_RunRandom.h"
#include "effects/drawing/U_BlackWhiteInk.h"
#include "effects/drawing/U_FeltTipPen.h"
#include "effects/drawing/U_PencilSketch2.h"
#include "effects/drawing/U_PencilSketch3.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include <QThreadPool>
#include <mutex>

using namespace phototest;

namespace {

class PoolLimit {
public:
    explicit PoolLimit(int n) : before_(PoolThreadLimit()) { SetPoolThreadLimit(n); }
    ~PoolLimit() { SetPoolThreadLimit(before_); }

private:
    int before_;
};

using TProc = void (*)(const gfx::ImagePtr&, gfx::Surface&, int, int, int, int, int, bool);

}  // namespace

TEST(InkAndPencilMT, SameForAnyWorkerCount) {
    struct Case { const char* name; TProc proc; int p[5]; bool preview; };
    const Case cases[] = {
        {"pencil 2", Pencil6, {10, 40, 10, 60, 30}, true},
        {"pencil 3", DynamicPencil, {10, 80, 30, 60, 60}, false},
        // More walks than one chunk holds, so starts, traces and step writes of chunks overlap.
        {"pencil 3 preview", DynamicPencil, {45, 20, 70, 0, 0}, true},
        {"ink", blackandwhiteInk, {50, 50, 40, 0, 0}, false},
        {"felt-tip", MarkerRenderingEffect, {65, 70, 30, 5, 60}, false},
    };
    const gfx::ImagePtr src = MakeSceneWithAlpha(230, 170);
    for (const Case& c : cases) {
        auto run = [&](int workers) {
            PoolLimit limit(workers);
            RunRandom().SetSeed(77);
            return RunEffect(c.proc, src, c.p[0], c.p[1], c.p[2], c.p[3], c.p[4], c.preview);
        };
        const gfx::SurfacePtr one = run(1), many = run(8);
        EXPECT_EQ(MaxDiff(*one, *many->snapshot()), 0) << c.name;
    }
}

// The felt-tip pen draws its bands on Qt's pool; a run that itself starts on that pool takes bands
// itself and gives the same picture.
TEST(InkAndPencilMT, FeltTipSameWhenCalledOnQtPool) {
    const gfx::ImagePtr src = MakeSceneWithAlpha(230, 170);
    auto run = [&] {
        RunRandom().SetSeed(77);
        return RunEffect(MarkerRenderingEffect, src, 65, 70, 30, 5, 60, false);
    };
    const gfx::SurfacePtr here = run();
    gfx::SurfacePtr onPool;
    // The lock passes the pictures between the threads where the thread sanitizer sees it (Qt's
    // own hand-off it does not see).
    static std::mutex handOff;
    {
        std::lock_guard<std::mutex> lock(handOff);
        QThreadPool::globalInstance()->start([&] {
            std::lock_guard<std::mutex> inTask(handOff);
            onPool = run();
        });
    }
    QThreadPool::globalInstance()->waitForDone();
    std::lock_guard<std::mutex> lock(handOff);
    ASSERT_TRUE(onPool);
    EXPECT_EQ(MaxDiff(*here, *onPool->snapshot()), 0);
}
