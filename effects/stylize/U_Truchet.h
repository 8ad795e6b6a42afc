#pragma once
// Effect 504 "Truchet tiles": a grid of square Truchet tiles of one tile set over the picture, each
// at a strength following the darkness under it, in an ink from the picture's colour there, turned
// to the quarter turn that best matches the light and dark parts inside it.
#include "core/U_EffectTypes.h"

void TruchetTiles(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                  bool Preview);
