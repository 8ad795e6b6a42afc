#pragma once
// Effect 505 "Vectorize": the photo as flat-coloured shapes with straight and cubic outlines.
// The driver runs the region stages (U_VectorizeRegions) and the tracing and fitting
// (U_VectorizeArcs), draws the shapes largest first, and a full run hands them over as the vector
// document (or, under the effect brush, as the current patch) in one call on the interface thread.
//
// A preview of part of the picture takes its palette from whole-picture colour statistics, kept
// in a one-entry cache keyed by the picture's unique id and P2; on a miss it first runs an inner
// preview of the visible part alone (shown at once) and a statistics-only pass over the whole.
#include "core/U_EffectTypes.h"
#include "vector/U_VectorizeRun.h"
#include <functional>

void Vectorize(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
               bool Preview);

namespace vectorize {

// The slider-derived limits of P4 and P5 (0..100) in the run.
void MapShapeParams(TVectorizeRun& run, int p4, int p5);
// Nested preview passes started so far (inner and statistics-only), for tests of the cache.
uint64_t NestedPassCount();
// Counts of the last drawing call on any thread (benchmarks).
struct TVectorizeCounts {
    int Regions = 0;   // drawn
    int Arcs = 0;      // distinct boundary arcs
    int64_t Segments = 0;  // over all drawn loops
    int Rejected = 0;  // fits replaced by the raw polygon
};
TVectorizeCounts LastVectorizeCounts();
// Called after every stage of a drawing call with its timing-line name (tests cancel there).
void SetStageHookForTesting(std::function<void(const char* stage)> hook);

}  // namespace vectorize
