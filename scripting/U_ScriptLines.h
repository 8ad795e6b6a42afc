#pragma once
// Script lines built from the program's current settings (the editor's insert buttons) and the
// editor's window-free text rules. Every line built here parses back to the values it was built
// from: numbers use a point whatever the locale, and quoted values pick a quote the value does not
// hold (the language has no escape character).
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

struct TTruchetTileSet;

// A value as one script token: bare when it needs no quotes, else in double quotes, or in single
// quotes when it holds a double quote. When it holds both kinds, the double quotes are dropped
// and *Dropped (when given) is set. AlwaysQuote quotes even a value without blanks.
QString ScriptQuoted(const QString& Value, bool AlwaysQuote, bool* Dropped = nullptr);

QString ScriptEffectLine(int Effect, int P1, int P2, int P3, int P4, int P5);
QString ScriptTruchetTileLine(const TTruchetTileSet& Tile);
QString ScriptBlendLine(const QString& Slot, int Opacity, const QString& ModeWord);
QString ScriptTextureLine(int Index, int Strength, double Scale);
QString ScriptFrameLine(int Index, int Margin, const QString& ColourText);
QString ScriptBrushFrameLine(int Width, const QString& ColourText, int BrushSize);
QString ScriptTextLine(const QString& X, const QString& Y, const QString& Text, bool* Dropped = nullptr);
QString ScriptWatermarkLine(const QString& X, const QString& Y, const QString& Path, int Alpha,
                            bool* Dropped = nullptr);
QString ScriptFontLine(const QString& Name, double Size, const QString& Style, const QString& ColourText,
                       bool* Dropped = nullptr);
// "#AARRGGBB" in upper-case digits.
QString ScriptColourText(uint32_t Argb);

// What the "Effect (current)" button needs of the main window.
struct TScriptEffectSnapshot {
    int Effect = -1;
    int P[5] = {0, 0, 0, 0, 0};
    QString LutFilePath, LutName;  // effect 404
    const TTruchetTileSet* Tile = nullptr;  // effect 504, null when none is stored
    QString PaletteRefPath;        // effect 406
};
// The lines "Effect (current)" inserts, in text order (a preparing line, then EFFECT).
QStringList ScriptCurrentEffectLines(const TScriptEffectSnapshot& S, bool* Dropped = nullptr);

// Where a line inserted with the caret on line Caret goes in Lines: an empty line there is
// replaced, a line with text gets the new line below it, and past the end it is appended.
// Returns the index of the new line.
int InsertScriptLineAt(QStringList& Lines, int Caret, const QString& Line);

// The first five parse errors, one a line, then "... and %d more errors" for the rest.
QString ScriptErrorSummary(const QStringList& Errors);
