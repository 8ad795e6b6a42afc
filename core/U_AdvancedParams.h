#pragma once
// The program-wide preferences edited in the "Advanced settings" window, loaded once from the
// settings store while the main window is created, and the text conversions they share.
// Written on the user-interface thread; the numbers are atomics so workers may read them.
#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <cstdint>

extern std::atomic<int> JpegQuality;            // 1..100, JPEG and WebP saving
extern std::atomic<int> SaveDpi;                // 10..4800, resolution records
extern QString FileNameSuffix;                  // result file names, through ExpandSuffix
extern QString BatchFormat;                     // "", ".jpg", ".png" or ".webp" ("": the source's)
extern std::atomic<bool> SvgAntiAlias;
extern std::atomic<int> SvgOpenSizeSetting;     // -1 automatic, 0 stored size, else 64..8192
extern std::atomic<uint32_t> ContourColor;      // 0: each shape's own colour
extern std::atomic<float> ContourWidth;         // 0.1..50 pixels
extern std::atomic<bool> UpdateCheckEnabled;
extern std::atomic<int> EffectCores;            // 0 automatic
extern std::atomic<uint32_t> CanvasColor;       // "Clear the canvas" colour, opaque

// The size SVG files open at, as the SVG reader uses it (copied from SvgOpenSizeSetting).
extern std::atomic<int> SvgOpenSize;

// Download addresses of the two add-ons: the build's address unless a "erasernnurl" / "heifurl"
// setting gives another https address. The archive is always checked against the build's digest,
// whatever address it came from; an empty digest means the add-on cannot be downloaded.
extern QString EraserNetUrl;
extern QString HeifAddOnUrl;
QString BuiltInEraserNetUrl();
QString BuiltInHeifAddOnUrl();
QString EraserNetDigest();
QString HeifAddOnDigest();

extern const std::array<int, 5> SvgOpenSizeChoices;         // automatic, 1024, 2048, 4096, stored
extern const std::array<const char*, 4> BatchFormatChoices;  // source, JPEG, PNG, WebP

// "#RRGGBB" (either case, "#" optional) to opaque RGB; an empty text is 0. Colour is 0 on failure.
bool ParseHexColor(const QString& text, uint32_t& colour);
// "" for 0, else "#RRGGBB" in capitals (alpha dropped).
QString FormatHexColor(uint32_t colour);
// A point or a comma as decimal separator, whatever the locale; NaN and infinities are unreadable.
float ParseSettingFloat(const QString& text, float defaultValue);
// At most two decimals, no trailing zeros, a point.
QString FormatSettingFloat(float value);
// An integer setting text; false for anything else (blanks around are allowed).
bool ParseSettingInt(const QString& text, int& value);

// Drops control characters and \ / : * ? " < > |; an empty result is "_QL".
QString SanitizeSuffix(const QString& text);
// FileNameSuffix with {effect} and {parameters} (any case) replaced, then sanitized.
QString ExpandSuffix(const QString& effectName, const QString& parameters);

void LoadAdvancedSettings();
// Pushes the values to the parts that keep copies of their own.
void ApplyAdvancedSettings();
// "seed" := the fixed seed when active, else "auto".
void SaveSeedSetting();

// Back to the values before loading (tests only).
void ResetAdvancedSettingsForTesting();
