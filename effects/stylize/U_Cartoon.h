#pragma once
// Effect 501 "Cartoon": colours flattened by edge-preserving smoothing, given more saturation and a
// little more light, under dark outlines found by the edge line mask's detector. With the
// background kept, each pixel takes the cartoon colour or keeps the picture shown before,
// whichever lies nearer to the photo.
#include "core/U_EffectTypes.h"

void CartoonEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                   bool Preview);

// Values derived from the sliders (a preview caps the smoothing).
struct TCartoonSettings {
    float PreBlurSigma;   // 0.018 P1 + 0.8
    int SmoothRadius;     // round(0.1 P1) + 5; at most 6 in a preview
    int SmoothPasses;     // round(0.05 P1) + 3; at most 2 in a preview
    float RangeSigma;     // 0.8 P1 + 40
    float LumiBoost;      // 0.0016 P3 + 1
    float SatBoost;       // 0.014 P4 + 1
    int Radius;           // outline radius round(0.05 P5), 0..5
    int MaxRadius;        // Radius + max(Radius div 2, 1)
};
TCartoonSettings CartoonSettings(int P1, int P2, int P3, int P4, int P5, bool Preview);

