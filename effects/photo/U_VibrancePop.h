#pragma once
// The last touch of several painting effects: lifts colour (vibrance favouring muted colours, plain
// saturation) and optionally contrast, sparing skin-like orange hues, blended with the unlifted
// picture by amount.
#include "gfx/Image.h"
#include "gfx/Surface.h"

// vibrance, saturation, contrast in -100..100; protection and amount in 0..100 (clamped). The
// result is computed on the calling thread and then copied into dest on the user-interface
// thread, which redraws the canvas. preview is not used. Dest is left alone when source is null
// or empty.
void VibrancePop(const gfx::ImagePtr& source, gfx::Surface& dest, int vibrance, int saturation, int contrast,
                 int protection, int amount, bool preview);

// The same lift of dest's own pixels, row by row in parallel where they lie (for a surface the run
// already paints as it goes), then a redraw of the canvas.
void VibrancePopInPlace(gfx::Surface& dest, int vibrance, int saturation, int contrast, int protection, int amount);

// The pixel work alone: count BGRA8888 premultiplied pixels from src to dst.
void VibrancePopRow(const uint8_t* src, uint8_t* dst, int count, int vibrance, int saturation, int contrast,
                    int protection, int amount);
