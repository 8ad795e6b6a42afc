#pragma once
// Every user-visible text of the main window passes through here on its way to the screen.
#include "core/U_dictionary.h"
#include <QString>

inline QString UiText(const QString& text) { return Translate(text); }
inline QString UiText(const char* text) { return UiText(QString::fromUtf8(text)); }
