#pragma once
// Effect 400 "Orton filter": a blurred, brightened copy screened over the sharp picture and mixed
// in by a strength, after an optional darkening or lightening and before a vibrance boost.
#include "core/U_EffectTypes.h"

void OrtonFilterEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4,
                       int P5, bool Preview);

// The sliders as the routine uses them (not limited to 0..100).
struct TOrtonSettings {
    float GlowRadius;   // P1: blur sigma of the glow copy in pixels
    int Exposure;       // P2: the glow copy gains Exposure / 200 of each channel
    int Strength;       // P3: percentage of the screen blend mixed in
    int Vibrance;       // P4: saturation factor (Vibrance + 100) / 100 around the luma
    int DarkenLighten;  // 2 P5 - 100, -100..100
};
TOrtonSettings OrtonSettings(int P1, int P2, int P3, int P4, int P5);
