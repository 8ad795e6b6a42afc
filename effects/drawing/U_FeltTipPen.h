#pragma once
// Effect 202 "Felt-tip pen": translucent marker strokes of the local colour (more saturated, a
// little lighter) on a grid of seed points, laid along the edges or at about -45 degrees where
// there is none and stopped where the colour changes, then thin grey curved strokes along strong
// edges; everything drawn in Multiply mode over white paper or the shown result.
#include "core/U_EffectTypes.h"
#include <cstdint>

void MarkerRenderingEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                           bool Preview);

struct TFeltTipSettings {
    int S;       // grid step max(round((20 - 0.19 D) / 1.5), 1), D = P1 in 0..100
    int Alpha;   // stroke alpha round(P2 / 100 255)
    int L;       // nominal stroke length max(P3, 2)
    float Wd;    // nominal width P4 / 4 in 1..25
    int E;       // edge intensity P5 in 0..100; the edge pass runs when E > 2
    int Te;      // edge limit max(100 - E, 5)
    int K;       // edge strokes factor max(round(E / 20), 1)
};
TFeltTipSettings FeltTipSettings(int P1, int P2, int P3, int P4, int P5);
// The colour boost of the strokes on an unpremultiplied 0xAARRGGBB colour: when the channels'
// spread reaches 35, the largest gain min(2 (spread - 35), 40) and the smallest lose half of it.
uint32_t FeltTipBoostColor(uint32_t P);
