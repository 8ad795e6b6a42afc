/*
 * Checks how a running effect reports progress and partial pictures, and how it learns that it
 * should stop. A worker's calls are judged by the run context bound to its thread: a preview is
 * out of date once FPreviewGeneration has moved on, and a full run stops on FCancel. Accepted
 * reports are queued for the UI thread, played here by the test's own thread, and end up in the
 * lists of the fake host. Time comes from a counter the tests advance by hand, so the throttling
 * limits can be checked to the millisecond.
 */
#include "core/U_EffectProgress.h"
#include "core/U_RunContext.h"
#include "tests/core/EngineTestSupport.h"
#include <thread>

using namespace qltest;

namespace {

class ProgressTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The hook reads a member of this fixture, so it may be called only while the fixture
        // lives.
        SetEffectTickSourceForTesting([this] { return now.load(); });
    }
    // Runs fn on a worker that belongs to a run of the given kind and generation.
    void OnWorker(bool preview, int generation, const std::function<void()>& fn, QRect crop = {}) {
        std::thread t([&] {
            auto ctx = std::make_shared<TRunContext>();
            ctx->IsPreview = preview;
            ctx->Generation = generation;
            ctx->CropRect = crop;
            // Binds the context to this thread; the progress calls in fn find out through it which
            // run they belong to.
            TRunContextScope scope(ctx);
            fn();
        });
        // The test's thread is blocked until fn returns, so fn must not wait for a UI call. What
        // it queued is delivered afterwards, and the host's lists are complete when this method
        // returns.
        t.join();
        ProcessQueuedUiCalls();
    }
    std::atomic<uint32_t> now{100000};
};

TEST_F(ProgressTest, FullRunProgressIsThrottledTo50ms) {
    OnWorker(false, 0, [&] {
        SafeUpdateProgress(10);  // passes: long since the last update
        now += 30;
        SafeUpdateProgress(20);  // dropped
        // 0, 100 and 101 pass at any time, and passing restarts the interval: the next 50 ms count
        // from here and not from the 10 above.
        SafeUpdateProgress(100);
        SafeUpdateProgress(0);
        SafeUpdateProgress(101);
        now += 50;
        SafeUpdateProgress(30);  // exactly 50 ms after the last: still dropped
        now += 1;
        SafeUpdateProgress(40);
    });
    EXPECT_EQ(host.progress, (std::vector<int>{10, 100, 0, 101, 40}));
}

TEST_F(ProgressTest, PreviewPicturesAreThrottledTo120msAndCut) {
    const int gen = ++Work().FPreviewGeneration;
    auto surf = gfx::Surface::MakeRaster(30, 20);
    OnWorker(true, gen, [&] {
        SafeUpdatePreview(surf.get(), 5);   // passes
        now += 100;
        SafeUpdatePreview(surf.get(), 50);  // within 120 ms: dropped
        SafeUpdatePreview(surf.get(), 100); // 100 is throttled like 1..99
        // Start and end marks skip the limit. This one restarts it too, so 60 is measured from
        // here, 121 ms later.
        SafeUpdatePreview(surf.get(), 0);   // passes
        now += 121;
        SafeUpdatePreview(surf.get(), 60);
        SafeUpdatePreview(nullptr, 101);    // passes, nothing to show
    }, QRect(2, 3, 10, 5));
    EXPECT_EQ(host.feedbackPercents, (std::vector<int>{5, 0, 60}));
    ASSERT_FALSE(host.feedback.empty());
    // The surface is 30 x 20, but the host receives only the crop rectangle of the run.
    EXPECT_EQ(host.feedback[0]->size(), QSize(10, 5));
    EXPECT_EQ(Work().ProgressPercent, 101);
}

// A routine that copies its work into the destination only for a picture: the copy runs for each
// picture taken and before it, and never for an update that takes none.
TEST_F(ProgressTest, PreparationRunsOnlyForAPictureTakenAndBeforeIt) {
    const int gen = ++Work().FPreviewGeneration;
    auto surf = gfx::Surface::MakeRaster(4, 4);
    int prepared = 0;
    auto paint = [&](uint32_t colour) {
        return [&, colour] {
            ++prepared;
            surf->canvas().clear(colour);
            surf->canvas().flush();
        };
    };
    OnWorker(true, gen, [&] {
        SafeUpdatePreview(*surf, 5, paint(0xFF0000FFu));
        now += 100;
        SafeUpdatePreview(*surf, 50, paint(0xFF00FF00u));  // within 120 ms: no picture
        // 121 ms after the first picture. The dropped call must not have restarted the interval,
        // or only 21 ms would have passed.
        now += 21;
        SafeUpdatePreview(*surf, 60, paint(0xFFFF0000u));
    });
    EXPECT_EQ(prepared, 2);
    EXPECT_EQ(host.feedbackPercents, (std::vector<int>{5, 60}));
    ASSERT_EQ(host.feedback.size(), 2u);
    EXPECT_EQ(PixelAt(host.feedback[0], 1, 1), 0xFF0000FFu);
    EXPECT_EQ(PixelAt(host.feedback[1], 1, 1), 0xFFFF0000u);
}

TEST_F(ProgressTest, FullRunPicturesUse50ms) {
    auto surf = gfx::Surface::MakeRaster(8, 8);
    OnWorker(false, 0, [&] {
        SafeUpdatePreview(surf.get(), 5);
        now += 51;
        SafeUpdatePreview(surf.get(), 6);
    });
    EXPECT_EQ(host.feedbackPercents, (std::vector<int>{5, 6}));
}

TEST_F(ProgressTest, SupersededPreviewAbortsBeforeWritingProgressAndDrawsNothingQueued) {
    const int gen = ++Work().FPreviewGeneration;
    auto surf = gfx::Surface::MakeRaster(8, 8);
    Work().ProgressPercent = 7;
    OnWorker(true, gen, [&] {
        // Writes 30 to ProgressPercent at once, but its picture waits in the queue until OnWorker
        // drains it. By then the generation has moved on, so the picture is discarded.
        SafeUpdatePreview(surf.get(), 30);  // queued, not yet drawn
        Work().FPreviewGeneration++;         // a newer preview starts (normally on the UI thread)
        EXPECT_THROW(SafeUpdatePreview(surf.get(), 40), EAbort);
        EXPECT_THROW(PreviewProgressOnly(40), EAbort);
        EXPECT_THROW(CheckCancellation(), EAbort);
    });
    EXPECT_TRUE(host.feedback.empty());
    EXPECT_EQ(Work().ProgressPercent, 30);
    EXPECT_TRUE(host.progress.empty());  // a preview's check leaves the progress display alone
}

TEST_F(ProgressTest, CancelledFullRunQueues101BeforeItRaises) {
    Work().FCancel = true;
    OnWorker(false, 0, [&] { EXPECT_THROW(CheckCancellation(), EAbort); });
    EXPECT_EQ(host.progress, std::vector<int>{101});
    // The value 50 itself is not shown; the closing 101 takes its place.
    OnWorker(false, 0, [&] { EXPECT_THROW(SafeUpdateProgress(50), EAbort); });
    EXPECT_EQ(host.progress, (std::vector<int>{101, 101}));
}

TEST_F(ProgressTest, WithoutAWindowNothingIsCancelledOrShown) {
    // Without a host even a set FCancel does not count, so the worker runs on without an
    // exception.
    SetEffectHost(nullptr);
    Work().FCancel = true;
    OnWorker(false, 0, [&] {
        EXPECT_FALSE(IsEffectCancelled());
        SafeUpdateProgress(50);
    });
    PushFeedbackImage(SolidImage(2, 2, 0xFF000000), 10);
    EXPECT_FALSE(Work().VAzImage);
    SetEffectHost(&host);
    EXPECT_TRUE(host.progress.empty());
}

TEST_F(ProgressTest, PreviewLabelOnlyForTheNewestGeneration) {
    const int gen = ++Work().FPreviewGeneration;
    OnWorker(true, gen, [&] { PreviewProgressOnly(33); });
    EXPECT_EQ(Work().ProgressPercent, 33);
    // The limit must be exceeded, so exactly 50 ms is still too early.
    now += 50;
    OnWorker(true, gen, [&] { PreviewProgressOnly(44); });  // throttled: not written
    EXPECT_EQ(Work().ProgressPercent, 33);
}

TEST_F(ProgressTest, FeedbackImageReplacesTheDisplayedPictureUnlessTheManualBrushIsOpen) {
    const gfx::ImagePtr a = SolidImage(2, 2, 0xFF000000);
    PushFeedbackImage(a, 20);
    EXPECT_EQ(Work().VAzImage, a);
    EXPECT_EQ(host.progress, std::vector<int>{20});
    // While this frame is open, feedback changes neither the displayed picture nor the progress.
    Work().FManualBrushFrame = true;
    PushFeedbackImage(SolidImage(2, 2, 0xFFFFFFFF), -1);
    EXPECT_EQ(Work().VAzImage, a);
    EXPECT_EQ(host.progress, std::vector<int>{20});
}

TEST_F(ProgressTest, TheUiThreadIsNeverPaused) {
    SetEffectsPaused(true);
    WaitWhilePaused();  // returns at once here
    EXPECT_TRUE(EffectsPaused());
    std::atomic<bool> passed{false};
    std::thread t([&] {
        WaitWhilePaused();
        passed = true;
    });
    // Gives the worker time to reach the pause. If it starts later than this, the check below
    // still holds, so a slow machine cannot fail the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(passed);
    SetEffectsPaused(false);
    t.join();
    EXPECT_TRUE(passed);
}

}  // namespace
