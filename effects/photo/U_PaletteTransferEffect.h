#pragma once
// Effect 406 "Palette transfer": re-colours the picture toward the tones and colours of the
// working state's reference picture (FPaletteRefImage). The table is always built from the whole
// source picture, so a preview shows the colours of the full run.
//   P1 intensity (100), P2 number of colors (50), P3 color distribution (50),
//   P4 light and shadow (50), P5 saturation (50)
#include "core/U_EffectTypes.h"
#include "effects/photo/U_PaletteTransfer.h"
#include <QString>
#include <functional>
#include <memory>

void PaletteTransfer(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                     bool Preview);

struct TPaletteTransferSettings {
    float Amount;      // P1 / 100, limited to 0..1: mix of the re-coloured picture
    int Colors;        // P2: number of colours of the palettes
    int Distribution;  // P3: colour distribution
    int Tone;          // P4: light and shadow
    int Saturation;    // P5
};
TPaletteTransferSettings PaletteTransferSettings(int P1, int P2, int P3, int P4, int P5);
// Main-window services of the effect, installed at start-up; both run on the user-interface thread.
struct TPaletteTransferHooks {
    // Loads the stored or built-in reference into the working state (empty path: the built-in one).
    std::function<bool(const QString&)> LoadPaletteReference;
    // Told after the effect stored new swatches in the working state's FPaletteSwatches.
    std::function<void()> PaletteSwatchesChanged;
};
TPaletteTransferHooks& PaletteTransferHooks();

// The colours of image reduced to at most 200 pixels on its longer side (pixels of alpha 128 or
// more), cached per slot (0 the picture, 1 the reference) by the image's identity. Never null.
std::shared_ptr<const TSampleBytes> GetPaletteSample(const gfx::ImagePtr& image, int slot);

// Tables built so far (tests check the cache with it).
int PaletteTableBuildsForTesting();
void ClearPaletteCachesForTesting();
