#pragma once
// The light and the dark theme. Every colour of the program is designed for the dark theme; the
// light theme moves colours through a fixed table of pairs (fills) and a grey rule (texts, icons).
// Colours are 0xAARRGGBB.
#include <QString>
#include <cstdint>

bool IsLightMode();
void SetLightModeFlag(bool light);

// From the "theme" setting, else the legacy Documents/Quillory/theme.txt (read, never written);
// anything but "light" (any case, blanks trimmed) gives the dark theme.
void LoadTheme();
// Writes "light" or "dark" to the "theme" setting.
void SaveTheme();
QString LegacyThemeFileName();

// Resource path of the style sheet of the current mode.
QString ThemeStyleResource();
QString ThemeStyleResource(bool light);

// R, G, B times Factor, rounded half to even, clamped to 0..255; alpha 0.
uint32_t ScaleRGB(uint32_t colour, double factor);
uint32_t DarkenColor(uint32_t colour);
uint32_t DarkenAlphaColor(uint32_t colour);

// Fills: a dark colour of the table to its light counterpart and back; translucent white and
// black swap. The alpha always stays.
uint32_t MapThemeColor(uint32_t colour, bool toLight);
uint32_t ThemeColor(uint32_t colour);
// Text and icon greys.
uint32_t MapThemeGrey(uint32_t colour, bool toLight);
uint32_t ThemeGrey(uint32_t colour);
// The window surface: the lightest fill of the light theme, with the alpha of Colour.
uint32_t ThemeSurfaceColor(uint32_t colour);

struct TThemePair {
    uint32_t dark;        // RGB
    uint32_t lightTable;  // RGB as designed
    uint32_t lightUsed;   // RGB as shown: the designed colour toned down
};
constexpr int kThemePairCount = 14;
const TThemePair* ThemePairs();
