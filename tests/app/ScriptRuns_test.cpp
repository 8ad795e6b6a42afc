// Script runs from the main window with the real engine and a fake effect: a parse error never
// starts a worker, success publishes the pair with one history step, cancel and failure publish
// nothing, a close asked during the run happens after it, a full effect run is refused meanwhile,
// and the batch's run.
#include "tests/app/AppTestSupport.h"
#include "app/U_ManualBrushFrame.h"
#include "app/U_ScriptEditor.h"
#include "app/Unit1_WindowCommands.h"
#include "assets/U_repository.h"
#include "core/ImageHistory.h"
#include "core/U_EffectRunner.h"
#include "scripting/U_Scripts.h"
#include <QPlainTextEdit>
#include <QThread>
#include <atomic>

namespace {

using qltest::MainWindowFixture;
using qltest::SolidImage;

// Atomic because the routine below runs on the worker while the test thread sets and reads them.
std::atomic<bool> g_hold{false};
std::atomic<bool> g_entered{false};
std::atomic<int> g_calls{0};

// Fills the picture with a colour made of P1..P3; waits while held (until cancelled).
void FakeRoutine(const gfx::ImagePtr&, gfx::Surface& dest, int p1, int p2, int p3, int, int, bool preview) {
    // Preview calls leave before the count, so g_calls holds full runs only.
    if (preview) return;
    ++g_calls;
    // Set before the wait loop: once a test sees g_entered while g_hold is set, the routine stays
    // in progress until it is released or cancelled.
    g_entered = true;
    while (g_hold && !Work().FCancel) QThread::msleep(2);
    // Reached after a cancel too, so a cancelled run has a filled picture that must not be
    // published.
    dest.qimage().fill(QColor(p1, p2, p3));
}

// The alpha byte is forced to opaque, so 0x005A3C1E and 0xFF5A3C1E compare as the same colour.
QRgb Centre(const gfx::ImagePtr& img) { return img->qimage().pixel(img->width() / 2, img->height() / 2) | 0xFF000000u; }

class ScriptRunsTest : public MainWindowFixture {
protected:
    void SetUp() override {
        g_hold = false;
        g_entered = false;
        g_calls = 0;
        // Answers each confirmation with yes, so no test waits for a person.
        ConfirmFn = [](const QString&) { return true; };
        MainWindowFixture::SetUp();
        RegisterEffect(300, FakeRoutine);
        F().InstallPicture(SolidImage(64, 48, 0xFF204060));
        // Flushed before the count is read, so that count_ is a settled baseline for the tests
        // that expect no new step.
        F().FHistory->Flush();
        src_ = Work().VAzSourceImage;
        shown_ = Work().VAzImage;
        count_ = F().FHistory->Count();
        F().ShowScriptEditor();
        ASSERT_TRUE(F().ScriptEditor());
    }
    void TearDown() override {
        // Released first: a test that stopped at a failed ASSERT may have left the routine held,
        // and the wait for the run to end would then be in vain.
        g_hold = false;
        WaitFor([] { return !Work().FScriptRunning; });
        MainWindowFixture::TearDown();
    }
    TFormScriptEditor& Ed() { return *F().ScriptEditor(); }
    // Watches the shared flag and not the editor's state, because batch runs do not go through the
    // editor.
    bool Finished() { return WaitFor([] { return !Work().FScriptRunning; }); }
    QString Status() { return Ed().StatusText(); }

    // Kept to compare identity: the same picture object must still be installed, so an equal copy
    // would fail too.
    gfx::ImagePtr src_, shown_;
    int count_ = 0;
};

TEST_F(ScriptRunsTest, OpeningCentresTheEditorAndNeedsAPicture) {
    // Moved off centre, so that the second opening has something to correct.
    Ed().move(0, 0);
    F().ShowScriptEditor();  // again while visible: centred once more
    const QRect m = F().frameGeometry(), e = Ed().frameGeometry();
    // Integer centring: a main window 1000 wide and an editor 400 wide give an offset of 300.
    EXPECT_EQ(e.left(), m.left() + (m.width() - e.width()) / 2);
    EXPECT_EQ(e.top(), m.top() + (m.height() - e.height()) / 2);
    Ed().hide();
    // The editor is already hidden here, so staying hidden shows that the call without a picture
    // did not open it.
    Work().VAzImage.reset();
    F().ShowScriptEditor();
    EXPECT_FALSE(Ed().isVisible());
}

TEST_F(ScriptRunsTest, APanelOverTheCanvasHidesTheEditor) {
    ASSERT_TRUE(Ed().isVisible());
    ASSERT_TRUE(F().ShowResizeFrame());
    EXPECT_FALSE(Ed().isVisible());
    F().CloseOverlay();
    // Reopened so that the manual brush, which comes up by its own call, also starts from a
    // visible editor.
    F().ShowScriptEditor();
    ASSERT_TRUE(Ed().isVisible());
    F().ShowManualBrushFrame();
    ASSERT_TRUE(F().FManualBrushFrame);
    EXPECT_FALSE(Ed().isVisible());
    F().CloseManualBrushFrame();
}

TEST_F(ScriptRunsTest, ParseErrorNeverStartsAWorker) {
    F().RunScriptOnCurrentImage(QStringLiteral("RESET\nEFFECT 300 1 2 3 4 5\nBOGUS\n"));
    EXPECT_FALSE(Work().FScriptRunning);
    EXPECT_EQ(Status(), QStringLiteral("Line 3: Unknown command \"BOGUS\""));
    // Delivers queued calls first, so a result published late would show in the checks below.
    ProcessQueuedUiCalls();
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(Work().VAzImage, shown_);
    EXPECT_EQ(Work().VAzSourceImage, src_);
    EXPECT_EQ(F().FHistory->Count(), count_);
}

TEST_F(ScriptRunsTest, EditorRunPublishesThePairWithOneHistoryStep) {
    struct TCase {
        const char* script;
        bool sourceChanges;
    };
    // Both scripts make the same colour. SWAP alone makes the difference: after it, source and
    // shown image are one and the same object.
    const TCase cases[] = {{"RESET\nEFFECT 300 90 60 30 0 0", false}, {"RESET\nEFFECT 300 90 60 30 0 0\nSWAP", true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.script);
        // Read again for each case, since the case before has already added a step and may have
        // replaced the source.
        const gfx::ImagePtr sourceBefore = Work().VAzSourceImage;
        const int countBefore = F().FHistory->Count();
        Ed().Memo()->setPlainText(QString::fromLatin1(c.script));
        Ed().BtnRunClick();
        EXPECT_TRUE(Ed().Running());
        EXPECT_TRUE(Ed().MiniMode());
        ASSERT_TRUE(Finished());
        F().FHistory->Flush();
        EXPECT_FALSE(Ed().Running());
        EXPECT_EQ(Status(), QStringLiteral("Script completed successfully"));
        // 90, 60 and 30 are 0x5A, 0x3C and 0x1E.
        EXPECT_EQ(Centre(Work().VAzImage), 0xFF5A3C1Eu);
        EXPECT_EQ(F().FHistory->Count(), countBefore + 1);
        if (c.sourceChanges) {
            EXPECT_EQ(Work().VAzSourceImage, Work().VAzImage);
        } else {
            EXPECT_EQ(Work().VAzSourceImage, sourceBefore);
        }
    }
}

TEST_F(ScriptRunsTest, CancelAndFailurePublishNothingAndClearTheRunFlag) {
    struct TCase {
        const char* script;
        bool hold;
        const char* error;
    };
    const TCase cases[] = {
        {"RESET\nEFFECT 300 90 60 30 0 0\nRESET", true, "Cancelled by user"},
        // The first effect's picture is shown before the second runs; the failure takes it back.
        {"RESET\nEFFECT 300 90 60 30 0 0\nEFFECT 300 1 2 3 0 0\nLOAD nothing", false,
         "Line 4: Slot \"nothing\" not found"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.script);
        g_hold = c.hold;
        // Cleared for each case, so the wait below cannot pass on an earlier run's entry.
        g_entered = false;
        Ed().Memo()->setPlainText(QString::fromLatin1(c.script));
        Ed().BtnRunClick();
        ASSERT_TRUE(Work().FScriptRunning);
        if (c.hold) {
            // Cancel is clicked only once the effect is running, so it interrupts a routine and
            // not a script still on its way there.
            ASSERT_TRUE(WaitFor([] { return g_entered.load(); }));
            Ed().BtnCancelClick();
        }
        ASSERT_TRUE(Finished());
        // Released only after the finish: with g_hold still set, FCancel was the routine's only
        // way out of its loop.
        g_hold = false;
        F().FHistory->Flush();
        EXPECT_EQ(Status(), QString::fromLatin1(c.error));
        EXPECT_EQ(F().FHistory->Count(), count_);
        EXPECT_EQ(Work().VAzSourceImage, src_);
        EXPECT_EQ(Work().VAzImage, shown_);  // the picture of the start, not a working picture
        EXPECT_FALSE(Ed().Running());
    }
}

TEST_F(ScriptRunsTest, FullEffectRunAndSecondScriptAreRefusedWhileAScriptRuns) {
    g_hold = true;
    F().RunScriptOnCurrentImage(QStringLiteral("EFFECT 300 90 60 30 0 0\nRESET"));
    ASSERT_TRUE(WaitFor([] { return g_entered.load(); }));
    F().Button1Click();
    // Still -1, so the refused click has set no effect number.
    EXPECT_EQ(Work().FCurrentEffectNumber, -1);
    EXPECT_TRUE(messages_.contains(QStringLiteral("Please wait for the current effect to finish.")));
    EXPECT_TRUE(F().ScriptRunning());
    F().RunScriptOnCurrentImage(QStringLiteral("RESET"));  // ignored
    g_hold = false;
    ASSERT_TRUE(Finished());

    // The batch's script holds the run: the editor's request is refused and it leaves its
    // running state instead of waiting for a finish that never comes.
    Work().FScriptRunning = true;
    Ed().Memo()->setPlainText(QStringLiteral("RESET"));
    Ed().BtnRunClick();
    EXPECT_FALSE(Ed().Running());
    EXPECT_FALSE(Ed().MiniMode());
    EXPECT_EQ(Status(), QStringLiteral("Please wait for the current effect to finish."));
    // The flag was set by hand and no worker will clear it, so it is reset here before the wait.
    Work().FScriptRunning = false;
    ASSERT_TRUE(Finished());
    // Only the held effect reached the routine; the refused scripts hold just RESET.
    EXPECT_EQ(g_calls, 1);
    EXPECT_FALSE(F().ScriptRunning());
}

TEST_F(ScriptRunsTest, PictureCommandsAndToolsWaitWhileAScriptRuns) {
    // An undo step to go back to, so that undo would change the picture if it were let through.
    Work().VAzImage = SolidImage(64, 48, 0xFF808080);
    F().FHistory->Save(Work().VAzImage, Work().VAzSourceImage);
    F().FHistory->Flush();
    CreateForm3();
    g_hold = true;
    F().RunScriptOnCurrentImage(QStringLiteral("EFFECT 300 90 60 30 0 0\nRESET"));
    ASSERT_TRUE(WaitFor([] { return g_entered.load(); }));
    // Taken while the effect is held, so the commands are measured against what is installed
    // during the run.
    const gfx::ImagePtr shown = Work().VAzImage, source = Work().VAzSourceImage;
    struct TCase {
        const char* what;
        std::function<void()> run;
        bool tells;  // answers with the wait message
    };
    const TCase cases[] = {
        {"undo", [this] { SpeedButton5Click(F()); }, false},
        {"swap", [this] { SwapMIClick(F()); }, false},
        {"frame gallery", [this] { F().ShowFrameGallery(); }, true},
        {"brushstrokes frame", [this] { F().AddBrushstrokesFrame(0xFFFFFFFF, 20, 40); }, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        messages_.clear();
        c.run();
        // A command that only queued its work would take effect here, before the checks.
        ProcessQueuedUiCalls();
        EXPECT_EQ(Work().VAzImage, shown);
        EXPECT_EQ(Work().VAzSourceImage, source);
        EXPECT_EQ(Work().FCurrentEffectNumber, -1);
        EXPECT_EQ(F().OverlayFrame(), nullptr);
        if (c.tells) {
            EXPECT_EQ(messages_, QStringList{QStringLiteral("Please wait for the current effect to finish.")});
        }
    }
    g_hold = false;
    ASSERT_TRUE(Finished());
}

TEST_F(ScriptRunsTest, CloseAskedDuringTheRunHappensAfterIt) {
    g_hold = true;
    F().RunScriptOnCurrentImage(QStringLiteral("EFFECT 300 90 60 30 0 0"));
    ASSERT_TRUE(WaitFor([] { return g_entered.load(); }));
    F().close();
    EXPECT_TRUE(F().isVisible());
    // g_hold is never released in this test, so the routine can leave its loop only through
    // FCancel: the close has to cancel the run as well as wait for it.
    EXPECT_TRUE(Work().FCloseRequested);
    ASSERT_TRUE(WaitFor([this] { return !F().isVisible(); }));
    EXPECT_FALSE(Work().FScriptRunning);
}

TEST_F(ScriptRunsTest, BatchRunInstallsTheResultWithoutAHistoryStep) {
    std::vector<TScriptCommand> cmds;
    QStringList errors;
    ASSERT_TRUE(ParseScript({QStringLiteral("EFFECT 300 10 20 30 0 0"), QStringLiteral("SWAP")}, cmds, errors));
    // RunScriptForBatch takes no argument and works from FBatchScript, so the script has to be set
    // first.
    F().FBatchScript = std::make_shared<std::vector<TScriptCommand>>(cmds);
    F().RunScriptForBatch();
    EXPECT_TRUE(Work().FScriptRunning);
    ASSERT_TRUE(Finished());
    F().FHistory->Flush();
    // 10, 20 and 30 are 0x0A, 0x14 and 0x1E.
    EXPECT_EQ(Centre(Work().VAzImage), 0xFF0A141Eu);
    EXPECT_EQ(Work().VAzSourceImage, Work().VAzImage);
    EXPECT_EQ(F().FHistory->Count(), count_);

    // A failing batch step still clears the flag, so the batch goes on.
    std::vector<TScriptCommand> failing;
    // Parsing accepts the unknown slot name; the command fails only when it runs.
    ASSERT_TRUE(ParseScript({QStringLiteral("LOAD nothing")}, failing, errors));
    F().FBatchScript = std::make_shared<std::vector<TScriptCommand>>(failing);
    F().RunScriptForBatch();
    EXPECT_TRUE(Finished());
}

}  // namespace
