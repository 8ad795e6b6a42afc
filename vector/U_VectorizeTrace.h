#pragma once
// Vectorize: walking the region boundaries of the final label map into shared arcs, and joining
// the fitted arcs back into the loops of each region.
//
// A boundary is cut into arcs at its nodes: pixel corners where three or more labels meet (the
// outside counting as a label of its own) or two labels touch diagonally. An arc between two
// regions is stored once, in a canonical direction, and both regions use its one fit.
#include "vector/U_VectorizeRun.h"
#include <vector>

namespace vectorize {

bool PointLess(const TPointRec& a, const TPointRec& b);
// FNV-1a over the 32-bit words X, Y of every point.
uint64_t ArcHash(const TPointRec* pts, size_t n);
// Replaces the hash the arc dictionary uses (null: ArcHash), so tests can force collisions.
void SetArcHashForTesting(uint64_t (*hash)(const TPointRec*, size_t));

// What the tracing counted per region, gathered only when dumps are on.
struct TTraceCounts {
    std::vector<int> SeedCandidates;  // first pixels of horizontal runs met by the sweep
    std::vector<int> SeedsSkipped;    // of these, those whose boundary was already walked
};

// Walks every boundary of every region whose palette index is not kMasked: fills RawLoops
// (RawLoopCount) and Arcs (ArcCount) from LabelMap and RegionPal. Reports 62..76 every 64 rows and
// checks cancellation there. counts, when given, receives the seed counts.
void TraceBoundaries(TVectorizeRun& run, TTraceCounts* counts = nullptr);

// LoopStart and LoopOrder: the raw loops grouped by region, each region's in tracing order.
void GroupLoopsByRegion(TVectorizeRun& run);

// Appends the segments of a fitted arc, forwards or walked backwards.
void AppendArcSegments(const TVectorizeLoop& fit, bool reversed, std::vector<TVectorizeSegment>& segs);
// The start of a fitted arc in walking order.
QPointF ArcWalkStart(const TVectorizeLoop& fit, bool reversed);
// The fitted loop of one raw loop, from the arcs' fits.
TVectorizeLoop AssembleLoop(const TVectorizeRun& run, const TRawLoop& raw);
// RegionLoops of every unmasked region, in parallel over the regions.
void AssembleRegionLoops(TVectorizeRun& run);
// The raw staircase polygon of one raw loop (straight segments through the arcs' corner points).
TVectorizeLoop RawPolygonLoop(const TVectorizeRun& run, const TRawLoop& raw);

}  // namespace vectorize
