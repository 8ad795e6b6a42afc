#pragma once
// Effect 204 "Ballpoint pen": contour strokes along the picture's lines, up to six crossing
// hatch families for the dark tones and two sparse ones over broad dark areas, in blue-black ink
// on lightly mottled paper (or over the displayed result). Every length is a multiple of the pen
// scale of the whole picture, so a preview crop draws strokes of the full run's sizes.
#include "core/U_EffectTypes.h"
#include "effects/drawing/U_PenToolkit.h"

void PenSketch(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
               bool Preview);

// Values from the sliders (limited to 0..100) and the pen scale s.
struct TPenSketchSettings {
    float Sigma1;      // (P1 1.1 / 100 + 0.5) s: blur of the line detection
    float Eps, Phi;    // threshold and steepness of the line detection
    float T1;          // darkening threshold, 0 for P3 = 0
    float Thr[6];      // tone thresholds T1 {1, 0.84, 0.7, 0.57, 0.45, 0.32}
    float HaloThr;     // 0.55 - 0.25 sqrt(P3 / 100)
    float hs;          // hatch spacing (16 - 12 P4 / 100) s
    float j;           // looseness (100 - P5) / 100
    float tf, tp, pw, Lmax, gap, bridge, ext;
    int Dil;           // trunc(1.5 j s)
    int NoiseCell;     // round(s), at least 1
};
TPenSketchSettings PenSketchSettings(int P1, int P2, int P3, int P4, int P5, float s);

// Strokes of the last run on the calling thread (benchmarks and tests).
struct TPenSketchStats {
    int Contours = 0, Hatches = 0;
    float Scale = 0;
    uint32_t Seed = 0;
};
const TPenSketchStats& LastPenSketchStats();

// The routine with the frame given (PenSketch reads it from the main window).
void PenSketchWith(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                   bool Preview, const TPenFrame& Frame);
