/*
 * Tests the translation table, which is built from an English list and a translated list matched
 * by line number. Translate looks up a whole text and returns it unchanged if there is no entry,
 * while TranslateText works line by line and reports whether anything was translated. The table
 * and the current language are global, so TearDown clears both for the next test.
 */
#include "core/U_dictionary.h"
#include <gtest/gtest.h>

namespace {

class DictionaryTest : public ::testing::Test {
protected:
    void TearDown() override {
        ClearTranslations();
        SetCurrentLanguage(QStringLiteral("en"));
    }
};

QStringList Numbered(const QString& prefix, int n) {
    QStringList l;
    for (int i = 0; i < n; ++i) l << prefix + QString::number(i);
    return l;
}

TEST_F(DictionaryTest, ListsOfDifferentLengthsPairLineByLine) {
    QStringList en = Numbered("en", 401), de = Numbered("de", 399);
    en[5] = QString();   // empty English side
    de[7] = QString();   // empty translation
    en[9] = "en3";       // later duplicate wins
    BuildTranslations(en, de);
    SetCurrentLanguage("de");
    // Indices 0 to 398 pair up; 5 and 7 drop out for an empty side, and index 9 reuses the key
    // en3, leaving 396.
    EXPECT_EQ(TranslationCount(), 399 - 2 - 1);
    EXPECT_EQ(Translate("en0"), "de0");
    EXPECT_EQ(Translate("en398"), "de398");
    EXPECT_EQ(Translate("en399"), "en399");  // beyond the shorter list
    EXPECT_EQ(Translate("en7"), "en7");
    EXPECT_EQ(Translate("en3"), "de9");
    EXPECT_EQ(Translate(""), "");
}

TEST_F(DictionaryTest, EnglishNeverLooksAtTheTable) {
    BuildTranslations({"Cancel"}, {"Abbrechen"});
    SetCurrentLanguage("en");
    EXPECT_EQ(Translate("Cancel"), "Cancel");
    SetCurrentLanguage("de");
    EXPECT_EQ(Translate("Cancel"), "Abbrechen");
    EXPECT_EQ(Translate("cancel"), "cancel");  // case-sensitive
}

TEST_F(DictionaryTest, MultiLineTextsAreWholeKeysButHintsGoLineByLine) {
    BuildTranslations({"Open", "Save", "Open\r\nSave"}, {"Öffnen", "Speichern", "Ganz"});
    SetCurrentLanguage("de");
    EXPECT_EQ(Translate("Open\r\nSave"), "Ganz");
    // Both lines have entries of their own, but the joined text is no key.
    EXPECT_EQ(Translate("Save\r\nOpen"), "Save\r\nOpen");
    QString t;
    EXPECT_TRUE(TranslateText("Save\r\n\r\nOpen\r\nOther", t));
    EXPECT_EQ(t, "Speichern\r\n\r\nÖffnen\r\nOther");
    // Without a single translated line the result is false and t is emptied, though it held text
    // before.
    EXPECT_FALSE(TranslateText("Other", t));
    EXPECT_TRUE(t.isEmpty());
    EXPECT_FALSE(TranslateText("a\r\nb", t));
    // Lines broken by LF alone (labels built in the code) keep their breaks.
    EXPECT_TRUE(TranslateText("Save\n\nOpen", t));
    EXPECT_EQ(t, "Speichern\n\nÖffnen");
}

TEST_F(DictionaryTest, LanguageListsKeepEmptyLinesForAlignment) {
    // The empty line in the middle must stay, or later lines would pair with the wrong
    // translation; the final line break adds no extra entry.
    EXPECT_EQ(SplitLanguageList("a\r\n\r\nc\n"), (QStringList{"a", "", "c"}));
    EXPECT_EQ(SplitLanguageList("a\nb"), (QStringList{"a", "b"}));
    EXPECT_TRUE(SplitLanguageList("").isEmpty());
}

}  // namespace
