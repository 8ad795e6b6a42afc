#pragma once
// A coarse map of luminance gradients (at most 256 cells wide) that steers strokes along edges.
#include "gfx/Image.h"
#include <cstdint>
#include <vector>

struct TGradientInfo {
    float Angle = 0;        // ArcTan2(gy, gx), radians
    uint8_t Magnitude = 0;  // |gx| + |gy|, at most 255
};

// GW x GH cells, row-major, of Picture drawn scaled to that size with medium sampling; Sobel
// gradients of (30 R + 59 G + 11 B) div 100 on the stored bytes, the outer border left zero.
std::vector<TGradientInfo> BuildGradientMap(const gfx::Image& Picture, int GW, int GH);

// GH for a map GW cells wide: round(H * GW / W), at least 1.
int GradientMapHeight(int W, int H, int GW);
