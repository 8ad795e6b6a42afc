#pragma once
// Effect 405 "Denoise": the picture as luma and chroma byte planes, cleaned by despeckling,
// bilateral and structure-following smoothing of the luma, guided chroma smoothing, smoothing of
// flat areas and a bounded deblurring, then converted back.
#include "core/U_EffectTypes.h"

void Denoise(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
             bool Preview);

// Values derived from the sliders.
struct TDenoiseSettings {
    bool Despeckle;          // P1 > 0
    bool NoiseReduction;     // P2 > 0
    bool ColorNoise;         // P4 > 0
    bool Unblur;             // P5 > 0
    int DespeckleThreshold;  // 60 - round(P1 / 2), used when P1 > 0
    int BilateralRadius;     // round(P2 / 30) + 1, used when P2 > 0
    float RangeSigma;        // P2 / 4 + 3 - P3 / 10, at least 2
    float SpatialSigma;      // bilateral radius / 1.5
    float EdgeRef;           // 392, or 8 sigma^2 when P2 > 0
    int A;                   // round(max(P2, P4) / 6) + 8
    int MaskRadius;          // 2 A when P4 > 0, else A
    int FlowRadius;          // round(P2 / 25) + 2
    int ChromaRadius;        // round(P4 / 25) + 1
    float LumaStrength;      // sqrt(P2 / 100)
    float ChromaStrength;    // sqrt(P4 / 100)
    float UnblurAmount;      // P5 / 125
};
TDenoiseSettings DenoiseSettings(int P1, int P2, int P3, int P4, int P5);

// The row kernels use AVX2 where the processor has it; off, every pass takes the plain loops
// (same bytes either way; tests compare the two).
void SetDenoiseVectorRows(bool on);
