#pragma once
// Effect 102 "Pencil Sketch 3": thousands of short pencil walks on white paper. Each starts at a
// random point (dark points more often), heads along the local edge or one of four hatching
// directions, steers towards darker neighbours and darkens the grey drawing where it is still
// lighter than the source; an optional local-contrast pre-pass and an optional colour pass.
#include "core/U_EffectTypes.h"
#include <cstdint>

void DynamicPencil(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                   bool Preview);

struct TDynamicPencilSettings {
    int P[5];  // round(Pk 2.55)
};
TDynamicPencilSettings DynamicPencilSettings(int P1, int P2, int P3, int P4, int P5);
// The last walk's number: round((100 P1' + 1000) min(35, w / 200) min(35, h / 200)).
int DynamicPencilLastWalk(int P1Scaled, int w, int h);
// Start points drawn in a row without finding a dark enough one, after which the walks end (a
// white or fully transparent page has none).
constexpr int kDynamicPencilMaxDraws = 1 << 20;
