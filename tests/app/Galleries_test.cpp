/*
 * Opens the frame, texture and LUT galleries as the main window's overlay and checks what they
 * remember, hand back and refuse. They choose from lists that outlive a gallery, and what they
 * apply goes to the two pictures in Work(): a frame changes both, a texture only the shown one.
 * Closing is queued, so a test waits for Closed() before it opens the next gallery. Frames are
 * made on a worker, and FCurrentEffectNumber holds the job's number until it returns to -1; only
 * then may a test read the result.
 */
#include "tests/app/AppTestSupport.h"
#include "app/U_EffectPanelUI.h"
#include "app/U_Canvas.h"
#include "app/U_FrameSelector.h"
#include "core/U_ImageHelpers.h"
#include <QPainter>
#include "app/U_LUTSelector.h"
#include "app/U_ScreenPipette.h"
#include "app/U_TextureSelector.h"
#include "app/doc/U_LUTLibrary.h"
#include "assets/U_repository.h"
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

namespace {

using qltest::MainWindowFixture;
using qltest::SolidImage;

// The file dialogs and the border renderer are static hooks, and the LUTs loaded from zips are
// shared too, so TearDown clears them all; a hook that refers to a test's local variables must not
// be called after that test.
class GalleriesTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        CreateForm3();
        // Both pictures start as the same object, so a later comparison shows which of the two was
        // replaced.
        Work().VAzImage = Work().VAzSourceImage = SolidImage(1000, 600, 0xFF4080C0);
        ClearLoadedZipLUTsForTesting();
    }
    void TearDown() override {
        TFrame3::OpenFileFn = nullptr;
        TFrame3::AddBrushstrokesFrameFn = nullptr;
        TFrameTextureSelector::OpenFileFn = nullptr;
        TFrameLUTSelector::OpenFilesFn = nullptr;
        ClearLoadedZipLUTsForTesting();
        MainWindowFixture::TearDown();
    }
    // The gallery is picked by type at compile time. A refused opening is recorded as a failure,
    // and the cast then gives null unless an overlay of that type is already there, so callers
    // assert the result.
    template <class T>
    T* Open() {
        if constexpr (std::is_same_v<T, TFrame3>) EXPECT_TRUE(F().ShowFrameGallery());
        else if constexpr (std::is_same_v<T, TFrameTextureSelector>) EXPECT_TRUE(F().ShowTextureGallery());
        else EXPECT_TRUE(F().ShowLUTLibrary());
        return qobject_cast<T*>(F().OverlayFrame());
    }
    // Runs the queued closing; true when the overlay has gone.
    bool Closed() {
        return WaitFor([this] {
            QCoreApplication::processEvents();
            return F().OverlayFrame() == nullptr;
        }, 3000);
    }
    static void Key(QWidget* w, int key) { QTest::keyClick(w, Qt::Key(key)); }
    // Types into the box's inner editor without Enter, so the text stays uncommitted. Tests rely
    // on this to tell typed text from the box's committed value.
    static void Type(QDoubleSpinBox* box, const QString& text) {
        QLineEdit* e = box->findChild<QLineEdit*>();
        e->selectAll();
        QTest::keyClicks(e, text);
    }
};

TEST_F(GalleriesTest, FrameGalleryRemembersTheChoiceAcrossOpenings) {
    TFrame3* g = Open<TFrame3>();
    ASSERT_TRUE(g);
    ASSERT_EQ(g->CellCount(), 9);
    EXPECT_EQ(g->SelectedIndex(), 0);
    EXPECT_EQ(g->Cell(0)->Name(), "1");
    EXPECT_EQ(g->MarginSizeValue(), 150);
    EXPECT_EQ(g->MarginColour(), 0xFFFFFFFFu);

    // Down adds one row, so the index goes from 0 to Columns(). The reopened gallery below reports
    // 3, which means three columns.
    g->NavigateGallery(1, true);  // Down: the cell below
    EXPECT_EQ(g->SelectedIndex(), g->Columns());
    g->SizeBox()->setValue(40);
    g->SetMarginColour(0xFF336699);
    Key(g, Qt::Key_Escape);
    ASSERT_TRUE(Closed());
    // Leaving with Escape stores the choice as well; nothing has to be applied for it.
    EXPECT_TRUE(Work().StoredSettingsValid);

    g = Open<TFrame3>();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->SelectedIndex(), 3);
    EXPECT_EQ(g->MarginSizeValue(), 40);
    EXPECT_EQ(g->MarginColour(), 0xFF336699u);
    g->Cancel();
    ASSERT_TRUE(Closed());
}

TEST_F(GalleriesTest, ArrowKeysOfTheWindowMoveTheSelectionUnlessAnEditBoxHasTheFocus) {
    TFrame3* g = Open<TFrame3>();
    ASSERT_TRUE(g);
    g->ScrollBox()->setFocus();
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    // The event is sent to the scroll box, which would otherwise use the arrow key for scrolling.
    QApplication::sendEvent(g->ScrollBox(), &right);
    EXPECT_EQ(g->SelectedIndex(), 1);
    // Seven of the twenty steps lead from cell 1 to cell 8; the other thirteen must do nothing and
    // not wrap round.
    for (int i = 0; i < 20; ++i) F().RouteOverlayKey(Qt::Key_Right);
    EXPECT_EQ(g->SelectedIndex(), 8);  // stops at the last cell
    // The selected cell is scrolled into view.
    const int top = g->ScrollBox()->verticalScrollBar()->value();
    EXPECT_LE(top, g->Cell(8)->y());
    // Together with the check above: the cell's upper 120 pixels lie inside the visible part.
    EXPECT_GE(top + g->ScrollBox()->viewport()->height(), g->Cell(8)->y() + 120);

    g->SizeBox()->setFocus();
    QApplication::processEvents();
    // False means that the key was not used for the gallery, so the edit box can move its cursor
    // with it.
    EXPECT_FALSE(F().RouteOverlayKey(Qt::Key_Left));
    EXPECT_EQ(g->SelectedIndex(), 8);
    g->Cancel();
    ASSERT_TRUE(Closed());
}

TEST_F(GalleriesTest, TabGoesFromTheSizeBoxToCancelPastTheColourBox) {
    TFrame3* g = Open<TFrame3>();
    ASSERT_TRUE(g);
    QPushButton* cancel = nullptr;
    for (QPushButton* b : g->findChildren<QPushButton*>())
        if (b->text() == "Cancel") cancel = b;
    ASSERT_TRUE(cancel);
    // Walk the tab chain from the size box to the next control that takes tab focus.
    QWidget* w = g->SizeBox();
    // Skips controls that take no tab focus and the size box's own inner editor. Coming back to
    // the size box ends the loop, so a broken chain fails the comparison instead of running for
    // ever.
    do w = w->nextInFocusChain();
    while (w != g->SizeBox() && (!(w->focusPolicy() & Qt::TabFocus) || w->parentWidget() == g->SizeBox()));
    EXPECT_EQ(w, cancel);
    g->Cancel();
    ASSERT_TRUE(Closed());
}

TEST_F(GalleriesTest, TypedValuesAreClampedToTheBoxes) {
    TFrame3* g = Open<TFrame3>();
    ASSERT_TRUE(g);
    Type(g->SizeBox(), "999999999");
    EXPECT_LE(g->MarginSizeValue(), 2500);
    g->Cancel();
    ASSERT_TRUE(Closed());
    // The limit has to hold for the stored value too, since the next opening starts from it.
    EXPECT_LE(Work().StoredFrameSize, 2500);

    TFrameTextureSelector* t = Open<TFrameTextureSelector>();
    ASSERT_TRUE(t);
    Type(t->ScaleBox(), "0");
    // A typed 0 is raised to the smallest scale, 0.1.
    EXPECT_GE(t->ScaleValue(), 0.1);
    Type(t->StrengthBox(), "xyz");
    // Text that can't be read as a number falls back to the box's committed value.
    EXPECT_EQ(t->StrengthValue(), t->StrengthBox()->value());
    // A redraw with the typed values neither divides by zero nor fails.
    EXPECT_TRUE(t->RenderPreviewCrop());
    t->Cancel();
    ASSERT_TRUE(Closed());
}

TEST_F(GalleriesTest, ApplyFrameHandsTheChoiceBackOnceAndIgnoresFurtherKeys) {
    TFrame3* g = Open<TFrame3>();
    ASSERT_TRUE(g);
    int raised = 0;
    int margin = -1;
    // Counts the calls: the second Return comes before the queued closing has run, so the gallery
    // itself has to ignore it.
    g->OnFrameSelected = [&](TFrame3*, const gfx::ImagePtr& frame, int m, uint32_t) {
        ++raised;
        margin = m;
        EXPECT_TRUE(frame);
    };
    Type(g->SizeBox(), "62.5");  // typed, not committed: "Apply frame" takes the parsed text
    Key(g, Qt::Key_Return);
    Key(g, Qt::Key_Return);
    EXPECT_EQ(raised, 1);
    // 62.5 lies exactly between two integers and goes to the even one, 62; 63.5 would become 64.
    EXPECT_EQ(margin, 62);  // halves to even
    EXPECT_TRUE(g->InteractionStopped());
    ASSERT_TRUE(Closed());
}

TEST_F(GalleriesTest, AppliedFrameFramesBothPictures) {
    TFrame3* g = Open<TFrame3>();
    ASSERT_TRUE(g);
    g->SizeBox()->setValue(10);
    g->Confirm();
    ASSERT_TRUE(Closed());
    ASSERT_TRUE(WaitFor([] { return Work().FCurrentEffectNumber == -1 && Work().VAzImage->width() > 1000; }));
    EXPECT_EQ(Work().VAzImage->width(), Work().VAzSourceImage->width());
    // The margin alone would give 600 + 2 * 10 = 620, so anything above that comes from the
    // frame's own border.
    EXPECT_GT(Work().VAzImage->height(), 620);
}

TEST_F(GalleriesTest, GalleriesAndApplyingAreRefusedWhileAnEffectRuns) {
    TFrame3* g = Open<TFrame3>();
    ASSERT_TRUE(g);
    int raised = 0;
    g->OnFrameSelected = [&](TFrame3*, const gfx::ImagePtr&, int, uint32_t) { ++raised; };
    TFrame3::AddBrushstrokesFrameFn = [&](uint32_t, int, int) { ++raised; };
    // Only the number is set, which is enough to make the window count as busy with an effect.
    Work().FCurrentEffectNumber = 402;
    g->Confirm();
    g->ApplyBrushstrokeFrame();
    EXPECT_EQ(raised, 0);
    // A refused Apply leaves the gallery usable, so the user can try again later or cancel.
    EXPECT_FALSE(g->InteractionStopped());
    g->Cancel();
    ASSERT_TRUE(Closed());
    // Drops what the refused calls above have reported, so that exactly one message for each of
    // the three galleries remains.
    messages_.clear();
    EXPECT_FALSE(F().ShowFrameGallery());
    EXPECT_FALSE(F().ShowTextureGallery());
    EXPECT_FALSE(F().ShowLUTLibrary());
    EXPECT_EQ(F().OverlayFrame(), nullptr);
    ASSERT_EQ(messages_.size(), 3);
    for (const QString& m : messages_) EXPECT_EQ(m, "Please wait for the current effect to finish.");
    Work().FCurrentEffectNumber = -1;
}

TEST_F(GalleriesTest, BrushstrokeBorderSaysItIsNotAvailable) {
    TFrame3* g = Open<TFrame3>();
    ASSERT_TRUE(g);
    TFrame3::AddBrushstrokesFrameFn = nullptr;  // the window fills it when it opens the gallery
    g->ApplyBrushstrokeFrame();
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_EQ(messages_[0], "The brushstroke border is not available.");
    // With a renderer it takes the box's committed value, not typed text.
    int width = -1;
    TFrame3::AddBrushstrokesFrameFn = [&](uint32_t, int w, int brush) {
        width = w;
        EXPECT_EQ(brush, 40);
    };
    // The committed value is 80 and the 300 after it is only typed. The border takes 80, unlike
    // "Apply frame", which reads the typed text.
    g->SizeBox()->setValue(80);
    Type(g->SizeBox(), "300");
    g->ApplyBrushstrokeFrame();
    EXPECT_EQ(width, 80);
    ASSERT_TRUE(Closed());
}

TEST_F(GalleriesTest, BrushstrokeBorderFramesBothPicturesOnAWorker) {
    TFrame3* g = Open<TFrame3>();
    ASSERT_TRUE(g);
    g->SizeBox()->setValue(30);
    g->SetMarginColour(0xFF102030);
    const gfx::ImagePtr before = Work().VAzImage;
    g->ApplyBrushstrokeFrame();
    // The number is set before the call returns, so the window is busy from the first moment and
    // not only once the worker starts.
    EXPECT_EQ(Work().FCurrentEffectNumber, 900);
    ASSERT_TRUE(Closed());
    // Waits for the number and for the worker count, so that nothing is still running when the
    // pictures are read.
    ASSERT_TRUE(WaitFor([] { return Work().FCurrentEffectNumber == -1 && Work().FBackgroundWorkers == 0; }));
    ASSERT_NE(Work().VAzImage, before);
    // 30 on each side: 1000 + 2 * 30 = 1060 wide and 600 + 2 * 30 = 660 high, for both pictures.
    EXPECT_EQ(Work().VAzImage->width(), 1060);
    EXPECT_EQ(Work().VAzSourceImage->height(), 660);
    EXPECT_EQ(Work().VAzImage->qimage().pixel(0, 0), 0xFF102030u);
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(GalleriesTest, BrushstrokeBorderIsRefusedWhileAnEffectRunsAndReportsAFailure) {
    TFrame3* g = Open<TFrame3>();
    ASSERT_TRUE(g);
    g->Cancel();
    ASSERT_TRUE(Closed());
    // The number of the running effect stays its own.
    Work().FCurrentEffectNumber = 305;
    // Called on the window directly, past the gallery's own check, so the window has to refuse by
    // itself.
    F().AddBrushstrokesFrame(0xFFFFFFFF, 20, 40);
    EXPECT_EQ(Work().FCurrentEffectNumber, 305);
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_EQ(messages_[0], "Please wait for the current effect to finish.");
    Work().FCurrentEffectNumber = -1;
    // Without the atlas the render fails: the pictures stay and the user hears why.
    const gfx::ImagePtr before = Work().VAzImage, atlas = Form3->TemplateMatchingBrushes;
    Form3->TemplateMatchingBrushes = nullptr;
    F().AddBrushstrokesFrame(0xFFFFFFFF, 20, 40);
    ASSERT_TRUE(WaitFor([] { return Work().FCurrentEffectNumber == -1 && Work().FBackgroundWorkers == 0; }));
    // Put back only after the worker has ended, because the render needs it until then; later
    // tests share the same Form3.
    Form3->TemplateMatchingBrushes = atlas;
    EXPECT_EQ(Work().VAzImage, before);
    ASSERT_EQ(messages_.size(), 2);
    EXPECT_TRUE(messages_[1].startsWith("Could not apply the frame. ")) << messages_[1].toStdString();
}

TEST_F(GalleriesTest, Frame8GetsTheBorderlessMatThatFollowsTheMargin) {
    TFrame3* g = Open<TFrame3>();
    ASSERT_TRUE(g);
    // Index 7 is the cell with the name "8", as names count from 1.
    ASSERT_EQ(g->BorderlessIndex(), 7);
    EXPECT_EQ(g->Cell(7)->Name(), "8");
    g->SetMarginColour(0xFFFF0000);
    const QImage red = g->BorderlessThumb();
    EXPECT_EQ(QColor::fromRgba(red.pixel(10, 120)).red(), 255);
    g->SizeBox()->setValue(0);
    // Without a margin there is no mat to paint, so the same pixel becomes fully transparent.
    EXPECT_EQ(qAlpha(g->BorderlessThumb().pixel(10, 120)), 0);
    g->Cancel();
    ASSERT_TRUE(Closed());
}

TEST_F(GalleriesTest, AnUnreadableUserFrameIsReportedAndAReadableOneAdded) {
    QTemporaryDir dir;
    const QString bad = dir.filePath("broken.png");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("nope");
    f.close();
    const QString good = dir.filePath("Mine.png");
    QImage img(300, 200, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    // An opaque strip of 20 rows along the top is the only visible part; the rest stays
    // transparent.
    for (int x = 0; x < 300; ++x)
        for (int y = 0; y < 20; ++y) img.setPixel(x, y, qRgba(200, 10, 10, 255));
    ASSERT_TRUE(img.save(good));
    const size_t before = Form3->FrameList().size();
    TFrame3* g = Open<TFrame3>();
    ASSERT_TRUE(g);
    // The hook reads this variable by reference, so one hook offers first the broken file and then
    // the good one.
    QString next = bad;
    TFrame3::OpenFileFn = [&](QWidget*, const QString&) { return next; };
    g->LoadCustomFrame();
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_TRUE(messages_[0].startsWith("Error: ")) << messages_[0].toStdString();
    EXPECT_EQ(Form3->FrameList().size(), before);
    next = good;
    g->LoadCustomFrame();
    ASSERT_EQ(g->CellCount(), int(before) + 1);
    EXPECT_EQ(g->SelectedIndex(), g->CellCount() - 1);
    EXPECT_EQ(g->Cell(g->CellCount() - 1)->Name(), "Mine");
    g->Cancel();
    ASSERT_TRUE(Closed());
    // The added frame went into the shared list, so it is cut off again; otherwise other tests
    // would find one cell too many.
    Form3->FrameList().resize(before);
}

TEST_F(GalleriesTest, TextureGalleryStartsOnPaperAndRemembersTheChoice) {
    TFrameTextureSelector* t = Open<TFrameTextureSelector>();
    ASSERT_TRUE(t);
    ASSERT_GE(t->CellCount(), 6);
    EXPECT_EQ(t->Cell(t->SelectedIndex())->Name(), "Paper");
    t->NavigateGallery(1, false);
    t->StrengthBox()->setValue(80);
    t->ScaleBox()->setValue(2);
    t->Cancel();
    ASSERT_TRUE(Closed());
    t = Open<TFrameTextureSelector>();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Cell(t->SelectedIndex())->Name(), "Impasto");
    EXPECT_EQ(t->StrengthValue(), 80);
    EXPECT_EQ(t->ScaleValue(), 2);
    EXPECT_EQ(Work().StoredTextureBitmap, t->SelectedBitmap());

    // "Apply texture" changes the shown picture, not the source.
    const gfx::ImagePtr before = Work().VAzImage;
    // The shown picture and the source were still the same object before this, so the two checks
    // below show that only the shown one was replaced.
    t->Confirm();
    ASSERT_TRUE(Closed());
    EXPECT_NE(Work().VAzImage, before);
    EXPECT_EQ(Work().VAzSourceImage, before);
}

TEST_F(GalleriesTest, TexturePreviewZoomKeepsTheCentrePixel) {
    TFrameTextureSelector* t = Open<TFrameTextureSelector>();
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->RenderPreviewCrop());  // first drawing centres the picture
    // The picture column shown at x = 100 of the preview is (100 - pan) / zoom. Five zoom steps
    // must change pan and zoom together so that this value stays.
    const double cx = (100 - t->FPanOffsetX) / t->FPreviewZoom;
    for (int i = 0; i < 5; ++i) t->Wheel(120, false);
    EXPECT_NEAR((100 - t->FPanOffsetX) / t->FPreviewZoom, cx, 1e-3);
    t->Wheel(-120, true);  // Ctrl: the scale follows
    // One notch down brings the texture scale to about 0.91, which is close to 1 / 1.1.
    EXPECT_NEAR(t->ScaleValue(), 0.91, 0.005);
    t->Cancel();
    ASSERT_TRUE(Closed());
}

TEST_F(GalleriesTest, LUTLibraryPreviewsAndHandsTheTableBack) {
    TFrameLUTSelector* g = Open<TFrameLUTSelector>();
    ASSERT_TRUE(g);
    ASSERT_GE(g->List()->count(), 18);
    EXPECT_EQ(g->List()->currentRow(), 0);
    EXPECT_EQ(g->CurrentLabel()->text(), g->List()->item(0)->text());
    ASSERT_TRUE(g->SourceThumb());
    EXPECT_EQ(g->SourceThumb()->width(), 540);
    // The timer's handler is called directly, so the test need not wait for the delay; the preview
    // itself still arrives later.
    g->OnPreviewTimer();
    ASSERT_TRUE(WaitFor([g] { return g->PreviewImage() != nullptr; }));

    // A stale preview coming back late is dropped.
    g->List()->setCurrentRow(2);
    const gfx::ImagePtr shown = g->PreviewImage();
    // Each BeginPreview gives a new number and makes the one before it out of date, so the result
    // delivered below under the first number must not be shown.
    const int stale = g->Library().BeginPreview();
    g->Library().BeginPreview();
    g->PreviewDone(stale, SolidImage(5, 5, 0xFF000000));
    EXPECT_EQ(g->PreviewImage(), shown);

    QString name, path;
    QByteArray data;
    g->OnLUTApplied = [&](TFrameLUTSelector*, const QString& n, const QByteArray& d, const QString& p) {
        name = n;
        data = d;
        path = p;
    };
    Key(g->List(), Qt::Key_Return);
    EXPECT_EQ(name, g->List()->item(2)->text());
    // A table from the library is handed over as data with an empty path; a file from disk goes
    // the other way, by path and without data.
    EXPECT_FALSE(data.isEmpty());
    EXPECT_TRUE(path.isEmpty());
    ASSERT_TRUE(Closed());
}

TEST_F(GalleriesTest, LUTLibraryKeepsAFileByItsPath) {
    QTemporaryDir dir;
    const QString cube = dir.filePath("Mine.cube");
    QFile f(cube);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The smallest useful table: 2 * 2 * 2 = 8 entries with red changing fastest, each corner
    // mapped to itself.
    f.write("LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
    f.close();
    TFrameLUTSelector* g = Open<TFrameLUTSelector>();
    ASSERT_TRUE(g);
    TFrameLUTSelector::OpenFilesFn = [&](QWidget*, const QString&, const QString&) { return QStringList{cube}; };
    g->LoadFromDisk();
    EXPECT_EQ(g->CurrentLabel()->text(), "Mine");
    g->Confirm();
    ASSERT_TRUE(Closed());
    EXPECT_EQ(Work().FLUTName, "Mine");
    EXPECT_EQ(Work().FLUTFilePath, cube);
    EXPECT_TRUE(Work().FLUTData.isEmpty());
}

TEST_F(GalleriesTest, PipetteRestoresTheStartColourOnEscape) {
    TFrame3* g = Open<TFrame3>();
    ASSERT_TRUE(g);
    auto* pip = g->findChild<TPipetteButton*>();
    ASSERT_TRUE(pip);
    // A small made-up screen copy with known pixels, so the test doesn't depend on what the real
    // screen shows.
    TScreenCopy screen{QImage(10, 10, QImage::Format_RGB32), QRect(0, 0, 10, 10)};
    screen.image.fill(QColor(10, 200, 30));
    screen.image.setPixel(3, 4, 0xFF123456);
    pip->StartPicking(screen);
    EXPECT_TRUE(F().OverlaySharp());
    pip->PointerAt(QPoint(1, 1));  // live update while the pointer moves
    // 10, 200 and 30 are 0x0A, 0xC8 and 0x1E.
    EXPECT_EQ(g->MarginColour(), 0xFF0AC81Eu);
    QTest::keyClick(pip->Picker(), Qt::Key_Escape);
    // Moving the pointer has already changed the margin colour, so Escape has to bring back the
    // white it had when picking began.
    EXPECT_EQ(g->MarginColour(), 0xFFFFFFFFu);
    EXPECT_FALSE(F().OverlaySharp());
    pip->StartPicking(screen);
    pip->FinishPicking(true, QPoint(3, 4));
    EXPECT_EQ(g->MarginColour(), 0xFF123456u);
    g->Cancel();
    ASSERT_TRUE(Closed());
}

}  // namespace

namespace {

// A frame whose border is opaque around a transparent opening (or opaque all over).
gfx::ImagePtr ToolFrame(int w, int h, int border) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(120, 80, 40));
    // An opening is left only if both borders fit into the shorter side. For 200 x 200, a border
    // of 30 leaves 140 x 140, while 100 leaves nothing and the frame stays opaque.
    if (border * 2 < std::min(w, h)) {
        QPainter p(&img);
        // With the usual blending, painting a transparent colour would change nothing; Clear
        // erases the pixels.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.fillRect(border, border, w - 2 * border, h - 2 * border, Qt::transparent);
    }
    return gfx::Image::FromQImage(std::move(img));
}

TEST_F(GalleriesTest, FrameWorkerRunsAsEffect901AndPublishesThePairWithItsPictureRectangle) {
    Form3->Frame() = ToolFrame(200, 200, 30);
    F().ApplySelectedFrame(10, 0xFFFFFFFF);
    EXPECT_EQ(Work().FCurrentEffectNumber, 901);
    EXPECT_EQ(Work().FBackgroundWorkers.load(), 1);
    EXPECT_TRUE(F().IsEffectRunning());
    ASSERT_TRUE(WaitFor([] { return Work().FCurrentEffectNumber == -1 && Work().FBackgroundWorkers == 0; }));
    // The border of 30 and the margin of 10 add 40 on each side: 1000 + 80 by 600 + 80. The
    // picture's own rectangle therefore starts at (40, 40).
    ASSERT_EQ(Work().VAzImage->size(), QSize(1080, 680));
    EXPECT_EQ(Work().VAzSourceImage, Work().VAzImage);
    EXPECT_EQ(PictureRectFor(Work().VAzImage), QRect(40, 40, 1000, 600));
    // The display copies came with the pair.
    EXPECT_EQ(F().SkPaintBox1->Workers().FZoomPreviewImageOwner, Work().VAzImage->uniqueId());
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(GalleriesTest, FrameWithoutAnOpeningIsRefusedAndThePicturesStay) {
    const gfx::ImagePtr before = Work().VAzImage;
    // Twice 100 is not less than 200, so this frame has no opening at all.
    Form3->Frame() = ToolFrame(200, 200, 100);
    F().ApplySelectedFrame(10, 0xFFFFFFFF);
    ASSERT_TRUE(WaitFor([] { return Work().FCurrentEffectNumber == -1 && Work().FBackgroundWorkers == 0; }));
    EXPECT_EQ(Work().VAzImage, before);
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_EQ(messages_[0], "Could not apply the frame. The selected frame has no transparent opening at its center.");
}

TEST_F(GalleriesTest, TextureChangesOnlyTheShownPicture) {
    const gfx::ImagePtr source = Work().VAzSourceImage;
    // Unlike a frame, a texture is applied before the call returns, so there is nothing to wait
    // for.
    F().ApplySelectedTexture(CreateForm3()->TextureList.at(1).Bitmap, 80, 1.0f);
    EXPECT_EQ(Work().VAzSourceImage, source);
    EXPECT_NE(Work().VAzImage, source);
    EXPECT_EQ(Work().VAzImage->size(), source->size());
}

}  // namespace
