#pragma once
// Entry points of the eraser network. The network runtime is not part of this build yet: every
// call answers "no network result" and the eraser takes its classical path.
#include "editing/U_EraserGeometry.h"

// The network's fill of the hole (W x H words), or empty when there is no network result.
TPixels EraserInpaint(const TPixels& pixels, const TBytes& hole, int W, int H);
// Puts the network's result where the classical fill shows an edge the network does not.
void RefineWithNetwork(TPixels& pixels, const TPixels& net, const TBytes& hole, int W, int H, int b);
