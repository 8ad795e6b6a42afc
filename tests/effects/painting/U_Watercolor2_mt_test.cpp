// Overlapping runs of effect 301: each draws from its own generator, and the paper table is built
// once while both read it.
#include "effects/painting/U_Watercolor2.h"
#include "assets/U_repository.h"
#include "core/U_RunContext.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "effects/painting/U_PaintingFrame.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include <thread>

using namespace phototest;

namespace {

gfx::SurfacePtr RunAtSeed(const gfx::ImagePtr& src, bool preview, uint32_t seed,
                          const std::shared_ptr<const TEffectOptions>& options) {
    TRandom rng(seed);
    TRunRandomScope rs(rng);
    auto ctx = std::make_shared<TRunContext>();
    ctx->IsPreview = preview;
    ctx->Options = options;
    TRunContextScope cs(ctx);
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(src->width(), src->height());
    RegionGrowing(src, *s, 90, 20, 60, 20, 55, preview);
    return s;
}

bool Same(gfx::Surface& a, gfx::Surface& b) {
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.row(y), b.row(y), size_t(a.width()) * 4) != 0) return false;
    return true;
}

TEST(Watercolor2Threads, OverlappingRunsRepeatTheirOwnSeed) {
    ResetUiThreadForTesting();
    SetUiThread();
    ASSERT_NE(CreateForm3(), nullptr);
    const gfx::ImagePtr src = MakeScene(180, 140);
    const auto options = SnapshotEffectOptions();  // erase on: no user-interface call is needed

    // Both start before the paper table exists; the previews run at the same time as the full run.
    gfx::SurfacePtr full, preview;
    std::atomic<int> done{0};
    std::thread a([&] {
        full = RunAtSeed(src, false, 21, options);
        ++done;
    });
    std::thread b([&] {
        preview = RunAtSeed(src, true, 21, options);
        ++done;
    });
    // The preview asks the user-interface thread whether it paints over the shown picture.
    ProcessQueuedUiCallsUntil([&] { return done.load() == 2; }, 60000);
    a.join();
    b.join();
    ProcessQueuedUiCalls();
    ASSERT_TRUE(LoadWatercolorPaperTable().PaperTableLoaded);

    gfx::SurfacePtr fullAlone = RunAtSeed(src, false, 21, options);
    gfx::SurfacePtr previewAlone = RunAtSeed(src, true, 21, options);
    ProcessQueuedUiCalls();
    EXPECT_TRUE(Same(*full, *fullAlone));
    EXPECT_TRUE(Same(*preview, *previewAlone));
    // Previews grow their tolerance faster, so the two kinds differ.
    EXPECT_FALSE(Same(*full, *preview));
}

}  // namespace
