#pragma once
// Effect 401 "Adjustments": luminosity, contrast and saturation through one colour matrix, a
// local-contrast ("structure") stage, then an optional blur or sharpening.
#include "core/U_EffectTypes.h"
#include "gfx/Filters.h"
#include <vector>

void AdjustmentsEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4,
                       int P5, bool Preview);

// Values derived from the sliders (double precision, kept as float).
struct TAdjustmentsSettings {
    float Brightness;  // (P1 - 50) / 200
    float Contrast;    // P2 / 50
    float Saturation;  // P3 / 50
    bool StructureOn;  // P4 >= 1
    float Structure;   // P4 / 100, at most 1
    int Radius;        // P4 div 10 + 5
    float Gain;        // P4 / 50 + 1
    float BlurSigma;   // (50 - P5) / 5 below 50
    float Sharpen;     // (P5 - 50) / 30 above 50
};
TAdjustmentsSettings AdjustmentsSettings(int P1, int P2, int P3, int P4, int P5);
gfx::ColorMatrix AdjustmentsMatrix(const TAdjustmentsSettings& s);

// Running-sum box means of a w x h plane, along rows or along columns, edges clamped.
void AdjustmentsBoxBlurRows(const int* src, int* dst, int radius, int w, int h);
void AdjustmentsBoxBlurColumns(const int* src, int* dst, int radius, int w, int h);
