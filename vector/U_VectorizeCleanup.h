#pragma once
// Vectorize: clean-up between the first region merge and the tracing. The sliver step recolours
// the thin ribbons of an intermediate colour that quantisation leaves along soft edges; the
// chatter step breaks 2 x 2 checkerboards of two colours that would become knots of tiny arcs;
// the vibrance step lifts dull palette colours before the shapes take them.
#include "vector/U_VectorizeRun.h"

namespace vectorize {

// At most 4 sweeps while one changes something; relabels after each. Only with two regions or
// more. Progress 54..58; sliver decisions go to SliverDump and, at the end, to
// "35_sliver_decisions.csv".
void SliverCleanup(TVectorizeRun& run);
// Flips the cheapest pixel of every two-colour 2 x 2 checkerboard, in raster order of the blocks;
// relabels when anything flipped. Progress 59..60.
void ChatterCleanup(TVectorizeRun& run);
// Raises the saturation of dull palette entries (up to 35 %), never past 255, never lowering it.
void PaletteVibrance(TVectorizeRun& run);

}  // namespace vectorize
