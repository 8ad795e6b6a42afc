// The tool bar's undo and redo, the full reset, clearing the canvas, swapping, pausing, closing
// while work runs, and the shut-down with a worker that never checks for cancellation.
#include "tests/app/AppTestSupport.h"
#include "app/U_Canvas.h"
#include "app/Unit1_PictureCommands.h"
#include "app/Unit1_WindowCommands.h"
#include "assets/U_repository.h"
#include "core/ImageHistory.h"
#include "core/U_EffectProgress.h"
#include "core/U_EffectRunner.h"
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTemporaryDir>
#include <QToolButton>
#include <QThread>
#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

using qltest::MainWindowFixture;
using qltest::SolidImage;

// Set and cleared by the test's thread while the routine polls it on a worker thread, so these
// flags are atomic and no lock is needed.
std::atomic<bool> g_hold{false};        // the routine waits while set
std::atomic<bool> g_ignoreCancel{false};  // ... and does not look at the cancel flag
std::atomic<bool> g_entered{false};       // the routine has started

// Stands in for an effect whose length the test controls. It polls every 2 ms and leaves the loop
// when g_hold is cleared, or earlier when FCancel is set and g_ignoreCancel is off. After a cancel
// it still fills dest with red, so leaving the loop is the whole of its reaction to the flag.
void HeldRoutine(const gfx::ImagePtr&, gfx::Surface& dest, int, int, int, int, int, bool preview) {
    // Preview runs come through the same routine and are held too, but they must not set the flag:
    // a test that waits for g_entered wants the full run.
    if (!preview) g_entered = true;
    while (g_hold && (g_ignoreCancel || !Work().FCancel)) QThread::msleep(2);
    dest.qimage().fill(QColor(255, 0, 0));
}

// Colour of the centre pixel, as 0xAARRGGBB.
QRgb Centre(const gfx::ImagePtr& img) { return img->qimage().pixel(img->width() / 2, img->height() / 2); }

// Compares channel by channel and ignores alpha. With the default tolerance 0xFF2040C0 matches
// 0xFF2644BA (differences 6, 4 and 6), while a difference of 7 in one channel is enough to fail.
bool Near(QRgb a, QRgb b, int tol = 6) {
    return std::abs(qRed(a) - qRed(b)) <= tol && std::abs(qGreen(a) - qGreen(b)) <= tol &&
           std::abs(qBlue(a) - qBlue(b)) <= tol;
}

// Fixture that replaces the window's questions, pause window and colour choice by hooks that
// answer from its fields and record each call. A test sets the answers, drives a command, then
// reads the counters. Most busy states are simulated by writing the fields of Work() directly, so
// a test that does this has to put them back.
class WindowLifeTest : public MainWindowFixture {
protected:
    // The hooks and flags are in place before the base SetUp runs, so whatever it starts already
    // meets them and not those of an earlier test.
    void SetUp() override {
        g_hold = false;
        g_ignoreCancel = false;
        // answer_ is read at the moment of the question, so a test can change its mind between two
        // calls without installing a new hook.
        ConfirmFn = [this](const QString& q) {
            questions_ << q;
            return answer_;
        };
        // Each showing of the pause window takes the next entry of pauseScript_. With the script
        // used up it answers kPauseResume, so a caller that shows the window once more than
        // planned still comes to an end, and pauseShown_ reveals it.
        PauseFormFn = [this] {
            ++pauseShown_;
            // Once a showing finds the effects not paused, the flag stays false for the rest of
            // the test.
            pausedWhileShown_ = pausedWhileShown_ && EffectsPaused();
            if (pauseScript_.empty()) return kPauseResume;
            // The pair is copied, not referenced: the erase on the next line destroys the element
            // it came from.
            const auto [result, advanceMs] = pauseScript_.front();
            pauseScript_.erase(pauseScript_.begin());
            // The time passes before the answer is returned, so to the caller the window was open
            // for advanceMs.
            Clock().Advance(advanceMs);
            if (result < 0) throw std::runtime_error("pause window failed");
            return result;
        };
        // Acts as a user who picks white and confirms; returning false would stand for a cancelled
        // choice.
        CanvasColorFn = [this](QColor& c) {
            ++colourAsked_;
            c = Qt::white;
            return true;
        };
        RememberLastEffect(-1, 0, 0, 0, 0, 0);  // as at a program start
        MainWindowFixture::SetUp();
    }
    // The order matters. The routine is released first, or a held worker would use up the whole
    // ten seconds; then the runs end while the window still exists; the base class comes after
    // that. The pause is lifted last, so that it does not reach the next test.
    void TearDown() override {
        g_hold = false;
        g_ignoreCancel = false;
        WaitForEffectRuns(10000);
        // A test that stops at a failed ASSERT can leave its hand-set count or script flag behind.
        // Both defer a close, so they are cleared before the base class takes the window down.
        Work().FBackgroundWorkers = 0;
        Work().FScriptRunning = false;
        MainWindowFixture::TearDown();
        SetEffectsPaused(false);
    }

    // An opened picture followed by one effect result, both committed to the history.
    void PictureAndResult() {
        // Afterwards VAzSourceImage holds the blue picture and VAzImage the orange result, so one
        // undo must show blue and one redo orange. The two colours lie far beyond the tolerance of
        // Near.
        src_ = SolidImage(120, 80, 0xFF2040C0);
        F().InstallPicture(src_);
        // Remembered after the first picture is installed and before the result is saved: the undo
        // test expects another effect at the first entry, and 401 with 1 to 5 back after the redo.
        RememberLastEffect(401, 1, 2, 3, 4, 5);
        Work().VAzImage = SolidImage(120, 80, 0xFFC04020);
        F().FHistory->Save(Work().VAzImage, Work().VAzSourceImage);  // the save itself opens undo
        // Completes the pending save, so that callers can read Count() and the button states
        // straight away.
        F().FHistory->Flush();
    }

    // Gives null when no tool button has that object name, and the callers dereference the result
    // without a check.
    QToolButton* Button(const char* name) { return F().findChild<QToolButton*>(QString::fromLatin1(name)); }

    bool answer_ = true;
    QStringList questions_;
    int pauseShown_ = 0;
    // Also true when the window was never shown, so it has to be read together with pauseShown_.
    bool pausedWhileShown_ = true;
    std::vector<std::pair<int, int>> pauseScript_;  // result (-1: throw), clock advance before it
    int colourAsked_ = 0;
    // Kept so that a test can check that the source is still the same object, not just one of the
    // same colour.
    gfx::ImagePtr src_;
};

// ---- Undo and redo ----

TEST_F(WindowLifeTest, ToolBarUndoAndRedoRestorePicturesAndEffect) {
    PictureAndResult();
    const int count = F().FHistory->Count();
    // One undo needs an earlier entry to go back to. The count itself is compared again at the
    // end.
    ASSERT_GE(count, 2);
    ASSERT_TRUE(Button("SpeedButton5")->isEnabled());
    EXPECT_FALSE(Button("SpeedButton6")->isEnabled());

    Button("SpeedButton5")->click();
    EXPECT_TRUE(Near(Centre(Work().VAzImage), 0xFF2040C0));
    // The first entry was made before effect 401 was remembered, so going back to it must drop
    // that number too.
    EXPECT_NE(LastEffectNumber(), 401);
    EXPECT_TRUE(Button("SpeedButton6")->isEnabled());

    Button("SpeedButton6")->click();
    EXPECT_TRUE(Near(Centre(Work().VAzImage), 0xFFC04020));
    EXPECT_TRUE(Near(Centre(Work().VAzSourceImage), 0xFF2040C0));
    EXPECT_EQ(LastEffectNumber(), 401);
    EXPECT_EQ(LastEffectParams(), (TEffectParams{1, 2, 3, 4, 5}));
    EXPECT_FALSE(Button("SpeedButton6")->isEnabled());
    EXPECT_EQ(F().FHistory->Count(), count);  // restoring adds nothing
}

// A single entry leaves nothing to go back to. The handler is called directly because click() on a
// disabled button does nothing, which would leave the handler's own check untested. Comparing
// pointers shows that the picture was not even replaced by an equal copy.
TEST_F(WindowLifeTest, UndoAtTheStartChangesNothing) {
    F().InstallPicture(SolidImage(64, 48, 0xFF204060));
    F().FHistory->Flush();
    const gfx::ImagePtr before = Work().VAzImage;
    SpeedButton5Click(F());
    EXPECT_EQ(Work().VAzImage, before);
    EXPECT_FALSE(Button("SpeedButton5")->isEnabled());
}

TEST_F(WindowLifeTest, UndoRefusedWhileAnEffectRuns) {
    PictureAndResult();
    const gfx::ImagePtr before = Work().VAzImage;
    // Any number but -1 marks a full run. There is an undo step to take here, so the picture can
    // stay the same only because the handler refuses.
    Work().FCurrentEffectNumber = 401;
    SpeedButton5Click(F());
    Work().FCurrentEffectNumber = -1;
    EXPECT_EQ(Work().VAzImage, before);
}

// The controller has its own copy of the picture size. It is read right after the undo, with no
// event processing between, so the undo itself has to pass on the change from 100 x 50 back to 400
// x 300.
TEST_F(WindowLifeTest, UndoOfASizeChangeRecentresThePicture) {
    F().InstallPicture(SolidImage(400, 300, 0xFF204060));
    Work().VAzImage = SolidImage(100, 50, 0xFF204060);  // a crop
    F().FHistory->Save(Work().VAzImage, Work().VAzImage);
    F().FHistory->Flush();
    SpeedButton5Click(F());
    ASSERT_EQ(Work().VAzImage->width(), 400);
    const canvas::TCanvasController& c = F().SkPaintBox1->Controller();
    EXPECT_EQ(c.ImageSize, QSize(400, 300));
}

// ---- Full reset ----

// The parts of the working state a fresh start fixes.
struct TResetView {
    // Pictures are recorded only as present or absent; a fresh start has none, so their content
    // does not matter here.
    bool image, source, dirty;
    QString file;
    int selected, lastEffect, brushCount, frameNumber, textureNumber, count304, historyCount;
    float frameSize, textureStrength, textureScale, zoom;
    QPointF pan;
    bool lut, palette, pathsOnly, knifeVector, addTexture, brushes302, brushes309, textureBitmap;
    int value1of401;
    bool dropZone;
    // Compares member by member, so a field added to the struct takes part without further code.
    bool operator==(const TResetView&) const = default;
};

// Takes a snapshot that can be compared later. The values are matched to the fields of TResetView
// by position: LastEffectNumber() is the sixth and lands in lastEffect. Two neighbours of the same
// type could change places without a compile error, so both lists must be edited together.
TResetView View(TForm1& f) {
    const TWorkState& w = Work();
    const canvas::TCanvasController& c = f.SkPaintBox1->Controller();
    return {bool(w.VAzImage), bool(w.VAzSourceImage), w.FImageDirty, w.FSourceFileName, w.SelectedEffectNumber,
            LastEffectNumber(), w.GlobalBrushCount, w.StoredFrameNumber, w.StoredTextureNumber, w.CustomBrushCount304,
            f.FHistory->Count(), w.StoredFrameSize, w.StoredTextureStrength, w.StoredTextureScale, c.FZoomFactor,
            c.FPanOffset, !w.FLUTData.isEmpty(), bool(w.FPaletteRefImage), w.FSvgPathsOnly, w.FPaletteKnifeVector,
            w.AddTextureChecked, w.CustomBrushesOn302, w.CustomBrushesOn309, bool(w.StoredTextureBitmap),
            w.Params[4][1].Value1, !f.DropZoneRect->isHidden()};
}

// Moves the fields of TResetView away from their starting values. A field added there needs a line
// here as well; otherwise the reset test compares a value that nothing has changed and passes
// whatever FullReset does with it.
void Disturb(TForm1& f) {
    TWorkState& w = Work();
    f.InstallPicture(SolidImage(90, 60, 0xFF336699));
    w.FSourceFileName = QDir::temp().filePath(QStringLiteral("photo.jpg"));
    w.FImageDirty = true;
    RememberLastEffect(401, 9, 9, 9, 9, 9);
    w.SelectedEffectNumber = 401;
    w.Params[4][1].Value1 = 99;
    w.GlobalBrushCount = 7;
    w.StoredFrameNumber = 3;
    w.StoredFrameSize = 5;
    w.StoredTextureNumber = 2;
    w.StoredTextureStrength = 10;
    w.StoredTextureScale = 3;
    w.StoredTextureBitmap = SolidImage(4, 4, 0xFF000000);
    w.FLUTData = "LUT_3D_SIZE 2";
    w.FPaletteRefImage = SolidImage(4, 4, 0xFF000000);
    w.FSvgPathsOnly = true;
    w.FPaletteKnifeVector = true;
    // Off, because this switch is on at the start; setting it to true would disturb nothing.
    SetAddTextureChecked(f, false);
    w.CustomBrushesOn302 = true;
    w.CustomBrushesOn309 = true;
    w.CustomBrushCount304 = 4;
    // Zoom and pan are written after InstallPicture, which sets up a view of its own and would
    // overwrite them.
    f.SkPaintBox1->Controller().FZoomFactor = 2.5f;
    f.SkPaintBox1->Controller().FPanOffset = QPointF(30, 40);
    // Settles the entry made by InstallPicture, so that historyCount does not move between two
    // snapshots.
    f.FHistory->Flush();
}

TEST_F(WindowLifeTest, FullResetEqualsAFreshStart) {
    // The reference comes from the same window before it is touched, so the test needs no list of
    // default values.
    const TResetView fresh = View(F());
    Disturb(F());
    // Without this check a Disturb that had no effect would let the comparison below pass for
    // nothing.
    ASSERT_FALSE(View(F()) == fresh);
    FullReset(F());
    EXPECT_EQ(questions_, QStringList{QStringLiteral("Do you wish to do a full reset?")});
    EXPECT_TRUE(View(F()) == fresh);
    // The cancel flag is no part of TResetView, so it is checked by itself: left set, it would
    // cancel the next run.
    EXPECT_FALSE(Work().FCancel);
    EXPECT_FALSE(Button("SpeedButton5")->isEnabled());
}

TEST_F(WindowLifeTest, FullResetAnsweredNoChangesNothing) {
    Disturb(F());
    const TResetView before = View(F());
    answer_ = false;
    FullReset(F());
    EXPECT_EQ(questions_.size(), 1);
    EXPECT_TRUE(View(F()) == before);
}

// Each kind of running work must block the reset by itself, so just one is switched on at a time.
// answer_ is still true here: had the question been asked, the reset would have gone through. An
// empty questions_ shows that the refusal comes first.
TEST_F(WindowLifeTest, FullResetRefusedWhileWorkRuns) {
    struct TCase {
        const char* what;
        std::function<void(bool)> set;
    };
    const TCase cases[] = {
        {"effect", [](bool on) { Work().FCurrentEffectNumber = on ? 401 : -1; }},
        {"script", [](bool on) { Work().FScriptRunning = on; }},
        {"tool worker", [](bool on) { Work().FBackgroundWorkers = on ? 1 : 0; }},
    };
    Disturb(F());
    const TResetView before = View(F());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        c.set(true);
        FullReset(F());
        // Switched off before the checks, so that a failing row does not leave its state to the
        // next one.
        c.set(false);
        EXPECT_TRUE(questions_.isEmpty());
        EXPECT_TRUE(View(F()) == before);
    }
}

// The answer is no, so the question alone proves that the right button leads to the reset. The
// window staying visible shows that it does not also close it.
TEST_F(WindowLifeTest, RightReleaseOnTheCloseButtonAsksForAFullReset) {
    answer_ = false;
    QTest::mouseClick(Button("SpeedButton23"), Qt::RightButton);
    EXPECT_EQ(questions_, QStringList{QStringLiteral("Do you wish to do a full reset?")});
    EXPECT_TRUE(F().isVisible());
}

// ---- Clear the canvas, swap, add texture ----

TEST_F(WindowLifeTest, ClearCanvasGivesOneHistoryEntryAndUndoBringsTheResultBack) {
    PictureAndResult();
    const int count = F().FHistory->Count();
    ClearCanvasClick(F());
    F().FHistory->Flush();
    EXPECT_EQ(colourAsked_, 1);
    ASSERT_TRUE(Work().VAzImage);
    EXPECT_EQ(Work().VAzImage->qimage().size(), QSize(120, 80));
    // Opposite corners of the 120 x 80 picture, to show that the fill covers the whole area. The
    // white comes from CanvasColorFn.
    EXPECT_EQ(Work().VAzImage->qimage().pixel(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(Work().VAzImage->qimage().pixel(119, 79), 0xFFFFFFFFu);
    EXPECT_EQ(Work().VAzSourceImage, src_);
    EXPECT_EQ(F().FHistory->Count(), count + 1);
    // One step is enough to bring back the orange result, so the clearing was saved as a single
    // entry on top of it.
    SpeedButton5Click(F());
    EXPECT_TRUE(Near(Centre(Work().VAzImage), 0xFFC04020));
}

// Three refusals in turn: no picture, a tool worker, a running effect. colourAsked_ staying at 0
// shows that the user is not asked for a colour that would then go unused.
TEST_F(WindowLifeTest, ClearCanvasWithoutPictureOrWhileWorkRunsDoesNothing) {
    ClearCanvasClick(F());
    EXPECT_EQ(colourAsked_, 0);
    PictureAndResult();
    const gfx::ImagePtr before = Work().VAzImage;
    Work().FBackgroundWorkers = 1;
    ClearCanvasClick(F());
    Work().FBackgroundWorkers = 0;
    Work().FCurrentEffectNumber = 401;
    ClearCanvasClick(F());
    Work().FCurrentEffectNumber = -1;
    EXPECT_EQ(colourAsked_, 0);
    EXPECT_EQ(Work().VAzImage, before);
}

// The swap exchanges the two pointers and copies no pixels, so identity can be compared. The flush
// comes before the count is read, so that a save still pending would show up as an extra entry.
TEST_F(WindowLifeTest, SwapTwiceIsNothing) {
    PictureAndResult();
    const gfx::ImagePtr img = Work().VAzImage, src = Work().VAzSourceImage;
    const int count = F().FHistory->Count();
    SwapMIClick(F());
    EXPECT_EQ(Work().VAzImage, src);
    EXPECT_EQ(Work().VAzSourceImage, img);
    SwapMIClick(F());
    F().FHistory->Flush();
    EXPECT_EQ(Work().VAzImage, img);
    EXPECT_EQ(Work().VAzSourceImage, src);
    EXPECT_EQ(F().FHistory->Count(), count);
}

TEST_F(WindowLifeTest, AddTextureSwitchStartsOnAndToggles) {
    EXPECT_TRUE(Work().AddTextureChecked);
    auto* sw = F().findChild<QWidget*>(QStringLiteral("AddTextureSwitch"));
    ASSERT_TRUE(sw);
    // Switched off first, so that finding it on after the click proves that the click armed it.
    F().UpdatePreviewTimer->SetEnabled(false);
    QTest::mouseClick(sw, Qt::LeftButton);
    EXPECT_FALSE(Work().AddTextureChecked);
    EXPECT_TRUE(F().UpdatePreviewTimer->Enabled());
    EXPECT_EQ(sw->findChild<QWidget*>(QStringLiteral("AddTextureThumb"))->x(), 1);
    QTest::mouseClick(sw, Qt::LeftButton);
    EXPECT_TRUE(Work().AddTextureChecked);
    // The thumb moves between x = 1 (off) and 38 - 16 - 1 = 21 (on).
    EXPECT_EQ(sw->findChild<QWidget*>(QStringLiteral("AddTextureThumb"))->x(), 38 - 16 - 1);
}

// ---- Pause and cancel ----

TEST_F(WindowLifeTest, PauseSavesTwiceThenResumes) {
    PictureAndResult();
    QTemporaryDir dir;
    int saves = 0;
    // Gives a new name for each call, paused1.png and then paused2.png, so the two saves can be
    // told apart on disk.
    SaveFileNameFn = [&](const QString&, const QString&, const QString&, int) {
        return dir.filePath(QStringLiteral("paused%1.png").arg(++saves));
    };
    Work().FCurrentEffectNumber = 401;
    // A save brings the pause window up again, hence three showings for three entries. The resume
    // comes after 600 ms, because one that comes too soon is not accepted (see the next test).
    pauseScript_ = {{kPauseSave, 0}, {kPauseSave, 0}, {kPauseResume, 600}};
    PauseRectClick(F());
    Work().FCurrentEffectNumber = -1;
    EXPECT_EQ(pauseShown_, 3);
    EXPECT_TRUE(pausedWhileShown_);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("paused1.png"))));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("paused2.png"))));
    EXPECT_FALSE(EffectsPaused());
    EXPECT_FALSE(Work().FCancel);
    // The hook refers to dir and saves, which end with this function, so it must not outlive them.
    SaveFileNameFn = nullptr;
}

TEST_F(WindowLifeTest, ResumeRightAfterTheWindowAppearsKeepsItOpen) {
    Work().FCurrentEffectNumber = 401;
    // The first resume comes 100 ms after the window appears and is ignored, so the window is
    // shown again; the second, after 500 ms more, is accepted. The times come from the test clock,
    // so nothing here really waits.
    pauseScript_ = {{kPauseResume, 100}, {kPauseResume, 500}};
    AskInterruptProcessing(F());
    Work().FCurrentEffectNumber = -1;
    EXPECT_EQ(pauseShown_, 2);
    EXPECT_FALSE(EffectsPaused());
}

// An interrupt has to do two things: set FCancel, and lift the pause so that a waiting worker can
// get to see it.
TEST_F(WindowLifeTest, InterruptCancelsTheRunningEffect) {
    Work().FCurrentEffectNumber = 401;
    pauseScript_ = {{kPauseInterrupt, 0}};
    AskInterruptProcessing(F());
    EXPECT_TRUE(Work().FCancel);
    EXPECT_FALSE(EffectsPaused());
    // No real run exists to tidy up after the cancel, so the test resets both values before its
    // second half.
    Work().FCurrentEffectNumber = -1;
    Work().FCancel = false;
    // An interrupt after the run has ended changes nothing.
    pauseScript_ = {{kPauseInterrupt, 0}};
    AskInterruptProcessing(F());
    EXPECT_FALSE(Work().FCancel);
}

TEST_F(WindowLifeTest, AFailingPauseWindowStillResumesTheWorkers) {
    pauseScript_ = {{-1, 0}};
    // The exception must reach the caller, and the pause has to be lifted on the way out;
    // otherwise the workers would stay paused with no window left to resume them.
    EXPECT_THROW(AskInterruptProcessing(F()), std::runtime_error);
    EXPECT_FALSE(EffectsPaused());
}

TEST_F(WindowLifeTest, PauseChipOnlyDuringAFullRun) {
    struct TCase {
        const char* what;
        int effect;
        bool batch, brush;
        int shown;
    };
    // The rows differ from the full run in one value each, so a wrong count points at the
    // condition that failed.
    const TCase cases[] = {{"preview only", -1, false, false, 0},
                           {"batch", 401, true, false, 0},
                           {"manual brush", 401, false, true, 0},
                           {"full run", 401, false, false, 1}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        pauseShown_ = 0;
        Work().FCurrentEffectNumber = c.effect;
        Work().FBatchRunning = c.batch;
        Work().FManualBrushFrame = c.brush;
        // Refilled for every row, because a refused click leaves its entry unused.
        pauseScript_ = {{kPauseResume, 600}};
        F().PauseRect->click();
        EXPECT_EQ(pauseShown_, c.shown);
    }
    Work().FCurrentEffectNumber = -1;
    Work().FBatchRunning = false;
    Work().FManualBrushFrame = false;
}

TEST_F(WindowLifeTest, PauseChipSpansTheRightColumnAndGrowsWithItsText) {
    F().ShowPauseButton(true);
    const int normal = F().PauseRect->width();
    EXPECT_TRUE(F().PauseRect->isVisible());
    F().PauseRect->setText(QString(60, QLatin1Char('W')));
    // The new text alone is not relied on to change the size; the placing is asked for again
    // before the width is read.
    PlacePauseButton(F());
    EXPECT_GT(F().PauseRect->width(), normal);
    F().ShowPauseButton(false);
    EXPECT_FALSE(F().PauseRect->isVisible());
}

// The same call behaves differently by thread: a worker is held inside GetCancel until the pause
// ends, while the user-interface thread gets its answer at once. If that thread waited too, nobody
// could press resume.
TEST_F(WindowLifeTest, GetCancelWaitsOnAWorkerWhilePaused) {
    Work().FCancel = true;
    std::atomic<bool> answered{false};
    SetEffectsPaused(true);
    std::thread worker([&] {
        F().GetCancel();
        answered = true;
    });
    EXPECT_TRUE(F().GetCancel());  // the user-interface thread never blocks
    EXPECT_FALSE(answered);
    // Must come before the join: the worker returns only after the pause is lifted, so the other
    // order would hang.
    SetEffectsPaused(false);
    worker.join();
    EXPECT_TRUE(answered);
    Work().FCancel = false;
}

// ---- Closing ----

TEST_F(WindowLifeTest, CloseIsDeferredUntilTheLastToolWorkerEnds) {
    // A real tool worker: the frame laid around the picture on its own thread, ending through the
    // window's queued hand-back (the display copies' workers: WindowMends_test).
    F().InstallPicture(SolidImage(120, 80, 0xFF204060));
    QImage frame(60, 60, QImage::Format_ARGB32_Premultiplied);
    frame.fill(QColor(120, 80, 40));
    {
        // The inner scope ends the painter before the image is handed on; an image should not be
        // copied while a painter is still active on it.
        QPainter p(&frame);
        // Ordinary drawing with a transparent colour would change nothing. Clear really erases,
        // leaving a 10 pixel border around a 40 x 40 hole.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.fillRect(10, 10, 40, 40, Qt::transparent);
    }
    CreateForm3()->Frame() = gfx::Image::FromQImage(frame);
    F().ApplySelectedFrame(4, 0xFFFFFFFF);
    ASSERT_EQ(Work().FBackgroundWorkers.load(), 1);
    F().close();  // nothing has been handed back yet: that needs the event loop
    EXPECT_TRUE(F().isVisible());
    EXPECT_TRUE(Work().FCloseRequested);
    EXPECT_TRUE(Work().FCancel);
    // Waiting runs the event loop, which delivers the worker's hand-back; that brings the count to
    // 0 and carries out the close asked for above.
    ASSERT_TRUE(WaitFor([this] { return !F().isVisible(); }));
    EXPECT_FALSE(Work().FCloseRequested);
    EXPECT_EQ(Work().FBackgroundWorkers, 0);
}

// HonorDeferredClose may be called at any time: it checks again whether work is running. The first
// call leaves the window open, and the second closes it once the script flag is off.
TEST_F(WindowLifeTest, CloseIsDeferredUntilAScriptEnds) {
    Work().FScriptRunning = true;
    F().close();
    EXPECT_TRUE(F().isVisible());
    F().HonorDeferredClose();
    EXPECT_TRUE(F().isVisible());
    Work().FScriptRunning = false;
    F().HonorDeferredClose();
    EXPECT_FALSE(F().isVisible());
}

TEST_F(WindowLifeTest, CloseDuringAFullRunEndsTheRunAndThenCloses) {
    RegisterEffect(300, HeldRoutine);
    F().InstallPicture(SolidImage(64, 48, 0xFF204060));
    // g_ignoreCancel stays off, so the cancel sent by the close ends the routine although g_hold
    // is still set. The window must therefore close without the test releasing anything.
    g_hold = true;
    F().Button1Click();
    ASSERT_TRUE(WaitFor([] { return Work().FCurrentEffectNumber != -1; }));
    F().close();
    EXPECT_TRUE(F().isVisible());
    ASSERT_TRUE(WaitFor([this] { return !F().isVisible(); }));
    EXPECT_EQ(Work().FCurrentEffectNumber, -1);
}

TEST_F(WindowLifeTest, UnsavedChangesAskBeforeClosing) {
    PictureAndResult();
    Work().FImageDirty = true;
    answer_ = false;
    F().close();
    EXPECT_EQ(questions_, QStringList{QStringLiteral("There are unsaved changes.\r\nExit anyway?")});
    EXPECT_TRUE(F().isVisible());
    // A refused close must leave no trace: a leftover request would close the window later, and a
    // leftover cancel would stop the next run.
    EXPECT_FALSE(Work().FCloseRequested);
    EXPECT_FALSE(Work().FCancel);
    answer_ = true;
    F().close();
    EXPECT_FALSE(F().isVisible());
}

// The dirty flag alone is not enough for the question; there must also be a picture to lose.
TEST_F(WindowLifeTest, ClosingWithoutAPictureNeverAsks) {
    Work().VAzImage.reset();
    Work().FImageDirty = true;
    F().close();
    EXPECT_TRUE(questions_.isEmpty());
    EXPECT_FALSE(F().isVisible());
}

TEST_F(WindowLifeTest, ConfirmOverwriteAsksOnlyForAnExistingFile) {
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("none.png"));
    EXPECT_TRUE(ConfirmOverwrite(missing));
    EXPECT_TRUE(questions_.isEmpty());
    const QString existing = dir.filePath(QStringLiteral("here.png"));
    // Creates an empty file; the temporary QFile closes it at the end of the statement.
    QFile(existing).open(QIODevice::WriteOnly);
    answer_ = false;
    EXPECT_FALSE(ConfirmOverwrite(existing));
    EXPECT_EQ(questions_, QStringList{QStringLiteral("The file \"here.png\" already exists. Replace it?")});
}

TEST_F(WindowLifeTest, ShutDownWithAWorkerThatNeverChecksDoesNotHang) {
    RegisterEffect(300, HeldRoutine);
    F().InstallPicture(SolidImage(64, 48, 0xFF204060));
    g_hold = true;
    g_ignoreCancel = true;
    // Cleared here because SetUp does not do it; a value left by an earlier test would end the
    // wait below too soon.
    g_entered = false;
    F().Button1Click();
    // The window may only go once the worker is inside its loop; earlier there might be no run to
    // give up on.
    ASSERT_TRUE(WaitFor([] { return g_entered.load(); }));
    form_.reset();  // gives up waiting after its deadline
    // The run is still counted after its window is gone, which is what lets WaitForEffectRuns wait
    // for it below.
    EXPECT_EQ(ActiveEffectRuns(), 1);
    // The worker ends later and hands its result to no window.
    g_hold = false;
    EXPECT_TRUE(WaitForEffectRuns(10000));
}

}  // namespace
