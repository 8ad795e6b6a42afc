#pragma once
// Effect 503 "Triangles": rotated equilateral triangles, largest first, each on a region of nearly uniform colour, none overlapping.
#include "core/U_EffectTypes.h"

void SpaceFillingTriangles(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                           bool Preview);
