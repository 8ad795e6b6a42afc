#pragma once
// Translating forms in place and fitting texts into their controls. A form's English texts and
// hints are remembered the first time it is translated, so it can be reverted to English or
// translated again into another language. Text controls: labels, buttons, check boxes, tool
// buttons (and the expander headers, which are buttons) and the items of list widgets.
// User-interface thread only.
#include <QFont>
#include <QString>
#include <QStringList>

class QObject;
class QWidget;

// The text of a text control, or of list item `item` of a list widget (item >= 0).
QString GetComponentText(QObject* component, int item = -1);
void SetComponentText(QObject* component, const QString& text, int item = -1);

void TranslateComponent(QWidget* container);
void RevertComponent(QWidget* container);
void SetTranslatedHint(QWidget* control, const QString& englishHint);
// Call before a container is destroyed or rebuilt.
void ForgetComponentTexts(QWidget* container);

// Whether Text in Font fits Width logical pixels (with word wrap, Height too).
bool TextFits(const QString& text, const QFont& font, double width, double height, bool wordWrap);
// Shrinks one text control's font by up to 2 points (not below 9) until its text fits; false only
// when the control failed.
bool FitTextControl(QWidget* control);
bool FitSingleTextControl(QWidget* control);
void FitTranslatedTexts(QWidget* container);

// A control's font size in logical pixels, as the fitting works with it.
double ControlFontSize(const QWidget* control);

// The line-aligned language list of a language code from the program's resources ("en": the
// English list); empty when there is none.
QStringList LanguageList(const QString& code);
// The language switch's table step: clears the table, sets the language and, for any language but
// English, pairs the English list with that language's list.
void LoadLanguageTable(const QString& code);
