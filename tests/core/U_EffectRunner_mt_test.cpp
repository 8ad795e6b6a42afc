/*
 * Runs whole effects through ProcessEffect and checks the order of start, wait, publish, save and
 * clean-up. Fake routines are registered under effect numbers; they stop at gates, so a test can
 * act while a run is in the middle of its work. The test's thread plays the UI thread: the steps a
 * run sends there happen only while DrainUntil, WaitForEffectRuns or ProcessQueuedUiCalls is
 * handling the queue. Full runs exclude each other and push previews aside, and Work() holds the
 * state that they share.
 */
#include "core/U_EffectProgress.h"
#include "core/U_EffectRunner.h"
#include "core/U_KeptPicture.h"
#include "core/U_RunContext.h"
#include "tests/core/EngineTestSupport.h"
#include <QPainter>
#include <atomic>
#include <stdexcept>
#include <thread>

using namespace qltest;

namespace {

// What the fake routines see and do; reset by each test.
struct TFakeState {
    TGate gate;                       // BlockingFill waits on it
    TGate gate2;                      // BlockingFill2 waits on it
    std::atomic<int> entered{0};      // routines that started
    std::atomic<int> finished{0};
    std::atomic<bool> sawCancelAfterPause{false};
    std::mutex m;
    std::vector<QSize> sourceSizes;   // under m
    std::vector<QRect> previewRects;  // under m
    std::vector<QSize> wholeSizes;    // under m: the run context's whole source
    std::vector<QPoint> origins;      // under m
    gfx::ImagePtr feedback;           // pushed by FeedbackThenCancel / FeedbackThenThrow
    gfx::ImagePtr sheetSeen;          // RunBrushSheet of the last brush run
};
// The routines are plain functions without a user pointer, so they reach the running test's state
// through this global. It is valid only between SetUp and TearDown.
TFakeState* g_fake = nullptr;

// Adds to all four lists under one lock, so the same index in each of them describes the same run.
// A run without a whole source records an invalid size, which keeps the lists in step.
void Record(const gfx::ImagePtr& src) {
    std::lock_guard<std::mutex> lk(g_fake->m);
    g_fake->sourceSizes.push_back(src->size());
    g_fake->previewRects.push_back(ThreadPreviewRect());
    const TRunContext& run = CurrentRunContext();
    g_fake->wholeSizes.push_back(run.WholeSource ? run.WholeSource->size() : QSize());
    g_fake->origins.push_back(run.PreviewOrigin);
}

void FillRed(gfx::Surface& dst) { dst.qimage().fill(QColor(255, 0, 0)); }

void QuickFill(const gfx::ImagePtr& src, gfx::Surface& dst, int, int, int, int, int, bool) {
    g_fake->entered++;
    Record(src);
    FillRed(dst);
    g_fake->finished++;
}

void BlockingFill(const gfx::ImagePtr& src, gfx::Surface& dst, int, int, int, int, int, bool) {
    g_fake->entered++;
    Record(src);
    g_fake->gate.Wait();
    FillRed(dst);
    g_fake->finished++;
}

// Has a gate of its own, so that a test can hold a full run after it has let the preview go. It
// records nothing in the lists.
void BlockingFill2(const gfx::ImagePtr& src, gfx::Surface& dst, int, int, int, int, int, bool) {
    g_fake->entered++;
    g_fake->gate2.Wait();
    FillRed(dst);
    g_fake->finished++;
}

// Paints once, shows it on the canvas, then waits for the user's cancel.
void FeedbackThenCancel(const gfx::ImagePtr& src, gfx::Surface& dst, int, int, int, int, int, bool) {
    g_fake->entered++;
    dst.qimage().fill(QColor(0, 0, 255));
    gfx::ImagePtr partial = dst.snapshot();
    {
        std::lock_guard<std::mutex> lk(g_fake->m);
        // Kept so that the test can compare pointers and prove that this very picture stayed on
        // display.
        g_fake->feedback = partial;
    }
    RunOnUiSync([partial] { PushFeedbackImage(partial, 40); });
    g_fake->gate.Wait();
    // Raises when FCancel was set before the gate opened. The red fill is then never reached and
    // the blue picture stays the last one shown.
    CheckCancellation();
    FillRed(dst);
}

// Shows a partial picture first, so that a test can tell whether the failure put the earlier
// picture back.
void FeedbackThenThrow(const gfx::ImagePtr&, gfx::Surface& dst, int, int, int, int, int, bool) {
    g_fake->entered++;
    dst.qimage().fill(QColor(0, 0, 255));
    RunOnUiSync([p = dst.snapshot()] { PushFeedbackImage(p, 40); });
    throw std::runtime_error("boom");
}

void PausedCheck(const gfx::ImagePtr&, gfx::Surface& dst, int, int, int, int, int, bool) {
    g_fake->entered++;
    g_fake->gate.Wait();
    // This check is where a paused worker is held. It answers only after the resume and so reports
    // a cancel given during the pause.
    if (IsEffectCancelled()) g_fake->sawCancelAfterPause = true;
    FillRed(dst);
    g_fake->finished++;
}

// A preview that reports progress until it is superseded.
void ProgressUntilStale(const gfx::ImagePtr&, gfx::Surface& dst, int, int, int, int, int, bool) {
    g_fake->entered++;
    g_fake->gate.Wait();
    SafeUpdateProgress(50);  // superseded by now: raises after queueing 101
    FillRed(dst);
}

void BrushSheetReader(const gfx::ImagePtr&, gfx::Surface& dst, int, int, int, int, int, bool) {
    // Taken before the gate, while the test has not yet replaced the working sheet. The pointer is
    // compared with a second look after the gate.
    gfx::ImagePtr sheet = RunBrushSheet();
    g_fake->entered++;
    g_fake->gate.Wait();
    {
        std::lock_guard<std::mutex> lk(g_fake->m);
        g_fake->sheetSeen = RunBrushSheet();
    }
    // Replacing the working sheet meanwhile must not change what this run paints with.
    if (sheet != RunBrushSheet()) throw std::runtime_error("sheet changed");
    FillRed(dst);
}

class RunnerTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        g_fake = &fake;
    }
    // Opens both gates, so that no routine stays blocked when a test ends early, for example after
    // a failed ASSERT.
    void ReleaseAll() override {
        fake.gate.Open();
        fake.gate2.Open();
    }
    void TearDown() override {
        // The base class goes first: a routine that is still ending may use g_fake until then, and
        // clearing it earlier would give that routine a null pointer.
        EngineTest::TearDown();
        g_fake = nullptr;
    }
    bool WaitIdle() { return WaitForEffectRuns(10000); }

    TFakeState fake;
};

constexpr QRgb kRed = 0xFFFF0000;

TEST_F(RunnerTest, FullRunPublishesSavesAndEnds) {
    RegisterEffect(300, QuickFill);
    LoadPicture(40, 30);
    ProcessEffect(300, 1, 2, 3, 4, 5, false);
    // Set before ProcessEffect returns, so a second call made right after it already finds the
    // run.
    EXPECT_EQ(Work().FCurrentEffectNumber, 300);
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(Work().VAzImage);
    EXPECT_EQ(PixelAt(Work().VAzImage, 5, 5), kRed);
    EXPECT_EQ(Work().VAzImage->size(), QSize(40, 30));
    ASSERT_EQ(host.saved.size(), 1u);
    // The saved picture is the displayed one itself, not an equal copy.
    EXPECT_EQ(host.saved[0], Work().VAzImage);
    EXPECT_EQ(Work().FCurrentEffectNumber, -1);
    EXPECT_EQ(host.progress.back(), 101);
    EXPECT_EQ(LastEffectNumber(), 300);
    EXPECT_EQ(LastEffectParams(), (TEffectParams{1, 2, 3, 4, 5}));
}

TEST_F(RunnerTest, NoPictureAndUnknownNumbersStartNothing) {
    RegisterEffect(300, QuickFill);
    ProcessEffect(300, 0, 0, 0, 0, 0, false);
    EXPECT_EQ(host.messages, QStringList{"No image loaded"});
    EXPECT_EQ(ActiveEffectRuns(), 0);

    LoadPicture(10, 10);
    const gfx::ImagePtr before = Work().VAzImage;
    ProcessEffect(615, 0, 0, 0, 0, 0, false);  // no routine: ends quietly
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Work().VAzImage, before);
    EXPECT_TRUE(host.saved.empty());
    EXPECT_EQ(Work().FCurrentEffectNumber, -1);
}

TEST_F(RunnerTest, SecondFullRunIsRefusedWhileOneRuns) {
    RegisterEffect(300, BlockingFill);
    RegisterEffect(301, QuickFill);
    LoadPicture(20, 20);
    ProcessEffect(300, 0, 0, 0, 0, 0, false);
    // Waits until the routine has really started, so the second call meets a run in progress.
    ASSERT_TRUE(DrainUntil([&] { return fake.entered == 1; }));
    ProcessEffect(301, 0, 0, 0, 0, 0, false);
    EXPECT_EQ(host.messages, QStringList{"Please wait for the current effect to finish."});
    EXPECT_EQ(Work().FCurrentEffectNumber, 300);
    // The refusal leaves the lock free.
    EXPECT_TRUE(EffectLock().try_lock());
    // The check above took the lock when it succeeded; without this line the test's thread would
    // keep it.
    EffectLock().unlock();
    fake.gate.Open();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(fake.entered, 1);
    EXPECT_EQ(LastEffectNumber(), 300);
}

TEST_F(RunnerTest, StalePreviewProgressNeverReleasesTheFullRunGuard) {
    RegisterEffect(300, ProgressUntilStale);
    RegisterEffect(301, BlockingFill2);
    RegisterEffect(302, QuickFill);
    LoadPicture(20, 20);
    // A fake clock: the full run waits for the preview as long as the test wants.
    std::atomic<uint32_t> now{10000};
    // The clock stands still at 10000, so the three-second limit on waiting for a preview cannot
    // run out, however slow the machine is.
    SetEffectTickSourceForTesting([&] { return now.load(); });
    SetEffectSleepForTesting([] { std::this_thread::yield(); });

    ProcessEffect(300, 0, 0, 0, 0, 0, true);
    ASSERT_TRUE(DrainUntil([&] { return fake.entered == 1; }));
    ProcessEffect(301, 0, 0, 0, 0, 0, false);  // supersedes the preview
    fake.gate.Open();                          // preview reports 101 and aborts; full run continues
    // Both conditions are needed: the old preview's 101 has reached the host, and the full run is
    // already inside its routine.
    ASSERT_TRUE(DrainUntil([&] {
        return std::find(host.progress.begin(), host.progress.end(), 101) != host.progress.end() &&
               fake.entered == 2;
    }));
    // The 101 of the stale preview must not reset the number to -1. If it did, the third call
    // below would start a second full run beside this one.
    EXPECT_EQ(Work().FCurrentEffectNumber, 301);
    ProcessEffect(302, 0, 0, 0, 0, 0, false);
    EXPECT_EQ(host.messages, QStringList{"Please wait for the current effect to finish."});
    fake.gate2.Open();
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(host.previews.empty());
}

TEST_F(RunnerTest, ApplyDuringPreviewMakesItStaleAndWaitsForIt) {
    RegisterEffect(300, BlockingFill);
    RegisterEffect(301, QuickFill);
    LoadPicture(20, 20);
    std::atomic<int> looks{0};
    // The full run calls this hook each time it looks whether the preview has ended. Counting the
    // looks proves that it is waiting, without real sleeping.
    SetEffectSleepForTesting([&] {
        looks++;
        std::this_thread::yield();
    });
    ProcessEffect(300, 0, 0, 0, 0, 0, true);
    ASSERT_TRUE(DrainUntil([&] { return fake.entered == 1 && RunningPreviews() == 1; }));
    ProcessEffect(301, 0, 0, 0, 0, 0, false);
    // Starting a full run switches the preview timer off.
    EXPECT_EQ(host.timerEnables, std::vector<bool>{false});
    // The full run's routine waits while the preview's routine runs.
    ASSERT_TRUE(DrainUntil([&] { return looks > 10; }));
    EXPECT_EQ(fake.entered, 1);
    fake.gate.Open();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(fake.entered, 2);
    EXPECT_TRUE(host.previews.empty());  // stale: published nothing
    EXPECT_EQ(PixelAt(Work().VAzImage, 0, 0), kRed);
    EXPECT_EQ(host.saved.size(), 1u);
}

TEST_F(RunnerTest, FullRunStartsAfterThreeSecondsOfTicksEvenIfAPreviewHangs) {
    RegisterEffect(300, BlockingFill);
    RegisterEffect(301, QuickFill);
    LoadPicture(20, 20);
    std::atomic<uint32_t> now{0xFFFFF000u};  // wraps during the wait
    std::atomic<int> looks{0};
    SetEffectTickSourceForTesting([&] { return now.load(); });
    SetEffectSleepForTesting([&] {
        looks++;
        std::this_thread::yield();
    });
    ProcessEffect(300, 0, 0, 0, 0, 0, true);
    ASSERT_TRUE(DrainUntil([&] { return fake.entered == 1; }));
    ProcessEffect(301, 0, 0, 0, 0, 0, false);
    ASSERT_TRUE(DrainUntil([&] { return looks > 5; }));
    now += 2999;
    // Five more looks after the clock moved show that the run has seen 2999 ticks and still waits.
    // One tick more makes 3000 and lets it start.
    const int seen = looks;
    ASSERT_TRUE(DrainUntil([&] { return looks > seen + 5; }));
    EXPECT_EQ(fake.entered, 1);
    now += 1;
    // The preview is stuck at its gate and cannot have counted itself, so the one finished routine
    // is the full run.
    ASSERT_TRUE(DrainUntil([&] { return fake.finished == 1; }));  // the full run, preview still hangs
    EXPECT_EQ(RunningPreviews(), 1);
    fake.gate.Open();
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(host.previews.empty());
}

TEST_F(RunnerTest, PreviewAskedForDuringFullRunReArmsTheTimer) {
    RegisterEffect(300, BlockingFill);
    LoadPicture(20, 20);
    ProcessEffect(300, 0, 0, 0, 0, 0, false);
    const int gen = Work().FPreviewGeneration;
    ProcessEffect(300, 0, 0, 0, 0, 0, true);
    // The full run sends false. The refused preview sends true, so the timer can ask for it again
    // later, and neither the generation nor the number of runs changes.
    EXPECT_EQ(host.timerEnables, (std::vector<bool>{false, true}));
    EXPECT_EQ(Work().FPreviewGeneration, gen);
    EXPECT_EQ(ActiveEffectRuns(), 1);
    fake.gate.Open();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(fake.entered, 1);
}

TEST_F(RunnerTest, PreviewProcessesTheVisibleCutOut) {
    RegisterEffect(300, QuickFill);
    LoadPicture(200, 100);
    // At zoom 2 the 60 x 40 view shows 30 x 20 source pixels. A start at 190 would end at 220 in a
    // picture 200 wide, so it moves back to 200 - 30 = 170, and the corrected value is stored in
    // PreviewStartX.
    host.view = QSize(60, 40);
    Work().FPreviewZoomFactor = 2.0f;  // 30 x 20 source pixels visible
    Work().PreviewStartX = 190;        // scrolled past the right edge
    Work().PreviewStartY = 10;
    ProcessEffect(300, 0, 0, 0, 0, 0, true);
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(fake.previewRects.size(), 1u);
    EXPECT_EQ(fake.previewRects[0], QRect(170, 10, 30, 20));
    EXPECT_EQ(fake.sourceSizes[0], QSize(30, 20));
    EXPECT_EQ(fake.wholeSizes[0], QSize(200, 100));  // the routine learns where its cut lies
    EXPECT_EQ(fake.origins[0], QPoint(170, 10));
    EXPECT_EQ(Work().PreviewStartX, 170);
    ASSERT_EQ(host.previews.size(), 1u);
    EXPECT_EQ(host.previews[0]->size(), QSize(30, 20));
    EXPECT_EQ(host.hides, 1);
    EXPECT_TRUE(host.saved.empty());
}

TEST_F(RunnerTest, VectorizePreviewGrowsTheCutOutAndShowsOnlyTheVisiblePart) {
    RegisterEffect(505, QuickFill);
    LoadPicture(400, 300);
    host.view = QSize(100, 50);
    Work().PreviewStartX = 50;
    Work().PreviewStartY = 200;
    ProcessEffect(505, 0, 0, 0, 0, 0, true);
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(fake.previewRects.size(), 1u);
    // The visible part is x 50..150, y 200..250. Grown by 96 on each side it would be -46..246 by
    // 104..346; cut to the 400 x 300 picture it becomes 0..246 by 104..300, which is 246 x 196.
    EXPECT_EQ(fake.previewRects[0], QRect(0, 104, 246, 196));
    ASSERT_EQ(host.previews.size(), 1u);
    EXPECT_EQ(host.previews[0]->size(), QSize(100, 50));
}

TEST_F(RunnerTest, ZeroSizedPreviewStartsNoEffect) {
    RegisterEffect(300, QuickFill);
    LoadPicture(50, 50);
    // An empty view leaves nothing to cut out, so the run ends before the routine is called and
    // publishes no picture.
    host.view = QSize(0, 0);
    ProcessEffect(300, 0, 0, 0, 0, 0, true);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(fake.entered, 0);
    EXPECT_TRUE(host.previews.empty());
}

TEST_F(RunnerTest, CancelKeepsThePicturePaintedSoFarAndRecordsIt) {
    RegisterEffect(300, FeedbackThenCancel);
    LoadPicture(20, 20);
    const gfx::ImagePtr before = Work().VAzImage;
    ProcessEffect(300, 0, 0, 0, 0, 0, false);
    // Waits for the feedback to replace the picture. Draining is required here, because the
    // routine hands the picture over through a call on this thread.
    ASSERT_TRUE(DrainUntil([&] { return Work().VAzImage != before; }));
    // Must be set before the gate opens; otherwise the routine could pass its check and finish
    // normally.
    Work().FCancel = true;
    fake.gate.Open();
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(fake.feedback);
    EXPECT_EQ(Work().VAzImage, fake.feedback);
    ASSERT_EQ(host.saved.size(), 1u);
    EXPECT_EQ(host.saved[0], fake.feedback);
    EXPECT_EQ(Work().FCurrentEffectNumber, -1);
    EXPECT_EQ(host.progress.back(), 101);
    // A cancel is a normal end and is not reported as a failure.
    EXPECT_TRUE(host.failures.empty());
}

TEST_F(RunnerTest, ExceptionRestoresThePreviousPictureAndReportsTheReason) {
    RegisterEffect(300, QuickFill);
    RegisterEffect(301, FeedbackThenThrow);
    LoadPicture(20, 20);
    // A successful run with 7 as its first value leaves a picture, a number and parameters that
    // the failing run has to restore.
    ProcessEffect(300, 7, 0, 0, 0, 0, false);
    ASSERT_TRUE(WaitIdle());
    const gfx::ImagePtr before = Work().VAzImage;
    ProcessEffect(301, 1, 1, 1, 1, 1, false);
    ASSERT_TRUE(WaitIdle());
    // Handles calls that are still queued after the last run has ended, so that the failure report
    // is in the list before it is checked.
    ProcessQueuedUiCalls();
    EXPECT_EQ(Work().VAzImage, before);
    ASSERT_EQ(host.failures.size(), 1);
    EXPECT_TRUE(host.failures[0].endsWith(": boom")) << host.failures[0].toStdString();
    EXPECT_EQ(LastEffectNumber(), 300);
    EXPECT_EQ(LastEffectParams()[0], 7);
    EXPECT_EQ(host.saved.size(), 1u);  // only the first run
    EXPECT_EQ(Work().FCurrentEffectNumber, -1);
}

TEST_F(RunnerTest, FailureWithManualBrushFrameOpenKeepsTheDisplayedPicture) {
    RegisterEffect(301, FeedbackThenThrow);
    LoadPicture(20, 20);
    Work().FManualBrushFrame = true;
    const gfx::ImagePtr before = Work().VAzImage;
    ProcessEffect(301, 0, 0, 0, 0, 0, false);
    ASSERT_TRUE(WaitIdle());
    ProcessQueuedUiCalls();
    // With the frame open, the blue feedback was not shown in the first place. The failure is
    // still reported.
    EXPECT_EQ(Work().VAzImage, before);  // neither replaced by feedback nor restored
    EXPECT_EQ(host.failures.size(), 1);
}

TEST_F(RunnerTest, FailingPreviewOnlyLogs) {
    RegisterEffect(301, FeedbackThenThrow);
    LoadPicture(20, 20);
    ProcessEffect(301, 0, 0, 0, 0, 0, true);
    ASSERT_TRUE(WaitIdle());
    ProcessQueuedUiCalls();
    EXPECT_TRUE(host.failures.empty());
    EXPECT_TRUE(host.previews.empty());
}

TEST_F(RunnerTest, AfterShutdownNoRoutineStartsAndAFullRunSavesThePicture) {
    RegisterEffect(300, QuickFill);
    LoadPicture(20, 20);
    ProcessEffect(300, 0, 0, 0, 0, 0, false);
    ShutdownEffects();  // before the worker's first step has run on this thread
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(fake.entered, 0);
    // The routine never ran, but the full run still goes through its closing step and saves the
    // picture once. The preview below saves and publishes nothing.
    EXPECT_EQ(host.saved.size(), 1u);
    EXPECT_EQ(Work().FCurrentEffectNumber, -1);

    ProcessEffect(300, 0, 0, 0, 0, 0, true);
    ShutdownEffects();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(fake.entered, 0);
    EXPECT_TRUE(host.previews.empty());
}

TEST_F(RunnerTest, ShutdownWaitsForLiveWorkersAndLeavesNoThread) {
    static std::atomic<bool> stop{false};
    // The static variable outlives the test, so a repeated run in the same process must reset it.
    stop = false;
    RegisterEffect(300, [](const gfx::ImagePtr&, gfx::Surface&, int, int, int, int, int, bool) {
        g_fake->entered++;
        for (;;) {
            CheckCancellation();  // ends the full run once shut-down cancels it
            if (stop) return;
            std::this_thread::yield();
        }
    });
    RegisterEffect(301, BlockingFill);
    LoadPicture(20, 20);
    ProcessEffect(301, 0, 0, 0, 0, 0, true);
    ASSERT_TRUE(DrainUntil([&] { return fake.entered == 1; }));
    ProcessEffect(300, 0, 0, 0, 0, 0, false);
    // The full run has made the preview stale but still waits for it. Opening the gate lets the
    // preview end, and only then does the second routine enter.
    fake.gate.Open();
    ASSERT_TRUE(DrainUntil([&] { return fake.entered == 2; }));
    // The worker would be held at its next check. Shutting down must lift the pause, or the wait
    // below would use up its 10 seconds.
    SetEffectsPaused(true);  // a paused run is released by the shut-down
    EXPECT_TRUE(ShutdownEffectsAndWait(10000));
    EXPECT_EQ(ActiveEffectRuns(), 0);
    EXPECT_EQ(Work().FCurrentEffectNumber, -1);
    EXPECT_EQ(host.saved.size(), 1u);  // the cancelled run recorded what it had
    stop = true;
}

TEST_F(RunnerTest, PauseHoldsWorkersUntilResumed) {
    RegisterEffect(300, PausedCheck);
    LoadPicture(20, 20);
    ProcessEffect(300, 0, 0, 0, 0, 0, false);
    ASSERT_TRUE(DrainUntil([&] { return fake.entered == 1; }));
    // Set before the gate opens, so the routine is certain to meet the pause at its check.
    SetEffectsPaused(true);
    fake.gate.Open();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ProcessQueuedUiCalls();
    EXPECT_EQ(fake.finished, 0);
    Work().FCancel = true;  // given while paused: seen at the first check after the resume
    SetEffectsPaused(false);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(fake.sawCancelAfterPause);
}

TEST_F(RunnerTest, CloseAskedForDuringARunIsCarriedOutByItsEnd) {
    RegisterEffect(300, BlockingFill);
    LoadPicture(20, 20);
    ProcessEffect(300, 0, 0, 0, 0, 0, false);
    // Only a wish while the run is busy. The end of the run carries it out once and clears the
    // flag, so a later run does not close the window again.
    Work().FCloseRequested = true;
    fake.gate.Open();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(host.closes, 1);
    EXPECT_FALSE(Work().FCloseRequested);
}

TEST_F(RunnerTest, ExclusiveRendersBlockFullRunsAndDeferPreviews) {
    RegisterEffect(300, QuickFill);
    LoadPicture(20, 20);
    ASSERT_TRUE(BeginExclusiveRender(900));
    // The first render already holds the place that full runs use, so a second one is turned away.
    EXPECT_FALSE(BeginExclusiveRender(901));
    ProcessEffect(300, 0, 0, 0, 0, 0, false);
    EXPECT_EQ(host.messages.size(), 1);
    ProcessEffect(300, 0, 0, 0, 0, 0, true);
    // The preview is put off and not refused with a message: the timer is switched on to ask
    // again.
    EXPECT_EQ(host.timerEnables, std::vector<bool>{true});
    EndExclusiveRender(900);
    EXPECT_EQ(Work().FCurrentEffectNumber, -1);
}

TEST_F(RunnerTest, ReplacingTheBrushSheetNeverTouchesTheSheetOfARunningPreview) {
    RegisterEffect(302, BrushSheetReader);
    LoadPicture(20, 20);
    const gfx::ImagePtr a = SolidImage(8, 8, 0xFF000000), b = SolidImage(8, 8, 0xFFFFFFFF);
    // Effect 302 paints with this sheet while the switch is on. The run takes its reference at the
    // start, so assigning another picture later replaces only the working copy.
    Work().CustomBrushesOn302 = true;
    Work().CustomBrushBitmap302 = a;
    ProcessEffect(302, 0, 0, 0, 0, 0, true);
    ASSERT_TRUE(DrainUntil([&] { return fake.entered == 1; }));
    Work().CustomBrushBitmap302 = b;
    SetWorkingBrushSheet(b);
    fake.gate.Open();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(fake.sheetSeen, a);
    // The preview was published, so the routine's own comparison of the two sheets did not raise.
    EXPECT_EQ(host.previews.size(), 1u);
}

TEST_F(RunnerTest, OptionsAreTheCopyTakenAtTheStartOfTheRun) {
    static std::atomic<bool> seen{true};
    RegisterEffect(300, [](const gfx::ImagePtr&, gfx::Surface& d, int, int, int, int, int, bool) {
        g_fake->entered++;
        g_fake->gate.Wait();
        seen = RunOptions().FEraseBdChecked;
        FillRed(d);
    });
    LoadPicture(20, 20);
    ProcessEffect(300, 0, 0, 0, 0, 0, false);
    ASSERT_TRUE(DrainUntil([&] { return fake.entered == 1; }));
    // Changed while the routine waits at the gate. RunOptions must still give the value from the
    // start of the run, not the one now in Work().
    Work().FEraseBdChecked = false;
    fake.gate.Open();
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(seen);
}

TEST_F(RunnerTest, PencilEffectsAreMultipliedOntoTheDisplayedPicture) {
    RegisterEffect(100, [](const gfx::ImagePtr&, gfx::Surface& d, int, int, int, int, int, bool) {
        d.qimage().fill(QColor::fromRgba(0xFF808080));
    });
    LoadPicture(10, 10, 0xFF00FF00);
    Work().FEraseBdChecked = false;
    ProcessEffect(100, 0, 0, 0, 0, 0, false);
    ASSERT_TRUE(WaitIdle());
    // Each channel is multiplied and divided by 255: green 255 * 128 / 255 = 128 (0x80), while red
    // and blue stay 0. Grey would mean that the effect's own picture had simply replaced the
    // displayed one.
    EXPECT_EQ(PixelAt(Work().VAzImage, 3, 3), 0xFF008000u);
}

}  // namespace
