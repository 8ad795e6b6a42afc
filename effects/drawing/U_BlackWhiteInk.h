#pragma once
// Effect 200 "Black & White": pure black-and-white ink from an adaptive threshold against the
// local (9 x 9) and global brightness, a line detector that adds dark strokes, and an optional
// clean-up that removes specks and smooths the ink areas' edges.
#include "core/U_EffectTypes.h"
#include <cstdint>
#include <vector>

void blackandwhiteInk(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                      bool Preview);

struct TBlackWhiteInkSettings {
    int T;   // 192 - round(2.55 P1): added to the ink threshold
    int K;   // (round(2.55 P2) - 15) 5: limit of the line pass
    int R3;  // round(2.55 P3): clean-up strength, 0 = none
    int Hi;  // 160 R3: a white pixel with a weighted neighbourhood sum up to this turns black
    int Lo;  // 160 (255 - R3): a black pixel with a sum from this turns white
    int Offset;  // 2 (P4 - 50), added to the global mean
};
TBlackWhiteInkSettings BlackWhiteInkSettings(int P1, int P2, int P3, int P4);
// Whether a uniform area of blur value v comes out white from the ink pass, and black from the
// line pass, for the global mean G (with its offset).
bool BlackWhiteInkUniformWhite(int v, int G, const TBlackWhiteInkSettings& S);
bool BlackWhiteInkUniformLine(int v, const TBlackWhiteInkSettings& S);

// One clean-up pass over a W x H plane of 255 (white) and 0 (black): with V the sum over the 7 x 7
// window (coordinates clamped) of (7 - |dx| - |dy|) times the pixel, a white pixel with V <= Hi turns
// black and a black one with V >= Lo white, all read from the plane as it was. Answers the changes.
int64_t BlackWhiteInkCleanPass(std::vector<uint8_t>& Plane, int W, int H, int Hi, int Lo);
