#pragma once
// The effects a script can name: by number, by a compact key or by the display name the user sees.
#include <QString>
#include <array>

struct TScriptEffectRow {
    int Number;
    const char* DisplayName;
    const char* Key;  // no blanks
};
extern const std::array<TScriptEffectRow, 51> ScriptEffectTable;

// The effect number an EFFECT id names, or -1. A whole number is never matched against names;
// 612 and 613 have no row but are accepted as numbers.
int LookupScriptEffect(const QString& Id);
// The display name of the number's row, else "Effect " and the number.
QString ScriptEffectName(int EffectNumber);
