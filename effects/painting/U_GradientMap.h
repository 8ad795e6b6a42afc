#pragma once
// A cell of a coarse gradient map: the direction (radians) and strength of the picture's gradient
// there. Maps are GW x GH of these, row-major.
#include <cstdint>

struct TGradientInfo {
    float Angle = 0;
    uint8_t Magnitude = 0;
};
