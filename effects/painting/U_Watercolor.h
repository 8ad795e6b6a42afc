#pragma once
// Effect 300 "Watercolor", the program's default effect: thousands of flat star-shaped patches,
// each grown from a sampled point with spokes that stop where the photo's colour changes, large
// to small, then edge-preserving smoothing, a gentle vibrance lift, dark strokes along the
// strongest edges and a light sharpening. Painting over the shown picture keeps a patch only
// where it brings the picture closer to the photo.
#include "core/U_EffectTypes.h"
#include <cstdint>
#include <functional>

void CentralSpokeEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                        bool Preview);

// The fixed finish on the painted Dest, in place: edge-preserving smoothing at half size,
// vibrance, dark strokes along the edges of Source at P5 percent, sharpening (stronger when the
// canvas started empty). AbortIfCancelled (may be empty) runs between the phases; StartTick is the
// run's start for the log.
void WatercolorFinish(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P5, bool DoClear, bool Preview,
                      const std::function<void()>& AbortIfCancelled, uint32_t StartTick);

// Values derived from the sliders and the picture size.
struct TWatercolorSettings {
    int Shapes;            // N: preview max(50, round(sqrt(w h) 0.2 (P1 + 1))), full run 500 (P1 + 1), times f
    int Spokes;            // m = max(3, P2 div 2)
    float T;               // P2 / 100
    int ColorThreshold;    // C = round(140 - 80 t)
    float Sigma;           // spoke smoothing, 0.8 - 0.5 t
    int WalkThreshold;     // T2: max(15, C div 2) when painting over, else C
    float SizeFactor;      // f: w h / 2048^2 (at most 5) when both sides exceed 2048, else 1
    float SpokeScale;      // S = (0.02 P3^2 + 0.2 P3) f
    float Opacity;         // P4 / 100
    int64_t PlannedPaths;  // sum over shapes of their patches
};
TWatercolorSettings WatercolorSettings(int w, int h, int P1, int P2, int P3, int P4, bool Preview, bool PaintingOver);

// Patches of shape i of N (1 + 0..4) and its spoke budget before the per-spoke random part.
int WatercolorPathsOfShape(int i, int N);
int WatercolorSpokeBudget(int i, int N, float SpokeScale);

// Perceptual distance of two $AARRGGBB colours (red-weighted mean), raised by up to half for an
// alpha difference; alphas below 10 count as empty: 0 when both are, else 255.
int RedmeanDistance(uint32_t ColorA, uint32_t ColorB);
