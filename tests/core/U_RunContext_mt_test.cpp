// State of one run stays with that run while others overlap: the effect brush's kept-picture
// override, the queued intermediate pictures with their percents, the start-canvas flag.
#include "core/U_KeptPicture.h"
#include "core/U_ParallelFor.h"
#include "core/U_RunContext.h"
#include "tests/core/EngineTestSupport.h"
#include <atomic>
#include <chrono>
#include <thread>

using namespace qltest;

namespace {

struct TOverlap {
    std::atomic<int> started{0};
    std::atomic<int> previewSawOverride{0};   // preview loop rows that saw an override
    std::atomic<int> brushRowsWithout{0};     // brush loop rows that missed the brush's picture
    gfx::ImagePtr brushPicture;
};
TOverlap* g_o = nullptr;

// Both routines run their loops only once the other one has started too (or after 2 s).
void MeetTheOtherRun() {
    g_o->started++;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (g_o->started.load() < 2 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
}

// Paints its percent into the picture, shows it, and paints the next one straight away: a queued
// step that did not hold its own picture and percent would show a mismatch. Red carries the
// percent of the preview, green that of the brush run.
void ShowPercents(gfx::Surface& d, bool preview) {
    for (int i = 1; i <= 60; ++i) {
        d.qimage().fill(preview ? QColor(i, 0, 0) : QColor(0, i, 0));
        SetLastUiTick(0);
        SafeUpdatePreview(d, i);
        SafeUpdateProgress(i);
    }
}

void PreviewRoutine(const gfx::ImagePtr&, gfx::Surface& d, int, int, int, int, int, bool preview) {
    MeetTheOtherRun();
    ParallelFor(0, 64, [](int) {
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        if (KeptPictureOverride()) g_o->previewSawOverride++;
    });
    ShowPercents(d, preview);
}

void BrushRoutine(const gfx::ImagePtr&, gfx::Surface& d, int, int, int, int, int, bool preview) {
    MeetTheOtherRun();
    // Rows slow enough that the pool's threads take some of them.
    ParallelFor(0, 64, [](int) {
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        if (KeptPictureOverride() != g_o->brushPicture) g_o->brushRowsWithout++;
    });
    ShowPercents(d, preview);
}

std::atomic<int> g_canvasClaims{0};
void ClaimStartCanvas(const gfx::ImagePtr&, gfx::Surface& d, int, int, int, int, int, bool) {
    if (!StartCanvasShown.exchange(true)) g_canvasClaims++;
    d.qimage().fill(Qt::white);
}

class RunContextTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        g_o = &o;
        o.brushPicture = SolidImage(16, 12, 0xFF00FF00);
        RegisterEffect(300, PreviewRoutine);
        RegisterEffect(301, BrushRoutine);
        RegisterEffect(305, ClaimStartCanvas);
        // The brush run's wait for running previews passes in fake time.
        SetEffectTickSourceForTesting([this] { return clock.load(); });
        SetEffectSleepForTesting([this] { clock += 100; });
    }
    void TearDown() override {
        EngineTest::TearDown();
        g_o = nullptr;
    }
    TOverlap o;
    std::atomic<uint32_t> clock{1000};
};

TEST_F(RunContextTest, OverlappingPreviewAndBrushRunKeepTheirOwnStateAndPictures) {
    LoadPicture(16, 12);
    ProcessEffect(300, 0, 0, 0, 0, 0, true);
    std::atomic<bool> brushDone{false};
    std::thread brush([&] {
        SetKeptPictureOverride(o.brushPicture);
        auto dest = gfx::Surface::MakeRaster(16, 12);
        ProcessEffectOnSurface(SolidImage(16, 12, 0xFF808080), *dest, 301, 0, 0, 0, 0, 0, false);
        SetKeptPictureOverride(nullptr);
        brushDone = true;
    });
    ASSERT_TRUE(DrainUntil([&] { return brushDone.load() && ActiveEffectRuns() == 0; }));
    brush.join();
    ProcessQueuedUiCalls();

    EXPECT_EQ(o.started.load(), 2);
    EXPECT_EQ(o.previewSawOverride.load(), 0);
    EXPECT_EQ(o.brushRowsWithout.load(), 0);
    ASSERT_EQ(host.feedback.size(), host.feedbackPercents.size());
    int fromPreview = 0, fromBrush = 0;
    for (size_t i = 0; i < host.feedback.size(); ++i) {
        const QRgb p = PixelAt(host.feedback[i], 0, 0);
        const int shown = qRed(p) ? qRed(p) : qGreen(p);
        (qRed(p) ? fromPreview : fromBrush)++;
        EXPECT_EQ(shown, host.feedbackPercents[i]) << i;
    }
    EXPECT_GT(fromPreview, 0);
    EXPECT_GT(fromBrush, 0);
    EXPECT_EQ(host.previews.size(), 1u);  // the preview published its result
}

TEST_F(RunContextTest, EveryAppliedRunStartsWithTheCanvasNotShownButSynchronousRunsLeaveTheFlag) {
    LoadPicture(8, 6);
    g_canvasClaims = 0;
    for (int i = 0; i < 2; ++i) {
        ProcessEffect(305, 0, 0, 0, 0, 0, false);
        ASSERT_TRUE(DrainUntil([] { return Work().FCurrentEffectNumber.load() == -1 && ActiveEffectRuns() == 0; }));
    }
    EXPECT_EQ(g_canvasClaims.load(), 2);
    auto dest = gfx::Surface::MakeRaster(8, 6);
    ProcessEffectOnSurface(Work().VAzSourceImage, *dest, 305, 0, 0, 0, 0, 0, false);
    EXPECT_EQ(g_canvasClaims.load(), 2);  // a script clears it itself where it needs to
}

}  // namespace
