#pragma once
// Vectorize: the colour quantiser. Wu's variance-minimising box splitting over a 32-level colour
// histogram whose cells weigh the square root of their pixel count (so large flat areas do not
// take every colour), accent colours for small saturated details the boxes averaged away, and a
// hue-aware mapping of the cells to the entries; then the per-pixel look-up and a hysteresis vote
// that removes speckle along soft edges while keeping one-pixel lines.
#include "vector/U_VectorizeRun.h"

namespace vectorize {

// The five arrays of the pixels that take part (SrcBuf alpha >= 128, RGBBuf alpha > 0).
THistogram BuildHistogram(const TVectorizeRun& run);
// Fills PalR/G/B, PalCount, PalSize and WuTag from CachedHist when present, else from RGBBuf.
// ColourTarget is taken within 1..kMaxPalette.
void BuildPalette(TVectorizeRun& run);

// ColourDistSq of a colour to entry k, max(.., 54000) when the hues clash.
int CandidateDistance(const TVectorizeRun& run, int r, int g, int b, const THueChroma& hc, int k);
bool HueClash(const TVectorizeRun& run, const THueChroma& hc, int k);

// Row bodies: the look-up (rows 0..h-1) writes IndexMap from RGBBuf; the vote (rows 1..h-2)
// reads HystSrc and writes IndexMap.
void IndexLookupRow(TVectorizeRun& run, int y);
void HysteresisRow(TVectorizeRun& run, int y);
// Both loops as the driver runs them: IndexMap from the palette, then the vote (WuTag released).
void QuantiseAndVote(TVectorizeRun& run);

}  // namespace vectorize
