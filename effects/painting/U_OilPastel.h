#pragma once
// Effect 302 "Oil Pastel": 1001 passes of tinted brush tips whose size falls from the largest to
// the smallest with the fourth power of the passes left. Each stroke goes where the canvas
// differs most among a few random samples; several tip and angle candidates are scored against
// the source, and the best is drawn when it improves the canvas enough. Strokes of 30 pixels or
// more get a relief.
#include "core/U_EffectTypes.h"

void NewRandomStrokes_BestOfN(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4,
                              int P5, bool Preview);

struct TOilPastelSettings {
    int MinSize;    // 4 P1 + 3, P1 first lowered to P2 - 5 (at least 0) when not below P2
    int MaxSize;    // 4 P2 + 3
    int Reps;       // P3, at least 1: stroke groups per pass
    int Quality;    // P4, at least 1
    float Opacity;  // P5 / 100, at least 0.1
};
TOilPastelSettings OilPastelSettings(int P1, int P2, int P3, int P4, int P5);

// Values of a pass painting strokes of Size pixels.
struct TOilPastelPass {
    int Half;   // round(0.75 Size) + 4, the stroke's half extent on the scratch
    int Tries;  // location tries, 1..15
    int Step;   // scoring step: 4 above 60, 2 above 30, else 1
    int Extra;  // further strokes per group for small sizes, 0..50
    int Reps;   // stroke groups, fewer for large strokes
    int Candidates;  // Quality div 15 + 1, one below 15 pixels
};
TOilPastelPass OilPastelPass(const TOilPastelSettings& S, int MaxSize, int Size);

// Redraws of a location whose effect-brush cell is not allowed before the stroke is given up.
constexpr int kOilPastelRedraws = 1000;
