#pragma once
// The classic painter engine (effects 507, 508, 600 to 611 and 614): plain code over Single planes
// and records, headless and exact.
//
// Rules for the whole classic painter:
// - Results are bit-identical for every worker count and for speculative and serial painting.
//   Round is to nearest with halves to even (std::nearbyint, platform/Numeric.h); Single (float)
//   where a value is held in single precision, Double where a sum or formula is held in double;
//   div and mod truncate toward zero; shr works on unsigned values. These units build without fast
//   math and with -ffp-contract=off, so no product is fused into a sum behind our back.
// - Every reduction runs in one fixed order that does not depend on the bands a team cuts: sums
//   over pixels run in raster order on one thread, and a banded pass only writes its own rows or
//   columns, so the band count changes speed only.
// - One lattice hash for all noise of the engine (CPLatticeHash): i*374761393 + j*668265263 +
//   s*2246822519 on 32 wrapping bits. Code that writes the seed term as -s*2048144777 gets the
//   same value, since 2246822519 = 2^32 - 2048144777.
// - Scalar formulas are evaluated in Double and stored rounded to Single where the record or plane
//   is Single; plane arithmetic inside the passes is Single.
// - The painter's random stream is TCPRandom; no other source of randomness is used.
#include "painters/U_CPToolkit.h"
#include "painters/U_CPPlaneMap.h"
#include "painters/U_CPResample.h"
#include "painters/U_CPTables.h"
#include "painters/U_CPStyle.h"
#include "painters/U_CPPalette.h"
#include "painters/U_CPColor.h"
#include "painters/U_CPPaintTiles.h"
#include "painters/U_CPPainter.h"
