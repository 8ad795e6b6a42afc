#pragma once
// Patch fill of the smart eraser: a multi-scale nearest-neighbour-field search over 7 x 7 patches
// from the known surroundings, a weighted mode vote per hole pixel, and a gradient-domain pass
// that hides the seams between copied pieces. Deterministic: its random numbers come from a
// fixed-seed generator, the vote's row bands never read what another band writes, and the search
// passes' tiles see exactly what the visit in list order sees, so the result is the same for every
// thread count.
#include "editing/U_EraserGeometry.h"

// Fills the hole pixels of pixels in place. excluded marks pixels erased before (never a source);
// b is the hole width; net is the network's picture or empty. Progress 50..90. Raises
// std::runtime_error("nothing left around the stroke to fill it from") when no source is left.
void PatchFill(TPixels& pixels, const TBytes& hole, const TBytes& excluded, int W, int H, int b,
               const std::vector<TSeg>& segments, const TPixels& net, const TEraserProgress& progress = {});

// Seconds spent per stage of an erase, added up while a record is installed on the calling
// thread (measurements only).
struct TEraserTimes {
    double Seam = 0;       // seam pass (the pipeline)
    double Lines = 0;      // line continuation (the pipeline)
    double Guidance = 0;   // rarity map and region split
    double Levels = 0;     // pyramid, initial fields and search passes
    double Vote = 0;
    double Smoothing = 0;
};
// Installs rec for the calling thread (null: none); answers the previous one.
TEraserTimes* SetEraserTimes(TEraserTimes* rec);
TEraserTimes* CurrentEraserTimes();

// Number of row bands the vote of a W x H level is split into.
int ModeVoteParts(int W, int H);
