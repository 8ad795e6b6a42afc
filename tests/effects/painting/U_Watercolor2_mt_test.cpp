// Overlapping runs of effect 301 draw from their own generators; the paper table is built once
// while several threads ask for it. (No repository here: its picture decoding runs in Qt's own,
// uninstrumented threads.)
#include "effects/painting/U_Watercolor2.h"
#include "core/U_RunContext.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "effects/painting/U_PaintingFrame.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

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

    gfx::SurfacePtr fullAlone = RunAtSeed(src, false, 21, options);
    gfx::SurfacePtr previewAlone = RunAtSeed(src, true, 21, options);
    ProcessQueuedUiCalls();
    EXPECT_TRUE(Same(*full, *fullAlone));
    EXPECT_TRUE(Same(*preview, *previewAlone));
    // Previews grow their tolerance faster, so the two kinds differ.
    EXPECT_FALSE(Same(*full, *preview));
}

TEST(Watercolor2Threads, PaperTableIsBuiltOnceForConcurrentCallers) {
    TPaperTableOnce once;
    std::atomic<int> builds{0};
    const gfx::ImagePtr paper = MakeImage(64, 48, [](int x, int y) { return Px((x * 5 + y) % 256, 0, 0); });
    std::atomic<bool> ready{false};
    auto source = [&]() -> gfx::ImagePtr {
        ++builds;
        return ready ? paper : nullptr;
    };
    EXPECT_FALSE(once.Get(source).PaperTableLoaded);  // no picture yet: tried again later
    ready = true;
    std::vector<const TPaperTable*> seen(8, nullptr);
    std::vector<int> bytes(8, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            const TPaperTable& t = once.Get(source);
            seen[size_t(i)] = &t;
            bytes[size_t(i)] = t.PaperTableLoaded ? t.At(10, 3) : -1;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_GE(builds.load(), 2);  // asked again once the picture exists
    EXPECT_LE(builds.load(), 9);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(seen[size_t(i)], seen[0]);
        EXPECT_EQ(bytes[size_t(i)], 53);
    }
}

}  // namespace
