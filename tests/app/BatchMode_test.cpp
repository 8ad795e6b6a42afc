// Batch processing in the main window with the real effect runner and script engine: results beside
// the sources or in a folder, one undo step each, failures saved nowhere and counted, Esc and the
// overlay's cancel stop after the current file, the destination checks, and on the test photos the
// real effect 401 and a built-in script leave the originals byte-identical.
#include "tests/app/AppTestSupport.h"
#include "app/U_BatchMode.h"
#include "app/Unit1_PictureCommands.h"
#include "app/Unit1_WindowCommands.h"
#include "app/doc/U_PictureFiles.h"
#include "core/ImageHistory.h"
#include "core/U_EffectRunner.h"
#include "core/U_Settings.h"
#include "scripting/U_ScriptLibrary.h"
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QPainter>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <atomic>
#include <map>
#include <stdexcept>

// The declaration stands outside the unnamed namespace below because inside it would name a
// separate function with internal linkage, and the call in BatchPhotosTest::SetUp would not reach
// the real table.
void InstallEffectTable();

namespace {

using qltest::MainWindowFixture;

// Counts the full runs of FakeEffect, including those that throw. It is atomic because the effect
// runs on a worker while the tests read the counter on the UI thread.
std::atomic<int> g_runs{0};
std::atomic<int> g_cancelAt{-1};  // the run that presses Esc (from the worker, through the queue)
// Only the third and later runs wait, so a held batch stands still with two files done. It has to
// be cleared again, or the held worker never returns.
std::atomic<bool> g_hold{false};  // runs wait while set

// Inverts the picture; a source 13 pixels wide makes it throw.
void FakeEffect(const gfx::ImagePtr& src, gfx::Surface& dest, int, int, int, int, int, bool preview) {
    // Preview runs leave before the counter moves, so any previews the window makes do not upset
    // the exact run counts the tests expect.
    if (preview) return;
    const int n = ++g_runs;
    // Thrown after counting and before anything is drawn, so a failed file still takes a run
    // number but leaves dest as it was.
    if (src->width() == 13) throw std::runtime_error("fake failure");
    while (g_hold && n >= 3) QThread::msleep(2);
    if (n == g_cancelAt) {
        // The queued call writes to this local variable, so the worker must not leave the block
        // before it is set. The wait also makes the cancel arrive while this run is still going,
        // which lets the tests expect an exact number of finished files.
        std::atomic<bool> pressed{false};
        QueueOnUi([&pressed] {
            if (Form1) PauseRectClick(*Form1);
            pressed = true;
        });
        while (!pressed) QThread::msleep(1);
    }
    QImage img = src->qimage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The default mode leaves alpha alone and flips the colour bytes, so 0xFF405060 comes out as
    // 0xFFBFAF9F.
    img.invertPixels();
    QPainter p(&dest.qimage());
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, img);
}

// Makes the folder first, because QImage::save() does not, and lets the suffix of the path pick
// the file format. A failed save ends only this helper: the calling test is marked as failed but
// goes on.
void WritePicture(const QString& path, int w, int h, QRgb colour) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    ASSERT_TRUE(img.save(path)) << path.toStdString();
}

// An unreadable file gives an empty array, which cannot equal a 32-byte digest taken earlier, so a
// source that has vanished fails the comparison as well.
QByteArray Sha256(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Hidden files are listed too, so leftovers would show. The expected lists depend on the name
// order: the space in "a_QL (2).png" sorts before the dot in "a_QL.png", and that dot before the
// second underscore in "a_QL_QL.png". A folder that does not exist gives an empty list.
QStringList Listing(const QString& folder) {
    QStringList out = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    return out;
}

class BatchModeTest : public MainWindowFixture {
protected:
    void SetUp() override {
        g_runs = 0;
        g_hold = false;
        g_cancelAt = -1;
        // The base set-up builds the form and clears the effect table and the work state, so the
        // form pointer, the effect and the selected number can be set only after it.
        MainWindowFixture::SetUp();
        Form1 = &F();
        RegisterEffect(401, FakeEffect);
        Work().SelectedEffectNumber = 401;
        // The hook reads chosenFolder_ at the moment of the call, so a test can change the answer
        // between clicks; an empty string stands for a cancelled dialog.
        TBatchMode::ChooseFolderFn = [this](QWidget*, const QString&, const QString&) { return chosenFolder_; };
        OfferHeifAddOnFn = [](const QString&) { return false; };
        d_ = dir_.path() + '/';
    }
    void TearDown() override {
        // The form must outlive a running worker. WaitFor also handles queued calls, without which
        // a worker waiting for the UI thread in FakeEffect would never finish.
        WaitFor([] { return !Work().FBatchRunning && !F_IsBusy(); });
        TBatchMode::ChooseFolderFn = nullptr;
        MainWindowFixture::TearDown();
        Form1 = nullptr;
    }
    static bool F_IsBusy() { return Work().FCurrentEffectNumber != -1 || Work().FScriptRunning; }

    TBatchMode& B() {
        if (!F().BatchMode()) F().StartBatchMode();
        return *F().BatchMode();
    }
    // Opens the panel, lists the sources and starts; true once the completion message came.
    bool RunBatch(const QStringList& sources, const QString& toFolder = QString()) {
        // Reopening empties the list and goes back to the current effect, so the batch starts from
        // the given sources alone.
        F().StartBatchMode();
        B().AddSources(sources);
        if (!toFolder.isEmpty()) {
            // The folder is typed before the button is checked, because checking it with an empty
            // edit opens the chooser, and a cancelled chooser switches back to saving beside the
            // sources.
            B().DestEdit()->setText(toFolder);
            B().ToFolderButton()->setChecked(true);
        } else {
            B().BesideButton()->setChecked(true);
        }
        messages_.clear();
        B().StartClick();
        // Both conditions are needed: the flag is also false before a batch starts, and a message
        // alone does not show that the batch has ended. A refused start ends the wait too, so
        // callers check the text of the message.
        return WaitFor([this] { return !Work().FBatchRunning && !messages_.isEmpty(); }, 120000);
    }
    QString LastMessage() const { return messages_.isEmpty() ? QString() : messages_.last(); }

    QTemporaryDir dir_;
    QString d_;
    QString chosenFolder_;
};

TEST_F(BatchModeTest, ResultsBesideTheSourcesWithOneUndoStepEach) {
    // With PNG as the batch format, a.png and a.jpg both ask for a_QL.png, so one of them has to
    // take the name with (2). The setting is stored before LoadAdvancedSettings() so that the load
    // can pick it up.
    SetSetting("batchformat", ".png");
    LoadAdvancedSettings();
    WritePicture(d_ + "a.png", 40, 30, 0xFF102030);
    WritePicture(d_ + "a.jpg", 40, 30, 0xFF102030);
    WritePicture(d_ + "b.bmp", 20, 10, 0xFF405060);
    ASSERT_TRUE(RunBatch({d_ + "a.png", d_ + "a.jpg", d_ + "b.bmp"}));
    EXPECT_EQ(LastMessage(), "Batch complete: 3 of 3 images processed.");
    EXPECT_EQ(Listing(d_), QStringList({"a.jpg", "a.png", "a_QL (2).png", "a_QL.png", "b.bmp", "b_QL.png"}));
    // The first file was opened for tuning (one step), then one step per result.
    F().FHistory->Flush();
    EXPECT_EQ(F().FHistory->Count(), 1 + 3);
    EXPECT_EQ(g_runs, 3);
    // The results are the inverted pictures.
    const QImage r(d_ + "b_QL.png");
    EXPECT_EQ(r.pixel(5, 5) & 0xFFFFFF, 0xBFAF9Fu);
    EXPECT_FALSE(B().Overlay()->isVisible());
    EXPECT_TRUE(B().Files().isEmpty());
}

// The result of a.png would be named a_QL.png, which is itself in the list, so it goes to "a_QL
// (2).png"; the listed a_QL.png then yields a_QL_QL.png.
TEST_F(BatchModeTest, AListedSourceNamedLikeAResultIsNeverReplaced) {
    WritePicture(d_ + "a.png", 20, 20, 0xFF102030);
    WritePicture(d_ + "a_QL.png", 20, 20, 0xFF405060);
    const QByteArray before = Sha256(d_ + "a_QL.png");
    ASSERT_TRUE(RunBatch({d_ + "a.png", d_ + "a_QL.png"}));
    EXPECT_EQ(Listing(d_), QStringList({"a.png", "a_QL (2).png", "a_QL.png", "a_QL_QL.png"}));
    // Had the source been overwritten, it would hold 0xEFDFCF, the inverse of 0x102030, and its
    // own result would be 0x102030 again.
    EXPECT_EQ(Sha256(d_ + "a_QL.png"), before);
    // The second source was processed from its own pixels, not from a result written over it.
    EXPECT_EQ(QImage(d_ + "a_QL_QL.png").pixel(3, 3) & 0xFFFFFF, 0xBFAF9Fu);
}

// Covers two kinds of failure: a file that cannot be decoded and an effect that throws. The first
// number in the message counts the files gone through, failed ones included, so it reads 4 of 4
// with only two results saved.
TEST_F(BatchModeTest, FailuresSaveNothingAndAreCounted) {
    WritePicture(d_ + "1.png", 20, 20, 0xFF808080);
    QFile bad(d_ + "2.png");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a picture");
    bad.close();
    WritePicture(d_ + "3.png", 13, 20, 0xFF808080);  // the effect throws
    WritePicture(d_ + "4.png", 20, 20, 0xFF808080);
    ASSERT_TRUE(RunBatch({d_ + "1.png", d_ + "2.png", d_ + "3.png", d_ + "4.png"}));
    EXPECT_EQ(LastMessage(), "Batch complete: 4 of 4 images processed.\n2 images could not be processed.");
    EXPECT_EQ(Listing(d_), QStringList({"1.png", "1_QL.png", "2.png", "3.png", "4.png", "4_QL.png"}));
    // No "The effect could not be completed." box during the batch.
    EXPECT_EQ(messages_.size(), 1);
}

TEST_F(BatchModeTest, AScriptThatFailsSavesNothing) {
    WritePicture(d_ + "1.png", 20, 20, 0xFF808080);
    WritePicture(d_ + "2.png", 13, 20, 0xFF808080);
    F().StartBatchMode();
    // The script is chosen after the panel opens and the batch is started by hand, because
    // RunBatch() would reopen the panel and drop the script.
    ASSERT_TRUE(B().UseScript("RESET\nEFFECT 401 10 10 10 10 10\n", "two"));
    EXPECT_EQ(B().InstructionText(), "Batch will run script: two");
    B().AddSources({d_ + "1.png", d_ + "2.png"});
    messages_.clear();
    B().StartClick();
    ASSERT_TRUE(WaitFor([this] { return !Work().FBatchRunning && !messages_.isEmpty(); }));
    EXPECT_EQ(LastMessage(), "Batch complete: 2 of 2 images processed.\n1 images could not be processed.");
    EXPECT_EQ(Listing(d_), QStringList({"1.png", "1_QL.png", "2.png"}));
}

// The fourth run presses cancel and then finishes, so its file is still saved and the fifth never
// starts: four runs, four results and "4 of 10" in the message.
TEST_F(BatchModeTest, EscStopsAfterTheCurrentFile) {
    QStringList files;
    for (int i = 1; i <= 10; ++i) {
        files << d_ + QStringLiteral("f%1.png").arg(i, 2, 10, QLatin1Char('0'));
        WritePicture(files.last(), 16, 16, 0xFF336699);
    }
    g_cancelAt = 4;
    ASSERT_TRUE(RunBatch(files));
    EXPECT_EQ(LastMessage(), "Batch complete: 4 of 10 images processed.");
    int results = 0;
    for (const QString& n : Listing(d_)) results += n.contains("_QL") ? 1 : 0;
    EXPECT_EQ(results, 4);
    EXPECT_EQ(g_runs, 4);
}

TEST_F(BatchModeTest, DestinationIsCheckedBeforeAnythingRuns) {
    WritePicture(d_ + "1.png", 20, 20, 0xFF808080);
    F().StartBatchMode();
    B().AddSources({d_ + "1.png"});
    chosenFolder_.clear();
    B().ToFolderButton()->setChecked(true);  // empty edit: the chooser; cancelled -> back to beside
    EXPECT_TRUE(B().BesideButton()->isChecked());
    // A lone space counts as empty and brings the request for a folder; a relative path is refused
    // with the message that the folder could not be created.
    for (const QString& typed : {QStringLiteral(" "), QStringLiteral("relative/out")}) {
        // Checked with a folder typed, then the edit emptied or given a relative path.
        B().DestEdit()->setText("x");
        B().ToFolderButton()->setChecked(true);
        B().DestEdit()->setText(typed);
        messages_.clear();
        B().StartClick();
        ASSERT_EQ(messages_.size(), 1);
        EXPECT_EQ(messages_[0], typed.trimmed().isEmpty() ? QStringLiteral("Choose the folder for the results.")
                                                          : "This folder could not be created:\nrelative/out");
        // A refused start leaves the panel open and the list intact, so the same source can be
        // started further down without being added again.
        EXPECT_TRUE(B().PanelVisible());
        EXPECT_FALSE(Work().FBatchRunning);
    }
    // A folder chosen in the dialog: the edit takes it and "Save in this folder:" is checked.
    chosenFolder_ = d_ + "out";
    B().BesideButton()->setChecked(true);
    B().ChooseDestClick();
    EXPECT_TRUE(B().ToFolderButton()->isChecked());
    EXPECT_EQ(B().DestEdit()->text(), d_ + "out");
    messages_.clear();
    B().StartClick();
    ASSERT_TRUE(WaitFor([this] { return !Work().FBatchRunning && !messages_.isEmpty(); }));
    EXPECT_EQ(Listing(d_ + "out"), QStringList({"1_QL.png"}));
    EXPECT_EQ(GetSetting("batchfolder"), d_ + "out");
    EXPECT_EQ(GetSetting("batchtofolder"), "1");
}

TEST_F(BatchModeTest, PanelTextsCountAndScripts) {
    F().StartBatchMode();
    EXPECT_TRUE(B().PanelVisible());
    EXPECT_EQ(B().CountText(), "No images selected yet");
    EXPECT_FALSE(B().StartButton()->isEnabled());
    EXPECT_EQ(B().EmbeddedScriptCount(), int(LoadEmbeddedScripts().size()));
    EXPECT_GT(B().EmbeddedScriptCount(), 0);
    WritePicture(d_ + "1.png", 20, 20, 0xFF808080);
    WritePicture(d_ + "2.png", 20, 20, 0xFF808080);
    B().AddSources({d_ + "1.png"});
    EXPECT_EQ(B().CountText(), "1 image selected");
    EXPECT_EQ(Work().FSourceFileName, d_ + "1.png");  // opened for tuning
    // The folder holds 1.png and 2.png, and 1.png is listed already, so the count goes to 2 and
    // not to 3.
    B().AddSources({d_});
    EXPECT_EQ(B().CountText(), "2 images selected");
    EXPECT_TRUE(B().StartButton()->isEnabled());
    // A script with an error is turned down whole: UseScript() returns false, the panel names the
    // line, and the batch stays on the effect.
    EXPECT_FALSE(B().UseScript("BOGUS\n", "bad"));
    EXPECT_EQ(B().InstructionText(), "Script has errors:\nLine 1: Unknown command \"BOGUS\"");
    EXPECT_FALSE(B().ScriptMode());
    B().ScriptCombo()->setCurrentIndex(0);
    // Called directly because setCurrentIndex() sends no change signal when index 0 is already the
    // current one.
    B().ScriptComboChange(0);
    EXPECT_TRUE(B().ScriptMode());
    // Reopening goes back to the current effect and an empty list.
    B().CancelPreClick();
    EXPECT_FALSE(B().PanelVisible());
    F().StartBatchMode();
    EXPECT_FALSE(B().ScriptMode());
    EXPECT_TRUE(B().Files().isEmpty());
}

// With QL_SHOT_DIR=<folder> (under a real display): the screen with the setup panel and with the
// running overlay, in both themes, taken with ImageMagick's import for a look by eye.
TEST_F(BatchModeTest, Screenshots) {
    const QString dir = QString::fromLocal8Bit(qgetenv("QL_SHOT_DIR"));
    if (dir.isEmpty()) GTEST_SKIP() << "QL_SHOT_DIR not set";
    QDir().mkpath(dir);
    const auto shoot = [&](const QString& name) {
        for (int i = 0; i < 20; ++i) {
            QApplication::processEvents();
            QThread::msleep(25);
        }
        QProcess::execute("import", {"-window", "root", dir + '/' + name});
    };
    F().showMaximized();
    QStringList files;
    for (int i = 1; i <= 14; ++i) {
        files << d_ + QStringLiteral("holiday_%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
        WritePicture(files.last(), 800, 500, 0xFF000000u | (0x1F4E79u + 0x0A0A05u * unsigned(i)));
    }
    for (bool light : {false, true}) {
        F().SetLightMode(light);
        F().StartBatchMode();
        B().AddSources(files);
        B().DestEdit()->setText(d_ + "results");
        shoot(light ? "batch_panel_light.png" : "batch_panel_dark.png");
        g_hold = true;
        // The counter starts again for each theme. Left at its old value, the first run would
        // already be held and the wait below would return at once.
        g_runs = 0;
        B().ToFolderButton()->setChecked(true);
        messages_.clear();
        B().StartClick();
        WaitFor([] { return g_runs >= 3; }, 10000);
        shoot(light ? "batch_overlay_light.png" : "batch_overlay_dark.png");
        // Cancelled while the third run is still held, so the batch cannot move on to further
        // files once the hold is lifted.
        B().CancelClick();
        g_hold = false;
        ASSERT_TRUE(WaitFor([this] { return !Work().FBatchRunning && !messages_.isEmpty(); }));
    }
}

// The test photos with the real effect 401 and the built-in "Photo Enhancer" script.
class BatchPhotosTest : public BatchModeTest {
protected:
    void SetUp() override {
        BatchModeTest::SetUp();
        ClearEffectTableForTesting();
        InstallEffectTable();
        Work().SelectedEffectNumber = 401;
        const QString photos = QStringLiteral(QL_TESTDATA_DIR "/photos");
        for (const QString& n : QDir(photos).entryList(QDir::Files, QDir::Name)) {
            if (!n.endsWith(".png") && !n.endsWith(".jpg")) continue;
            // QFile::copy() does not make folders: the first copy fails while "src" is missing,
            // then the folder is made and the copy tried again. Later photos succeed at the first
            // try.
            ASSERT_TRUE(QFile::copy(photos + '/' + n, d_ + "src/" + n) || (QDir().mkpath(d_ + "src") &&
                                                                           QFile::copy(photos + '/' + n, d_ + "src/" + n)));
            sources_ << d_ + "src/" + n;
            sums_[n] = Sha256(d_ + "src/" + n);
        }
        ASSERT_EQ(sources_.size(), 14);
    }
    void ExpectOriginalsUntouched() {
        for (const auto& [n, sum] : sums_) EXPECT_EQ(Sha256(d_ + "src/" + n), sum) << n.toStdString();
    }
    QStringList Results(const QString& folder, const QString& mark) {
        QStringList out;
        for (const QString& n : Listing(folder))
            if (n.contains(mark)) out << n;
        return out;
    }
    void ExpectResultsOpen(const QString& folder, const QStringList& names) {
        for (const QString& n : names) EXPECT_TRUE(OpenPictureFile(folder + n).image) << n.toStdString();
    }
    QStringList sources_;
    std::map<QString, QByteArray> sums_;
};

TEST_F(BatchPhotosTest, EffectBesideTheSourcesThenAgainWithSecondNames) {
    ASSERT_TRUE(RunBatch(sources_));
    EXPECT_EQ(LastMessage(), "Batch complete: 14 of 14 images processed.");
    QStringList first = Results(d_ + "src/", "_QL");
    ASSERT_EQ(first.size(), 14);
    ExpectResultsOpen(d_ + "src/", first);
    ExpectOriginalsUntouched();
    // The second run leaves the first results alone (the scan would skip them; listed by name
    // here they are not sources) and writes " (2)" names.
    ASSERT_TRUE(RunBatch(sources_));
    // The mark " (2)." picks out the second set, while "_QL" matches both sets, hence the 28
    // below.
    const QStringList second = Results(d_ + "src/", " (2).");
    EXPECT_EQ(second.size(), 14);
    ExpectResultsOpen(d_ + "src/", second);
    ExpectOriginalsUntouched();
    EXPECT_EQ(Results(d_ + "src/", "_QL").size(), 28);
}

TEST_F(BatchPhotosTest, ScriptIntoAnotherFolderAndACancelLeavesWholeFiles) {
    F().StartBatchMode();
    const std::vector<TScriptEntry> scripts = LoadEmbeddedScripts();
    int enhancer = -1;
    for (size_t i = 0; i < scripts.size(); ++i)
        if (scripts[i].Name == "Photo Enhancer") enhancer = int(i);
    ASSERT_GE(enhancer, 0);
    B().ScriptComboChange(enhancer);
    ASSERT_TRUE(B().ScriptMode());
    B().AddSources({d_ + "src"});
    ASSERT_EQ(B().Files().size(), 14);
    B().DestEdit()->setText(d_ + "out");
    B().ToFolderButton()->setChecked(true);
    messages_.clear();
    B().StartClick();
    ASSERT_TRUE(WaitFor([this] { return !Work().FBatchRunning && !messages_.isEmpty(); }, 120000));
    EXPECT_EQ(LastMessage(), "Batch complete: 14 of 14 images processed.");
    const QStringList out = Results(d_ + "out/", "_QL");
    EXPECT_EQ(out.size(), 14);
    ExpectResultsOpen(d_ + "out/", out);
    ExpectOriginalsUntouched();

    // Cancelled midway: only whole files, no temporary left behind.
    F().StartBatchMode();
    // Reopening has dropped the script, so this run uses the selected effect 401.
    B().AddSources({d_ + "src"});
    B().DestEdit()->setText(d_ + "cut");
    B().ToFolderButton()->setChecked(true);
    messages_.clear();
    B().StartClick();
    ASSERT_TRUE(WaitFor([this] { return Listing(d_ + "cut").size() >= 2; }, 60000));
    B().CancelClick();
    ASSERT_TRUE(WaitFor([this] { return !Work().FBatchRunning && !messages_.isEmpty(); }, 60000));
    const QStringList cut = Listing(d_ + "cut");
    // Fewer than 14 results show that the cancel took effect before the end; with all 14 the
    // checks below would say nothing about cancelling.
    EXPECT_LT(cut.size(), 14);
    for (const QString& n : cut) EXPECT_TRUE(n.endsWith(".png") || n.endsWith(".jpg")) << n.toStdString();
    ExpectResultsOpen(d_ + "cut/", cut);
    ExpectOriginalsUntouched();
}

}  // namespace
