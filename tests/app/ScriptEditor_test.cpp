// The script editor window, off screen: where inserted lines go, the two-line insert of effect
// 404, the parse-error message, mini mode and the size it restores, importing (debris, oversized
// entries, a FIFO), the encodings of saved and opened files, the overwrite question, the progress
// bar that never moves back, Escape during a run, and the help panel's quick index.
#include "tests/app/UiServicesTestSupport.h"
#include "app/U_ScriptEditor.h"
#include "assets/U_ZipArchive.h"
#include "core/U_Theme.h"
#include "tests/support/TempHome.h"
#include <QComboBox>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Gives each test a fresh editor and a temporary home. Static hooks replace the dialogs: messages
// land in messages_, overwrite questions are counted in asked_ and answered with answer_. Started
// scripts are only collected in runs_, so a run stays open until the test calls FinishRun.
class ScriptEditorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qltest::UiServicesApp(); }
    void SetUp() override {
        home_ = std::make_unique<qltest::TempHome>();
        TFormScriptEditor::MessageFn = [this](QWidget*, const QString& t) { messages_ << t; };
        TFormScriptEditor::ConfirmOverwriteFn = [this](const QString&) {
            ++asked_;
            return answer_;
        };
        ed_ = std::make_unique<TFormScriptEditor>(nullptr);
        ed_->OnRunScript = [this](QObject*, const QString& text) { runs_ << text; };
        ed_->setGeometry(200, 100, 829, 777);
        ed_->show();
    }
    void TearDown() override {
        // The editor goes first, while its hooks still work. The hooks are static and capture this
        // fixture or a test's locals, so if they stayed set they would refer to dead objects in
        // the next test.
        ed_.reset();
        TFormScriptEditor::MessageFn = nullptr;
        TFormScriptEditor::ConfirmOverwriteFn = nullptr;
        TFormScriptEditor::OpenFilesFn = nullptr;
    }
    // Empty parts are kept, so a text that ends in a newline yields a last empty entry.
    QStringList MemoLines() const { return ed_->Memo()->toPlainText().split(u'\n'); }
    void SetCaretLine(int line) {
        QTextCursor c(ed_->Memo()->document()->findBlockByNumber(line));
        ed_->Memo()->setTextCursor(c);
    }
    QString WriteZip(const QString& name, const std::vector<assets::TZipWriteEntry>& entries) {
        const QString path = dir_.filePath(name);
        QString error;
        EXPECT_TRUE(assets::WriteZipFile(path, entries, &error)) << error.toStdString();
        return path;
    }

    std::unique_ptr<qltest::TempHome> home_;
    std::unique_ptr<TFormScriptEditor> ed_;
    QTemporaryDir dir_;
    QStringList messages_, runs_;
    int asked_ = 0;
    bool answer_ = true;
};

TEST_F(ScriptEditorTest, OpensWithTripleWatercolorAndTheBuiltInList) {
    EXPECT_EQ(MemoLines().value(2), QStringLiteral("###     Triple Watercolor Script   ###"));
    EXPECT_EQ(MemoLines().last(), QStringLiteral("TEXTURE #1 30 1"));
    EXPECT_EQ(ed_->ScriptList()->count(), 36);
    EXPECT_EQ(ed_->ScriptList()->currentIndex(), -1);
    ed_->SelectScript(ed_->ScriptList()->findText(QStringLiteral("Ballpoint and crosshatch")));
    EXPECT_TRUE(ed_->Memo()->toPlainText().contains(QStringLiteral("EFFECT 204 50 50 60 60 55")));
    EXPECT_EQ(ed_->StatusText(), QStringLiteral("Loaded: Ballpoint and crosshatch"));
}

TEST_F(ScriptEditorTest, InsertReplacesAnEmptyLineAndGoesBelowALineWithText) {
    ed_->Memo()->setPlainText(QStringLiteral("RESET\n\nCLEAR"));
    SetCaretLine(1);
    ed_->InsertButton(QStringLiteral("Swap"))->click();
    EXPECT_EQ(MemoLines(), (QStringList{"RESET", "SWAP", "CLEAR"}));
    EXPECT_EQ(ed_->Memo()->textCursor().blockNumber(), 1);
    EXPECT_TRUE(ed_->Memo()->textCursor().atBlockEnd());
    SetCaretLine(0);
    ed_->InsertButton(QStringLiteral("Reset"))->click();
    EXPECT_EQ(MemoLines(), (QStringList{"RESET", "RESET", "SWAP", "CLEAR"}));
    // The caret on the last line: the next line goes below it, at the end.
    SetCaretLine(3);
    ed_->InsertButton(QStringLiteral("Font"))->click();
    EXPECT_EQ(MemoLines().last(), QStringLiteral("FONT Arial 48 bold #FFFFFFFF"));
}

TEST_F(ScriptEditorTest, CurrentEffect404WithABlankInItsPathInsertsTwoLines) {
    ed_->StateSource = [] {
        TScriptEditorState s;
        s.Effect.Effect = 404;
        s.Effect.P[0] = 80;
        s.Effect.LutFilePath = QStringLiteral("/home/me/My LUTs/Film.cube");
        // A texture number of -1 leaves out the "#" part, so the inserted line holds just strength
        // and scale.
        s.TextureNumber = -1, s.TextureStrength = 30, s.TextureScale = 0.5f;
        return s;
    };
    ed_->Memo()->setPlainText(QString());
    ed_->InsertButton(QStringLiteral("Effect (current)"))->click();
    // The path contains a blank, so it gets a quoted line of its own ahead of the effect. The
    // empty memo counts as one empty line, which the insert replaces, so no blank line stays at
    // the top.
    EXPECT_EQ(MemoLines(), (QStringList{"LUT_FILE \"/home/me/My LUTs/Film.cube\"", "EFFECT 404 80 0 0 0 0"}));
    ed_->InsertButton(QStringLiteral("Texture"))->click();
    EXPECT_EQ(MemoLines().last(), QStringLiteral("TEXTURE 30 0.5"));
}

TEST_F(ScriptEditorTest, SevenParseErrorsListFiveAndCountTheRest) {
    QStringList lines;
    for (int i = 0; i < 7; ++i) lines << QStringLiteral("NOPE%1").arg(i);
    ed_->Memo()->setPlainText(lines.join(u'\n'));
    ed_->BtnRunClick();
    EXPECT_TRUE(runs_.isEmpty());
    EXPECT_FALSE(ed_->Running());
    EXPECT_EQ(ed_->StatusText(), QStringLiteral("Parse errors found"));
    EXPECT_EQ(ed_->StatusColour(), 0xFFFF6666u);
    ASSERT_EQ(messages_.size(), 1);
    const QStringList shown = messages_[0].split(u'\n');
    // Fatal, because shown[7] is read below. Seven errors less the five listed leave the "2 more".
    ASSERT_EQ(shown.size(), 8);  // title, blank line, five errors, the rest counted
    EXPECT_EQ(shown[0], QStringLiteral("Script errors:"));
    EXPECT_EQ(shown[2], QStringLiteral("Line 1: Unknown command \"NOPE0\""));
    EXPECT_EQ(shown[7], QStringLiteral("... and 2 more errors"));
}

TEST_F(ScriptEditorTest, MiniModeRestoresSizeAndLeftEdgeAfterRestoreAndMinimize) {
    const QRect before = ed_->geometry();
    ed_->Memo()->setPlainText(QStringLiteral("RESET"));
    ed_->BtnRunClick();
    ASSERT_TRUE(ed_->Running());
    ASSERT_EQ(runs_, QStringList{QStringLiteral("RESET")});
    EXPECT_TRUE(ed_->MiniMode());
    EXPECT_EQ(ed_->geometry().size(), QSize(344, 136));
    // The small window is centred on the old width: 200 + (829 - 344) / 2 = 200 + 242 = 442, as
    // integer division drops the half.
    EXPECT_EQ(ed_->geometry().left(), before.left() + (before.width() - 344) / 2);
    ed_->LeaveMiniMode();  // "Restore"
    EXPECT_EQ(ed_->geometry(), before);
    // Going back and forth during a run must not replace the remembered full geometry with the
    // mini one, or FinishRun would restore the wrong size.
    ed_->EnterMiniMode();  // "Minimize"
    // Escape and Close do nothing while running.
    QTest::keyClick(ed_.get(), Qt::Key_Escape);
    ed_->BtnCloseClick();
    EXPECT_TRUE(ed_->isVisible());
    // An empty text reports success, while a text such as "Cancelled by user" becomes the status
    // itself.
    ed_->FinishRun(QString());
    EXPECT_FALSE(ed_->MiniMode());
    EXPECT_EQ(ed_->geometry(), before);
    EXPECT_EQ(ed_->StatusText(), QStringLiteral("Script completed successfully"));
}

TEST_F(ScriptEditorTest, ProgressNeverMovesBackWithinAStep) {
    ed_->Memo()->setPlainText(QStringLiteral("RESET"));
    ed_->BtnRunClick();
    ed_->UpdateProgress(2, 4, QStringLiteral("EFFECT 300"));
    // Step 2 of 4 starts at the share of the one finished step, 1 / 4 = 25 %. Half of step 2 then
    // adds 50 / 4 = 12.5, which gives 37.5.
    EXPECT_FLOAT_EQ(ed_->ProgressShown(), 25);
    EXPECT_EQ(ed_->StatusText(), QStringLiteral("2/4: EFFECT 300"));
    ed_->UpdateStepFraction(50);
    EXPECT_FLOAT_EQ(ed_->ProgressShown(), 37.5f);
    EXPECT_EQ(ed_->ProgressBarWidth(), 66);  // 37.5 % of 175
    // 20 would mean 25 + 5 = 30, a move back, and is ignored. 150 is ignored too rather than cut
    // to 100, which would show 50.
    ed_->UpdateStepFraction(20);
    ed_->UpdateStepFraction(150);
    EXPECT_FLOAT_EQ(ed_->ProgressShown(), 37.5f);
    ed_->FinishRun(QStringLiteral("Cancelled by user"));
    EXPECT_EQ(ed_->StatusText(), QStringLiteral("Cancelled by user"));
    EXPECT_EQ(ed_->ProgressShown(), 0);
}

TEST_F(ScriptEditorTest, ImportSkipsDebrisOversizedEntriesAndFilesThatAreNoRegularFiles) {
    // Both names are those of side files that macOS puts into archives. The content is a valid
    // script, so only the names can rule the entries out.
    const QString debris = WriteZip(QStringLiteral("debris.zip"), {{"__MACOSX/x.qls", "RESET"}, {"._y.qls", "RESET"}});
    ed_->OpenScripts({debris});
    EXPECT_EQ(ed_->StatusText(), QStringLiteral("No scripts found"));
    EXPECT_EQ(ed_->ScriptList()->count(), 36);

    const QString fifo = dir_.filePath(QStringLiteral("pipe.qls"));
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    // A plain open for reading blocks on a FIFO that has no writer, so the file type must be
    // checked first or this call would hang.
    ed_->OpenScripts({fifo});  // returns at once
    EXPECT_EQ(ed_->StatusText(), QStringLiteral("No scripts found"));

    // The first entry is one byte over 1 MiB. It is skipped alone: the other entry of the same
    // archive is still imported.
    const QString mixed = WriteZip(QStringLiteral("mixed.zip"), {{"big.qls", QByteArray(1024 * 1024 + 1, '#')},
                                                                 {"nested/My_Look.qls", "RESET\r\nSWAP\r\n"}});
    TFormScriptEditor::OpenFilesFn = [&](QWidget*, const QString& title, const QString&, const QString&) {
        EXPECT_EQ(title, QStringLiteral("Load script(s)"));
        return QStringList{mixed};
    };
    ed_->BtnOpenClick();
    EXPECT_EQ(ed_->StatusText(), QStringLiteral("Imported 1 script(s)"));
    ASSERT_EQ(ed_->ScriptList()->count(), 37);
    // The list name comes from the entry name: folder and extension go, and the underscore turns
    // into a blank.
    EXPECT_EQ(ed_->ScriptList()->itemText(36), QStringLiteral("My Look"));
    EXPECT_EQ(ed_->ScriptList()->currentIndex(), 36);
    EXPECT_EQ(MemoLines(), (QStringList{"RESET", "SWAP", ""}));
}

TEST_F(ScriptEditorTest, SavedScriptReopensUnchangedAndLatin1FilesOpenReadably) {
    // The round trip must not depend on the locale, since a conversion through the C locale could
    // lose the characters outside ASCII.
    setenv("LANG", "C", 1);
    const QString text = QStringLiteral("RESET\nTEXT 50% 50% \"Caf\u00e9 \u2014 \u6771\u4eac\"");
    ed_->Memo()->setPlainText(text);
    const QString path = dir_.filePath(QStringLiteral("mine.qls"));
    ed_->SaveScriptTo(path);
    EXPECT_EQ(ed_->StatusText(), QStringLiteral("Saved: mine.qls"));
    EXPECT_EQ(ed_->CurrentFilePath(), path);
    // Cleared so that the text checked below can only come from the file. The last empty entry
    // there shows that the saved file ends in a newline.
    ed_->Memo()->setPlainText(QString());
    ed_->OpenScripts({path});
    EXPECT_EQ(MemoLines(), (QStringList{"RESET", "TEXT 50% 50% \"Caf\u00e9 \u2014 \u6771\u4eac\"", ""}));

    const QString latin = dir_.filePath(QStringLiteral("old.txt"));
    {
        QFile f(latin);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // In UTF-8 the byte 0xE9 announces a three-byte sequence, but a quote follows. The bytes
        // are therefore invalid as UTF-8 and must be read as Latin-1, where 0xE9 is é.
        f.write("TEXT 1 1 'Caf\xE9'\r\n");
    }
    ed_->OpenScripts({latin});
    EXPECT_EQ(MemoLines().first(), QStringLiteral("TEXT 1 1 'Caf\u00e9'"));
}

TEST_F(ScriptEditorTest, SavingOverAFileNeedsConsent) {
    const QString path = dir_.filePath(QStringLiteral("keep.qls"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("OLD");
    }
    answer_ = false;
    // The question has to come before the file is opened for writing, because that open alone
    // would empty it.
    ed_->SaveScriptTo(path);
    EXPECT_EQ(asked_, 1);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("OLD"));
}

TEST_F(ScriptEditorTest, QuickIndexBringsItsTargetToTheTopOfTheView) {
    ed_->ToggleHelp();
    ASSERT_TRUE(ed_->HelpVisible());
    QApplication::processEvents();
    const QPlainTextEdit* help = ed_->HelpMemo();
    struct TCase {
        const char* name;
        const char* line;
    };
    const TCase cases[] = {{"WATERMARK", "WATERMARK <x> <y>"}, {"TEXT", "TEXT"}, {"EFFECT", "EFFECT <id>"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const THelpIndexHotspot* hot = nullptr;
        for (const THelpIndexHotspot& h : ed_->IndexHotspots())
            if (help->document()->findBlockByNumber(h.LineIndex).text().mid(h.StartCol, h.Len) == QLatin1String(c.name))
                hot = &h;
        ASSERT_TRUE(hot);
        // Clicks the last character of the name, so the whole word must respond: a start of 10 and
        // a length of 4 give column 13.
        ASSERT_TRUE(ed_->ClickHelpAt(hot->LineIndex, hot->StartCol + hot->Len - 1));
        const QString top = help->document()->findBlockByNumber(ed_->HelpTopLine()).text();
        EXPECT_TRUE(top.startsWith(QLatin1String(c.line))) << top.toStdString();
        // The prefix "TEXT" would also accept the line "TEXTURE", so this check keeps the two
        // targets apart.
        EXPECT_NE(top, QStringLiteral("TEXTURE"));
    }
    EXPECT_FALSE(ed_->ClickHelpAt(5, 13));  // the blank between two names
    // A theme switch recolours the open panel: the title takes the heading colour of each theme.
    auto titleColour = [help] {
        const QTextBlock b = help->document()->findBlockByNumber(0);
        // The colours are taken from the format ranges of the block's layout. With no range the
        // result is 0, which matches neither expected colour.
        const QList<QTextLayout::FormatRange> f = b.layout()->formats();
        return f.isEmpty() ? QRgb(0) : f[0].format.foreground().color().rgba();
    };
    EXPECT_EQ(titleColour(), 0xFFFF7F50u);
    SetLightModeFlag(true);
    ed_->ApplyEditorTheme();
    EXPECT_EQ(titleColour(), 0xFFC0392Bu);
    // The flag is set outside the editor, so it is put back for the tests that follow.
    SetLightModeFlag(false);
    // A click into the script text hides the panel.
    QTest::mouseClick(ed_->Memo()->viewport(), Qt::LeftButton);
    EXPECT_FALSE(ed_->HelpVisible());
    // The open panel leaves the top bar's "?" whole: its lower edge toggles the panel off again.
    ed_->ToggleHelp();
    ASSERT_TRUE(ed_->HelpVisible());
    auto* icon = ed_->findChild<QWidget*>(QStringLiteral("SkSvg1"));
    ASSERT_TRUE(icon);
    const QPoint lowerEdge = icon->mapTo(ed_.get(), QPoint(icon->width() / 2, icon->height() - 2));
    // QTest sends the click below straight to the icon, even if another widget covers it. childAt
    // returns the topmost child at the point, so this is the check that notices a panel lying over
    // the edge. For an icon 20 high the point is at y = 18, one above the last row.
    EXPECT_EQ(ed_->childAt(lowerEdge), icon);
    QTest::mouseClick(icon, Qt::LeftButton, {}, QPoint(icon->width() / 2, icon->height() - 2));
    EXPECT_FALSE(ed_->HelpVisible());
}

}  // namespace
