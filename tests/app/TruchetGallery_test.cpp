/*
 * Tests the gallery of Truchet tile sets as a user meets it: opened from the effect panel, moved
 * through with keys, changed with sliders, and closed by applying or cancelling. The gallery edits
 * a working set; applying puts it in the window's work data, from where the next opening takes it
 * up again. Saved user sets are kept there too and outlast a cancel. A closed gallery is gone, so
 * the tests wait for the closing and then fetch a new pointer. File dialogs are replaced through
 * static hooks.
 */
#include "tests/app/AppTestSupport.h"
#include "app/U_EffectPanelUI.h"
#include "app/U_TruchetSelector.h"
#include <QFile>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

namespace {

using qltest::MainWindowFixture;

class TruchetGalleryTest : public MainWindowFixture {
protected:
    // Puts the static file hooks back before the window goes, as the tests' lambdas refer to their
    // own locals.
    void TearDown() override {
        TFrameTruchetSelector::SaveFileFn = saveFn_;
        TFrameTruchetSelector::OpenFileFn = openFn_;
        MainWindowFixture::TearDown();
    }
    // Opened as the user does: effect 504's side window button.
    TFrameTruchetSelector* Open() {
        TEffectPanel& panel = TEffectPanel::Of(F());
        panel.SelectEffectByNumber(504);
        // An expectation and a plain check, because gtest's ASSERT macros need a function
        // returning void. The result is null when the overlay is not this gallery, so callers
        // assert it.
        EXPECT_TRUE(panel.SelectTruchetButton && panel.SelectTruchetButton->isEnabled());
        if (panel.SelectTruchetButton) panel.SelectTruchetButton->click();
        return qobject_cast<TFrameTruchetSelector*>(F().OverlayFrame());
    }
    // Closing is not finished when the click returns: events are handled until the overlay is
    // gone, for at most 3 seconds. The old gallery pointer must not be used after that.
    bool Closed() {
        return WaitFor([this] {
            QCoreApplication::processEvents();
            return F().OverlayFrame() == nullptr;
        }, 3000);
    }
    // Finds a button by its exact caption, dots included, or gives null.
    static QPushButton* Button(QWidget* g, const QString& text) {
        for (QPushButton* b : g->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    // Copied while the fixture is constructed, before a test can replace the hooks.
    TFrameTruchetSelector::TFileFn saveFn_ = TFrameTruchetSelector::SaveFileFn, openFn_ = TFrameTruchetSelector::OpenFileFn;
};

TEST_F(TruchetGalleryTest, FirstOpeningShowsTheBuiltInSetsAndTheArrowsStopAtTheEnds) {
    Work().VAzImage = Work().VAzSourceImage = nullptr;  // needs no picture
    TFrameTruchetSelector* g = Open();
    ASSERT_TRUE(g);
    ASSERT_EQ(g->CellCount(), 15);
    EXPECT_EQ(g->SelectedIndex(), 0);
    EXPECT_EQ(g->Working().Name, "Triangles");
    EXPECT_FALSE(g->RowEnabled(0));  // "shapes per tile" means nothing for triangles
    EXPECT_TRUE(g->RowEnabled(1));

    // Three cells make a row, so Down goes from 0 to 3 and Right on to 4.
    F().RouteOverlayKey(Qt::Key_Down);
    EXPECT_EQ(g->SelectedIndex(), 3);
    F().RouteOverlayKey(Qt::Key_Right);
    EXPECT_EQ(g->SelectedIndex(), 4);
    EXPECT_TRUE(g->RowEnabled(0));
    // From 4 the steps lead to 7, 10 and 13; the other seven presses change nothing.
    for (int i = 0; i < 10; ++i) F().RouteOverlayKey(Qt::Key_Down);
    EXPECT_EQ(g->SelectedIndex(), 13);  // 16 would be past the end
    F().RouteOverlayKey(Qt::Key_Right);
    F().RouteOverlayKey(Qt::Key_Right);
    EXPECT_EQ(g->SelectedIndex(), 14);
    QTest::keyClick(g->ScrollBox(), Qt::Key_Escape);
    ASSERT_TRUE(Closed());
    // Leaving with Esc stores no set.
    EXPECT_FALSE(Work().StoredTruchetValid);
}

TEST_F(TruchetGalleryTest, UseTheseTilesKeepsTheChangedSetAndStartsThePreview) {
    TFrameTruchetSelector* g = Open();
    ASSERT_TRUE(g);
    g->NavigateGallery(1, false);
    g->NavigateGallery(1, false);  // "Arcs"
    ASSERT_EQ(g->Working().Name, "Arcs");
    // The slider counts in hundredths: 27 is a weight of 0.27.
    g->Slider(1)->setValue(27);
    EXPECT_FLOAT_EQ(g->Working().Weight, 0.27f);
    // Stopped first, so that a running timer afterwards can only come from the applying.
    F().UpdatePreviewTimer->SetEnabled(false);
    QTest::mouseClick(g->ApplyButton(), Qt::LeftButton);
    ASSERT_TRUE(Closed());
    EXPECT_TRUE(F().UpdatePreviewTimer->Enabled());
    ASSERT_TRUE(Work().StoredTruchetValid && Work().StoredTruchetTile);
    EXPECT_FLOAT_EQ(Work().StoredTruchetTile->Weight, 0.27f);

    g = Open();
    ASSERT_TRUE(g);
    // The cell is found again although its weight was changed, and the slider shows the stored
    // value.
    EXPECT_EQ(g->SelectedIndex(), 2);
    EXPECT_EQ(g->Slider(1)->value(), 27);

    // A random set that no cell holds: no cell selected, and it survives as the chosen set.
    QTest::mouseClick(Button(g, "Random tile"), Qt::LeftButton);
    EXPECT_EQ(g->SelectedIndex(), -1);
    // A copy, since the gallery's own working set goes away when it closes.
    const TTruchetTileSet random = g->Working();
    EXPECT_NE(random.Kind, TTruchetKind::tkWeave);
    QTest::mouseClick(g->ApplyButton(), Qt::LeftButton);
    ASSERT_TRUE(Closed());
    g = Open();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->Working().Seed, random.Seed);
    EXPECT_EQ(g->Working().Kind, random.Kind);
    g->Cancel();
    ASSERT_TRUE(Closed());
}

TEST_F(TruchetGalleryTest, UserSetsSurviveCancelAndTheFileRoundTrip) {
    TFrameTruchetSelector* g = Open();
    ASSERT_TRUE(g);
    g->NavigateGallery(1, false);
    g->NavigateGallery(1, false);  // "Arcs"
    QTest::mouseClick(Button(g, "Save as new tile set"), Qt::LeftButton);
    // Back to the built-in cell, so the second save also starts from "Arcs" and takes the next
    // number. The new sets follow the 15 built-in ones, at 15 and 16.
    QTest::mouseClick(g->Cell(2), Qt::LeftButton);
    QTest::mouseClick(Button(g, "Save as new tile set"), Qt::LeftButton);
    ASSERT_EQ(g->CellCount(), 17);
    EXPECT_EQ(g->Cell(15)->Name(), "Arcs 1");
    EXPECT_EQ(g->Cell(16)->Name(), "Arcs 2");
    EXPECT_EQ(g->SelectedIndex(), 16);

    QTemporaryDir dir;
    const QString typed = dir.filePath("mine");  // no extension typed
    TFrameTruchetSelector::SaveFileFn = [&](QWidget*, const QString& filter) {
        EXPECT_TRUE(filter.contains("*.qlt"));
        return typed;
    };
    QTest::mouseClick(Button(g, "Save tile set..."), Qt::LeftButton);
    // The gallery has added the extension that the typed name lacked.
    ASSERT_TRUE(QFile::exists(typed + ".qlt"));
    QTest::mouseClick(Button(g, "Cancel"), Qt::LeftButton);
    ASSERT_TRUE(Closed());
    EXPECT_EQ(Work().StoredTruchetCustom.size(), 2u);

    g = Open();
    ASSERT_TRUE(g);
    ASSERT_EQ(g->CellCount(), 17);
    QTest::mouseClick(Button(g, "Save as new tile set"), Qt::LeftButton);  // not in the file
    ASSERT_EQ(g->CellCount(), 18);
    TFrameTruchetSelector::OpenFileFn = [&](QWidget*, const QString&) { return typed + ".qlt"; };
    QTest::mouseClick(Button(g, "Load tile set..."), Qt::LeftButton);
    // The 18 cells become 15 built-in ones plus the two sets from the file, and the first loaded
    // set, at 15, is selected.
    ASSERT_EQ(g->CellCount(), 17);  // built-ins in the file skipped, the extra set replaced
    EXPECT_EQ(g->SelectedIndex(), 15);
    EXPECT_EQ(g->Cell(16)->Name(), "Arcs 2");

    QFile bad(dir.filePath("bad.qlt"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // The first line is valid but the row can't be read: the cells stay as they are and a message
    // is shown.
    bad.write("Quillory Truchet tile set 1\r\nnot|a|set\r\n");
    bad.close();
    TFrameTruchetSelector::OpenFileFn = [&](QWidget*, const QString&) { return bad.fileName(); };
    QTest::mouseClick(Button(g, "Load tile set..."), Qt::LeftButton);
    EXPECT_EQ(g->CellCount(), 17);
    EXPECT_TRUE(messages_.contains("No tile set found in that file."));

    TFrameTruchetSelector::SaveFileFn = [&](QWidget*, const QString&) { return dir.filePath("no/such/folder/x.qlt"); };
    QTest::mouseClick(Button(g, "Save tile set..."), Qt::LeftButton);
    EXPECT_TRUE(messages_.contains("Could not save the tile set."));
    g->Cancel();
    ASSERT_TRUE(Closed());
}

TEST_F(TruchetGalleryTest, RefusedWhileAnEffectRuns) {
    // Pretends that an effect is running; -1 stands for none and is put back before the fixture
    // closes the window.
    Work().FCurrentEffectNumber = 504;
    EXPECT_FALSE(F().ShowTruchetGallery());
    EXPECT_EQ(F().OverlayFrame(), nullptr);
    Work().FCurrentEffectNumber = -1;
}

}  // namespace
