#pragma once
// Vectorize: the prefilter that calms the picture before it is quantised: an impulse filter
// against single outlier pixels, a Gaussian blur in row strips, the edge-preserving smoothing of
// core/U_ImageHelpers and a contrast steepening that sharpens the soft edges it left.
#include "vector/U_VectorizeRun.h"

namespace vectorize {

// Row bodies (y in 1..h-2). The impulse filter reads SrcBuf and writes MedBuf; the steepening
// reads StBuf and writes RGBBuf. Border pixels and pixels that are not opaque are never changed.
void ImpulseFilterRow(TVectorizeRun& run, int y);
void SteepenRow(TVectorizeRun& run, int y);

// Draws source blurred by a Gaussian of sigma (clamp edges) into dest at the origin, in strips of
// 128 rows blurred with margins beyond the blur's reach (32 rows for sigmas of 1 to 2), so no
// full-size blurred copy exists besides dest and the strips equal one blur of the whole picture.
// Each strip waits while effects are paused.
void BlurInStrips(const gfx::ImagePtr& source, gfx::Surface& dest, float sigma);

// Reads the source's pixels into SrcBuf. False when they cannot be read.
bool ReadSource(TVectorizeRun& run, const gfx::ImagePtr& source);
// The prefilter of smoothing value p2 from SrcBuf into RGBBuf (a plain copy when p2 <= 0),
// releasing its intermediate buffers; reports progress 5..30 through the smoothing.
void Prefilter(TVectorizeRun& run, int p2);

}  // namespace vectorize
