#pragma once
// Analysis resampling of the classic painter: big pictures are analysed small and the results
// brought back to full size. See painters/U_ClassicPainters.h for the engine's rules.
#include "core/U_OPTypes.h"
#include "painters/U_CPToolkit.h"

// Box-average reduction to NW x NH (both >= 1): every target pixel averages the source pixels of
// its cell (at least one), each byte rounded. Rows in bands on Team when given (same bytes).
TOPImage DownsampleImage(const TOPImage& Src, int NW, int NH, TOPTeam* Team = nullptr);
// Bilinear, pixel-centre aligned enlargement of the AW x AH plane P (AW, AH >= 2) to W x H,
// times AScale, clamped to 0..1 and stored as Round(255 v).
std::vector<uint8_t> UpsampleBytes(const float* P, int AW, int AH, int W, int H, float AScale, TOPTeam* Team);
// Direction bytes of W x H from the small planes C, S (cosine and sine of twice the angle):
// Round(angle * 256 / pi) in 8 bits, 0 where the field has no direction.
std::vector<uint8_t> UpsampleDir(const float* C, const float* S, int AW, int AH, int W, int H, TOPTeam* Team);
