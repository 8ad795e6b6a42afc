#pragma once
// Effect 403 "Retro film": a fixed colour cast with warmth, saturation and contrast, hash grain and
// a vignette.
#include "core/U_EffectTypes.h"

void RetroFilmEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4,
                     int P5, bool Preview);

struct TRetroSettings {
    float Saturation;  // P1 / 100 * 1.5 + 0.5
    float Warmth;      // P2 / 100 * 0.1 - 0.04
    float Contrast;    // P3 / 100 * 0.8 + 0.8
    int Grain;         // P4: grain on when above 0
    int GrainAmp;      // round(P4 * 0.408)
    int Vignette;      // P5
};
TRetroSettings RetroSettings(int P1, int P2, int P3, int P4, int P5);
