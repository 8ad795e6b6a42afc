/*
 * Tests the synchronous entry that runs one effect straight into a given surface. Small routines
 * registered under effect numbers record what they were given, and the tests then compare the
 * globals, the surface and the working state. Full runs go through RunOnWorker, so that the test
 * thread can serve their user-interface calls; previews and refused numbers are also called
 * directly. The service hooks count vector document calls and supply two distinguishable brush
 * sheets.
 */
#include "core/U_EffectRunner.h"
#include "core/U_RunContext.h"
#include "tests/core/EngineTestSupport.h"
#include <stdexcept>
#include <thread>

using namespace qltest;

namespace {

// Atomic because routines may run on a worker while the test thread looks on.
std::atomic<int> g_calls{0};
std::atomic<int> g_previewsSeen{0};

// Fills with p1 as red, so the surface shows both that the routine ran and which parameter reached
// it. The preview count is taken during the run, since it is back to its old value afterwards.
void Paint(const gfx::ImagePtr&, gfx::Surface& d, int p1, int, int, int, int, bool preview) {
    g_calls++;
    if (preview) g_previewsSeen = RunningPreviews();
    d.qimage().fill(QColor(p1, 0, 0));
}

// What the last SeeContext call found in its run context.
gfx::ImagePtr g_whole;
QPoint g_origin;
void SeeContext(const gfx::ImagePtr&, gfx::Surface&, int, int, int, int, int, bool) {
    g_whole = CurrentRunContext().WholeSource;
    g_origin = CurrentRunContext().PreviewOrigin;
}

void Throw(const gfx::ImagePtr&, gfx::Surface&, int, int, int, int, int, bool) {
    throw std::runtime_error("routine failed");
}

// The hooks capture this fixture and are installed anew for each test; they must not be called
// once it is gone.
class SyncTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        g_calls = 0;
        EffectServices().PushVectorGeneration = [this] { pushes++; };
        EffectServices().ClearVectorDocument = [this] { clears++; };
        EffectServices().VectPatchMode = [this] { return patchMode; };
        EffectServices().DefaultBrushes = [this] { return defaultSheet; };
        EffectServices().PastelBrushes = [this] { return pastelSheet; };
    }
    // Runs the entry on a script-like worker while this thread serves the user-interface calls.
    void RunOnWorker(const std::function<void()>& fn) {
        // fn must not throw: an exception leaving a std::thread ends the process. As above, calls
        // are served until done is set, and only then is the thread joined.
        std::atomic<bool> done{false};
        std::thread t([&] {
            fn();
            done = true;
        });
        EXPECT_TRUE(DrainUntil([&] { return done.load(); }));
        t.join();
    }
    int pushes = 0, clears = 0;
    bool patchMode = false;
    // Sheets are compared as picture objects, so each needs its own.
    gfx::ImagePtr defaultSheet = SolidImage(4, 4, 0xFF000000), pastelSheet = SolidImage(4, 4, 0xFF00FF00);
    gfx::ImagePtr src = SolidImage(6, 6, 0xFFFFFFFF);
};

TEST_F(SyncTest, TheRunCarriesTheWholePictureAndThePreviewOrigin) {
    RegisterEffect(300, SeeContext);
    const gfx::ImagePtr whole = SolidImage(40, 30, 0xFF808080);
    // The entry is handed just the 6 x 6 src; the whole picture and the origin have to come from
    // the working state.
    Work().VAzSourceImage = whole;
    Work().PreviewStartX = 12;
    Work().PreviewStartY = 7;
    auto dest = gfx::Surface::MakeRaster(6, 6);
    RunOnWorker([&] { ProcessEffectOnSurface(src, *dest, 300, 0, 0, 0, 0, 0, true); });
    EXPECT_EQ(g_whole, whole);
    EXPECT_EQ(g_origin, QPoint(12, 7));
    // Inside a run, the run's own picture holds, whatever the window shows meanwhile.
    auto outer = std::make_shared<TRunContext>();
    // These differ from the window's values, so a nested call that read the window again would be
    // noticed.
    outer->WholeSource = src;
    outer->PreviewOrigin = QPoint(1, 2);
    RunOnWorker([&] {
        TRunContextScope scope(outer);
        ProcessEffectOnSurface(src, *dest, 300, 0, 0, 0, 0, 0, true);
    });
    EXPECT_EQ(g_whole, src);
    EXPECT_EQ(g_origin, QPoint(1, 2));
    // Lets go of the picture, which the global would otherwise hold beyond this test.
    g_whole = nullptr;
}

TEST_F(SyncTest, NumbersOutsideTheTableLeaveDestUntouched) {
    RegisterEffect(300, Paint);
    for (int n : {0, 99, 615, 900, -1}) {
        auto dest = gfx::Surface::MakeRaster(6, 6);
        dest->qimage().fill(QColor(1, 2, 3));
        ProcessEffectOnSurface(src, *dest, n, 200, 0, 0, 0, 0, false);
        // The earlier colour survives, where a run of Paint would have left red 200.
        EXPECT_EQ(reinterpret_cast<const uint32_t*>(dest->peekPixels())[0], 0xFF010203u) << n;
    }
    EXPECT_EQ(g_calls, 0);
}

TEST_F(SyncTest, FullRunEmptiesTheVectorDocumentUnlessInPatchMode) {
    RegisterEffect(300, Paint);
    auto dest = gfx::Surface::MakeRaster(6, 6);
    RunOnWorker([&] { ProcessEffectOnSurface(src, *dest, 300, 9, 0, 0, 0, 0, false); });
    EXPECT_EQ(pushes, 1);
    EXPECT_EQ(clears, 1);
    // p1 = 9 arrives as red 0x09.
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(dest->peekPixels())[0], 0xFF090000u);
    patchMode = true;
    RunOnWorker([&] { ProcessEffectOnSurface(src, *dest, 300, 9, 0, 0, 0, 0, false); });
    ProcessEffectOnSurface(src, *dest, 300, 9, 0, 0, 0, 0, true);  // previews never touch it
    EXPECT_EQ(pushes, 1);
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(LastEffectNumber(), -1);  // this entry records nothing
}

TEST_F(SyncTest, BrushSheetPreparation) {
    for (int n : {302, 304, 307}) RegisterEffect(n, Paint);
    auto dest = gfx::Surface::MakeRaster(6, 6);
    const gfx::ImagePtr custom = SolidImage(4, 4, 0xFF0000FF);

    RunOnWorker([&] { ProcessEffectOnSurface(src, *dest, 302, 0, 0, 0, 0, 0, false); });
    EXPECT_EQ(WorkingBrushSheet(), pastelSheet);

    // A count that fits neither case, to show that the run for 304 sets it to 40.
    Work().GlobalBrushCount = 7;
    RunOnWorker([&] { ProcessEffectOnSurface(src, *dest, 304, 0, 0, 0, 0, 0, false); });
    EXPECT_EQ(Work().GlobalBrushCount, 40);
    EXPECT_EQ(WorkingBrushSheet(), defaultSheet);

    Work().CustomBrushesOn304 = true;
    Work().CustomBrushBitmap304 = custom;
    Work().CustomBrushCount304 = 12;
    RunOnWorker([&] { ProcessEffectOnSurface(src, *dest, 304, 0, 0, 0, 0, 0, false); });
    // With custom brushes on, both the sheet and its count come from the 304 settings.
    EXPECT_EQ(Work().GlobalBrushCount, 12);
    EXPECT_EQ(WorkingBrushSheet(), custom);

    SetWorkingBrushSheet(pastelSheet);  // whatever 302 left there
    RunOnWorker([&] { ProcessEffectOnSurface(src, *dest, 307, 0, 0, 0, 0, 0, false); });
    // While custom brushes are on for 304, a run of 307 leaves the working sheet as it finds it;
    // with them off it loads the default sheet.
    EXPECT_EQ(WorkingBrushSheet(), pastelSheet);
    Work().CustomBrushesOn304 = false;
    ProcessEffectOnSurface(src, *dest, 307, 0, 0, 0, 0, 0, false);  // on the user-interface thread
    EXPECT_EQ(WorkingBrushSheet(), defaultSheet);
}

TEST_F(SyncTest, ExceptionsPassToTheCallerAndThePreviewCountIsRestored) {
    RegisterEffect(300, Paint);
    RegisterEffect(301, Throw);
    auto dest = gfx::Surface::MakeRaster(6, 6);
    ProcessEffectOnSurface(src, *dest, 300, 0, 0, 0, 0, 0, true);
    EXPECT_EQ(g_previewsSeen, 1);
    // Called on the test thread, where the exception can be caught. The count must drop to 0 on
    // this path too, or later code would believe that a preview is still running.
    EXPECT_THROW(ProcessEffectOnSurface(src, *dest, 301, 0, 0, 0, 0, 0, true), std::runtime_error);
    EXPECT_EQ(RunningPreviews(), 0);
}

TEST_F(SyncTest, CallersContextIsKeptAndOptionsAreCopied) {
    // Static, so the lambda can use them without a capture.
    static std::atomic<int> gen{0};
    static std::atomic<bool> erase{false};
    RegisterEffect(300, [](const gfx::ImagePtr&, gfx::Surface&, int, int, int, int, int, bool) {
        gen = ThreadGeneration();
        erase = RunOptions().FEraseBdChecked;
    });
    auto dest = gfx::Surface::MakeRaster(6, 6);
    Work().FEraseBdChecked = true;
    RunOnWorker([&] {
        auto ctx = std::make_shared<TRunContext>();
        // A number set only in the caller's context: reading 5 inside the routine proves that no
        // new context replaced it.
        ctx->Generation = 5;
        TRunContextScope scope(ctx);
        ProcessEffectOnSurface(src, *dest, 300, 0, 0, 0, 0, 0, false);
    });
    EXPECT_EQ(gen, 5);
    // Nothing here sets the switch in ctx, so its value came from the working state.
    EXPECT_TRUE(erase);
}

}  // namespace
