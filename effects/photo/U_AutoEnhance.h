#pragma once
// One-click enhancement without parameters: robust black and white points, a gentle S curve that
// spares bright pictures, a colour lift in dark and middle tones, noise smoothing in blue sky and a
// little local contrast.
#include "gfx/Image.h"

// A new picture of the same size; the input itself when it is empty, unreadable or memory is short.
gfx::ImagePtr AutoEnhanceImage(const gfx::ImagePtr& image);
