#pragma once
// Effect 307 "Stochastic painting": strokes of the 38 atlas brushes at random places, each in the
// source colour at its centre and turned along the local edge (at random where the picture is
// flat), drawn only when it brings the canvas closer to the source. The stroke size falls from the
// largest to the smallest with a cubic ease, so large strokes block in and small ones add detail.
#include "core/U_EffectTypes.h"
#include <cstdint>

void StochasticPainting(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                        bool Preview);

// Values derived from the sliders.
struct TStochasticSettings {
    int MinSize;    // 2 P1 in 5..250, swapped with MaxSize when larger
    int MaxSize;    // 2 P2 in 10..250
    int Precision;  // P4 in 1..100
    int Opacity;    // P5 * 2.55 rounded, in 20..255
    double Factor;  // strokes per 400 pixels: P3 / 100 * 150 + 5, times 0.75 above precision 80
    int Sub;        // sampling step of strokes above 20 pixels
    int Attempts;   // brush tries per stroke
};
TStochasticSettings StochasticSettings(int P1, int P2, int P3, int P4, int P5);
// Strokes of a w x h run: (w * h div 400) * Factor, rounded.
int64_t StochasticBudget(const TStochasticSettings& S, int w, int h);
// Size of stroke k of Budget: MaxSize at the start, easing down towards MinSize.
float StochasticStrokeSize(const TStochasticSettings& S, int64_t k, int64_t Budget);
// The acceptance of one attempt from its sums over the sampled pixels: a gain, or, on a canvas
// that started from the shown picture, new pixels within 18 (R + G + B) of the source on average.
bool StochasticAttemptAccepted(int64_t Gain, int64_t ErrorSum, int64_t Count, bool DoClear);
// Tests: on, runs started afterwards go over every pixel of a stroke's square and of an attempt's
// brush cell one at a time, the reference the faster paths match bit for bit: the switch changes
// a run's speed, never its pixels.
void SetStochasticPlainPathsForTesting(bool on);
