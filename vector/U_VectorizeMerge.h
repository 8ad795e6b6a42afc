#pragma once
// Vectorize: merging the regions smaller than the minimum detail size into a neighbour, and the
// colour tests on palette entries that the merging and the clean-up steps share.
#include "vector/U_VectorizeRun.h"

namespace vectorize {

// sqrt(ColourDistSq) of entries a and b.
float PaletteDistance(const TVectorizeRun& run, int a, int b);
// Distance of the chromaticities (R / S, G / S), S = R + G + B + 1.
float ChromaDistance(const TVectorizeRun& run, int a, int b);
// (max - min) / (max + 1).
float PaletteSaturation(const TVectorizeRun& run, int k);
float PaletteHue(const TVectorizeRun& run, int k);
// Two saturated colours differ by hue (more than 60 degrees apart), others by chromaticity (> 0.5).
bool ColoursDiffer(const TVectorizeRun& run, int a, int b);
// Distance of c from the line through a and b, in the (sqrt2 R, 2 G, sqrt3 B) space.
float LineDistance(const TVectorizeRun& run, int a, int b, int c);
// ColourDistSq of the prefiltered pixel p (un-premultiplied) and entry k.
int PixelDistance(const TVectorizeRun& run, size_t p, int k);
// MinArea for base colours, max(1, MinArea div 3) for accent colours.
int MinRegionArea(const TVectorizeRun& run, int r);
// "R,G,B" of entry pal, as the dump files write colours.
QString PaletteRgbText(const TVectorizeRun& run, int pal);

// Merges small regions in passes (at most 64) and labels the result anew. Nothing happens unless
// MinArea > 1 and there are at least two regions. Reports progress in MergeProg* and checks
// cancellation during the boundary scans; with dumps on writes "22_ids_N.png" and "21_merges_N.csv".
void MergeSmallRegions(TVectorizeRun& run);

}  // namespace vectorize
