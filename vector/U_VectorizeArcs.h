#pragma once
// Vectorize: from the final label map to the fitted loops of every region. Traces the
// boundaries (U_VectorizeTrace), measures and smooths the arcs, gives arcs meeting at a smooth
// junction one shared tangent, fits every arc (U_VectorizeFit), joins each region's loops and
// replaces a fitted shape that encloses far more than its pixels by its raw polygon.
#include "vector/U_VectorizeRun.h"
#include <functional>

namespace vectorize {

// Shoelace sum (twice the signed area) of a fitted loop; cubics sampled at up to 16 points.
double LoopShoelace(const TVectorizeLoop& loop);
// 2 M - S over the loops' areas (M the largest, S their sum): the outer loop less its holes.
double ShapeArea(const std::vector<TVectorizeLoop>& loops);

// Steps of the driver, in order; each may be called alone by tests.
void MeasureArcs(TVectorizeRun& run);
void SmoothArcs(TVectorizeRun& run);
void JunctionTangents(TVectorizeRun& run);
void FitArcs(TVectorizeRun& run);  // in parallel over the arcs; releases RawF
// Rejects overshooting fits; returns the regions whose loops were rebuilt from the raw polygon.
// dumpRows, when given, receives a "29_safety.csv" row per rejected region.
std::vector<int> ShapeSafety(TVectorizeRun& run, QStringList* dumpRows = nullptr);

// Everything from tracing to RegionLoops, with progress 62..88, the "trace" and "fit" timing
// lines, the dump files 25 to 29 and cancellation checks; releases the tracing and arc state.
// onStage, when set, is called after the "trace" and "fit" timing lines; afterFit runs between the
// fitting and the loop assembly (tests inject faults there).
// Returns the number of arcs and sets *rejected (when given) to the regions drawn raw.
int TraceAndFitRegions(TVectorizeRun& run, const std::function<void(const char* stage)>& onStage = {},
                       const std::function<void(TVectorizeRun&)>& afterFit = {}, int* rejected = nullptr);

}  // namespace vectorize
