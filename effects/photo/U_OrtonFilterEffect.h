#pragma once
// Effect 400 "Orton filter": a blurred, brightened copy screened over the sharp picture and mixed
// in by a strength, after an optional darkening or lightening and before a vibrance boost.
#include "core/U_EffectTypes.h"

void OrtonFilterEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4,
                       int P5, bool Preview);
