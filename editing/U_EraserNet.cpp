#include "editing/U_EraserNet.h"

TPixels EraserInpaint(const TPixels&, const TBytes&, int, int) { return {}; }

void RefineWithNetwork(TPixels&, const TPixels& net, const TBytes&, int, int, int) {
    if (net.empty()) return;
}
