#pragma once
// Effect 304 "Impasto brushstrokes": layers of strokes from the largest to the smallest brush,
// the size falling with the fourth power of the layers left. Early layers walk a jittered grid,
// the last ones (past 70 % of the run) pick places where the canvas still differs from the source.
// Each stroke follows the local luminance edge; several tips at a fan of small turns are scored
// and the best is drawn with a strong relief. Pictures above 1,920,000 pixels are scored on a
// half-size copy while every stroke is drawn at full size. Rows are painted in bands, even bands
// first and odd bands second, each with its own generator, so the picture is the same for any
// number of workers.
#include "core/U_EffectTypes.h"
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

void SystematicPainting(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                        bool Preview);

// Values of the whole run, from the sliders.
struct TSystematicSettings {
    int MinSize;          // round(5.12 P1) limited to 3..1024
    int MaxSize;          // round(5.12 P2) limited to MinSize..2048
    int P3, P4;           // limited to 0..100
    float GlobalOpacity;  // P5 / 100, at least 0.05
    int Refine;           // P4 div 10 + 2 tips tried per stroke
    int L;                // last layer index: round(P4 / 25) * 4 + 8 limited to 6..18
    int SkipLimit;        // round(0.45 (100 - P4)) + 20
    int ImpastoStrength;  // 30
};
TSystematicSettings SystematicSettings(int P1, int P2, int P3, int P4, int P5);

// Values of layer i.
struct TSystematicLayer {
    int CurrentBrushSize, WorkBrushSize, ScanLimit, ScratchSize, ScratchCenter, Threshold;
    bool IsStochastic, SkipCheck;
    int CheckStep, RefineCount, SideSteps, GridStep, DensityLayers;
    int Reach;  // work rows a stroke can touch above or below its centre, on either canvas
};
TSystematicLayer SystematicLayer(const TSystematicSettings& S, int i, int ScaleFactor, int WorkW, int WorkH,
                                 bool DoClear);

// Row bands [start, end) of a work canvas WorkH rows high, each at least 2 * Reach + 1 rows, so
// strokes of two even (or two odd) bands never touch the same rows.
std::vector<std::pair<int, int>> SystematicBands(int WorkH, int Reach);

// Called at the start of every band with its index; lets tests make a band fail.
void SetSystematicBandHookForTesting(std::function<void(int)> Hook);
