/*
 * Holds the light/dark switch and turns colours written for the dark theme into the ones to show.
 * ThemeColor, ThemeGrey and ThemeSurfaceColor read the switch, while MapThemeColor and
 * MapThemeGrey take the direction as an argument and depend only on constants. LoadTheme sets the
 * switch from the stored setting and SaveTheme stores it.
 */
#include "core/U_Theme.h"
#include "core/U_Settings.h"
#include "platform/AtomicFile.h"
#include "platform/Numeric.h"
#include "platform/Paths.h"
#include <QFile>
#include <algorithm>
#include <atomic>

namespace {

std::atomic<bool> gLight{false};

constexpr uint32_t kRGB = 0x00FFFFFF;
constexpr uint32_t kAlpha = 0xFF000000;

// Dark colour, designed light colour; the shown light colour is derived below.
constexpr uint32_t kPairs[kThemePairCount][2] = {
    {0x111827, 0xE8ECF2}, {0x0C1624, 0xE2E7EF}, {0x06121E, 0xDCE2EB}, {0x1F2937, 0xFFFFFF},
    {0x1E2A3C, 0xF7FAFD}, {0x314158, 0xFEFFFF}, {0x2D3B51, 0xF4F7FA}, {0x415168, 0xF1F5F9},
    {0x374151, 0xDCE3EB}, {0x4B5563, 0x9AA7B8}, {0x999999, 0xBCC6D2}, {0x545F72, 0xD7DFEA},
    {0x7E7D83, 0xE2E8F0}, {0xAAAAAA, 0x94A3B8},
};

// Light colours are toned down once, here: 0xE8ECF2 times 0.9 is shown as 0xD1D4DA. No two rows
// share a shown colour, which MapThemeColor needs for the way back, so a new row must keep it so.
struct TPairTable {
    TThemePair rows[kThemePairCount];
    TPairTable() {
        for (int i = 0; i < kThemePairCount; ++i) {
            const uint32_t dark = kPairs[i][0], light = kPairs[i][1];
            // The brightest panel colour is toned down less, so it stays the lightest surface.
            const double f = dark == 0x314158 ? 0.95 : 0.9;
            // With 0.95, 0xFEFFFF becomes 0xF1F2F2 and stays above pure white, which 0.9 turns
            // into 0xE6E6E6.
            rows[i] = {dark, light, ScaleRGB(light, f) & kRGB};
        }
    }
};

const TPairTable& Table() {
    static const TPairTable t;
    return t;
}

uint32_t WithAlphaOf(uint32_t rgb, uint32_t colour) { return (rgb & kRGB) | (colour & kAlpha); }

}  // namespace

const TThemePair* ThemePairs() { return Table().rows; }

bool IsLightMode() { return gLight.load(); }
void SetLightModeFlag(bool light) { gLight.store(light); }

QString LegacyThemeFileName() {
    return platform::JoinPath(platform::JoinPath(platform::DocumentsDir(), QStringLiteral("Quillory")),
                              QStringLiteral("theme.txt"));
}

void LoadTheme() {
    SetLightModeFlag(false);
    try {
        QString mode = GetSetting(QStringLiteral("theme")).toLower().trimmed();
        if (mode.isEmpty()) {
            // The old file counts only while the setting is empty; once SaveTheme has stored a
            // mode, it is no longer consulted.
            const platform::ReadFileResult f = platform::ReadRegularFile(LegacyThemeFileName(), 64LL << 20, 65536);
            if (f.ok()) mode = DecodeSettingsText(f.data).toLower().trimmed();
        }
        if (mode == QLatin1String("light")) SetLightModeFlag(true);
    } catch (...) {
        SetLightModeFlag(false);
    }
}

void SaveTheme() { SetSetting(QStringLiteral("theme"), IsLightMode() ? QStringLiteral("light") : QStringLiteral("dark")); }

QString ThemeStyleResource(bool light) {
    return light ? QStringLiteral(":/styles/light.qss") : QStringLiteral(":/styles/dark.qss");
}
QString ThemeStyleResource() { return ThemeStyleResource(IsLightMode()); }

uint32_t ScaleRGB(uint32_t colour, double factor) {
    auto ch = [&](int shift) -> uint32_t {
        const double v = double((colour >> shift) & 0xFF) * factor;
        // The clamp keeps a factor above 1 from spilling into the next channel: 200 times 1.5
        // gives 255, not 300.
        return uint32_t(std::clamp<int64_t>(platform::Round(v), 0, 255)) << shift;
    };
    return ch(16) | ch(8) | ch(0);
}

uint32_t DarkenColor(uint32_t colour) { return ScaleRGB(colour, 0.9); }
// Unlike DarkenColor, which returns alpha 0, this turns 0x80FFFFFF into 0x80E6E6E6.
uint32_t DarkenAlphaColor(uint32_t colour) { return WithAlphaOf(ScaleRGB(colour, 0.9), colour); }

uint32_t MapThemeColor(uint32_t colour, bool toLight) {
    const uint32_t rgb = colour & kRGB;
    const uint32_t a = colour >> 24;
    for (const TThemePair& p : Table().rows) {
        if (toLight && rgb == p.dark) return WithAlphaOf(p.lightUsed, colour);
        if (!toLight && rgb == p.lightUsed) return WithAlphaOf(p.dark, colour);
    }
    // Only partly transparent white and black swap: 0x80FFFFFF becomes 0x80000000, but opaque
    // white stays white.
    if (a > 0 && a < 255) {
        if (toLight && rgb == 0xFFFFFF) return colour & kAlpha;
        if (!toLight && rgb == 0) return colour | kRGB;
    }
    return colour;
}

uint32_t ThemeColor(uint32_t colour) { return MapThemeColor(colour, IsLightMode()); }

// The way back restores a band, not the exact grey: 0xEEEEEE becomes 0x2A3744, which returns as
// 0xD5D5D5. Switching again gives 0x2A3744 once more.
uint32_t MapThemeGrey(uint32_t colour, bool toLight) {
    const uint32_t rgb = colour & kRGB;
    if (!toLight) {
        if (rgb == 0x2A3744) return WithAlphaOf(0xD5D5D5, colour);
        if (rgb == 0x7A8699) return WithAlphaOf(0xB5B5B5, colour);
        return colour;
    }
    if ((colour >> 24) == 0 || rgb == 0x2A3744 || rgb == 0x7A8699) return colour;
    const int r = int((rgb >> 16) & 0xFF), g = int((rgb >> 8) & 0xFF), b = int(rgb & 0xFF);
    if (std::max({r, g, b}) - std::min({r, g, b}) > 40) return colour;  // a colour, not a grey
    // Weighted brightness on a 0..255 scale: 0xC8C8C8 (200) gets the darker text grey, 0xC0C0C0
    // (192) the middle one, and 0x808080 (128) stays.
    const int lum = (30 * r + 59 * g + 11 * b) / 100;
    if (lum > 194) return WithAlphaOf(0x2A3744, colour);
    if (lum >= 140) return WithAlphaOf(0x7A8699, colour);
    return colour;
}

uint32_t ThemeGrey(uint32_t colour) { return MapThemeGrey(colour, IsLightMode()); }

uint32_t ThemeSurfaceColor(uint32_t colour) {
    // Light mode ignores the RGB passed in: 0xFF123456 gives 0xFFD1D4DA. The surface is tied to
    // row 0, so reordering kPairs changes it.
    return IsLightMode() ? WithAlphaOf(Table().rows[0].lightUsed, colour) : colour;
}
