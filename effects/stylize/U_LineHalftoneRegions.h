#pragma once
// The line halftone's lines as filled vector regions: every line is cut into short pieces, each
// piece traced with marching squares from a half-pixel field, simplified and given a two-stop
// gradient along the line; and PaintRegions, which draws such regions.
#include "core/U_PendingVector.h"
#include "effects/stylize/U_StylizePlanes.h"
#include "gfx/Surface.h"
#include <cstdint>
#include <vector>

// The per-pixel line fields of one run (W x H, row-major) and the values they were made with.
struct TLineFields {
    int W = 0, H = 0;
    TStylizePlane<float> HW;  // half width in pixels, -1 at transparent pixels
    TStylizePlane<float> Q;   // line coordinate in pitches; the nearest line is Round(Q)
    TStylizePlane<float> SP;  // local pitch in pixels
    TStylizePlane<uint8_t> InkR, InkG, InkB;  // blurred colour planes; empty without colour
    float Spacing = 10, tx = 1, ty = 0;
    int ox = 0, oy = 0;     // the fields' top-left pixel in the whole picture
    float ColorMix = 0;
};

// Regions in the order their pieces are first met (rows from the top). With Watch, cancellation
// is checked before and after the tracing, and pieces not traced when it came are left out.
TVectorizeRegions LHRegions(const TLineFields& F, bool Watch);

// Clears the surface to opaque white and fills every region (even-odd), with its gradient when
// Color2 is set, outlining it in Color when StrokeWidth > 0.
void PaintRegions(const TVectorizeRegions& Regions, gfx::Surface& Surface, float StrokeWidth);
