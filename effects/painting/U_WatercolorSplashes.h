#pragma once
// Effect 303 "Watercolor splashes": 11 to 15 passes of tinted tips whose size falls with the cube
// of the passes left. The first two passes cover the picture on a jittered grid, later ones put
// each stroke at the worst of several random samples. Strokes turn along the local luminance
// edge, the tip's own orientation taken off; the candidate that most reduces the difference to
// the source is drawn when its gain is large enough. Strokes of 15 pixels or more get a relief.
#include "core/U_EffectTypes.h"
#include <cstdint>
#include <vector>

void NewDirectionalStrokesgood(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4,
                               int P5, bool Preview);

struct TSplashSettings {
    int MinSize;    // round(5.12 P1) limited to 3..512, at most MaxSize
    int MaxSize;    // round(5.12 max(P2, P1)), at most 512
    int P3;         // at least 1: stroke spacing Size / (P3 / 15 + 0.8)
    int P4;
    float Opacity;  // P5 / 100, at least 0.1
    int L;          // last pass index: round(4 P4 / 100) + 10
    int Base;       // candidates per stroke: 1, 2, 3, 5 or 8
    int Samples;    // samples per stroke: 10, 20 or 30
};
TSplashSettings SplashSettings(int P1, int P2, int P3, int P4, int P5);

// Values of pass p.
struct TSplashPass {
    int Size, Spacing;
    bool Coarse;
    int Half, Reach, ClearR, Cands, MinMean, Acc;
    bool FirstClear;
};
TSplashPass SplashPass(const TSplashSettings& S, int MinSize, int MaxSize, int p, bool DoClear);

// Orientation (radians) of a tip's alpha mass, pixels above 20 only; 0 below a mass of 1000.
float SplashTipOrientation(const uint8_t* Alpha, int W, int H);

// Redraws of a sample the effect-brush grid does not allow before the pass is given up.
constexpr int kSplashRedraws = 1000;
