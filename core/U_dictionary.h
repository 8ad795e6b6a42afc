#pragma once
// Interface translation: every text of the interface is written in English and looked up, whole and
// case-sensitive, in the table of the current language before it is shown. The table is built from
// two line-aligned lists: line i of the English list is the key of line i of the other list.
// The table changes on the user-interface thread only; lookups are safe from any thread.
#include <QString>
#include <QStringList>
#include <initializer_list>

QString GetCurrentLanguage();
void SetCurrentLanguage(const QString& code);

// The translation of Text in the current language, else Text unchanged ("en" never looks).
QString Translate(const QString& text);
inline QString Translate(const char* text) { return Translate(QString::fromUtf8(text)); }

// Whole-text lookup first; failing that, a text of several lines (CR LF, else LF) is translated
// line by line (empty lines and the line breaks kept). True when the whole text or at least one line was found; Translation is empty otherwise.
bool TranslateText(const QString& text, QString& translation);

// The table's translation of an English text, regardless of the current language.
bool LookupTranslation(const QString& english, QString* translation = nullptr);

void ClearTranslations();
int TranslationCount();
// Pairs line i of both lists for i below the smaller count; a pair with an empty side is skipped
// and a later duplicate English line replaces an earlier one.
void BuildTranslations(const QStringList& englishLines, const QStringList& targetLines);

// Splits a language list into its lines (LF or CR LF), empty lines kept so the lists stay aligned.
QStringList SplitLanguageList(const QString& text);

// Text with each "%d" in turn replaced by the next value (a translated text keeps its placeholders;
// one without enough of them just shows fewer numbers).
QString FormatCounts(QString text, std::initializer_list<int> values);

// Marks an interface text that reaches Translate through a variable, so the string extractor
// (tools/extract_strings.py) lists it.
constexpr const char* TrText(const char* text) { return text; }
