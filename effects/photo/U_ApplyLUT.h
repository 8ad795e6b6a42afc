#pragma once
// Effect 404 "LUTs": re-colours the picture through the current ".cube" table (the working state's
// FLUTData, else FLUTFilePath) with an intensity, then an optional brightness, contrast,
// saturation and blur-or-sharpen pass.
//   P1 intensity (100), P2 luminosity (50), P3 contrast (50), P4 blur/sharpen (50), P5 saturation (50)
#include "core/U_EffectTypes.h"
#include "effects/photo/U_CubeReader.h"

void ApplyLUT(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
              bool Preview);
struct TLUTSettings {
    float Intensity;   // P1 / 100: mix of the table's colour
    int Luminosity;    // P2, neutral at 50
    int Contrast;      // P3, neutral at 50
    int BlurSharpen;   // P4: blur below 50, sharpening above
    int Saturation;    // P5, neutral at 50
    bool AfterPass;    // false when P2..P5 are all 0 or all 50
};
TLUTSettings LUTSettings(int P1, int P2, int P3, int P4, int P5);

// The table of a run's choice, parsed once and cached by content (bytes) or by path, size and
// modification time (file). Null when there is no table source or the text is not a valid table.
// Throws when an existing file cannot be read.
std::shared_ptr<const TCubeTable> LUTForRun(const QByteArray& data, const QString& filePath);
// Parses done by LUTForRun so far (tests check the cache with it).
int LUTParseCountForTesting();
void ClearLUTCacheForTesting();
