#pragma once
// Effect 402 "Vintage / Sepia": reduced colour toned sepia, hash grain mixed with the film texture,
// a vignette and an optional slight blur.
#include "core/U_EffectTypes.h"

void VintageSepiaEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4,
                        int P5, bool Preview);

struct TVintageSettings {
    int ColorKeep;     // P1 * 256 div 100
    int SepiaMix;      // P2 * 256 div 100
    int Vignette;      // P3
    int Grain;         // P4: grain on when above 0; film texture contrast in percent
    int GrainAmp;      // round(P4 * 0.306)
    float BlurSigma;   // P5 * 0.0375
};
TVintageSettings VintageSettings(int P1, int P2, int P3, int P4, int P5);
