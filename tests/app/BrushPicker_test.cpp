/*
 * Checks how brush files become the custom brushes of the selected effect. Brush archives open the
 * picker in the main window's overlay, where tips are chosen and then handed to the effect or
 * saved as PNG files; PNG files skip the picker. The fixture replaces the picker's folder and
 * confirm dialogs with hooks that record what was asked and answer from folder_ and replace_. An
 * effect has to be selected before the files are loaded when a test checks where the brushes go.
 * The picker closes through queued events, so tests drain the queue before they expect the overlay
 * to be gone.
 */
#include "tests/app/AppTestSupport.h"
#include "app/U_BrushPickerUI.h"
#include "app/U_EffectPanelUI.h"
#include "assets/U_repository.h"
#include "core/U_EffectRunner.h"
#include "core/U_RunContext.h"
#include "gfx/Surface.h"
#include "tests/assets/BrushFixtures.h"
#include <QCheckBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

using qltest::MainWindowFixture;
using namespace brushfix;

// Tip i of a fixture ABR file is (i + 1) pixels wide, so a tip shows where it came from.
QByteArray AbrOfWidths(int tips) {
    // The tips are 3 pixels high and tip i has the grey value 40 + i, so the first tip's 40 can be
    // recognised again in a saved file. The cast to one byte would wrap from the 217th tip on.
    std::vector<TSample> s;
    for (int i = 0; i < tips; ++i) s.push_back(Grey8(i + 1, 3, uint8_t(40 + i), true));
    return AbrV6(6, 2, {SampBlock(2, s)});
}

class BrushPickerTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        ASSERT_TRUE(dir_.isValid());
        TFrameBrushPicker::ChooseFolderFn = [this](QWidget*, const QString& caption) {
            captions_ << caption;
            return folder_;
        };
        TFrameBrushPicker::ConfirmFn = [this](QWidget*, const QString& q) {
            questions_ << q;
            return replace_;
        };
    }
    void TearDown() override {
        // Both hooks hold this fixture's address, so they are cleared before it goes away.
        TFrameBrushPicker::ChooseFolderFn = nullptr;
        TFrameBrushPicker::ConfirmFn = nullptr;
        MainWindowFixture::TearDown();
    }
    QString Write(const QString& name, const QByteArray& data) { return WriteFixture(dir_.filePath(name), data); }
    QString Png(const QString& name, int w, int h) {
        QImage img(w, h, QImage::Format_ARGB32);
        img.fill(QColor(200, 100, 50, 255));
        const QString path = dir_.filePath(name);
        EXPECT_TRUE(img.save(path, "PNG"));
        return path;
    }
    TFrameBrushPicker* Picker() { return qobject_cast<TFrameBrushPicker*>(F().OverlayFrame()); }
    void Select(int effect) {
        TEffectPanel::Of(F()).SelectEffectByNumber(effect);
        ASSERT_EQ(Work().SelectedEffectNumber.load(), effect);
    }
    QWidget* BrushesWindow() { return TEffectPanel::Of(F()).LoadBrushesWindow; }
    // Runs the queued closing and the deferred deletes.
    void DrainQueue() {
        // The order matters: the queued closing runs first and asks for the deletion, which the
        // second call then carries out.
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QTemporaryDir dir_;
    QString folder_;
    bool replace_ = false;
    QStringList captions_, questions_;
};

TEST_F(BrushPickerTest, ChooseTipsForTheSelectedEffect) {
    Select(302);
    F().LoadCustomBrushFiles({Write("set.abr", AbrOfWidths(12))});
    TFrameBrushPicker* p = Picker();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->CellCount(), 12);
    // Cells are 100 pixels with a gap of 8, six to a row: twelve tips need 108 + 100 = 208, and
    // cell 7 is the second one in the second row.
    EXPECT_EQ(p->Content()->height(), 208);  // two rows
    EXPECT_EQ(p->Cell(7)->geometry(), QRect(48 + 108, 108, 100, 100));
    EXPECT_EQ(p->CountLabel()->text(), QStringLiteral("12 of 12 brushes selected"));
    EXPECT_TRUE(p->OKButton()->isEnabled());

    p->SelectAll(false);
    EXPECT_EQ(p->CountLabel()->text(), QStringLiteral("0 of 12 brushes selected"));
    EXPECT_FALSE(p->OKButton()->isEnabled());
    EXPECT_FALSE(p->SaveButton()->isEnabled());
    p->Confirm();  // disabled: nothing happens
    EXPECT_FALSE(p->Closing());

    p->CellClicked(1);
    p->CellClicked(4);
    EXPECT_EQ(p->CountLabel()->text(), QStringLiteral("2 of 12 brushes selected"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // sendEvent() returns after the key has been handled, so Closing() can be checked at once; the
    // overlay itself goes away only when the queue is drained.
    QApplication::sendEvent(p, &enter);
    EXPECT_TRUE(p->Closing());
    DrainQueue();
    EXPECT_EQ(F().OverlayFrame(), nullptr);

    TWorkState& w = Work();
    EXPECT_TRUE(w.CustomBrushesOn302);
    EXPECT_EQ(w.GlobalBrushCount.load(), 2);
    ASSERT_TRUE(w.CustomBrushBitmap302);
    // The sheet is 2048 wide although only two tips were chosen, so the number of tips has to come
    // from GlobalBrushCount and not from the size.
    EXPECT_EQ(w.CustomBrushBitmap302->size(), QSize(2048, 256));
    // isVisibleTo() asks about the button relative to its window, which need not be on screen
    // itself.
    EXPECT_TRUE(F().ResetBrushesButton->isVisibleTo(BrushesWindow()));
    EXPECT_EQ(BrushesWindow()->height(), 120);
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(BrushPickerTest, SavePngsAsksOnceBeforeReplacing) {
    QTemporaryDir out;
    folder_ = out.path();
    F().LoadCustomBrushFiles({Write("set.abr", AbrOfWidths(6))});
    TFrameBrushPicker* p = Picker();
    ASSERT_NE(p, nullptr);
    p->SelectAll(false);
    // Cells 1 and 4 are the tips 2 and 5 pixels wide. Files are numbered in the order of saving,
    // not by cell, so they become brush_001 and brush_002.
    p->CellClicked(1);
    p->CellClicked(4);
    p->SavePngs();
    EXPECT_EQ(captions_, QStringList{"Select a folder for the PNG files"});
    EXPECT_TRUE(questions_.isEmpty());
    EXPECT_EQ(messages_, QStringList{"2 brushes saved"});
    QImage first(out.filePath("brush_001.png")), second(out.filePath("brush_002.png"));
    EXPECT_EQ(first.size(), QSize(2, 3));   // tip 2
    EXPECT_EQ(second.size(), QSize(5, 3));  // tip 5
    EXPECT_FALSE(QFile::exists(out.filePath("brush_003.png")));

    // Again with a third tip: two files exist; one question, and "no" leaves them alone.
    p->CellClicked(0);
    messages_.clear();
    // With cell 0 added, brush_001 would now be the tip 1 pixel wide. A "no" stops the whole save,
    // so brush_003 is not written either, though its name is free.
    replace_ = false;
    p->SavePngs();
    EXPECT_EQ(questions_.size(), 1);
    EXPECT_TRUE(messages_.isEmpty());
    EXPECT_EQ(QImage(out.filePath("brush_001.png")).size(), QSize(2, 3));
    EXPECT_FALSE(QFile::exists(out.filePath("brush_003.png")));

    questions_.clear();
    replace_ = true;
    p->SavePngs();
    EXPECT_EQ(questions_.size(), 1);
    EXPECT_EQ(messages_, QStringList{"3 brushes saved"});
    EXPECT_EQ(QImage(out.filePath("brush_001.png")).size(), QSize(1, 3));
    EXPECT_EQ(QImage(out.filePath("brush_003.png")).size(), QSize(5, 3));
    // The tips are white paint whose opacity is the mask.
    EXPECT_EQ(qAlpha(QImage(out.filePath("brush_001.png")).pixel(0, 0)), 40);
}

TEST_F(BrushPickerTest, EscDuringLoadingKeepsTipsSoFarAndEscAgainCloses) {
    // The picker is set up by hand rather than through LoadCustomBrushFiles(), so that the key
    // press can be posted between showing it and loading.
    auto* p = new TFrameBrushPicker(&F());
    F().ShowOverlay(p);
    p->AfterShow();
    // Seen by the loading's first refresh, which lets the interface process input.
    QApplication::postEvent(p, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    p->LoadFiles({Write("many.abr", AbrOfWidths(100))});
    // The key is handled after the first of the 100 tips: loading ends, that tip is kept and the
    // picker stays open. Only the second Esc closes it.
    EXPECT_EQ(p->CellCount(), 1);
    EXPECT_FALSE(p->Closing());
    EXPECT_TRUE(p->OKButton()->isVisible());
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(p, &esc);
    EXPECT_TRUE(p->Closing());
    DrainQueue();
    EXPECT_EQ(F().OverlayFrame(), nullptr);
}

TEST_F(BrushPickerTest, ArchiveWithoutTipsShowsOnlyItsOwnMessage) {
    F().LoadCustomBrushFiles({Write("bad.afbrushes", "definitely not a brush archive")});
    EXPECT_EQ(messages_, QStringList{".afbrushes format not supported\r\nbad.afbrushes"});
    DrainQueue();
    EXPECT_EQ(F().OverlayFrame(), nullptr);
    // Files that give nothing at all: the picker's own message.
    messages_.clear();
    F().LoadCustomBrushFiles({Write("empty.abr", AbrV6(6, 2, {}))});
    EXPECT_EQ(messages_, QStringList{"Error loading custom brushes"});
    EXPECT_FALSE(Work().CustomBrushesOn302);
}

// A fake 302 that reports the sheet the runner prepared for it.
gfx::ImagePtr g_seenSheet;
int g_seenCount = 0;
void SheetProbe(const gfx::ImagePtr&, gfx::Surface&, int, int, int, int, int, bool) {
    // The sheet and its count are fetched while the effect runs, since they are what the runner
    // prepared for this run; the test compares them afterwards.
    g_seenSheet = RunBrushSheet();
    g_seenCount = RunBrushCount();
}

TEST_F(BrushPickerTest, PngFilesGoStraightToTheEffectsBrushes) {
    // The upper-case suffix must count as a PNG file too, or the picker would open.
    const QStringList pngs{Png("a.png", 10, 10), Png("b.PNG", 20, 5), Png("c.png", 7, 7)};
    Select(304);
    F().LoadCustomBrushFiles(pngs);
    EXPECT_EQ(F().OverlayFrame(), nullptr);  // no picker for PNG files
    TWorkState& w = Work();
    EXPECT_TRUE(w.CustomBrushesOn304);
    EXPECT_EQ(w.CustomBrushCount304, 3);
    EXPECT_EQ(BrushesWindow()->height(), 120);

    // The runner hands the custom sheet to the effect.
    RegisterEffect(304, SheetProbe);
    gfx::SurfacePtr destPtr = gfx::Surface::MakeRaster(8, 8);
    gfx::Surface& dest = *destPtr;
    ProcessEffectOnSurface(qltest::SolidImage(8, 8, 0xFF808080), dest, 304, 10, 50, 50, 50, 100, false);
    EXPECT_EQ(g_seenSheet, w.CustomBrushBitmap304);
    EXPECT_EQ(g_seenCount, 3);

    // Reset keeps the stored sheet; the runner goes back to the built-in one.
    const gfx::ImagePtr kept = w.CustomBrushBitmap304;
    F().ResetBrushesButton->click();
    EXPECT_FALSE(w.CustomBrushesOn304);
    EXPECT_EQ(w.CustomBrushBitmap304, kept);
    EXPECT_EQ(BrushesWindow()->height(), 64);
    EXPECT_FALSE(F().ResetBrushesButton->isVisibleTo(BrushesWindow()));
    ProcessEffectOnSurface(qltest::SolidImage(8, 8, 0xFF808080), dest, 304, 10, 50, 50, 50, 100, false);
    EXPECT_NE(g_seenSheet, kept);
    // The count changes together with the sheet: 40 belongs to the built-in one.
    EXPECT_EQ(g_seenCount, 40);
    g_seenSheet.reset();

    // Another effect: only the working sheet and its count change.
    Select(305);
    F().LoadCustomBrushFiles({pngs[0]});
    EXPECT_EQ(w.GlobalBrushCount.load(), 1);
    EXPECT_FALSE(w.CustomBrushesOn302 || w.CustomBrushesOn303 || w.CustomBrushesOn304);

    // 312 and 309 keep the sheet for their brush records and optimiser.
    Select(312);
    F().LoadCustomBrushFiles(pngs);
    EXPECT_EQ(w.CustomBrushSheetCount312, 3);
    EXPECT_EQ(BrushesWindow()->height(), 120);
    Select(309);
    F().LoadCustomBrushFiles({pngs[1]});
    EXPECT_EQ(w.CustomBrushSheetCount309, 1);
    EXPECT_FALSE(w.CustomBrushesOn309);  // switched on by the optimiser only
    Select(312);
    F().ResetBrushesButton->click();
    // Unlike 304, which keeps its sheet after a reset, 312 drops it.
    EXPECT_FALSE(w.CustomBrushSheet312);
    EXPECT_TRUE(messages_.isEmpty());
}

}  // namespace
