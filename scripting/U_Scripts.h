#pragma once
// The script language: one command per line, parsed into plain records. The parser touches no
// picture, window or setting; it never throws, and it examines every line so that all errors are
// listed in line order. A script runs only when its error list is empty.
#include "effects/stylize/U_TruchetTiles.h"
#include "gfx/Paint.h"
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

enum class TScriptCommandKind : uint8_t {
    sckEffect, sckSave, sckLoad, sckSwap, sckReset, sckBlend, sckTexture, sckFrame, sckText, sckWatermark,
    sckFont, sckResize, sckClear, sckContour, sckLutFile, sckLutEmbedded, sckPaletteFile, sckPaletteEmbedded,
    sckEnhance, sckCanvas, sckTruchetSet, sckTruchetTile, sckSvgMode, sckAntiAlias, sckSeed
};

// A font style: weight, width (always normal here) and slant.
struct TScriptFontStyle {
    int Weight = 400;
    int Width = 5;  // normal
    bool Italic = false;
    bool operator==(const TScriptFontStyle&) const = default;
};

// One parsed line. Colours are AARRGGBB.
struct TScriptCommand {
    TScriptCommandKind Kind = TScriptCommandKind::sckEffect;
    int LineNumber = 0;  // 1-based, blank and comment lines counted
    int EffectNumber = 0;
    int P1 = 0, P2 = 0, P3 = 0, P4 = 0, P5 = 0;  // P1 is also the on/off value of CLEAR, CONTOUR, SVG, ANTIALIASING
    QString SlotName;   // lower case
    QString BlendSlot;  // lower case
    float BlendOpacity = 0;
    gfx::BlendMode BlendMode = gfx::BlendMode::SrcOver;
    int TextureStrength = -1;
    float TextureScale = -1;
    int TextureIndex = -1;
    QString FrameStyle;  // empty or "brushstrokes"
    int FrameIndex = -1;
    int FrameSize = -1;
    uint32_t FrameColor = 0;
    int FrameBrushSize = 40;
    float TextX = 0, TextY = 0;
    bool TextXPercent = false, TextYPercent = false;
    QString TextString;
    uint32_t TextColorOverride = 0;
    float TextSizeOverride = 0;
    QString TextFontOverride;
    QString TextStyleOverride;
    int TextShadowOverride = -1;
    QString WmPath;
    float WmWidth = 0;
    bool WmWidthPercent = false;
    float WmAlpha = 100;
    QString FontName;
    float FontSize = 0;
    QString FontStyleStr;
    uint32_t FontColor = 0;
    float ResizeW = 0, ResizeH = 0;
    bool ResizeWPercent = false, ResizeHPercent = false;
    uint32_t ContourColor = 0;
    uint32_t SvgPathColor = 0;
    float SvgPathWidth = 0;
    QString LutFilePath;
    QString LutEmbeddedName;
    QString PaletteFilePath;
    QString TruchetPath;
    int TruchetIndex = 0;
    TTruchetTileSet TruchetTile;
    uint32_t CanvasColor = 0;
    int Seed = 0;
    bool SeedAuto = false;
};

// Parses the lines. Commands holds every accepted command in line order, also when there are
// errors; the result is true exactly when Errors is empty.
bool ParseScript(const QStringList& Lines, std::vector<TScriptCommand>& Commands, QStringList& Errors);
// Splits script text into lines at CR, LF or CR LF (a leading byte-order mark dropped).
QStringList SplitScriptLines(const QString& Text);

std::vector<QString> SplitScriptTokens(const QString& Line);
// A decimal number, comma or point as the decimal separator whatever the locale; Default otherwise.
double ParseScriptFloat(const QString& Text, double Default);
// Trims, takes a trailing "%" as the percent flag, then ParseScriptFloat with default 0.
float ParseScriptNumber(const QString& Text, bool& Percent);
// "#RRGGBB", "$AARRGGBB", bare hex digits; six digits are opaque.
bool ParseScriptColor(const QString& Text, uint32_t& Color);
// key=value: the key upper-cased (empty without "="), the value unquoted.
void SplitScriptOption(const QString& Token, QString& Key, QString& Value);
gfx::BlendMode ParseBlendModeKeyword(const QString& Word);
TScriptFontStyle ParseFontStyleKeyword(const QString& Word);
// Formats with a picture such as "0.#" or "0.##" (that many decimals at most), point separator.
QString FormatScriptFloat(const QString& Picture, double Value);
// A whole number: optional sign and decimal digits, or hexadecimal after "$"; Default otherwise.
int ParseScriptInt(const QString& Text, int Default);
// The same, answering whether Text is such a number.
bool TryParseScriptInt(const QString& Text, int& Value);
// ASCII letters upper-cased only, so a script means the same in every locale.
QString ScriptUpperAscii(const QString& Text);
