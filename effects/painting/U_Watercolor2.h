#pragma once
// Effect 301 "Watercolor 2": flat washes grown from random seed points. Each region grows in square
// rings over pixels of similar colour, is filled with its mean colour shifted by a random shade
// and textured with paper grain, and has its small holes closed; tolerance rises as the run goes
// on until the requested share of the picture is covered. A brightness shift, darkened strong
// edges and a saturation change finish the picture.
#include "core/U_EffectTypes.h"

void RegionGrowing(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                   bool Preview);

// Values derived from the sliders.
struct TRegionGrowingSettings {
    int CoverageLimit;   // round(1.4 * P1): the loop ends once painted div (w * h div 140) exceeds it
    int Threshold;       // P2, colour tolerance of region growth
    int Bright;          // round(2.55 * P3); the shift is Bright - 127 (none at 127)
    float EdgeFactor;    // P4 / 50; edges are darkened when above 0.01
    int EdgeMax;         // round(EdgeFactor * 65), the largest darkening
    int SaturationStep;  // 2 * P5 - 100; no saturation change at 0
    float Saturation;    // SaturationStep / 100 + 1
};
TRegionGrowingSettings RegionGrowingSettings(int P1, int P2, int P3, int P4, int P5);
