// What a user meets opening, viewing, saving and closing, each through the window's own path:
// the zoom label, zoom and centring of opened, pasted and restored pictures, the side preview
// after every source change, drops, the overwrite question, redo's second key, the preview's
// colour in the light theme and closing while a display copy is built.
#include "tests/app/AppTestSupport.h"
#include "app/U_Canvas.h"
#include "app/U_EffectPanelUI.h"
#include "app/U_PreviewPanel.h"
#include "app/Unit1_PictureCommands.h"
#include "app/Unit1_WindowCommands.h"
#include "core/ImageHistory.h"
#include "core/U_EffectRunner.h"
#include "core/U_Theme.h"
#include "effects/photo/U_PaletteTransferEffect.h"
#include "gfx/Codec.h"
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>
#include <stdexcept>

namespace {

using qltest::MainWindowFixture;
using qltest::SolidImage;

// Fixture for tests that go through the real buttons, keys and events of the window. It records
// the questions and answers no by default, so a test that needs a yes has to say so. The file
// dialog hooks are free for a test to replace; TearDown puts them back.
class WindowMendsTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        ConfirmFn = [this](const QString& q) {
            questions_ << q;
            return answer_;
        };
    }
    // The runs end first, while the window and the hooks still exist. The worker count is then
    // cleared by hand, so that a test that stopped early does not leave the window waiting for a
    // worker.
    void TearDown() override {
        WaitForEffectRuns(10000);
        Work().FBackgroundWorkers = 0;
        // Hooks set by a test capture its local variables by reference, so they must not stay
        // installed after it.
        OpenFileNameFn = openFn_;
        SaveFileNameFn = saveFn_;
        MainWindowFixture::TearDown();
    }
    // EncodeToFile returns an error text, and an empty one means success. A failure is recorded
    // without stopping the test; the path is returned either way.
    QString WritePng(const QString& name, int w, int h, QRgb colour) {
        const QString p = dir_.filePath(name);
        EXPECT_TRUE(gfx::EncodeToFile(*SolidImage(w, h, colour), p, gfx::ImageFormat::Png).isEmpty());
        return p;
    }
    QString ZoomLabel() { return F().findChild<QLabel*>(QStringLiteral("ZoomLabel"))->text(); }
    QToolButton* BarButton(const char* name) { return F().findChild<QToolButton*>(QString::fromLatin1(name)); }
    canvas::TCanvasController& C() { return F().SkPaintBox1->Controller(); }
    // Gives 0 when there is no preview bitmap yet. A fully transparent centre pixel also reads as
    // 0, so the two cannot be told apart.
    QRgb PreviewCentre() {
        const QImage& b = F().Image1->Bitmap;
        return b.isNull() ? 0 : b.pixel(b.width() / 2, b.height() / 2);
    }
    // Each channel may differ by 3; alpha is ignored.
    static bool Near(QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 3 && std::abs(qGreen(a) - qGreen(b)) <= 3 &&
               std::abs(qBlue(a) - qBlue(b)) <= 3;
    }
    // Plays a whole drop over the middle of the canvas. The drop is sent even when the enter event
    // was refused, so the drop handler's own check is tested too. sendEvent returns after
    // delivery, so the mime data can live on the stack.
    bool SendDrop(const QList<QUrl>& urls, bool* enterAccepted = nullptr) {
        QMimeData md;
        md.setUrls(urls);
        const QPoint at = F().SkPaintBox1->mapTo(&F(), F().SkPaintBox1->rect().center());
        QDragEnterEvent enter(at, Qt::CopyAction, &md, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&F(), &enter);
        if (enterAccepted) *enterAccepted = enter.isAccepted();
        QDropEvent drop(QPointF(at), Qt::CopyAction, &md, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&F(), &drop);
        return drop.isAccepted();
    }

    QTemporaryDir dir_;
    QStringList questions_;
    bool answer_ = false;
    // Member initialisers run when the fixture is built, before SetUp and the test body, so these
    // copies hold the hooks as they were.
    decltype(OpenFileNameFn) openFn_ = OpenFileNameFn;
    decltype(SaveFileNameFn) saveFn_ = SaveFileNameFn;
};

TEST_F(WindowMendsTest, ZoomLabelFollowsEveryZoomChange) {
    // Large enough that the fitted zoom lies well below one half, as the check further down needs;
    // a small picture might show 100% in both states.
    ASSERT_TRUE(F().LoadLargeImage(WritePng("big.png", 4000, 3000, 0xFF336699)));
    EXPECT_FLOAT_EQ(C().FZoomFactor, 1.0f);
    EXPECT_EQ(ZoomLabel(), "100%");

    QTest::mouseClick(BarButton("SpeedButton11"), Qt::RightButton);  // right button: fit
    const float fit = C().FZoomFactor;
    ASSERT_LT(fit, 0.5f);
    // Compared with the controller's own text, since the fitted percentage depends on the size of
    // the window.
    EXPECT_EQ(ZoomLabel(), C().ZoomLabelText());
    EXPECT_NE(ZoomLabel(), "100%");

    QTest::mouseClick(BarButton("SpeedButton12"), Qt::LeftButton);  // zoom in
    EXPECT_GT(C().FZoomFactor, fit);
    EXPECT_EQ(ZoomLabel(), C().ZoomLabelText());

    QTest::mouseClick(BarButton("SpeedButton11"), Qt::LeftButton);  // 1:1
    EXPECT_EQ(ZoomLabel(), "100%");
    // The working state keeps a zoom of its own, which has to follow the canvas.
    EXPECT_FLOAT_EQ(Work().FZoomFactor, 1.0f);
}

TEST_F(WindowMendsTest, OpenedAndPastedPicturesShowAt100PercentCentred) {
    ASSERT_TRUE(F().LoadLargeImage(WritePng("big.png", 3000, 2000, 0xFF336699)));
    const QSizeF v = C().Viewport;
    EXPECT_FLOAT_EQ(C().FZoomFactor, 1.0f);
    // Centred means half the difference between view and picture. In a view 1000 wide, a picture
    // 3000 wide gets a pan of (1000 - 3000) / 2 = -1000: the same part is cut off on both sides.
    EXPECT_NEAR(C().FPanOffset.x(), (v.width() - 3000) / 2, 0.01);
    EXPECT_NEAR(C().FPanOffset.y(), (v.height() - 2000) / 2, 0.01);
    // The working state sees the canvas's view, not the values the open path wrote first.
    EXPECT_EQ(Work().FPanOffset, C().FPanOffset);

    // Starts the paste from a zoom other than 1, so that the 100% below must come from the paste
    // and not from the opening before it.
    QTest::mouseClick(BarButton("SpeedButton11"), Qt::RightButton);  // fit, then paste
    QGuiApplication::clipboard()->setImage(SolidImage(900, 700, 0xFF804020)->qimage());
    SpeedButton4Click(F());
    ASSERT_EQ(Work().VAzImage->width(), 900);
    EXPECT_FLOAT_EQ(C().FZoomFactor, 1.0f);
    EXPECT_EQ(ZoomLabel(), "100%");
    EXPECT_NEAR(C().FPanOffset.x(), (v.width() - 900) / 2, 0.01);
}

TEST_F(WindowMendsTest, UndoAcrossASizeChangeKeepsTheZoomAndCentres) {
    F().InstallPicture(SolidImage(400, 300, 0xFF204060));
    Work().VAzImage = SolidImage(100, 50, 0xFF204060);  // a crop, shown
    F().FHistory->Save(Work().VAzImage, Work().VAzImage);
    F().FHistory->Flush();
    // Lets the canvas take up the crop first; the undo must then really change the laid-out size.
    F().RedrawCanvas();
    QTest::mouseClick(BarButton("SpeedButton12"), Qt::LeftButton);
    QTest::mouseClick(BarButton("SpeedButton12"), Qt::LeftButton);
    QApplication::processEvents();
    // Ends a zoom still in progress, so that the value read next is the final one and can be
    // compared after the undo.
    C().FinishZoom();
    const float zoom = C().FZoomFactor;
    QTest::mouseClick(BarButton("SpeedButton5"), Qt::LeftButton);
    ASSERT_EQ(Work().VAzImage->width(), 400);
    EXPECT_FLOAT_EQ(C().FZoomFactor, zoom) << "undo is no fit";
    const QSizeF p = C().PaintBox;
    // The zoom is kept, so the centring uses the scaled size: at zoom 2 in a box 1000 wide, the
    // pan is (1000 - 800) / 2 = 100.
    EXPECT_NEAR(C().FPanOffset.x(), (p.width() - 400 * zoom) / 2, 0.01);
    EXPECT_NEAR(C().FPanOffset.y(), (p.height() - 300 * zoom) / 2, 0.01);
    // The layout must be that of the restored picture, not the 100 pixels of the crop.
    EXPECT_EQ(C().FLayoutImgW, 400);
}

// Each step gives the source another plain colour, so the centre of the preview tells which source
// it shows. The checks follow directly on each action, without waiting for an effect run: the
// preview has to show the new source at once.
TEST_F(WindowMendsTest, SidePreviewShowsTheNewSourceAfterOpenUndoRedoSwapAndEffectChoice) {
    ASSERT_TRUE(F().LoadLargeImage(WritePng("red.png", 600, 400, 0xFFFF0000)));
    EXPECT_TRUE(Near(PreviewCentre(), 0xFFFF0000)) << "not black after opening";
    EXPECT_EQ(Work().PreviewStartX, 200);
    EXPECT_TRUE(F().UpdatePreviewTimer->Enabled());

    // A result with another source (a tool that changed both), then undo and redo.
    Work().VAzSourceImage = Work().VAzImage = SolidImage(600, 400, 0xFF00FF00);
    F().FHistory->Save(Work().VAzImage, Work().VAzSourceImage);
    F().FHistory->Flush();
    // Assigning the shared pointers tells nobody, so a tool that replaces the source has to call
    // this itself.
    F().SourceImageChanged();
    EXPECT_TRUE(Near(PreviewCentre(), 0xFF00FF00));
    // A rising generation number marks previews already under way as outdated. Only the rise is
    // checked, not by how much.
    int gen = Work().FPreviewGeneration;
    QTest::mouseClick(BarButton("SpeedButton5"), Qt::LeftButton);
    EXPECT_TRUE(Near(PreviewCentre(), 0xFFFF0000));
    EXPECT_GT(Work().FPreviewGeneration, gen);
    QTest::mouseClick(BarButton("SpeedButton6"), Qt::LeftButton);
    EXPECT_TRUE(Near(PreviewCentre(), 0xFF00FF00));

    // Only the result becomes blue; the source stays green until the swap exchanges them.
    Work().VAzImage = SolidImage(600, 400, 0xFF0000FF);  // an effect result
    SwapMIClick(F());
    EXPECT_TRUE(Near(PreviewCentre(), 0xFF0000FF)) << "the swapped-in source";

    F().Image1->Bitmap.fill(Qt::yellow);  // stands for the previous effect's preview
    gen = Work().FPreviewGeneration;
    F().ListBoxItemClick(4, F().ListForGroup(4)->item(1));
    EXPECT_TRUE(Near(PreviewCentre(), 0xFF0000FF));
    EXPECT_GT(Work().FPreviewGeneration, gen) << "a running preview of the old effect is dropped";
}

TEST_F(WindowMendsTest, OnlyPictureFilesAreTakenFromADrop) {
    const QString png = WritePng("drop.png", 50, 40, 0xFF112233);
    QFile txt(dir_.filePath("notes.txt"));
    ASSERT_TRUE(txt.open(QIODevice::WriteOnly));
    txt.write("hello");
    txt.close();
    // Starts as true, so that the false below must have been written by SendDrop.
    bool entered = true;
    EXPECT_FALSE(SendDrop({QUrl::fromLocalFile(txt.fileName())}, &entered));
    EXPECT_FALSE(entered);
    EXPECT_FALSE(Work().VAzImage);
    EXPECT_TRUE(messages_.isEmpty()) << "no error box for a refused file";

    // The text file comes first in the list: the window has to look past it to the picture instead
    // of judging the drop by its first entry.
    EXPECT_TRUE(SendDrop({QUrl::fromLocalFile(txt.fileName()), QUrl::fromLocalFile(png)}, &entered));
    EXPECT_TRUE(entered);
    ASSERT_TRUE(Work().VAzImage);
    EXPECT_EQ(Work().FSourceFileName, png);
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(WindowMendsTest, ClickingTheDropZoneOpensTheDialog) {
    QString asked;
    // Records the title as proof that the dialog was asked for, and names no file.
    OpenFileNameFn = [&](const QString& title, const QString&, const QString&) {
        asked = title;
        return QString();
    };
    ASSERT_TRUE(F().DropZoneRect->isVisible());
    QTest::mouseClick(F().DropZoneRect, Qt::LeftButton);
    EXPECT_EQ(asked, "Select image file");
}

// The extension has to be added before the check for an existing file. Checking the typed name
// would look for "foo", find nothing and then replace foo.png without a question.
TEST_F(WindowMendsTest, TypedNameWithoutExtensionNeverReplacesAFileSilently) {
    F().InstallPicture(SolidImage(40, 30, 0xFF102030));
    const QString existing = WritePng("foo.png", 8, 8, 0xFF00FF00);
    // The bytes are read before the save, so that the refusal can be checked on the whole file;
    // the local QFile closes itself when the lambda returns.
    const QByteArray before = [&] {
        QFile f(existing);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    SaveFileNameFn = [&](const QString&, const QString&, const QString&, int) { return dir_.filePath("foo"); };
    answer_ = false;
    QTest::mouseClick(BarButton("SpeedButton2"), Qt::LeftButton);
    EXPECT_EQ(questions_, QStringList{"The file \"foo.png\" already exists. Replace it?"});
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    // Closed before the second save, which has to write to this same file.
    f.close();
    answer_ = true;
    QTest::mouseClick(BarButton("SpeedButton2"), Qt::LeftButton);
    // The width tells the two files apart: 8 pixels before the save, 40 after it.
    EXPECT_EQ(gfx::DecodeFile(existing).image->width(), 40);
}

TEST_F(WindowMendsTest, RedoAnswersCtrlShiftZ) {
    F().InstallPicture(SolidImage(40, 30, 0xFF102030));
    const gfx::ImagePtr first = Work().VAzImage;
    Work().VAzImage = SolidImage(40, 30, 0xFF302010);
    F().FHistory->Save(Work().VAzImage, Work().VAzSourceImage);
    F().FHistory->Flush();
    const gfx::ImagePtr second = Work().VAzImage;
    F().activateWindow();
    // Shortcuts belong to the active window; without the wait the key presses could go nowhere.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&F()));
    QTest::keyClick(&F(), Qt::Key_Z, Qt::ControlModifier);
    // Stops here if the undo failed, because the second picture would then still be showing and
    // the redo check would pass without a redo.
    ASSERT_EQ(Work().VAzImage->qimage().pixel(1, 1), first->qimage().pixel(1, 1));
    QTest::keyClick(&F(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(Work().VAzImage->qimage().pixel(1, 1), second->qimage().pixel(1, 1));
}

// Leaves every pixel transparent, so whatever colour the preview shows must come from what is laid
// beneath it.
void Transparent(const gfx::ImagePtr&, gfx::Surface& dest, int, int, int, int, int, bool) {
    dest.qimage().fill(Qt::transparent);
}

TEST_F(WindowMendsTest, TransparentPreviewShowsThePanelColourOfTheLightTheme) {
    RegisterEffect(300, Transparent);
    F().ApplyTheme(true);
    F().InstallPicture(SolidImage(300, 300, 0xFF204060));
    // Moves the test clock on, so that the preview timer falls due without a real delay.
    Clock().Advance(500);
    ASSERT_TRUE(WaitFor([] { return ActiveEffectRuns() == 0 && Work().FCurrentEffectNumber == -1; }));
    // Two values mean that the result has not arrived: the source colour, shown until the run
    // ends, and 0, for no bitmap.
    ASSERT_TRUE(WaitFor([this] { return PreviewCentre() != 0xFF204060u && PreviewCentre() != 0; }, 3000));
    EXPECT_EQ(PreviewCentre(), ThemeColor(0xFF111827));
    EXPECT_NE(PreviewCentre(), 0xFF111827u) << "the light theme maps the dark design colour";
    // The theme is also read through the free function ThemeColor, so the dark one is put back for
    // what follows.
    F().ApplyTheme(false);
}

TEST_F(WindowMendsTest, CloseWaitsForTheDisplayCopyAndThenHappens) {
    std::vector<std::function<void()>> jobs;
    // Collects the jobs instead of starting threads. The test then decides when the worker runs,
    // and the state between request and end can be checked without a race.
    F().SkPaintBox1->Workers().RunWorker = [&](std::function<void()> job) { jobs.push_back(std::move(job)); };
    F().InstallPicture(SolidImage(4000, 3000, 0xFF336699));
    // Fitting brings the zoom below 1 for this large picture; at 100% there would be no reduced
    // copy to ask for.
    F().CalculateBestFitAndCenter();
    F().SkPaintBox1->grab();  // a frame at rest asks for the reduced display copy
    ASSERT_FALSE(jobs.empty());
    // The worker is counted from the moment it is requested, not from when it starts; the close
    // relies on this.
    ASSERT_GT(Work().FBackgroundWorkers.load(), 0);
    F().close();
    EXPECT_TRUE(F().isVisible()) << "closing waits for the worker";
    for (auto& j : jobs) j();
    // Finished jobs hand their result back through posted events. Delivering them lowers the count
    // and lets the waiting close happen.
    QCoreApplication::sendPostedEvents(nullptr, 0);
    EXPECT_EQ(Work().FBackgroundWorkers.load(), 0);
    EXPECT_FALSE(F().isVisible()) << "the deferred close happened without a second request";
}

// A control whose handler fails, as any handler of the window might. Its event is posted and
// reaches it through the application's own dispatch; a mouse event would not do here, because Qt's
// mouse delivery keeps copies of the event on frames the exception skips, which LeakSanitizer reports.
class TFailingControl : public QWidget {
public:
    using QWidget::QWidget;
    int calls = 0;

protected:
    // Only the User event fails; everything else goes to QWidget, so the control can be shown and
    // painted normally.
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) return QWidget::event(e);
        ++calls;
        throw std::runtime_error("the handler failed");
    }
};

// postEvent takes ownership of the event, hence the new without a delete. The second call delivers
// at once, and only User events for this receiver, so nothing else pending is mixed into the test.
void PostAndDeliver(QObject* receiver) {
    QCoreApplication::postEvent(receiver, new QEvent(QEvent::User));
    QCoreApplication::sendPostedEvents(receiver, QEvent::User);
}

TEST_F(WindowMendsTest, AnExceptionInAnEventHandlerIsShownAndTheProgramGoesOn) {
    F().InstallPicture(SolidImage(40, 30, 0xFF102030));
    const gfx::ImagePtr picture = Work().VAzImage;
    // Owned by the central widget, which deletes it together with the window.
    auto* b = new TFailingControl(F().centralWidget());
    b->setGeometry(0, 0, 20, 20);
    b->show();
    PostAndDeliver(b);
    // Shows that the handler really ran; otherwise a missing message could also mean a lost event.
    EXPECT_EQ(b->calls, 1);
    EXPECT_EQ(messages_, QStringList{"the handler failed"});
    EXPECT_TRUE(F().isVisible());
    EXPECT_EQ(Work().VAzImage, picture);
    PostAndDeliver(b);  // and again: the handler stays installed
    EXPECT_EQ(messages_.size(), 2);
}

// Counts the paint events a widget receives.
class TPaintCounter : public QObject {
public:
    int paints = 0;
    // Returning false passes the event on, so the widget is still painted while it is counted.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

TEST_F(WindowMendsTest, PaletteTransferInTheWindowLoadsItsReferenceAndRepaintsTheSwatches) {
    RegisterEffect(406, PaletteTransfer);
    // A gradient instead of a plain fill gives the transfer many colours to work with. The
    // channels stay in range: x reaches 199, y 149, and 255 - x goes no lower than 56.
    QImage pic(200, 150, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x) pic.setPixel(x, y, qRgb(x, y, 255 - x));
    F().InstallPicture(gfx::Image::FromQImage(pic));
    TEffectPanel& panel = TEffectPanel::Of(F());
    panel.SelectEffectByNumber(406);
    ASSERT_TRUE(Work().FPaletteRefImage) << "the built-in reference, through the panel";
    QApplication::processEvents();  // the side windows follow the panel's next paint
    ASSERT_TRUE(panel.PaletteRefBox->isVisible());
    // Emptied, so that the swatches found later must come from the run started below.
    Work().FPaletteSwatches.clear();
    TPaintCounter counter;
    panel.PaletteRefBox->installEventFilter(&counter);
    // Lets paints that are already waiting happen first; otherwise they would be counted as the
    // repaint after the run.
    QApplication::processEvents();
    const int before = counter.paints;
    Clock().Advance(500);
    ASSERT_TRUE(WaitFor([] { return !Work().FPaletteSwatches.empty() && ActiveEffectRuns() == 0; }));
    QApplication::processEvents();
    EXPECT_GT(counter.paints, before) << "the strip repaints after the run";

    const QString ref = WritePng("ref.png", 64, 64, 0xFFE03010);
    // This hook is a static member shared by all panels, and TearDown does not restore it, so it
    // is saved and put back around the single click.
    const auto dialog = TEffectPanel::OpenPaletteFileFn;
    TEffectPanel::OpenPaletteFileFn = [&](QWidget*, const QString&, const QString&, const QString&) { return ref; };
    QTest::mouseClick(panel.SelectPaletteRefButton, Qt::LeftButton);
    TEffectPanel::OpenPaletteFileFn = dialog;
    EXPECT_EQ(Work().FPaletteRefPath, ref);
    EXPECT_TRUE(Work().FPaletteSwatches.empty()) << "a new reference drops the old swatches";
    EXPECT_TRUE(F().UpdatePreviewTimer->Enabled());
    panel.PaletteRefBox->removeEventFilter(&counter);
}

TEST_F(WindowMendsTest, TheEraseSwitchLooksDisabledWhereTheEffectHasNoUseForIt) {
    TEffectPanel& panel = TEffectPanel::Of(F());
    ASSERT_TRUE(panel.EraseBdSwitch && panel.EraseBdRow);
    QImage shots[2];
    for (int effect : {300, 401}) {
        panel.SelectEffectByNumber(effect);
        QApplication::processEvents();
        // The comparison serves as an index: effect 300, with the switch in use, goes to shots[0],
        // and 401 to shots[1].
        shots[effect == 401] = panel.EraseBdSwitch->grab().toImage();
    }
    // The loop ended on 401, so this checks the disabled case; 300 is then chosen again for the
    // enabled one.
    ASSERT_TRUE(panel.EraseBdRow->isEnabled() == false) << "no erase switch for the photo lab";
    panel.SelectEffectByNumber(300);
    QApplication::processEvents();
    ASSERT_TRUE(panel.EraseBdRow->isEnabled());
    EXPECT_NE(shots[0], shots[1]) << "the same switch state, but it must look unusable";
    // Faded: the disabled track is nearer the panel colour than the enabled one.
    const QPoint mid(shots[0].width() / 2, shots[0].height() / 2);
    // Sum of the channel differences: (200, 100, 50) and (190, 120, 50) are 10 + 20 + 0 = 30
    // apart.
    const auto dist = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
    };
    // Taken near the row's corner, away from the middle, as a sample of the background. The row is
    // enabled at this point, so the colour itself is not faded.
    const QRgb panelColour = panel.EraseBdRow->grab().toImage().pixel(2, 2);
    EXPECT_LT(dist(shots[1].pixel(mid), panelColour), dist(shots[0].pixel(mid), panelColour));
}

TEST_F(WindowMendsTest, MessageBoxesTakeTheThemeColours) {
    TForm1::MessageFn = nullptr;  // the real message box
    // -1 means that no box was measured for that theme.
    int lightness[2] = {-1, -1};
    for (bool light : {false, true}) {
        F().ApplyTheme(light);
        // Has to be set up before ShowMessage, which does not return while the box is open. The
        // timer fires inside the box's own event loop, measures it and closes it; without the
        // close the test would stand still here.
        QTimer::singleShot(0, [&, light] {
            QWidget* box = QApplication::activeModalWidget();
            ASSERT_TRUE(box);
            const QImage shot = box->grab().toImage();
            const QRgb c = shot.pixel(4, 4);
            // Weighted brightness from 0 to 255. White gives 255; a dark colour such as 0xFF111827
            // gives (17 * 299 + 24 * 587 + 39 * 114) / 1000 = 23, well under the limit of 80.
            lightness[light] = (qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114) / 1000;
            box->close();
        });
        F().ShowMessage("theme");
    }
    F().ApplyTheme(false);
    // Needed because the -1 of a box that was never measured would also pass the upper limit on
    // the next line.
    EXPECT_GE(lightness[0], 0);
    EXPECT_LT(lightness[0], 80) << "dark theme: a dark box, not Qt's stock grey";
    EXPECT_GT(lightness[1], 180) << "light theme: a light box";
}

TEST_F(WindowMendsTest, TheWindowStartsMaximisedByTheWindowManagerAndRestores) {
    // Borderless, the window manager still maximises and restores it, so it can be moved again.
    EXPECT_TRUE(F().windowState() & Qt::WindowMaximized);
    EXPECT_TRUE(F().windowFlags() & Qt::FramelessWindowHint);
    // Leaving the maximised state is what makes the size below count; the exact match shows that
    // the layout accepts 1100 x 800.
    F().showNormal();
    F().resize(1100, 800);
    QApplication::processEvents();
    EXPECT_FALSE(F().windowState() & Qt::WindowMaximized);
    EXPECT_EQ(F().size(), QSize(1100, 800));
}

TEST_F(WindowMendsTest, TheFourParameterIconsShowTheirTooltipsUnderThePointer) {
    TEffectPanel& panel = TEffectPanel::Of(F());
    F().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&F()));
    // In the order of HeaderIcons, because the loop uses one index for both.
    const QStringList tips = {"Undo parameter change", "Redo parameter change", "Load parameter file",
                              "Save parameter file"};
    for (int i = 0; i < 4; ++i) {
        QToolButton* b = panel.HeaderIcons[size_t(i)];
        QApplication::processEvents();
        // Nothing lies over the icon: the pointer reaches it.
        EXPECT_EQ(F().childAt(b->mapTo(&F(), b->rect().center())), b);
        QTest::mouseMove(b, b->rect().center());
        QTest::qWait(1200);  // the tooltip's own delay runs on a real timer
        EXPECT_TRUE(QToolTip::isVisible()) << i;
        EXPECT_EQ(QToolTip::text(), tips[i]);
        // The old tooltip is hidden and the pointer moved to the canvas, so that each icon starts
        // without a tooltip and is entered anew; otherwise the text of the previous icon could
        // still be showing.
        QToolTip::hideText();
        QTest::mouseMove(F().SkPaintBox1, QPoint(5, 5));
        QTest::qWait(400);
    }
}

}  // namespace
