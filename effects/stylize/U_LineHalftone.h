#pragma once
// Effect 506 "Line halftone": parallel lines at an angle whose width follows the picture's
// darkness, bending around dark masses ("flow") and undulating ("waves"), optionally in the
// picture's colours, rendered with exact antialiasing in linear light. With the vector switch the
// lines are drawn as filled regions; a full run leaves its vector form for the vector document.
#include "core/U_EffectTypes.h"
#include "effects/stylize/U_StylizePlanes.h"

void LineHalftone(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                  bool Preview);

// Three running-sum box passes of radius r over a w x h plane, rows then columns each time.
void LHBoxBlur3(TStylizePlane<float>& Plane, int w, int h, int r);
// The same with the caller's scratch plane (resized to the plane's size).
void LHBoxBlur3(TStylizePlane<float>& Plane, TStylizePlane<float>& Scratch, int w, int h, int r);
// The share of a pixel footprint p x q (p <= q) on the near side of an edge at offset s.
float LHEdge(float s, float p, float q);
