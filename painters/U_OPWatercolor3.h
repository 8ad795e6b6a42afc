#pragma once
// The watercolour 3 painter (effect 311): an edge layer of small watercolour marks over a line
// drawing of the edges, random colour walks that smear neighbouring colours and slowly raise the
// saturation, tone corrections, the edge layer multiplied in and a paper grain. Single-threaded.
#include "core/U_OPTypes.h"
#include "painters/U_OPAsync.h"
#include <cstdint>

// V1 blending, V2 edge intensity, V4 brightness, V5 paper texture in 0..255, V3 iterations 0..100;
// the mean colour is the picture's. Progress may be empty.
void OldPaintingWatercolor(const TOPImage& Src, TOPImage& Dst, int V1, int V2, int V3, int V4, int V5, int MeanR,
                           int MeanG, int MeanB, const TOPProgress& Progress);
// Watercolour marks coloured from Lines painted onto Layer; draws from Seed.
void WatercolorStampLayer(const TOPImage& Lines, TOPImage& Layer, int V3, int V2, uint32_t& Seed);

// RGB (0..255) to hue, lightness and saturation on a 0..240 scale, and back.
void ToHLS240(int R, int G, int B, int& H, int& L, int& S);
void FromHLS240(int H, int L, int S, int& R, int& G, int& B);
int HLSHueChannel(double N1, double N2, double Hue);
