/*
 * Checks how translated texts are put on widgets and taken off again, and how a control's font
 * shrinks until a longer text fits. The translation table, the current language and the remembered
 * original texts live outside the form, so they have to be changed in a fixed order, which
 * SwitchTo keeps, and cleared after each test. The fitting tests measure with the real font
 * metrics and compare the size a control ends with to the 14 px it began with. The last test uses
 * the embedded English list instead of the fixture's short ones.
 */
#include "app/U_dictionaryUI.h"
#include "core/U_DebugLog.h"
#include "core/U_dictionary.h"
#include "tests/app/UiServicesTestSupport.h"
#include "tests/support/TempHome.h"
#include <QCheckBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// The form shows one text in several kinds of control, so a translation must reach the label, the
// button, the check box, the list and the tooltip. "Other" is in none of the word lists and has to
// stay as it is.
class DictionaryUITest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qltest::UiServicesApp(); }
    void SetUp() override {
        form = std::make_unique<QWidget>();
        form->setObjectName("TestForm");
        form->resize(600, 400);
        label = new QLabel("Open", form.get());
        label->setGeometry(10, 10, 200, 20);
        button = new QPushButton("Save", form.get());
        button->setGeometry(10, 40, 200, 30);
        // Each line of this hint is an entry of its own in the English list, so the hint is
        // translated line by line and the line break must survive.
        button->setToolTip("Save the picture\r\nto a file");
        check = new QCheckBox("Save", form.get());
        list = new QListWidget(form.get());
        list->addItems({"Open", "Other"});
    }
    void TearDown() override {
        // Has to come before form.reset(), after which form.get() is null and no longer names the
        // form whose texts are to be forgotten.
        ForgetComponentTexts(form.get());
        form.reset();
        ClearTranslations();
        SetCurrentLanguage("en");
        SetDebugLogEnabledForTesting(false);
    }
    // Reverting comes first, so that the next language starts from English: "Öffnen" goes back to
    // "Open" and only then becomes "Ouvrir". Without it the new table, which is keyed by English
    // texts, would find no match for the German ones.
    void SwitchTo(const QString& code, const QStringList& target) {
        if (GetCurrentLanguage() != "en") RevertComponent(form.get());
        ClearTranslations();
        SetCurrentLanguage(code);
        if (code != "en") {
            // Entries are paired by position: english[1] "Save" goes with target[1] "Speichern".
            BuildTranslations(english, target);
            TranslateComponent(form.get());
        }
    }
    const QStringList english{"Open", "Save", "Save the picture", "to a file"};
    const QStringList german{"Öffnen", "Speichern", "Bild speichern", "in eine Datei"};
    // One entry shorter than the English list on purpose: "to a file" at index 3 has no partner
    // and stays English.
    const QStringList french{"Ouvrir", "Enregistrer", "Enregistrer l'image"};
    std::unique_ptr<QWidget> form;
    QLabel* label;
    QPushButton* button;
    QCheckBox* check;
    QListWidget* list;
};

TEST_F(DictionaryUITest, TranslateRevertAndAnotherLanguageLeaveNoMixture) {
    SwitchTo("de", german);
    EXPECT_EQ(label->text(), "Öffnen");
    EXPECT_EQ(button->text(), "Speichern");
    EXPECT_EQ(check->text(), "Speichern");
    EXPECT_EQ(list->item(0)->text(), "Öffnen");
    EXPECT_EQ(list->item(1)->text(), "Other");
    EXPECT_EQ(button->toolTip(), "Bild speichern\r\nin eine Datei");
    TranslateComponent(form.get());  // twice is the same as once
    EXPECT_EQ(label->text(), "Öffnen");

    SwitchTo("fr", french);
    EXPECT_EQ(label->text(), "Ouvrir");
    EXPECT_EQ(button->text(), "Enregistrer");
    EXPECT_EQ(list->item(0)->text(), "Ouvrir");
    EXPECT_EQ(button->toolTip(), "Enregistrer l'image\r\nto a file");  // French has no second line

    SwitchTo("en", {});
    EXPECT_EQ(label->text(), "Open");
    EXPECT_EQ(button->text(), "Save");
    EXPECT_EQ(list->item(0)->text(), "Open");
    EXPECT_EQ(button->toolTip(), "Save the picture\r\nto a file");
}

TEST_F(DictionaryUITest, EnglishTableTranslatesNothingAndRemembersNothing) {
    // If this pass remembered "Open" as the original, the return to English at the end would bring
    // back "Open" instead of "Save".
    TranslateComponent(form.get());  // empty table
    label->setText("Save");
    SwitchTo("de", german);
    EXPECT_EQ(label->text(), "Speichern");  // the text it had when first translated
    SwitchTo("en", {});
    EXPECT_EQ(label->text(), "Save");
}

TEST_F(DictionaryUITest, TextChangedByTheProgramIsPickedUpAsStale) {
    qltest::TempHome home;
    SetDebugLogEnabledForTesting(true);
    SwitchTo("de", german);
    // The remembered original is still "Open" while the label now says "Save". The next pass has
    // to notice this, translate the new text and take it as the original to return to.
    label->setText("Save");  // the program sets a new English text
    TranslateComponent(form.get());
    EXPECT_EQ(label->text(), "Speichern");
    SwitchTo("en", {});
    EXPECT_EQ(label->text(), "Save");
    QFile log(DebugLogFileName());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    // The four entries are the four pairs of the English and German lists.
    EXPECT_TRUE(text.contains(QRegularExpression("  TranslateComponent\\(QWidget \"TestForm\"\\): \\d+ components, dict=4 entries"))) << text.toStdString();
    EXPECT_TRUE(text.contains("    [0] QLabel STALE: was \"Open\" now \"Save\"")) << text.toStdString();
    EXPECT_TRUE(text.contains("Text<-\"Save\""));
}

TEST_F(DictionaryUITest, TranslatedHintIsRememberedForRevert) {
    // Set while the language is English, so the hint appears unchanged at first but takes part in
    // later switches.
    SetTranslatedHint(label, "Save the picture");
    EXPECT_EQ(label->toolTip(), "Save the picture");
    SwitchTo("de", german);
    EXPECT_EQ(label->toolTip(), "Bild speichern");
    SwitchTo("en", {});
    EXPECT_EQ(label->toolTip(), "Save the picture");
}

TEST_F(DictionaryUITest, ButtonTextShrinksUntilItFitsAndWraps) {
    QFont f("Inter");
    f.setPixelSize(14);
    button->setFont(f);
    button->setText("Process everything now");
    // Text width grows about in line with font size. The usable width set below, after the 8 px
    // for the edges, is natural * 13.2 / 14, which lies between the widths at 13 and at 14 px.
    const double natural = QFontMetricsF(f).horizontalAdvance(button->text());
    // Fits on one line at 13 px but not at 14, and the button is too low for two lines.
    button->resize(int(natural * 13.2 / 14) + 8, 24);
    ASSERT_TRUE(FitTextControl(button));
    const double s = ControlFontSize(button);
    EXPECT_LT(s, 14.0);
    EXPECT_GE(s, 12.0);
    EXPECT_TRUE(TextFits(button->text(), button->font(), button->width() - 8, button->height() - 4, false));
    EXPECT_FALSE(button->text().contains('\n'));
    // The component's text is the one that was set, whatever was done to the shown text to make it
    // fit.
    EXPECT_EQ(GetComponentText(button), "Process everything now");
    // Fitting again starts from the first size.
    button->resize(600, 40);
    ASSERT_TRUE(FitTextControl(button));
    EXPECT_DOUBLE_EQ(ControlFontSize(button), 14.0);
}

TEST_F(DictionaryUITest, ButtonThatFitsNowhereEndsTwoPointsSmallerWrapped) {
    QFont f("Inter");
    f.setPixelSize(14);
    button->setFont(f);
    button->setText("Averyveryverylongword another");
    button->resize(60, 24);
    ASSERT_TRUE(FitTextControl(button));
    // 12 is the floor, two below the starting 14; when the text doesn't fit even there, it is
    // wrapped.
    EXPECT_DOUBLE_EQ(ControlFontSize(button), 12.0);
    EXPECT_TRUE(button->property("qlWordWrap").toBool());
    EXPECT_TRUE(button->text().contains('\n'));
    EXPECT_EQ(GetComponentText(button), "Averyveryverylongword another");
    // A new text replaces the wrapped one completely, with no line break left over.
    SetComponentText(button, "Go");
    EXPECT_EQ(button->text(), "Go");
}

TEST_F(DictionaryUITest, AutoSizedAndMultiLineLabelsAreNeverShrunk) {
    QFont f("Inter");
    f.setPixelSize(14);
    // Both labels get the same text, font and size, and only the first is then marked as
    // auto-sized, so a different font size at the end can come only from that mark.
    for (QLabel* l : {label, new QLabel(form.get())}) {
        l->setFont(f);
        l->setText("A label text much too long for its width");
        l->setGeometry(10, 10, 40, 20);
    }
    label->setProperty("autoSize", true);
    auto* inLayout = new QWidget(form.get());
    auto* lay = new QHBoxLayout(inLayout);
    auto* laid = new QLabel("A label text much too long for its width");
    laid->setFont(f);
    lay->addWidget(laid);
    auto* tall = new QLabel("Two\nlines", form.get());
    tall->setFont(f);
    tall->setGeometry(0, 0, 10, 60);
    FitTranslatedTexts(form.get());
    EXPECT_DOUBLE_EQ(ControlFontSize(label), 14.0);
    EXPECT_DOUBLE_EQ(ControlFontSize(laid), 14.0);
    EXPECT_DOUBLE_EQ(ControlFontSize(tall), 14.0);
    // findChildren follows the order of creation: index 0 is the fixture's label, index 1 the
    // unmarked one made in the loop. It does shrink, to 14 - 2 = 12, which shows that the others
    // were left alone on purpose.
    auto* fixed = form->findChildren<QLabel*>().at(1);
    EXPECT_DOUBLE_EQ(ControlFontSize(fixed), 12.0);
}

TEST_F(DictionaryUITest, TextFitsMeasuresLogicalPixels) {
    QFont f("Inter");
    f.setPixelSize(14);
    const double w = QFontMetricsF(f).horizontalAdvance("Hello world");
    EXPECT_TRUE(TextFits("Hello world", f, w, 20, false));
    EXPECT_FALSE(TextFits("Hello world", f, w - 2, 20, false));
    // At 70 % of the width the two words no longer share a line, but each fits on its own.
    EXPECT_TRUE(TextFits("Hello world", f, w * 0.7, 40, true));   // two lines
    EXPECT_FALSE(TextFits("Hello world", f, w * 0.7, 20, true));  // not two lines high
    EXPECT_TRUE(TextFits("", f, 0, 0, false));
}

TEST_F(DictionaryUITest, EnglishListIsEmbeddedAndAligned) {
    const QStringList en = LanguageList("en");
    ASSERT_FALSE(en.isEmpty());
    EXPECT_TRUE(en.contains("Advanced settings"));
    // A language without a list leaves the table empty, and Translate then hands back its input.
    LoadLanguageTable("xx");  // no list: nothing to pair
    EXPECT_EQ(TranslationCount(), 0);
    EXPECT_EQ(Translate("Advanced settings"), "Advanced settings");
}

}  // namespace
