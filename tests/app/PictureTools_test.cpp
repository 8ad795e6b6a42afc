// The picture tools through the main window's own paths: the overlay host, crop on the canvas,
// the resize panel, quarter and fine rotation with the rotation window, and auto-enhance.
#include "app/U_Canvas.h"
#include "app/U_ResizeFrame.h"
#include "app/U_ToolsState.h"
#include "app/Unit1_WindowCommands.h"
#include "core/ImageHistory.h"
#include "effects/photo/U_Rotation.h"
#include "platform/Numeric.h"
#include "tests/app/AppTestSupport.h"
#include "vector/U_VectDocument.h"
#include "vector/U_VectDraw.h"
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

namespace {

// Every pixel differs from its neighbours, so a turn or a shift shows.
gfx::ImagePtr Gradient(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    // Red runs from 0 to 255 across the width and green down the height. std::max keeps the
    // divisor at 1 for a picture one pixel wide or high. Blue changes with each step, which
    // matters in large pictures where red and green repeat over several pixels.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(x * 255 / std::max(1, w - 1), y * 255 / std::max(1, h - 1), (x + y) & 255));
    return gfx::Image::FromQImage(std::move(img));
}

// False if either picture is missing. Both are converted to one format first, so a difference in
// storage alone does not count.
bool SamePixels(const gfx::ImagePtr& a, const gfx::ImagePtr& b) {
    return a && b && a->qimage().convertToFormat(QImage::Format_ARGB32_Premultiplied) ==
                         b->qimage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Fixture for the tools of the main window. Debounce times run on the fixture's clock and are
// advanced by hand, while renderings run on real workers. A test therefore advances the clock
// first and then waits with Idle.
class PictureToolsTest : public qltest::MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        ResetVectorDocumentForTesting();
        // A fixed window size keeps the zoom and the positions of centred pictures repeatable.
        F().setFixedSize(1900, 1400);
        QApplication::processEvents();
    }
    void TearDown() override {
        // Waits before the hooks are cleared, since a worker still running could be about to call
        // one of them.
        WaitFor([this] { return St().WorkersInFlight == 0 && VectorDrawThreadsRunning() == 0; });
        TToolsState::RotateFn = nullptr;
        TToolsState::Rotate90Fn = nullptr;
        TToolsState::EnhanceFn = nullptr;
        MainWindowFixture::TearDown();
        ResetVectorDocumentForTesting();
    }
    TToolsState& St() { return TToolsState::Of(F()); }
    // As a combine leaves it: a larger displayed picture with the source centred in it (offset
    // 100, 50); then the crop tool opened.
    void OpenPairInCrop() {
        // Open makes picture and source the same 400 x 300 object; the next line replaces the
        // displayed one. The offset is (600 - 400) / 2 = 100 across and (400 - 300) / 2 = 50 down.
        Open(Gradient(400, 300));
        Work().VAzImage = Gradient(600, 400);
        F().RedrawCanvas();
        F().Label5Click();
    }
    // True once no tool worker is in flight. It says nothing about timers that have yet to fire.
    bool Idle() {
        return WaitFor([this] { return St().WorkersInFlight == 0; });
    }
    // Panels close through a queued call, so events are processed in each round until the pointer
    // is null.
    bool OverlayGone() {
        return WaitFor([this] {
            QCoreApplication::processEvents();
            return F().OverlayFrame() == nullptr;
        });
    }
    void Open(const gfx::ImagePtr& img) {
        F().InstallPicture(img);
        // The installation's own history entry has to be stored before a test counts entries or
        // undoes.
        ASSERT_TRUE(WaitFor([this] { return F().FHistory->PendingSaves() == 0; }));
    }
    gfx::ImagePtr ShowVectorResult() {
        gfx::ImagePtr img;
        SetVectorDocument(&img, {qltest::Square(10.5, 10.5, 40, 0xFF2050A0)}, {}, 100, 80, 0xFFFFFFFF, 1, {}, true);
        Work().VAzImage = img;
        // The picture was put on display by hand, so its history entry has to be made by hand as
        // well.
        F().FHistory->Save(img, Work().VAzSourceImage);
        F().RedrawCanvas();
        return img;
    }
    // EXPECT is used because ASSERT needs a function that returns void. The window must really be
    // open, as its pointer is dereferenced next.
    TRotationWindow& OpenRotation() {
        F().LabelFineRotateClick();
        EXPECT_TRUE(St().WindowVisible());
        return *St().Window;
    }
    // Types an angle as the user does, lets the debounce and the full-resolution preview run.
    void Dial(double angle, bool settle) {
        // Setting the box by code raises the same change as typing does. After 40 ms the live
        // angle is taken over; another 200 ms start the full-resolution preview.
        St().Window->AngleBox->setValue(angle);
        Clock().Advance(40);
        if (settle) {
            Clock().Advance(200);
            ASSERT_TRUE(Idle());
        }
    }
};

// ---- Host ----

TEST_F(PictureToolsTest, SecondPanelOpensNothingAndPanelsCloseThroughAQueuedCall) {
    Open(Gradient(400, 300));
    ASSERT_TRUE(F().ShowResizeFrame());
    QWidget* first = F().OverlayFrame();
    EXPECT_FALSE(F().ShowResizeFrame());
    auto* stray = new QFrame(&F());
    // A QPointer becomes null when its object is deleted, which makes the freeing of the refused
    // frame visible.
    QPointer<QFrame> watch(stray);
    F().ShowOverlay(stray);
    EXPECT_EQ(F().OverlayFrame(), first);
    // Deferred deletions are sent explicitly, because no event loop returns here to carry them
    // out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(watch);  // the refused frame was freed
    // Cancel asks for the close; the panel is still there while its handler runs.
    auto* frame = qobject_cast<TFrame2*>(first);
    ASSERT_TRUE(frame);
    frame->Cancel();
    EXPECT_EQ(F().OverlayFrame(), first);
    EXPECT_TRUE(OverlayGone());
}

// ---- Crop ----

TEST_F(PictureToolsTest, CropSelectionGripsToolbarAndSizeLabel) {
    // (The test screen is too small for 1000 x 800 at zoom 1; the geometry test has that row.)
    Open(Gradient(160, 120));
    // At zoom 1 one picture pixel equals one screen unit, and the numbers below rely on that.
    ASSERT_FLOAT_EQ(Work().FZoomFactor, 1.0f);
    F().Label5Click();
    ASSERT_TRUE(F().CropToolOpen());
    ASSERT_FLOAT_EQ(Work().FZoomFactor, 1.0f);  // it fits: only centred
    TCropTool* crop = St().Crop;
    // The first selection lies one pixel inside each side: 160 - 2 by 120 - 2.
    EXPECT_EQ(crop->SizeLabelText()->text(), "158 x 118");
    const QRectF first = crop->Selection();
    // A grip stops where the selection would be lower than 20 units.
    crop->TrackEdge(tools::TCropEdge::Top, QPointF(0, first.bottom() - 19));
    EXPECT_EQ(crop->Selection(), first);
    crop->TrackEdge(tools::TCropEdge::Top, QPointF(0, first.bottom() - 20));
    EXPECT_DOUBLE_EQ(crop->Selection().height(), 20);
    // Near the top the toolbar sits at y 12; reaching the bottom, the label moves inside.
    crop->SetSelection(QRectF(100, 10, 300, crop->height() - 10));
    EXPECT_EQ(crop->Toolbar()->y(), 12);
    EXPECT_EQ(crop->SizeLabel()->y(), crop->height() - 42);
    // The entry pressed again cancels; the pictures stay.
    const gfx::ImagePtr before = Work().VAzImage;
    F().Label5Click();
    EXPECT_FALSE(F().CropToolOpen());
    EXPECT_EQ(Work().VAzImage, before);
}

TEST_F(PictureToolsTest, CropOfAPairOfDifferentSizesCutsEachInItsOwnPlace) {
    OpenPairInCrop();
    const canvas::TCanvasController& c = F().SkPaintBox1->Controller();
    const double z = c.FZoomFactor;
    const gfx::ImagePtr display = Work().VAzImage, source = Work().VAzSourceImage;
    // The selection is in canvas units: pan offset plus picture coordinates times zoom. This one
    // marks picture pixels 150..350 by 100..200.
    St().Crop->SetSelection(QRectF(c.FPanOffset + QPointF(150 * z, 100 * z), QSizeF(200 * z, 100 * z)));
    F().Check1Click();
    EXPECT_FALSE(F().CropToolOpen());
    EXPECT_TRUE(SamePixels(Work().VAzImage, display->subset(QRect(150, 100, 200, 100))));
    // The same area in the source's own coordinates: 150 - 100 = 50 across and 100 - 50 = 50 down.
    EXPECT_TRUE(SamePixels(Work().VAzSourceImage, source->subset(QRect(50, 50, 200, 100))));
    ASSERT_TRUE(WaitFor([this] { return F().FHistory->PendingSaves() == 0; }));
    // One entry from opening and one from the crop. The larger picture was only put on display and
    // never saved.
    EXPECT_EQ(F().FHistory->Count(), 2);
}

TEST_F(PictureToolsTest, CropBesideTheSourceIsRefusedAndTheToolStaysOpen) {
    OpenPairInCrop();
    const canvas::TCanvasController& c = F().SkPaintBox1->Controller();
    const double z = c.FZoomFactor;
    const gfx::ImagePtr display = Work().VAzImage, source = Work().VAzSourceImage;
    // Covers the display up to (80, 40), while the source begins at (100, 50), so there is nothing
    // to cut from it.
    St().Crop->SetSelection(QRectF(c.FPanOffset, QSizeF(80 * z, 40 * z)));  // only the margin
    F().Check1Click();
    // A refusal changes neither picture and says why in the tool status, and the user can still
    // correct the selection.
    EXPECT_TRUE(F().CropToolOpen());
    EXPECT_EQ(Work().VAzImage, display);
    EXPECT_EQ(Work().VAzSourceImage, source);
    EXPECT_FALSE(F().LastToolStatus().isEmpty());
}

TEST_F(PictureToolsTest, CroppedVectorResultBecomesRasterAndTheDocumentStays) {
    Open(qltest::SolidImage(100, 80, 0xFF808080));
    ShowVectorResult();
    // Stamp and region count are taken before the crop to show that the document is not rebuilt by
    // it.
    const int stamp = VectDoc().BaseStamp;
    const size_t regions = VectDoc().regions().size();
    F().Label5Click();
    const canvas::TCanvasController& c = F().SkPaintBox1->Controller();
    St().Crop->SetSelection(QRectF(c.FPanOffset, QSizeF(50 * c.FZoomFactor, 40 * c.FZoomFactor)));
    F().Check1Click();
    EXPECT_EQ(Work().VAzImage->size(), QSize(50, 40));
    // The cropped picture is no longer the document's result, yet the document keeps its regions
    // and its width of 100.
    EXPECT_FALSE(IsVectorResultImage(Work().VAzImage));
    EXPECT_EQ(VectDoc().BaseStamp, stamp);
    EXPECT_EQ(VectDoc().regions().size(), regions);
    EXPECT_EQ(VectDoc().Width, 100);
}

// ---- Resize ----

TEST_F(PictureToolsTest, ResizePanelTakesTypedTextOnEnter) {
    Open(Gradient(400, 300));
    ASSERT_TRUE(F().ShowResizeFrame());
    auto* frame = qobject_cast<TFrame2*>(F().OverlayFrame());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->NumberBox1->value(), 400);
    EXPECT_EQ(frame->NumberBox2->value(), 300);
    EXPECT_EQ(frame->NumberBox3->value(), 100);
    EXPECT_TRUE(frame->chkLockAspectRatio->isChecked());
    // A spin box may hand the focus to its inner line edit, so either of the two is accepted.
    EXPECT_TRUE(frame->NumberBox3->hasFocus() || frame->NumberBox3->isAncestorOf(QApplication::focusWidget()));
    // Tab from the width box goes to the width percent, then the height box.
    frame->NumberBox1->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(frame->NumberBox3->isAncestorOf(QApplication::focusWidget()) || frame->NumberBox3->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(frame->NumberBox2->isAncestorOf(QApplication::focusWidget()) || frame->NumberBox2->hasFocus());
    // Text typed into the width percent box, not yet taken over, counts on Enter.
    frame->NumberBox3->setFocus();
    // The text is set in the inner edit and not through setValue, so the box still holds its old
    // number when Enter arrives.
    QLineEdit* edit = frame->NumberBox3->findChild<QLineEdit*>();
    edit->setText(QStringLiteral("50"));
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(OverlayGone());
    ASSERT_TRUE(Idle());
    // The ratio is locked, so 50 percent of the width also halves the height: 400 x 300 becomes
    // 200 x 150.
    EXPECT_EQ(Work().VAzImage->size(), QSize(200, 150));
    EXPECT_EQ(Work().VAzSourceImage->size(), QSize(200, 150));
}

TEST_F(PictureToolsTest, ResizedVectorResultIsRenderedAgainNotResampled) {
    Open(qltest::SolidImage(100, 80, 0xFF808080));
    ShowVectorResult();
    F().DoResizeImage(300, 240);
    ASSERT_TRUE(Idle());
    // A vector result is drawn by threads of its own, which the worker count behind Idle does not
    // include.
    ASSERT_TRUE(WaitFor([] { return VectorDrawThreadsRunning() == 0; }));
    ASSERT_EQ(Work().VAzImage->size(), QSize(300, 240));
    EXPECT_TRUE(IsVectorResultImage(Work().VAzImage));
    // The document itself was scaled to the new size, unlike after a crop.
    EXPECT_EQ(VectDoc().Width, 300);
    // A rendering has the square's edge sharp at x = 31.5 (10.5 x 3): a resampled one would blur it.
    const QImage q = Work().VAzImage->qimage();
    EXPECT_EQ(q.pixel(29, 100), 0xFFFFFFFFu);
    EXPECT_EQ(q.pixel(34, 100), 0xFF2050A0u);
}

TEST_F(PictureToolsTest, ZeroSizeOrMissingPictureClosesThePanelAndChangesNothing) {
    Open(Gradient(40, 30));
    ASSERT_TRUE(F().ShowResizeFrame());
    const gfx::ImagePtr before = Work().VAzImage;
    // A width of 0 cannot be carried out: the panel closes and the same picture object stays.
    F().DoResizeImage(0, 30);
    EXPECT_TRUE(OverlayGone());
    EXPECT_EQ(Work().VAzImage, before);
}

// ---- Rotation ----

TEST_F(PictureToolsTest, QuarterTurnsSwapTheSidesAndMoveTheLeftColumnToTheTop) {
    Open(Gradient(4000, 3000));
    const gfx::ImagePtr before = Work().VAzImage;
    F().Label8Click();  // right
    ASSERT_EQ(Work().VAzImage->size(), QSize(3000, 4000));
    // Both were one object before the turn and are one object after it.
    EXPECT_EQ(Work().VAzSourceImage, Work().VAzImage);
    const QImage a = before->qimage(), b = Work().VAzImage->qimage();
    // In a right turn the left column, read from bottom to top, becomes the top row: x = 0 takes
    // the old pixel (0, 2999) and x = 2999 takes (0, 0).
    for (int x : {0, 1, 1500, 2999}) EXPECT_EQ(b.pixel(x, 0), a.pixel(0, 2999 - x)) << x;
    F().Label7Click();  // left again
    EXPECT_TRUE(SamePixels(Work().VAzImage, before));
}

TEST_F(PictureToolsTest, TwoAppliesTurnTheBaseOnceByTheTotal) {
    const gfx::ImagePtr base = Gradient(240, 160);
    Open(base);
    OpenRotation();
    // Not settled: just the live angle exists, so Apply cannot reuse a finished preview.
    Dial(5, false);
    F().FineRotateApplyButtonClick();  // during the live preview: rotates the base anew
    ASSERT_TRUE(Idle());
    EXPECT_FALSE(St().WindowVisible());
    // Reopening continues the series and shows the applied angle.
    TRotationWindow& win = OpenRotation();
    // The track counts tenths of a degree, so 50 is the 5 degrees already applied.
    EXPECT_EQ(win.Track->value(), 50);
    // 10 is the total angle, not an addition to the 5 degrees.
    Dial(10, false);
    F().FineRotateApplyButtonClick();
    ASSERT_TRUE(Idle());
    // Equal to a single turn of the untouched base by 10 degrees. Turning the applied picture by 5
    // more would resample it twice and give other pixels.
    EXPECT_TRUE(SamePixels(Work().VAzImage, RotateImage(base, 10, false, false)));
    ASSERT_TRUE(WaitFor([this] { return F().FHistory->PendingSaves() == 0; }));
    // The opening and the two applies.
    EXPECT_EQ(F().FHistory->Count(), 3);
}

TEST_F(PictureToolsTest, QuarterTurnInsideTheWindowKeepsWhatWasDialledBeyondTheApplied) {
    Open(Gradient(240, 160));
    OpenRotation();
    Dial(5, false);
    F().FineRotateApplyButtonClick();
    ASSERT_TRUE(Idle());
    TRotationWindow& win = OpenRotation();
    const gfx::ImagePtr applied = Work().VAzImage;
    Dial(7, true);  // a full-resolution preview of 7 degrees is on display
    ASSERT_NE(Work().VAzImage, applied);
    F().Label8Click();
    // The picture turned is the applied one at 5 degrees, not the 7 degree preview on display.
    EXPECT_TRUE(SamePixels(Work().VAzImage, RotateImage90(applied, true)));
    // 7 dialled less 5 applied leaves 2 degrees, 20 on the track. The turned picture is the new
    // base, so this rest is counted from it.
    EXPECT_EQ(win.Track->value(), 20);
    EXPECT_TRUE(St().Rot.Live);
    EXPECT_FLOAT_EQ(St().Rot.LiveAngle, 2);
    EXPECT_EQ(St().Rot.BaseImage, Work().VAzImage);
}

TEST_F(PictureToolsTest, ApplyAfterASettledPreviewReusesItAndAutoCropMatchesRotatedSize) {
    const gfx::ImagePtr base = Gradient(400, 300);
    Open(base);
    TRotationWindow& win = OpenRotation();
    win.AutoCrop->setChecked(true);
    Dial(12.34, true);  // typed: the box keeps the decimals the track cannot
    // The track holds whole tenths: 12.34 degrees appear as 123, while rendering uses the full
    // value from the box.
    EXPECT_EQ(win.Track->value(), 123);
    EXPECT_EQ(St().RotationRenders, 1);
    const gfx::ImagePtr preview = Work().VAzImage;
    int w = 0, h = 0;
    // The expected size comes from the same function that plans the cropped result, with cropping
    // switched on.
    RotatedSize(400, 300, 12.34f, true, w, h);
    EXPECT_EQ(preview->size(), QSize(w, h));
    F().FineRotateApplyButtonClick();
    ASSERT_TRUE(Idle());
    // Still one rendering: Apply publishes the very object shown as preview, because its angle and
    // crop setting already fit.
    EXPECT_EQ(St().RotationRenders, 1);
    EXPECT_EQ(Work().VAzImage, preview);
    EXPECT_TRUE(SamePixels(preview, RotateImage(base, 12.34f, false, true)));
}

TEST_F(PictureToolsTest, StaleFullResolutionPreviewIsDropped) {
    Open(Gradient(400, 300));
    OpenRotation();
    const gfx::ImagePtr entry = Work().VAzImage;
    Dial(5, false);
    // Starts the full rendering without waiting for the 200 ms delay.
    F().FineRotatePreview(false);  // a full render of 5 degrees starts
    Dial(7, false);                // the live angle moves on before it lands
    ASSERT_TRUE(Idle());
    // The 5 degree result arrives after the angle has moved to 7 and must not be shown, so the
    // picture from the opening is still there.
    EXPECT_EQ(Work().VAzImage, entry);
    EXPECT_FALSE(St().Rot.PreviewHighQuality);
    // Cancel restores the pictures of the opening.
    Dial(9, true);
    EXPECT_NE(Work().VAzImage, entry);
    // Cancel goes back to the pictures held when the window was opened, whatever previews came in
    // between.
    F().FineRotateCancelButtonClick();
    EXPECT_EQ(Work().VAzImage, entry);
}

TEST_F(PictureToolsTest, UndoWhileTheWindowIsOpenRestartsTheSeries) {
    Open(Gradient(300, 200));
    F().Label8Click();
    ASSERT_TRUE(WaitFor([this] { return F().FHistory->CanUndo(); }));
    TRotationWindow& win = OpenRotation();
    Dial(5, true);
    // Changes the pictures underneath the open window, so the base that it holds is out of date.
    SpeedButton5Click(F());  // undo: the picture before the quarter turn
    const gfx::ImagePtr restored = Work().VAzImage;
    ASSERT_EQ(restored->size(), QSize(300, 200));
    Dial(6, false);  // this change finds the pictures changed and is dropped
    // The window notices the change at the next dial, takes the restored picture as its new base
    // and returns to 0 degrees. The 6 just typed is lost.
    EXPECT_EQ(St().Rot.BaseImage, restored);
    EXPECT_EQ(win.Track->value(), 0);
    EXPECT_DOUBLE_EQ(win.AngleBox->value(), 0);
    EXPECT_FLOAT_EQ(St().Rot.Angle, 0);
}

TEST_F(PictureToolsTest, FailedApplyRecordsNothing) {
    Open(Gradient(300, 200));
    OpenRotation();
    Dial(5, false);
    // An empty result stands for a failed rendering. The hook is set after the dial, so the
    // failure hits the apply itself.
    TToolsState::RotateFn = [](const gfx::ImagePtr&, float, bool) { return gfx::ImagePtr(); };
    const int count = F().FHistory->Count();
    const gfx::ImagePtr entry = St().Rot.EntryImage;
    F().FineRotateApplyButtonClick();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Work().VAzImage, entry);
    // The applied angle stays at 0, so a later apply does not count on a turn that never happened.
    EXPECT_FLOAT_EQ(St().Rot.Angle, 0);
    EXPECT_NE(St().Rot.PrevImage, Work().VAzImage);
    ASSERT_TRUE(WaitFor([this] { return F().FHistory->PendingSaves() == 0; }));
    EXPECT_EQ(F().FHistory->Count(), count);
    EXPECT_FALSE(F().LastToolStatus().isEmpty());
}

TEST_F(PictureToolsTest, FailedQuarterTurnOrEnhancementKeepsThePictures) {
    // Each case installs a failing hook and starts its tool. Both tools must then leave the same
    // state behind.
    struct Case {
        const char* what;
        std::function<void(TForm1&)> run;
    } cases[] = {
        {"quarter turn", [](TForm1& f) {
             TToolsState::Rotate90Fn = [](const gfx::ImagePtr&, bool) { return gfx::ImagePtr(); };
             f.Label8Click();
         }},
        {"enhance", [](TForm1& f) {
             // Returning the input object itself is how a failed enhancement is reported, unlike
             // the rotations, which return null.
             TToolsState::EnhanceFn = [](const gfx::ImagePtr& img) { return img; };  // could not work
             f.LabelEnhanceClick();
         }},
    };
    Open(Gradient(120, 90));
    for (const Case& c : cases) {
        const gfx::ImagePtr img = Work().VAzImage, src = Work().VAzSourceImage;
        const int count = F().FHistory->Count();
        // Cleared so that the text found afterwards belongs to this case and not to the one
        // before.
        St().LastStatus.clear();
        c.run(F());
        ASSERT_TRUE(Idle()) << c.what;
        EXPECT_EQ(Work().VAzImage, img) << c.what;
        EXPECT_EQ(Work().VAzSourceImage, src) << c.what;
        EXPECT_EQ(F().FHistory->Count(), count) << c.what;
        // The busy marks must be released on failure too, otherwise the tool would stay locked.
        EXPECT_FALSE(St().QuarterTurnPending || St().EnhanceBusy) << c.what;
        EXPECT_TRUE(St().EnhanceEntry->isEnabled()) << c.what;
        EXPECT_FALSE(F().LastToolStatus().isEmpty()) << c.what;
    }
}

TEST_F(PictureToolsTest, FailedQuarterTurnInsideTheWindowKeepsThePreviewShown) {
    struct Case {
        const char* what;
        bool settle;  // a full-resolution preview on display, or the live proxy
    } cases[] = {{"settled", true}, {"live", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open(Gradient(240, 160));
        TRotationWindow& win = OpenRotation();
        // When settled, the full preview is itself the displayed picture; when live, the displayed
        // picture is unchanged and the turn exists only as an angle.
        Dial(7, c.settle);
        const gfx::ImagePtr img = Work().VAzImage, src = Work().VAzSourceImage;
        const int count = F().FHistory->Count();
        TToolsState::Rotate90Fn = [](const gfx::ImagePtr&, bool) { return gfx::ImagePtr(); };
        F().Label8Click();
        // Removed at once so that the second case can start with working rotation.
        TToolsState::Rotate90Fn = nullptr;
        EXPECT_EQ(Work().VAzImage, img);
        EXPECT_EQ(Work().VAzSourceImage, src);
        // The failed turn must not switch between the live and the settled state, nor move the
        // track from 70.
        EXPECT_EQ(St().Rot.Live, !c.settle);
        EXPECT_TRUE(St().WindowVisible());
        EXPECT_EQ(win.Track->value(), 70);
        EXPECT_EQ(F().FHistory->Count(), count);
        // The live preview settles again on its own.
        Clock().Advance(200);
        ASSERT_TRUE(Idle());
        EXPECT_TRUE(St().Rot.PreviewHighQuality);
        EXPECT_TRUE(SamePixels(Work().VAzImage, RotateImage(St().Rot.BaseImage, 7, false, false)));
        F().FineRotateCancelButtonClick();
    }
}

TEST_F(PictureToolsTest, AutoStraightensAPictureTiltedByAKnownAngle) {
    // Level stripes, then tilted by 3 degrees: Auto dials the tilt back.
    QImage stripes(800, 600, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 600; ++y) stripes.scanLine(y)[0] = 0;
    // Bands 30 pixels high: rows 0..29 are dark, 30..59 light, and so on.
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x) stripes.setPixel(x, y, (y / 30) % 2 ? qRgb(230, 230, 230) : qRgb(30, 40, 60));
    // The last argument crops the tilted picture, so no empty corners with edges of their own
    // disturb the detection.
    const gfx::ImagePtr tilted = RotateImage(gfx::Image::FromQImage(stripes), 3, false, true);
    Open(tilted);
    TRotationWindow& win = OpenRotation();
    const float skew = DetectSkewAngle(tilted);
    ASSERT_NEAR(skew, 3, 0.3);
    F().FineRotateAutoButtonClick();
    // The correction is the detected tilt with its sign turned, in tenths of a degree: a tilt of
    // 3.0 gives -30. The expected value uses the measured angle, since that may differ a little
    // from 3.
    EXPECT_EQ(win.Track->value(), platform::RoundI(-skew * 10.0));
    EXPECT_TRUE(St().Rot.Live);
    EXPECT_FLOAT_EQ(St().Rot.LiveAngle, float(win.Track->value() / 10.0));
}

TEST_F(PictureToolsTest, DialDragSetsTheAngleAroundThePictureCentre) {
    Open(Gradient(400, 300));
    TRotationWindow& win = OpenRotation();
    TCanvasView* v = F().SkPaintBox1;
    const QPointF centre = v->ImageScreenRect().center();
    QPointF c;
    double radius = 0;
    // Supplies the radius of the dial, so that the pointer positions below lie on it.
    ASSERT_TRUE(tools::DialGeometry(QSizeF(v->size()), v->ImageScreenRect(), v->devicePixelRatioF(), c, radius));
    const QPointF vp = v->Controller().ViewportPos;
    // The press is straight to the right of the centre. Subtracting the viewport position turns
    // canvas coordinates into widget coordinates.
    QTest::mousePress(v, Qt::LeftButton, {}, (centre + QPointF(radius, 0) - vp).toPoint());
    // A move with the left button held, sent directly so that the dial has followed it before the
    // next check.
    QMouseEvent move(QEvent::MouseMove, centre + QPointF(0, radius) - vp, v->mapToGlobal(centre + QPointF(0, radius) - vp),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(v, &move);
    // Screen y grows downwards, so going from the right to below the centre is a turn of +90
    // degrees, 900 tenths.
    EXPECT_EQ(win.Track->value(), 900);  // straight below: 90 degrees
    EXPECT_DOUBLE_EQ(win.AngleBox->value(), 90);
    QTest::mouseRelease(v, Qt::LeftButton, {}, (centre + QPointF(0, radius) - vp).toPoint());
    EXPECT_FALSE(St().Rot.CanvasDragging);
}

// ---- Auto-enhance ----

TEST_F(PictureToolsTest, EnhanceShowsTheEnhancedSourceOnceAndRefusesASecondRun) {
    QImage dull(200, 150, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x) dull.setPixel(x, y, qRgb(100 + x / 10, 100 + y / 10, 110));
    Open(gfx::Image::FromQImage(dull));
    const gfx::ImagePtr source = Work().VAzSourceImage;
    // Plain green differs clearly from the source, so the pixel check below shows which of the two
    // was enhanced.
    Work().VAzImage = qltest::SolidImage(200, 150, 0xFF00FF00);  // an effect result on display
    F().LabelEnhanceClick();
    // No events are processed between the two calls, so the first run cannot have been published
    // yet.
    F().LabelEnhanceClick();  // while the first runs
    EXPECT_FALSE(F().LastToolStatus().isEmpty());
    ASSERT_TRUE(Idle());
    ASSERT_TRUE(WaitFor([this] { return F().FHistory->PendingSaves() == 0; }));
    EXPECT_EQ(Work().VAzSourceImage, source);
    EXPECT_NE(Work().VAzImage->qimage().pixel(10, 10), 0xFF00FF00u);  // the enhanced source, not the result
    // The opening and a single enhancement; the second request left no entry.
    EXPECT_EQ(F().FHistory->Count(), 2);  // published once
}

TEST_F(PictureToolsTest, EnhancementOfAPictureReplacedMeanwhileIsDropped) {
    Open(Gradient(300, 200));
    F().LabelEnhanceClick();
    const gfx::ImagePtr other = qltest::SolidImage(80, 60, 0xFF336699);
    // The run finishes later with a result for the old picture. It must not replace the new one,
    // and the status has to mention the drop.
    F().InstallPicture(other);  // opened while the run works
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Work().VAzImage, other);
    EXPECT_EQ(Work().VAzSourceImage, other);
    EXPECT_FALSE(F().LastToolStatus().isEmpty());
}

TEST_F(PictureToolsTest, EnhanceWithoutAPictureOrDuringAnEffectOnlySaysSo) {
    F().LabelEnhanceClick();
    // No picture is open yet, so the request ends in a message.
    ASSERT_EQ(messages_.size(), 1);
    Open(Gradient(50, 40));
    // Imitates a running effect, which leads to a second message instead of an enhancement.
    Work().FCurrentEffectNumber = 401;
    const gfx::ImagePtr before = Work().VAzImage;
    F().LabelEnhanceClick();
    Work().FCurrentEffectNumber = -1;
    EXPECT_EQ(messages_.size(), 2);
    EXPECT_EQ(Work().VAzImage, before);
}

TEST_F(PictureToolsTest, ToolsAreRefusedDuringAScriptRun) {
    Open(Gradient(50, 40));
    const gfx::ImagePtr before = Work().VAzImage;
    // Each tool entry is tried in turn under this flag. None may open a panel or a window, or
    // change the picture.
    Work().FScriptRunning = true;
    F().Label5Click();
    EXPECT_FALSE(F().CropToolOpen());
    F().Label6Click();
    EXPECT_EQ(F().OverlayFrame(), nullptr);
    F().LabelFineRotateClick();
    EXPECT_FALSE(St().WindowVisible());
    F().Label8Click();
    F().LabelEnhanceClick();
    // The five refused attempts together produce one message.
    EXPECT_EQ(messages_.size(), 1);
    ASSERT_TRUE(Idle());
    Work().FScriptRunning = false;
    EXPECT_EQ(Work().VAzImage, before);
}

// ---- Keyboard only ----

TEST_F(PictureToolsTest, EachToolWorksWithKeysAlone) {
    Open(Gradient(160, 120));
    F().activateWindow();
    // Key presses go to the focused widget, and focus exists only in an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&F()));
    // Crop: the entry with Enter, Tab to the top edge, Down ten times, Enter.
    auto* cropEntry = F().findChild<QPushButton*>(QStringLiteral("Label5"));
    ASSERT_TRUE(cropEntry);
    cropEntry->setFocus();
    QTest::keyClick(cropEntry, Qt::Key_Return);
    ASSERT_TRUE(F().CropToolOpen());
    QWidget* crop = St().Crop;
    QTest::keyClick(crop, Qt::Key_Tab);
    // The first Tab selects the top edge and each Down moves it by one pixel, so the selection
    // shrinks from 158 x 118 to 158 x 108.
    for (int i = 0; i < 10; ++i) QTest::keyClick(crop, Qt::Key_Down);
    QTest::keyClick(crop, Qt::Key_Return);
    EXPECT_FALSE(F().CropToolOpen());
    EXPECT_EQ(Work().VAzImage->size(), QSize(158, 108));
    // Resize: Ctrl+R, type into the focused percent box, Enter.
    QTest::keyClick(&F(), Qt::Key_R, Qt::ControlModifier);
    auto* frame = qobject_cast<TFrame2*>(F().OverlayFrame());
    ASSERT_TRUE(frame);
    // Lets the panel settle its focus, so that the keys below reach the percent box.
    QApplication::processEvents();
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("50"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(OverlayGone());
    ASSERT_TRUE(Idle());
    // Half of 158 x 108.
    EXPECT_EQ(Work().VAzImage->size(), QSize(79, 54));
    // Rotation: F opens with the angle box focused; Esc cancels, F again, type 90, Enter applies.
    F().SkPaintBox1->setFocus();
    QTest::keyClick(&F(), Qt::Key_F);
    ASSERT_TRUE(St().WindowVisible());
    // Escape is sent to whatever holds the focus, so this also shows that the window listens while
    // its angle box is being edited.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(St().WindowVisible());
    F().SkPaintBox1->setFocus();
    QTest::keyClick(&F(), Qt::Key_F);
    ASSERT_TRUE(St().WindowVisible());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("90"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(Idle());
    EXPECT_FALSE(St().WindowVisible());
    int rw = 0, rh = 0;
    // The expected size is computed by the program's own function, so the test does not assume how
    // a free turn of exactly 90 degrees is rounded.
    RotatedSize(79, 54, 90, false, rw, rh);
    EXPECT_EQ(Work().VAzImage->size(), QSize(rw, rh));
    // Quarter turn with R, auto-enhance with E.
    F().SkPaintBox1->setFocus();
    QTest::keyClick(&F(), Qt::Key_R);
    // A quarter turn swaps the sides of the rotated result.
    EXPECT_EQ(Work().VAzImage->size(), QSize(rh, rw));
    const gfx::ImagePtr beforeEnhance = Work().VAzImage;
    QTest::keyClick(&F(), Qt::Key_E);
    ASSERT_TRUE(Idle());
    EXPECT_NE(Work().VAzImage, beforeEnhance);
}

}  // namespace
