#pragma once
// A layer of short dark strokes along the strongest luminance edges of a picture, blended over a
// surface. The watercolour effect lays it over its finished painting with the multiply blend, so
// the painting darkens along the edges of the photo it was painted from.
#include "gfx/Image.h"
#include "gfx/Surface.h"

// Replaces Target's contents with the stroke raster of Source (Source's size at (0, 0), the rest
// of Target transparent): white where Source is opaque everywhere, else transparent, darkened
// along edges. EdgeThreshold below 1 acts as 24, StrokeLength below 1 as 60; Intensity is limited
// to 0..255. A source under 3 x 3 pixels leaves Target transparent.
void RenderGradientStrokes(const gfx::ImagePtr& Source, gfx::Surface* Target, int EdgeThreshold, int Intensity,
                           int StrokeLength);

// Draws the stroke raster of Source over Dest at (0, 0) with BlendMode 1 Darken, 2 Overlay, any
// other value Multiply, at Opacity percent (limited to 0..100).
void DrawGradientStrokeLayer(const gfx::ImagePtr& Source, gfx::Surface* Dest, int EdgeThreshold, int Intensity,
                             int StrokeLength, int BlendMode, int Opacity);
