// The manual-brush overlay and its strokes in the main window, offscreen: pointer handling of the
// overlay, effect strokes through the real renderer, eraser strokes through the real smart eraser
// with the erased-pixel memory, undo, and cancelling.
#include "app/U_Canvas.h"
#include "app/U_ManualBrushFrame.h"
#include "core/ImageHistory.h"
#include "editing/U_BrushEngine.h"
#include "app/Unit1_WindowCommands.h"
#include "tests/app/AppTestSupport.h"
#include "vector/U_VectDocument.h"
#include "vector/U_VectPending.h"
#include "vector/U_Vectorize.h"
#include <QSlider>
#include <QTest>
#include <atomic>
#include <mutex>

namespace {

using qltest::SolidImage;

// While this is true, PaintRed loops inside its worker, so a test can act on a stroke that is
// still unfinished. The test thread writes it and the worker reads it, hence the atomic.
std::atomic<bool> g_hold{false};
// Counts calls of the fake routine, not strokes. SetUp resets it, since it outlives a single test.
std::atomic<int> g_runs{0};

// Ignores the source picture and the parameters and fills the whole destination with opaque red. A
// pixel that keeps the picture's colour was therefore held back by the brush mask, not by the
// routine.
void PaintRed(const gfx::ImagePtr&, gfx::Surface& d, int, int, int, int, int, bool) {
    // Counted before the wait below, so a test that sees g_runs > 0 while g_hold is set knows that
    // the routine has been entered and is being held.
    ++g_runs;
    while (g_hold) QThread::msleep(2);
    // Each row is fetched through row(y), so nothing here assumes that rows follow each other
    // without gaps.
    for (int y = 0; y < d.height(); ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(d.row(y));
        std::fill(row, row + d.width(), 0xFFFF0000u);
    }
}

// Finishes its picture, and a cancel arrives just after, before the stroke's completion runs.
void PaintRedThenCancel(const gfx::ImagePtr& s, gfx::Surface& d, int p1, int p2, int p3, int p4, int p5, bool pr) {
    // The red picture is complete when this returns, so the cancel that follows cannot shorten the
    // rendering.
    PaintRed(s, d, p1, p2, p3, p4, p5, pr);
    // Set on the worker once the result exists. What can still drop the stroke is a check made
    // after the routine has returned.
    Work().FCancel = true;
}

// A picture with texture, so the eraser has something to copy from.
gfx::ImagePtr Stripes(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    // Cells are 6 wide and 9 high and alternate: (0,0) gives 0 + 0, light; (6,0) gives 1 + 0,
    // blue; (6,9) gives 1 + 1, light again.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, ((x / 6 + y / 9) & 1) ? 0xFF3060A0 : 0xFFE0C080);
    return gfx::Image::FromQImage(std::move(img));
}

// Fixture that runs strokes with a fake effect and a hand-driven clock. Strokes finish on
// background workers, so tests call WaitStroke before they look at the result, and flush the
// history before they count its steps.
class ManualBrushTest : public qltest::MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        // Number 300 is bound to the fake routine and selected, so a plain stroke ends up in
        // PaintRed. A test that needs another routine registers it over this one or selects
        // another number.
        RegisterEffect(300, PaintRed);
        Work().SelectedEffectNumber = 300;
        g_runs = 0;
        now_ = 1000;
        // The overlay's time comes from now_, so a test sets the delay between two events exactly
        // instead of sleeping. The lambda captures this fixture and must be removed before the
        // fixture goes away.
        TFrameManualBrush::NowMsFn = [this] { return now_; };
    }
    void TearDown() override {
        // Must come before the wait: a test that stopped at a failed assertion may have left the
        // worker looping, and the worker count would then never reach zero.
        g_hold = false;
        // Workers must have ended before the hooks, the cache and the vector document they may use
        // are cleared below.
        WaitFor([] { return Work().FBackgroundWorkers == 0; });
        F().CloseManualBrushFrame();
        TFrameManualBrush::NowMsFn = nullptr;
        TForm1::BrushProgressFn = nullptr;
        // The brush cache and the vector document are not members of the fixture, so what one test
        // leaves in them would be seen by the next.
        ResetBrushCache();
        ResetVectorDocumentForTesting();
        MainWindowFixture::TearDown();
    }
    // Installs the picture and opens the overlay over it. The result is the window's own pointer,
    // which is null if no overlay was opened and must not be used after the overlay closes.
    TFrameManualBrush* Open(const gfx::ImagePtr& pic) {
        F().InstallPicture(pic);
        // Settles the history entry of the installation, so that it cannot slip into a count taken
        // later by the test.
        F().FHistory->Flush();
        F().FullSizeAndCenter();
        F().ShowManualBrushFrame();
        return F().FManualBrushFrame;
    }
    // Picture point -> overlay point.
    QPoint At(TFrameManualBrush* f, QPointF picturePoint) {
        const QRectF r = f->ImageRectInCanvas();
        // Display units per picture pixel. If a 600 wide picture is shown 300 wide with its corner
        // at (20, 10), s is 0.5 and picture point (200, 200) becomes (120, 110).
        const double s = r.width() / Work().VAzImage->width();
        return (r.topLeft() + picturePoint * s).toPoint();
    }
    // Takes picture coordinates and sends press, two moves and release. It returns as soon as the
    // release is handled, when the effect may still be running.
    void Stroke(TFrameManualBrush* f, QPointF a, QPointF b) {
        QTest::mousePress(f, Qt::LeftButton, Qt::NoModifier, At(f, a));
        QTest::mouseMove(f, At(f, (a + b) / 2));
        QTest::mouseMove(f, At(f, b));
        QTest::mouseRelease(f, Qt::LeftButton, Qt::NoModifier, At(f, b));
    }
    // True once no background worker is counted any more. With g_hold set it cannot succeed after
    // a worker has entered PaintRed, so tests clear the flag first.
    bool WaitStroke() { return WaitFor([] { return Work().FBackgroundWorkers == 0; }); }
    // The fake time in milliseconds that the overlay reads through NowMsFn.
    qint64 now_ = 0;
};

TEST_F(ManualBrushTest, EffectStrokeIsOneHistoryStepInsideTheMaskOnly) {
    const gfx::ImagePtr pic = SolidImage(600, 400, 0xFF204060);
    TFrameManualBrush* f = Open(pic);
    ASSERT_TRUE(f);
    // With softness 0 the pixel in the middle of the stroke can be compared with pure red exactly,
    // with no blend to allow for.
    f->SoftnessSlider()->setValue(0);
    // The stroke runs along y = 200, so the probe at y = 260 lies 60 away, beyond a size of 40
    // even if that were taken as a radius.
    f->SizeSlider()->setValue(40);
    const int saves = F().FHistory->Count();
    Stroke(f, {200, 200}, {300, 200});
    ASSERT_TRUE(WaitStroke());
    F().FHistory->Flush();
    // The press, the moves and the release together add a single undo step.
    EXPECT_EQ(F().FHistory->Count(), saves + 1);
    const QImage out = Work().VAzImage->qimage();
    EXPECT_EQ(out.pixel(250, 200), 0xFFFF0000u);  // inside the stroke
    EXPECT_EQ(out.pixel(250, 260), 0xFF204060u);  // outside: untouched
    EXPECT_EQ(out.pixel(10, 10), 0xFF204060u);
    EXPECT_FALSE(f->IsApplying());
    EXPECT_FALSE(f->GetMaskImage());  // the mask is cleared for the next stroke
    EXPECT_TRUE(Work().FManualBrushFrame);
}

TEST_F(ManualBrushTest, AStrokeDuringAScriptRunIsRefused) {
    const gfx::ImagePtr pic = SolidImage(600, 400, 0xFF204060);
    TFrameManualBrush* f = Open(pic);
    ASSERT_TRUE(f);
    F().FHistory->Flush();
    const int saves = F().FHistory->Count();
    // The flag is set by hand and no script runs, so the refusal rests on the flag alone.
    Work().FScriptRunning = true;
    Stroke(f, {200, 200}, {300, 200});
    ASSERT_TRUE(WaitStroke());
    Work().FScriptRunning = false;
    F().FHistory->Flush();
    // The routine was not even started, which is stronger than its result being thrown away.
    EXPECT_EQ(g_runs, 0);
    // Compares pointers: the very same picture object is still displayed, not an equal copy.
    EXPECT_EQ(Work().VAzImage, pic);
    EXPECT_EQ(F().FHistory->Count(), saves);
    EXPECT_FALSE(f->IsApplying());
    EXPECT_FALSE(f->GetMaskImage());  // the refused stroke's mask is dropped
    EXPECT_TRUE(F().FManualBrushFrame);
}

TEST_F(ManualBrushTest, AScriptIsRefusedWhileAStrokeIsApplied) {
    TFrameManualBrush* f = Open(SolidImage(600, 400, 0xFF204060));
    ASSERT_TRUE(f);
    // Set before the stroke, otherwise the routine could finish before the script is tried.
    g_hold = true;
    Stroke(f, {200, 200}, {300, 200});
    ASSERT_TRUE(WaitFor([] { return g_runs > 0; }));
    F().RunScriptOnCurrentImage(QStringLiteral("RESET"));
    // The refusal is immediate, so the flag is checked while the worker is still held.
    EXPECT_FALSE(Work().FScriptRunning);
    g_hold = false;
    ASSERT_TRUE(WaitStroke());
    EXPECT_EQ(Work().VAzImage->qimage().pixel(250, 200), 0xFFFF0000u);  // the stroke was published
}

TEST_F(ManualBrushTest, SecondStrokeOfACachedEffectRunsNothing) {
    // The fake routine stands in for 401 at P5 >= 50, which is rendered in cached blocks.
    RegisterEffect(401, PaintRed);
    Work().SelectedEffectNumber = 401;
    // Puts every slider at 60, which satisfies the P5 >= 50 condition of the cached path.
    for (QSlider* s : F().TrackBars) s->setValue(60);
    TFrameManualBrush* f = Open(SolidImage(600, 400, 0xFF204060));
    Stroke(f, {200, 200}, {300, 200});
    ASSERT_TRUE(WaitStroke());
    // Rendering in blocks may call the routine several times for one stroke, so the count is
    // remembered here instead of being compared with 1.
    const int runs = g_runs;
    EXPECT_GT(runs, 0);
    // Covers the same place as the first stroke, so the blocks it needs have already been
    // rendered.
    Stroke(f, {200, 200}, {300, 200});
    ASSERT_TRUE(WaitStroke());
    EXPECT_EQ(g_runs, runs);
    F().CloseManualBrushFrame();
    EXPECT_TRUE(BrushCacheKeyForTesting().isEmpty());  // closing empties the cache
}

TEST_F(ManualBrushTest, ClosingDuringAStrokeCancelsItAndPublishesNothing) {
    const gfx::ImagePtr pic = SolidImage(600, 400, 0xFF204060);
    TFrameManualBrush* f = Open(pic);
    F().FHistory->Flush();
    const int saves = F().FHistory->Count();
    // Holds the routine so that the close below certainly falls into the middle of the run.
    g_hold = true;
    Stroke(f, {200, 200}, {300, 200});
    ASSERT_TRUE(WaitFor([] { return g_runs > 0; }));
    F().CloseManualBrushFrame();
    // The overlay is gone at once although its worker is still held: closing does not wait for the
    // stroke.
    EXPECT_FALSE(F().FManualBrushFrame);
    g_hold = false;
    ASSERT_TRUE(WaitStroke());
    F().FHistory->Flush();
    // After its release the worker ends normally, yet neither the picture nor the history may
    // change.
    EXPECT_EQ(Work().VAzImage, pic);
    EXPECT_EQ(F().FHistory->Count(), saves);
}

TEST_F(ManualBrushTest, ClosingRightAfterTheReleaseCancelsTheStroke) {
    // The close comes before the worker has read anything from the window.
    const gfx::ImagePtr pic = SolidImage(600, 400, 0xFF204060);
    TFrameManualBrush* f = Open(pic);
    F().FHistory->Flush();
    const int saves = F().FHistory->Count();
    Stroke(f, {200, 200}, {300, 200});
    // No event processing lies between the release and this call. Whether the routine still ran
    // depends on timing, so g_runs is not checked; the result must be dropped either way.
    F().CloseManualBrushFrame();
    ASSERT_TRUE(WaitStroke());
    F().FHistory->Flush();
    EXPECT_EQ(Work().VAzImage, pic);
    EXPECT_EQ(F().FHistory->Count(), saves);
}

TEST_F(ManualBrushTest, EraserStrokesAccumulateAndUndoRestoresTheMask) {
    TFrameManualBrush* f = Open(Stripes(300, 200));
    f->SetSmartEraser(true);
    f->SizeSlider()->setValue(16);
    Stroke(f, {100, 100}, {140, 100});
    ASSERT_TRUE(WaitStroke());
    const gfx::ImagePtr first = Work().VAzImage;
    // Both pointers are kept so that the first stroke's mask can be examined again after the
    // second stroke.
    const gfx::ImagePtr firstMask = Work().FSmartEraseMask;
    ASSERT_TRUE(firstMask);
    // The mask belongs to one particular picture, tied to it by the picture's id. A publish or an
    // undo has to move both together.
    EXPECT_EQ(Work().FSmartEraseImageID, first->uniqueId());
    EXPECT_EQ(Work().VAzSourceImage, first);  // the source was the picture itself: erased with it
    // x = 120 is the middle of the first stroke from 100 to 140; the later probe at x = 215 is the
    // middle of the second, from 200 to 230.
    EXPECT_GT(qAlpha(firstMask->qimage().pixel(120, 100)), 0);

    Stroke(f, {200, 150}, {230, 150});
    ASSERT_TRUE(WaitStroke());
    const gfx::ImagePtr secondMask = Work().FSmartEraseMask;
    ASSERT_TRUE(secondMask);
    // The second stroke got the first one's mask as donor mask: both areas are in the memory.
    EXPECT_GT(qAlpha(secondMask->qimage().pixel(120, 100)), 0);
    EXPECT_GT(qAlpha(secondMask->qimage().pixel(215, 150)), 0);
    // The second stroke had to build a new mask. Writing into the first one would also alter the
    // state that undo returns to.
    EXPECT_EQ(qAlpha(firstMask->qimage().pixel(215, 150)), 0);

    // The second stroke's step must be stored before undo is asked for.
    F().FHistory->Flush();
    SpeedButton5Click(F());  // undo
    ASSERT_TRUE(Work().FSmartEraseMask);
    // The restored mask has to carry the id of the restored picture, otherwise the two would no
    // longer match.
    EXPECT_EQ(Work().FSmartEraseImageID, Work().VAzImage->uniqueId());
    EXPECT_GT(qAlpha(Work().FSmartEraseMask->qimage().pixel(120, 100)), 0);
    EXPECT_EQ(qAlpha(Work().FSmartEraseMask->qimage().pixel(215, 150)), 0);
}

TEST_F(ManualBrushTest, ASourceOfAnotherSizeIsNotErased) {
    TFrameManualBrush* f = Open(Stripes(300, 200));
    const gfx::ImagePtr source = Stripes(280, 180);
    // Replaces the source, which Open made the same as the picture, by one of 280 x 180 against
    // 300 x 200. The stroke then changes the picture and its mask but leaves this object in place.
    Work().VAzSourceImage = source;
    f->SetSmartEraser(true);
    f->SizeSlider()->setValue(16);
    Stroke(f, {100, 100}, {140, 100});
    ASSERT_TRUE(WaitStroke());
    EXPECT_NE(Work().VAzImage->uniqueId(), 0u);
    EXPECT_TRUE(Work().FSmartEraseMask);
    EXPECT_EQ(Work().VAzSourceImage, source);
}

TEST_F(ManualBrushTest, CtrlSoonAfterThePressPansInstead) {
    TFrameManualBrush* f = Open(SolidImage(600, 400, 0xFF204060));
    ASSERT_TRUE(f);
    struct TCase {
        // Milliseconds between the press and the move that carries Ctrl.
        qint64 after;
        bool pans;
    };
    // Pins the limit from both sides: Ctrl after 299 ms turns the stroke into a pan, after exactly
    // 300 ms the stroke goes on.
    for (const TCase& c : {TCase{299, true}, TCase{300, false}}) {
        SCOPED_TRACE(c.after);
        // Read anew in each pass, because the first pass moves the offset.
        const QPointF pan = F().SkPaintBox1->Controller().FPanOffset;
        QTest::mousePress(f, Qt::LeftButton, Qt::NoModifier, At(f, {200, 200}));
        now_ += c.after;
        QTest::mouseMove(f, At(f, {210, 200}));  // the move carries the modifier state
        // Built by hand because QTest::mouseMove takes no modifiers. sendEvent delivers it at
        // once, so the state can be checked on the next line.
        QMouseEvent move(QEvent::MouseMove, QPointF(At(f, {230, 210})), f->mapToGlobal(QPointF(At(f, {230, 210}))),
                         Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
        QCoreApplication::sendEvent(f, &move);
        EXPECT_EQ(f->IsCtrlPanning(), c.pans);
        EXPECT_EQ(f->IsDrawing(), !c.pans);
        // The pan follows from the next move on.
        QMouseEvent more(QEvent::MouseMove, QPointF(At(f, {250, 220})), f->mapToGlobal(QPointF(At(f, {250, 220}))),
                         Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
        QCoreApplication::sendEvent(f, &more);
        if (c.pans) {
            EXPECT_NE(F().SkPaintBox1->Controller().FPanOffset, pan);
            QTest::mouseRelease(f, Qt::LeftButton, Qt::ControlModifier, At(f, {250, 220}));
            EXPECT_FALSE(f->IsCtrlPanning());
            EXPECT_FALSE(f->IsApplying());  // nothing was applied
            EXPECT_FALSE(f->GetMaskImage());
        } else {
            EXPECT_EQ(F().SkPaintBox1->Controller().FPanOffset, pan);
            QTest::mouseRelease(f, Qt::LeftButton, Qt::ControlModifier, At(f, {250, 220}));
            // This pass was a real stroke, so its worker has to end before the test does.
            ASSERT_TRUE(WaitStroke());
        }
    }
}

TEST_F(ManualBrushTest, LeavingTheAreaCommitsWithoutApplying) {
    const gfx::ImagePtr pic = SolidImage(600, 400, 0xFF204060);
    TFrameManualBrush* f = Open(pic);
    int applied = 0;
    // Takes the place of the handler that applies a stroke. Nothing is rendered, so the mask stays
    // available for the checks below.
    f->OnStroke = [&](TFrameManualBrush*) { ++applied; };
    QTest::mousePress(f, Qt::LeftButton, Qt::NoModifier, At(f, {200, 200}));
    QTest::mouseMove(f, At(f, {260, 200}));
    // The pointer leaves with the button still down: drawing ends and the mask is kept, but the
    // handler is not called.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(f, &leave);
    EXPECT_FALSE(f->IsDrawing());
    EXPECT_EQ(applied, 0);
    ASSERT_TRUE(f->GetMaskImage());
    EXPECT_FALSE(f->GetMaskBounds().isEmpty());
    EXPECT_EQ(Work().VAzImage, pic);
    // The next finished stroke carries both.
    Stroke(f, {400, 300}, {420, 300});
    EXPECT_EQ(applied, 1);
    // One box spans both strokes: its left edge comes from the one starting at x = 200, its bottom
    // from the one along y = 300.
    const QRectF b = f->GetMaskBounds();
    EXPECT_LT(b.left(), 200);
    EXPECT_GT(b.bottom(), 300);
}

TEST_F(ManualBrushTest, AStrokeOutsideThePictureClosesTheOverlay) {
    TFrameManualBrush* f = Open(SolidImage(200, 100, 0xFF204060));
    f->SizeSlider()->setValue(10);
    // Far enough outside for a brush of size 10 not to touch the 200 x 100 picture at all.
    Stroke(f, {-300, -300}, {-280, -300});
    // The overlay may still exist when the release returns, so its closing is waited for.
    ASSERT_TRUE(WaitFor([this] { return !F().FManualBrushFrame; }));
    EXPECT_FALSE(Work().FManualBrushFrame);
}

TEST_F(ManualBrushTest, SlidersAndPanelPositionSurviveReopening) {
    TFrameManualBrush* f = Open(SolidImage(600, 400, 0xFF204060));
    f->SizeSlider()->setValue(77);
    f->OpacitySlider()->setValue(40);
    F().CloseManualBrushFrame();
    F().ShowManualBrushFrame();
    // The old pointer died with the first overlay and has to be fetched again.
    f = F().FManualBrushFrame;
    ASSERT_TRUE(f);
    EXPECT_EQ(f->SizeSlider()->value(), 77);
    EXPECT_EQ(f->OpacitySlider()->value(), 40);
    // The slider counts percent: 40 becomes 0.4.
    EXPECT_FLOAT_EQ(f->BrushOpacity(), 0.4f);
}

TEST_F(ManualBrushTest, ACancelBeforeTheCompletionPublishesNothing) {
    RegisterEffect(300, PaintRedThenCancel);
    const gfx::ImagePtr pic = SolidImage(600, 400, 0xFF204060);
    TFrameManualBrush* f = Open(pic);
    F().FHistory->Flush();
    const int saves = F().FHistory->Count();
    Stroke(f, {200, 200}, {300, 200});
    ASSERT_TRUE(WaitStroke());
    F().FHistory->Flush();
    // One complete run shows that the stroke was started and then dropped at its completion, not
    // refused beforehand.
    EXPECT_EQ(g_runs, 1);
    EXPECT_EQ(Work().VAzImage, pic);
    EXPECT_EQ(F().FHistory->Count(), saves);
    ASSERT_TRUE(F().FManualBrushFrame);  // the overlay stays, ready for the next stroke
    EXPECT_FALSE(f->IsApplying());
    EXPECT_FALSE(f->GetMaskImage());
}

TEST_F(ManualBrushTest, ASourceOfTheSameSizeIsErasedTooInTwoHalvesOfTheProgress) {
    const gfx::ImagePtr pic = Stripes(300, 200);
    TFrameManualBrush* f = Open(pic);
    const gfx::ImagePtr source = Stripes(300, 200);  // another picture of the same size
    Work().VAzSourceImage = source;
    // The progress hook can be called from the worker, so the vector it fills is guarded.
    std::mutex m;
    std::vector<int> seen;
    TForm1::BrushProgressFn = [&](int p) {
        std::lock_guard g(m);
        seen.push_back(p);
    };
    f->SetSmartEraser(true);
    f->SizeSlider()->setValue(16);
    Stroke(f, {100, 100}, {140, 100});
    ASSERT_TRUE(WaitStroke());
    // The hook refers to m and seen, which are locals, so it is removed before they go out of
    // scope.
    TForm1::BrushProgressFn = nullptr;
    EXPECT_NE(Work().VAzImage, pic);
    ASSERT_NE(Work().VAzSourceImage, source);
    // The source has an erased-pixel memory of its own, tied to the new source's id just as the
    // other is tied to the picture.
    EXPECT_EQ(Work().FSmartEraseSrcImageID, Work().VAzSourceImage->uniqueId());
    ASSERT_TRUE(Work().FSmartEraseSrcMask);
    EXPECT_GT(qAlpha(Work().FSmartEraseSrcMask->qimage().pixel(120, 100)), 0);
    // The displayed picture reports 0..50, the source 50..100.
    std::lock_guard g(m);
    ASSERT_FALSE(seen.empty());
    EXPECT_LT(seen.front(), 50);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // The halves meet at 50: a series such as 10, 50, 70, 100 passes, while one that starts at 50
    // or jumps from 40 to 60 fails.
    const auto half = std::find(seen.begin(), seen.end(), 50);
    ASSERT_NE(half, seen.end());
    EXPECT_GT(std::count_if(half, seen.end(), [](int p) { return p > 50; }), 0);
    EXPECT_EQ(seen.back(), 100);
}

TEST_F(ManualBrushTest, VectorizingOverTheVectorResultAddsAPatch) {
    InstallVectorServices();  // full runs store and clear the document, patch runs leave it
    RegisterEffect(505, Vectorize);
    Work().SelectedEffectNumber = 505;
    TFrameManualBrush* f = Open(Stripes(300, 200));
    gfx::ImagePtr vectorResult;
    // Builds a document with a single region and stores its rendering in vectorResult, which is
    // then put on display by hand.
    SetVectorDocument(&vectorResult, {qltest::Square(10.5, 10.5, 40, 0xFF2050A0)}, {}, 300, 200, 0xFFFFFFFF, 1, {},
                      true);
    ASSERT_TRUE(vectorResult);
    Work().VAzImage = vectorResult;
    f->SoftnessSlider()->setValue(0);
    f->SizeSlider()->setValue(30);
    f->OpacitySlider()->setValue(80);
    Stroke(f, {120, 100}, {180, 100});
    ASSERT_TRUE(WaitStroke());
    ASSERT_EQ(VectDoc().patches().size(), 1u);
    const TVectorizePatch& patch = VectDoc().patches()[0];
    EXPECT_FALSE(patch.Regions->empty());
    EXPECT_FLOAT_EQ(patch.Opacity, 0.8f);
    EXPECT_FALSE(patch.MaskPngB64.isEmpty());
    EXPECT_FALSE(patch.MaskPngB64.contains('\n'));
    EXPECT_EQ(patch.Stamp, VectDoc().PatchStamp);
    // The crop's corner: the stroke's box grown to at least 128 px.
    EXPECT_GT(patch.OffsetX, 0);
    // With size 30 the stroke's own box starts at 120 - 15 = 105. It is less than 128 wide, so the
    // crop must begin further left, yet still inside the picture.
    EXPECT_LT(patch.OffsetX, 120 - 15);
    EXPECT_EQ(VectDoc().regions().size(), 1u);  // the document itself stays
    // The patched picture counts as the document's result again, so a further stroke over it could
    // add another patch.
    EXPECT_EQ(VectDoc().ResultImage, Work().VAzImage);
    EXPECT_FALSE(VectDoc().PatchMode);
    // The finished patch has been moved into the list and the working one is empty again.
    EXPECT_TRUE(VectDoc().CurrentPatch.Regions->empty());

    // Over a picture that is not the vector result it is a plain effect stroke: the document is
    // stored as a generation and ended, and no patch is added.
    const gfx::ImagePtr plain = Stripes(300, 200);
    Work().VAzImage = plain;
    Stroke(f, {120, 100}, {180, 100});
    ASSERT_TRUE(WaitStroke());
    EXPECT_NE(Work().VAzImage, plain);
    EXPECT_TRUE(VectDoc().patches().empty());
    EXPECT_FALSE(IsVectorResultImage(Work().VAzImage));
    EXPECT_FALSE(VectDoc().PatchMode);
}

}  // namespace
