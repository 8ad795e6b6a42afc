#pragma once
// Seam pass of the smart eraser: closes a thin, tall hole by removing top-to-bottom seams through
// it and inserting averaged seams where the picture is smooth, so the picture keeps its size.
#include "editing/U_EraserGeometry.h"

// Output flag bits per pixel.
enum : uint8_t {
    kSeamStillHole = 1,   // not closed
    kSeamBesideGap = 2,   // next to a removed hole cell (a junction the fill redoes)
    kSeamMoved = 4,       // shows a pixel of another column or an inserted one
    kSeamExcluded = 8,
};

// Rewrites pixels in place and fills flags (W x H). d is the hole's thickness. Progress 0..50.
void CarveHoleSeams(TPixels& pixels, const TBytes& hole, const TBytes& excluded, int W, int H, int d,
                    TBytes& flags, const TEraserProgress& progress = {});
