/*
 * Drives the effect panel through the main window: slider files, the choice of an effect, undo on
 * the sliders, the switches, the side windows and the fading header icons. F().Params keeps the
 * values by group and item, F().TrackBars shows those of the selected effect, and Work() carries
 * the pictures, the selected number and the preview counter. A test changes one of these and
 * checks that the others follow, or that they stay when a request is refused. Timed behaviour runs
 * on the test clock or by calling the tick directly.
 */
#include "tests/app/AppTestSupport.h"
#include "app/U_EffectPanelUI.h"
#include "app/U_Expander.h"
#include "app/doc/U_ParamFiles.h"
#include <QColorDialog>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolButton>

namespace {

using qltest::MainWindowFixture;

class EffectPanelTest : public MainWindowFixture {
protected:
    TEffectPanel& P() { return TEffectPanel::Of(F()); }
    // Each call uses a new file name. The QFile closes when it goes out of scope, so the bytes are
    // on disk by the time the caller uses the path.
    QString Write(const QByteArray& bytes) {
        const QString path = dir_.filePath(QStringLiteral("f%1.qly").arg(++n_));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QTemporaryDir dir_;
    int n_ = 0;
};

TEST_F(EffectPanelTest, SavedFileHoldsEveryEffectWithItsNamedSliders) {
    const QString path = dir_.filePath(QStringLiteral("all.qly"));
    F().TrackBars[0]->setValue(77);  // effect 300 is selected: its slider goes into the file
    P().SaveParameters(path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The three leading bytes are cut off before decoding. The count below looks for a newline
    // before each section head.
    const QString text = QString::fromUtf8(f.readAll().mid(3));
    EXPECT_EQ(text.count(QStringLiteral("\n[Effect_")), 54);
    // Returns the text from a section's head up to the next empty line, without that line, so
    // values of the following section can't be counted by mistake.
    auto section = [&](const char* name) {
        const qsizetype a = text.indexOf(QString::fromLatin1(name));
        return text.mid(a, text.indexOf(QStringLiteral("\r\n\r\n"), a) - a);
    };
    EXPECT_EQ(section("[Effect_2_1]"), QStringLiteral("[Effect_2_1]\r\nValue1=50\r\nValue2=0\r\nValue3=0"));
    EXPECT_EQ(section("[Effect_2_0]").count(QStringLiteral("Value")), 3);
    // The number of values written depends on the effect: two here, three for the sections above.
    EXPECT_EQ(section("[Effect_3_6]").count(QStringLiteral("Value")), 2);
    EXPECT_TRUE(section("[Effect_3_0]").contains(QStringLiteral("Value1=77\r\n")));

    // Back in after other changes: every value returns, the panel shows the selected record.
    F().Params[6][14].Value2 = 3;
    F().Params[3][0].Value1 = 5;
    P().LoadParameters(path);
    // Effect 300 is the one on show, so this checks that records of other effects return as well;
    // the slider and its label below cover the shown one.
    EXPECT_EQ(F().Params[6][14].Value2, 50);
    EXPECT_EQ(F().Params[3][0].Value1, 77);
    EXPECT_EQ(F().TrackBars[0]->value(), 77);
    EXPECT_EQ(F().ValueLabels[0]->text(), QStringLiteral("77"));
    EXPECT_TRUE(F().UpdatePreviewTimer->Enabled());
}

TEST_F(EffectPanelTest, RefusedFileLeavesSlidersAndTableAlone) {
    F().TrackBars[1]->setValue(12);
    F().Params[3][0].Value2 = 12;
    // The file also holds a well-formed Value2=99. That 12 survives below shows that the version
    // is checked before any value is taken over.
    const QString path = Write("FormatVersion=3\r\n[Effect_3_0]\r\nValue2=99\r\n");
    try {
        P().LoadParameters(path);
        // Reached only if loading didn't throw.
        FAIL();
    } catch (const EParamFileError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Unsupported parameter file version 3 (maximum supported: 2)."));
    }
    EXPECT_EQ(F().Params[3][0].Value2, 12);
    EXPECT_EQ(F().TrackBars[1]->value(), 12);
    P().LoadParameters(dir_.filePath(QStringLiteral("missing.qly")));  // nothing, no message
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(EffectPanelTest, LegacyFileSelectsTheConvertedEffect) {
    QByteArray s;
    // Builds 32 numbered sections with the same five values; the line after them adds a single
    // number at the end, from which the loader picks the effect to select, here 401.
    for (int k = 0; k < 32; ++k) s += "[" + QByteArray::number(k) + "]\n100\n150\n50\n200\n60\n";
    s += "36\n";
    P().LoadParameters(Write(s));
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_TRUE(messages_[0].contains(QStringLiteral("24 effect(s)")));
    EXPECT_EQ(Work().SelectedEffectNumber.load(), 401);
    EXPECT_EQ(F().TrackBars[0]->value(), 23);
    // Expanders count from 0 and groups from 1, so effect 401 opens index 3, and group 3, which
    // held the starting effect 300, closes.
    EXPECT_TRUE(F().Expanders[3]->IsExpanded());
    EXPECT_FALSE(F().Expanders[2]->IsExpanded());
}

TEST_F(EffectPanelTest, SelectEffectByNumberIgnoresNumbersOutsideTheLists) {
    // Group 6 has 12 list entries, so 614 lies past its end, and 950 belongs to no list. Both
    // calls must leave 300 selected.
    P().SelectEffectByNumber(614);
    P().SelectEffectByNumber(950);
    EXPECT_EQ(Work().SelectedEffectNumber.load(), 300);
    P().SelectEffectByNumber(201);
    EXPECT_EQ(Work().SelectedEffectNumber.load(), 201);
    // Effect 201 has three values, so the fourth slider has nothing to set.
    EXPECT_FALSE(F().TrackBars[3]->isEnabled());
}

TEST_F(EffectPanelTest, HistoryUndoRedoOnTheSliders) {
    // The icon's colour tells whether a step is possible: icon 0 is for undo, icon 1 for redo.
    const auto color = [&](int i) { return P().HeaderIcons[size_t(i)]->property("iconColor").toUInt(); };
    // The first record is only the starting point, so neither direction is possible yet.
    F().RecordParamHistory();
    const unsigned disabled = color(0);
    EXPECT_EQ(color(1), disabled);
    F().TrackBars[2]->setValue(90);
    F().Params[3][0].Value3 = 90;
    F().RecordParamHistory();
    EXPECT_NE(color(0), disabled);
    // FindParamHistStep gives the index of the step in that direction, or -1 if there is none, and
    // ApplyParamHistory goes to that index.
    P().ApplyParamHistory(P().FindParamHistStep(-1));
    EXPECT_EQ(F().Params[3][0].Value3, 40);
    EXPECT_EQ(F().TrackBars[2]->value(), 40);
    EXPECT_EQ(F().ValueLabels[2]->text(), QStringLiteral("40"));
    EXPECT_NE(color(1), disabled);
    F().RecordParamHistory();  // the preview after the undo adds nothing
    // The undone step is still waiting at index 1; a record added after the undo would have cut it
    // off.
    EXPECT_EQ(P().FindParamHistStep(+1), 1);
    Work().SelectedEffectNumber = -1;
    P().ApplyParamHistory(0);  // no effect: nothing
    EXPECT_EQ(P().FindParamHistStep(-1), -1);
}

TEST_F(EffectPanelTest, SwitchesRequestPreviewsOnlyWithAPicture) {
    Work().VAzImage.reset();
    const int gen = Work().FPreviewGeneration;
    F().UpdatePreviewTimer->SetEnabled(false);
    P().EraseBdSwitchClick();
    EXPECT_FALSE(Work().FEraseBdChecked);
    // The switch itself flips without a picture; only the preview is left out, as the unchanged
    // counter and the idle timer show.
    EXPECT_FALSE(P().EraseBdSwitch->IsOn());
    EXPECT_EQ(Work().FPreviewGeneration.load(), gen);
    EXPECT_FALSE(F().UpdatePreviewTimer->Enabled());

    Work().VAzImage = qltest::SolidImage(8, 8, 0xFF102030);
    P().ContourSwitchClick();
    EXPECT_TRUE(Work().FDrawContourChecked);
    EXPECT_TRUE(F().ContourColorWindowVisible());
    // One click raises the counter by exactly one.
    EXPECT_EQ(Work().FPreviewGeneration.load(), gen + 1);
    P().ContourSwitchClick();
    EXPECT_FALSE(F().ContourColorWindowVisible());

    ContourWidth = 7.5f;
    // Turning the switch on also takes over the current contour width for the paths.
    P().PathsOnlySwitchClick();
    EXPECT_TRUE(Work().FSvgPathsOnly);
    EXPECT_FLOAT_EQ(Work().FSvgPathWidth, 7.5f);
    EXPECT_TRUE(P().PathsOnlySwitch->IsOn());
}

TEST_F(EffectPanelTest, SideWindowsAndEraseSwitchFollowTheEffect) {
    // The first argument is the group, counted from 1, while ListBoxes counts from 0, so group 4
    // goes with index 3.
    F().ListBoxItemClick(4, F().ListBoxes[3]->item(4));
    EXPECT_EQ(Work().FLUTName, QStringLiteral("Architecture"));
    EXPECT_TRUE(Work().FLUTFilePath.isEmpty());
    P().UpdateSideWindows();
    EXPECT_FALSE(P().LoadLUTsWindow->isHidden());
    EXPECT_TRUE(P().LoadPaletteWindow->isHidden());
    EXPECT_FALSE(P().EraseBdRow->isEnabled());
    // A file chosen in the chooser is kept when the effect is chosen again.
    P().OnLUTApplied(QStringLiteral("mine"), QByteArray(), QStringLiteral("/x/mine.cube"));
    F().ListBoxItemClick(4, F().ListBoxes[3]->item(4));
    EXPECT_EQ(Work().FLUTFilePath, QStringLiteral("/x/mine.cube"));
    EXPECT_TRUE(Work().FLUTData.isEmpty());
    // The name is matched without regard to case and stored in its proper spelling. Choosing an
    // embedded table also drops the path of the file used before.
    EXPECT_TRUE(P().LoadEmbeddedLUT(QStringLiteral("cinematic")));
    EXPECT_EQ(Work().FLUTName, QStringLiteral("Cinematic"));
    EXPECT_TRUE(Work().FLUTFilePath.isEmpty());

    F().ListBoxItemClick(4, F().ListBoxes[3]->item(6));
    // The effect starts with a reference picture but without swatches.
    ASSERT_TRUE(Work().FPaletteRefImage);
    EXPECT_TRUE(Work().FPaletteSwatches.empty());
    P().UpdateSideWindows();
    EXPECT_FALSE(P().LoadPaletteWindow->isHidden());
    EXPECT_EQ(P().LoadPaletteWindow->height(), 116);

    F().ListBoxItemClick(3, F().ListBoxes[2]->item(2));
    P().UpdateSideWindows();
    EXPECT_FALSE(P().LoadBrushesWindow->isHidden());
    EXPECT_TRUE(P().EraseBdRow->isEnabled());
    F().ListBoxItemClick(3, F().ListBoxes[2]->item(6));
    P().UpdateSideWindows();
    EXPECT_FALSE(P().EraseBdRow->isEnabled());
}

TEST_F(EffectPanelTest, SvgFormatSwapsAnUnchangedPaletteKnifeResult) {
    const gfx::ImagePtr raster = qltest::SolidImage(8, 8, 0xFF112233), vector = qltest::SolidImage(8, 8, 0xFF445566);
    // Stands in for the rendering of the two forms and returns prepared pictures, so a swap can be
    // recognised by which picture is shown.
    TEffectPanel::PaletteKnifeFormHook = [&](bool v) { return v ? vector : raster; };
    P().SelectEffectByNumber(309);
    Work().VAzImage = raster;
    Work().VAzSourceImage = raster;
    // Records the slider values the result was made with. The format switch may swap the picture
    // only while the sliders still have them.
    P().NotePaletteKnifeResult(309, F().SliderValue(1), F().SliderValue(2), F().SliderValue(3), F().SliderValue(4),
                               F().SliderValue(5));
    P().VectorStrokesSwitchClick();
    EXPECT_EQ(Work().VAzImage, vector);
    EXPECT_TRUE(P().PaletteKnifeShownVector);
    // A slider moved since the run: the picture stays, only a preview follows.
    F().TrackBars[0]->setValue(F().TrackBars[0]->value() + 1);
    P().VectorStrokesSwitchClick();
    EXPECT_EQ(Work().VAzImage, vector);
    EXPECT_TRUE(F().UpdatePreviewTimer->Enabled());
    // The hook refers to local variables of this test, so it must not outlive it.
    TEffectPanel::PaletteKnifeFormHook = nullptr;
}

TEST_F(EffectPanelTest, HeaderIconsFadeAfterTheCountdownAndComeBackOnHover) {
    // The countdown starts at 2: this tick brings it to 1, and the next one starts the fade.
    P().HeaderFadeTick();
    EXPECT_EQ(P().FParamIconsFadeCountdown, 1);
    P().HeaderFadeTick();  // the fade starts; it only waits its delay
    EXPECT_DOUBLE_EQ(P().IconOpacity(0), 1.0);
    P().DimHeaderIcons();
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(P().IconOpacity(i), 0.3);
    P().ParamsLabelMouseMove();
    EXPECT_EQ(P().FParamIconsFadeCountdown, 2);
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(P().IconOpacity(i), 1.0);
}

TEST_F(EffectPanelTest, HousekeepingTicksCountTheFadeDown) {
    P().ParamsLabelMouseMove();
    // One housekeeping tick comes every 2000 ms of the test clock, so two of them take the
    // countdown from 2 to 0.
    Clock().Advance(2000);
    EXPECT_EQ(P().FParamIconsFadeCountdown, 1);
    Clock().Advance(2000);
    EXPECT_EQ(P().FParamIconsFadeCountdown, 0);
}

TEST_F(EffectPanelTest, ContourColourFromThePanelWithItsAlpha) {
    Work().VAzImage = qltest::SolidImage(8, 8, 0xFF102030);
    P().ContourSwitchClick();
    ASSERT_TRUE(F().ContourColorWindowVisible());
    const QPoint at = P().ContourColorWindow->pos();
    // The window keeps a distance of at least 8 from the left and top edges.
    EXPECT_GE(at.x(), 8);
    EXPECT_GE(at.y(), 8);
    const int gen = Work().FPreviewGeneration;
    QColor c(10, 20, 30);
    c.setAlphaF(0.5f);
    P().ContourColorPanel->setCurrentColor(c);
    // Alpha 0.5 * 255 = 127.5 is rounded up to 0x80; 10, 20 and 30 are 0x0A, 0x14 and 0x1E.
    EXPECT_EQ(Work().FContourColor, 0x800A141Eu);
    const int after = Work().FPreviewGeneration;
    EXPECT_GT(after, gen);
    P().ContourColorChanged();  // the timer's tick: no change, no preview
    EXPECT_EQ(Work().FPreviewGeneration.load(), after);
    P().HideContourColorWindow();  // the close cross: the switch stays on
    EXPECT_TRUE(Work().FDrawContourChecked);
    EXPECT_TRUE(P().ContourSwitch->IsOn());
}

}  // namespace
