/*
 * Checks the advanced settings dialog through its real widgets. A test sets global settings,
 * builds a TAdvParamsForm that reads them, changes controls, calls Store and then compares the
 * globals, the saved setting strings and the number of preview requests. Settings, translations,
 * theme flag and form hooks are shared by the whole process, so the fixture resets them around
 * each test. Anything that the form reads while it is built, such as language or hooks, has to be
 * set before Built().
 */
#include "app/U_AdvWindow.h"
#include "app/U_ThemeUI.h"
#include "core/U_AdvancedParams.h"
#include "core/U_EffectSeed.h"
#include "core/U_Settings.h"
#include "core/U_Theme.h"
#include "core/U_dictionary.h"
#include "tests/app/UiServicesTestSupport.h"
#include "tests/support/TempHome.h"
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

class AdvWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qltest::UiServicesApp(); }
    void SetUp() override {
        ResetSettingsForTesting();
        ResetAdvancedSettingsForTesting();
        TAdvParamsForm::Hooks() = {};
        // Installed after the hooks are emptied, since that assignment would wipe it. The lambda
        // captures this fixture object and must not outlive it.
        TAdvParamsForm::Hooks().RequestEffectPreview = [this] { ++previews; };
    }
    void TearDown() override {
        // The hooks are static and may still hold lambdas that refer to this fixture or to locals
        // of the finished test, so they are emptied before the next one runs.
        TAdvParamsForm::Hooks() = {};
        ResetSettingsForTesting();
        ResetAdvancedSettingsForTesting();
        ClearTranslations();
        SetCurrentLanguage("en");
        SetLightModeFlag(false);
    }
    std::unique_ptr<TAdvParamsForm> Built() {
        auto f = std::make_unique<TAdvParamsForm>();
        f->Build();
        return f;
    }
    // Being a member, it exists before SetUp and until after TearDown, so both resets run while it
    // is in place.
    qltest::TempHome home;
    int previews = 0;
};

// Store writes every key even if no control was touched, so the defaults appear as saved strings.
// The preview request depends on a change, hence the count of 0.
TEST_F(AdvWindowTest, ConfirmingWithoutChangeRewritesEverythingAndAsksNoPreview) {
    auto f = Built();
    f->Store();
    EXPECT_EQ(GetSetting("jpegquality"), "90");
    EXPECT_EQ(GetSetting("dpi"), "300");
    EXPECT_EQ(GetSetting("suffix"), "_QL");
    EXPECT_EQ(GetSetting("batchformat"), "source");
    EXPECT_EQ(GetSetting("antialiasing"), "1");
    EXPECT_EQ(GetSetting("svgopensize"), "auto");
    EXPECT_EQ(GetSetting("contourcolor"), "shape");
    EXPECT_EQ(GetSetting("contourwidth"), "1");
    EXPECT_EQ(GetSetting("updatecheck"), "1");
    EXPECT_EQ(GetSetting("cores"), "0");
    EXPECT_EQ(GetSetting("seed"), "auto");
    EXPECT_EQ(previews, 0);
}

TEST_F(AdvWindowTest, StoreFollowsTheControls) {
    // Set before the form is built; the emptied DPI field must later leave this 600 in place.
    SaveDpi = 600;
    auto f = Built();
    f->QualityEdit->setText("250");
    f->DpiEdit->setText("");
    f->SuffixEdit->setText("_{effect}:x");
    f->FormatCombo->setCurrentIndex(3);
    f->AACheck->setChecked(false);
    f->SizeCombo->setCurrentIndex(5);  // "Other" with an empty size and an automatic current size
    f->SizeEdit->setText("");
    f->ColorEdit->setText("00ff80");
    f->WidthEdit->setText("2,5");
    f->UpdateCheck->setChecked(false);
    f->SeedEdit->setText(" -12 ");
    f->CoresCombo->setCurrentIndex(1);
    f->Store();
    // Out-of-range quality is clamped, 250 to 100. Further down, the suffix loses its colon, a
    // colour without "#" is accepted as opaque, "2,5" reads as 2.5, and the blanks around -12 are
    // ignored.
    EXPECT_EQ(JpegQuality.load(), 100);
    EXPECT_EQ(SaveDpi.load(), 600);
    EXPECT_EQ(FileNameSuffix, "_{effect}x");
    EXPECT_EQ(BatchFormat, ".webp");
    EXPECT_FALSE(SvgAntiAlias.load());
    EXPECT_EQ(SvgOpenSizeSetting.load(), 1024);
    EXPECT_EQ(ContourColor.load(), 0xFF00FF80u);
    EXPECT_FLOAT_EQ(ContourWidth.load(), 2.5f);
    EXPECT_TRUE(FixedSeedActive());
    EXPECT_EQ(FixedSeed(), -12);
    EXPECT_EQ(EffectCores.load(), 1);
    EXPECT_EQ(GetSetting("batchformat"), ".webp");
    EXPECT_EQ(GetSetting("svgopensize"), "1024");
    EXPECT_EQ(GetSetting("contourcolor"), "#00FF80");
    EXPECT_EQ(GetSetting("contourwidth"), "2.5");
    EXPECT_EQ(GetSetting("seed"), "-12");
    EXPECT_EQ(GetSetting("antialiasing"), "0");
    EXPECT_EQ(GetSetting("updatecheck"), "0");
    EXPECT_EQ(SvgOpenSize.load(), 1024);
    // Many settings changed, yet one Store asks for a single preview.
    EXPECT_EQ(previews, 1);
}

TEST_F(AdvWindowTest, OtherSizeIsClampedAndShownOnlyForOther) {
    // 3000 is not one of the fixed sizes, so the form must select "Other", index 5, and show the
    // number in the edit field.
    SvgOpenSizeSetting = 3000;
    auto f = Built();
    EXPECT_EQ(f->SizeCombo->currentIndex(), 5);
    EXPECT_EQ(f->SizeEdit->text(), "3000");
    EXPECT_FALSE(f->SizeEdit->isHidden());
    // The combo box gives up part of its width while the size field is visible, and takes the full
    // field width again once another entry is chosen.
    EXPECT_LT(f->SizeCombo->width(), int(f->FieldWidth()));
    f->SizeEdit->setText("20");
    f->Store();
    // 20 lies below the smallest allowed size and is raised to 64.
    EXPECT_EQ(SvgOpenSizeSetting.load(), 64);
    f->SizeCombo->setCurrentIndex(4);
    EXPECT_TRUE(f->SizeEdit->isHidden());
    EXPECT_EQ(f->SizeCombo->width(), int(f->FieldWidth()));
    f->Store();
    EXPECT_EQ(SvgOpenSizeSetting.load(), 0);
    EXPECT_EQ(GetSetting("svgopensize"), "0");
}

TEST_F(AdvWindowTest, ClearingColourAndSeed) {
    ContourColor = 0xFF123456;
    SetFixedSeed(true, 5);
    auto f = Built();
    EXPECT_EQ(f->ColorEdit->text(), "#123456");
    EXPECT_EQ(f->SeedEdit->text(), "5");
    f->ColorEdit->setText("");
    f->SeedEdit->setText("");
    f->show();
    const QImage swatch = f->Swatch->grab().toImage();
    // The mask drops alpha, so this asks only for black at a point inside the swatch when no
    // colour is set.
    EXPECT_EQ(swatch.pixelColor(14, 14).rgb() & 0xFFFFFF, 0u);
    f->Store();
    // 0 stands for no fixed colour and is saved as the word "shape".
    EXPECT_EQ(ContourColor.load(), 0u);
    EXPECT_EQ(GetSetting("contourcolor"), "shape");
    EXPECT_FALSE(FixedSeedActive());
    EXPECT_EQ(GetSetting("seed"), "auto");
    EXPECT_EQ(previews, 1);
}

// Five hex digits are no colour and "abc" is no seed, so both old values stay. "nan" leaves the
// width at 1, and as nothing changed in effect, no preview is requested.
TEST_F(AdvWindowTest, TextThatIsNoIntegerKeepsTheSeedAndBadColourKeepsTheColour) {
    ContourColor = 0xFF123456;
    SetFixedSeed(true, 5);
    auto f = Built();
    f->SeedEdit->setText("abc");
    f->ColorEdit->setText("#12345");
    f->WidthEdit->setText("nan");
    f->Store();
    EXPECT_TRUE(FixedSeedActive());
    EXPECT_EQ(FixedSeed(), 5);
    EXPECT_EQ(ContourColor.load(), 0xFF123456u);
    EXPECT_FLOAT_EQ(ContourWidth.load(), 1.0f);
    EXPECT_EQ(previews, 0);
}

TEST_F(AdvWindowTest, LongOptionTextsWidenTheInputColumnAndTheDialog) {
    auto plain = Built();
    EXPECT_EQ(plain->FieldWidth(), 168);
    const QString longText = "Dieselbe Bildgröße wie die Quelldatei";
    // The translation has to be active before the second form is built, because the column is
    // measured from the translated option texts.
    BuildTranslations({"Same as source"}, {longText});
    SetCurrentLanguage("de");
    auto f = Built();
    // The column is the text width plus 40, rounded up. If that came to 300, the dialog would be
    // 300 + 348 + 24 = 672 wide and the window 24 more, 696.
    const double want = std::ceil(TAdvParamsForm::TextWidth(longText, 16) + 40);
    EXPECT_GT(want, 168);
    EXPECT_EQ(f->FieldWidth(), want);
    EXPECT_EQ(f->DialogWidth(), want + 348 + 24);
    EXPECT_EQ(f->width(), int(std::lround(f->DialogWidth())) + 24);
    EXPECT_EQ(f->FormatCombo->itemText(0), longText);
}

TEST_F(AdvWindowTest, AddOnButtonsShowTheState) {
    // The hooks capture these locals by reference. They are declared before the form, so they
    // outlive it.
    int heif = 2, removed = 0;
    TAdvParamsForm::Hooks().FindHeifLibrary = [&] { return heif; };
    // Setting heif to 0 imitates a successful removal; when the form looks again it finds nothing
    // and must offer the download.
    TAdvParamsForm::Hooks().RemoveHeifAddOn = [&] { ++removed, heif = 0; };
    TAdvParamsForm::Hooks().EraserNetSupported = [] { return true; };
    TAdvParamsForm::Hooks().FindEraserModel = [] { return 1; };
    auto f = Built();
    // Asserted rather than expected, because the next lines dereference the pointer.
    ASSERT_TRUE(f->NetButton);
    EXPECT_EQ(f->NetButton->text(), "Installed");
    EXPECT_FALSE(f->NetButton->isEnabled());
    EXPECT_EQ(f->HeifButton->text(), "Remove");
    f->HeifButton->click();
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(f->HeifButton->text(), "Download");
    EXPECT_TRUE(f->HeifButton->isEnabled());
}

TEST_F(AdvWindowTest, WithoutPickerTheColourFieldGrowsAndTheSwatchMoves) {
    auto f = Built();
    // Without a pipette button the colour field takes over its 34 pixels: at a field width of 168
    // it is 168 - 68 + 34 = 134 wide, against 100 with the button.
    EXPECT_EQ(f->ColorEdit->width(), int(f->FieldWidth()) - 68 + 34);
    EXPECT_EQ(f->Swatch->x(), int(std::lround(f->DialogWidth())) - 24 - 62 + 34);
    auto* fake = new QWidget;
    TAdvParamsForm::Hooks().CreatePipetteButton = [&](QWidget* parent, int, int, int, auto, auto, bool) {
        // Giving the widget a parent hands its ownership to Qt, so the test does not delete it.
        fake->setParent(parent);
        return fake;
    };
    auto g = Built();
    EXPECT_EQ(g->FPipette, fake);
    EXPECT_EQ(g->ColorEdit->width(), int(g->FieldWidth()) - 68);
}

TEST_F(AdvWindowTest, ColourPopupFollowsTheField) {
    auto f = Built();
    f->ColorEdit->setText("#FF0000");
    EXPECT_TRUE(f->FPicker->isHidden());
    f->ToggleColorPicker();
    EXPECT_FALSE(f->FPicker->isHidden());
    // Opening the popup must load the colour typed in the field; the mask leaves alpha out of the
    // comparison.
    EXPECT_EQ(f->FColorPanel->Color().rgb() & 0xFFFFFF, 0xFF0000u);
    f->ToggleColorPicker();
    EXPECT_TRUE(f->FPicker->isHidden());
}

// Pictures of the dialog in both themes for a look by eye: QL_SHOT_DIR=<folder>.
// The window in both themes, with and without the colour picker open: the picker adds its
// panel (the two shots differ) and the themes give two different windows. With QL_SHOT_DIR the
// shots are saved for a look by eye.
TEST_F(AdvWindowTest, Screenshots) {
    // An unset variable gives an empty string; the comparisons still run then, but no picture is
    // written.
    const QString dir = QString::fromLocal8Bit(qgetenv("QL_SHOT_DIR"));
    if (!dir.isEmpty()) QDir().mkpath(dir);
    ContourColor = 0xFFE0457B;
    // Indexed by the bool light, so 0 is the dark picture and 1 the light one.
    QImage plain[2];
    for (bool light : {false, true}) {
        // The theme is set before the form is built, so that each pass creates its window under
        // its own theme.
        SetLightModeFlag(light);
        auto f = Built();
        f->SuffixEdit->setFocus();
        f->show();
        QApplication::processEvents();
        QImage shot(f->size(), QImage::Format_ARGB32_Premultiplied);
        shot.fill(light ? QColor("#C8CCD2") : QColor("#1A2230"));  // what lies behind the window
        {
            // The block ends the painter before the image is copied or saved.
            QPainter p(&shot);
            p.drawPixmap(0, 0, f->grab());
        }
        // QImage shares its data until one side is written to, so the later fill of shot leaves
        // this picture as it is.
        plain[light] = shot;
        if (!dir.isEmpty()) {
            ASSERT_TRUE(shot.save(dir + (light ? "/adv_light.png" : "/adv_dark.png")));
        }
        f->ToggleColorPicker();
        QApplication::processEvents();
        // Painting the background again removes the first picture, which could otherwise show
        // through translucent parts of the second.
        shot.fill(light ? QColor("#C8CCD2") : QColor("#1A2230"));
        {
            QPainter p(&shot);
            p.drawPixmap(0, 0, f->grab());
        }
        EXPECT_NE(shot, plain[light]) << "the picker shows" << (light ? " (light)" : " (dark)");
        if (!dir.isEmpty()) {
            ASSERT_TRUE(shot.save(dir + (light ? "/adv_light_picker.png" : "/adv_dark_picker.png")));
        }
    }
    EXPECT_NE(plain[0], plain[1]) << "the two themes look different";
}

}  // namespace
