/*
 * Runs the shared space-filling routine with its square shape, passing the settings and preview
 * flag on unchanged.
 */
#include "effects/stylize/U_SpaceFillingDots.h"
#include "effects/stylize/U_SpaceFilling.h"

void SpaceFillingDots(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                      bool Preview) {
    RunSpaceFilling(TSFDShape::Square, Source, Dest, P1, P2, P3, P4, P5, Preview);
}
