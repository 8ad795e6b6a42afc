#pragma once
// The palette mixing table of a painter style: the tubes in linear light, every two-tube mixture
// in MixSteps steps, and a 21 x 21 x 21 grid over the sRGB cube naming, for each grid colour, the
// mixture that reproduces it best once its lightness is matched.
#include "painters/U_CPStyle.h"
#include <array>
#include <memory>
#include <string>
#include <vector>

struct TMix {
    float R = 0, G = 0, B = 0;  // linear RGB
    float Y = 0;                // 0.2126 R + 0.7152 G + 0.0722 B
    int32_t I = 0, J = 0;       // the two tubes (equal for a pure tube)
    float W = 1;                // share of tube I
};

constexpr int kMixGrid = 21;
constexpr int kMixGridPoints = kMixGrid * kMixGrid * kMixGrid;  // index r*441 + g*21 + b

// Empty arrays when the style has no palette. Never changed after building: painters share one.
struct TPaletteLUT {
    std::vector<float> Colors;          // kMixGridPoints*3 sRGB-encoded colours of the best mixes
    std::vector<int32_t> BestMix;       // kMixGridPoints indices into Mixes
    std::vector<TMix> Mixes;            // pure tubes and two-tube mixtures, in building order
    std::vector<std::array<float, 3>> Tubes;  // linear, each channel at least 0.004
    bool Empty() const { return Colors.empty(); }
};

// "%d/%d/" of MixSteps and the divisionism flag, then each of the first min(PaletteCount, 16)
// colours as at least six upper-case hexadecimal digits.
std::string PaletteKey(const TCPStyle& Style);
// Reads Palette, PaletteCount, MixSteps and Divisionism only.
TPaletteLUT BuildMixLUT(const TCPStyle& Style);
// Linear colour C moved to luminance Y (toward white when brighter, scaled when darker), encoded.
void MatchLuminance(const float C[3], float Y, float& R, float& G, float& B);
// Trilinear lookup of the grid at an sRGB colour (clamped to 0..1). A table of the wrong size
// (an empty one) gives the clamped colour back.
void MixLUTAt(const std::vector<float>& Colors, float R, float G, float B, float& OR, float& OG, float& OB);
// The table of the style's palette from the one cached table, rebuilt only when PaletteKey changes;
// compared and replaced under CacheLock.
std::shared_ptr<const TPaletteLUT> CachedMixLUT(const TCPStyle& Style);
