#pragma once
// Filled vector regions (the records the vector document is made of) and the pending vector
// result: what the last vector-capable full run leaves for the vector document to take.
//
// Threads: the pending result is read and written on the user-interface thread only. A worker
// hands its result over with one synchronous call (RunOnUiSync) to PublishPendingVector.
#include "gfx/Image.h"
#include "gfx/Types.h"
#include <QPointF>
#include <cstdint>
#include <functional>
#include <vector>

struct TVectorizeSegment {
    bool IsCurve = false;
    QPointF C1, C2;  // cubic control points, used when IsCurve
    QPointF P;       // the segment's end
};

// Closed implicitly from the last segment back to Start.
struct TVectorizeLoop {
    QPointF Start;
    std::vector<TVectorizeSegment> Segments;
};

// Filled with the even-odd rule over all its loops.
struct TVectorizeRegion {
    gfx::Color Color = 0;
    int64_t Area = 0;  // square pixels
    std::vector<TVectorizeLoop> Loops;
    gfx::Color Color2 = 0;  // second stop of a two-stop linear gradient; 0 = flat
    QPointF GradFrom, GradTo;
};

using TVectorizeRegions = std::vector<TVectorizeRegion>;

struct TPendingVector {
    TVectorizeRegions Regions;                     // empty when produced on demand
    std::function<TVectorizeRegions()> Source;     // the deferred producer, or empty
    // The picture the producer published (or the palette-knife switch last showed) is the vector
    // rendering.
    bool Shown = false;
    float Stroke = 0;                              // outline width for the regions
    gfx::ImagePtr Image;                           // the raster result the regions belong to
};

// User-interface thread only (an assertion in debug builds).
const TPendingVector& PendingVector();
// Replaces the pending result (releasing an earlier deferred producer). User-interface thread only.
void PublishPendingVector(TPendingVector Result);
// Runs a deferred producer once: when no regions are held and a source is set, its regions are
// stored and the source is cleared. User-interface thread only.
const TVectorizeRegions& ResolvePendingVectorRegions();
void ClearPendingVector();
// The palette-knife switch records which form it made current. User-interface thread only.
void SetPendingVectorShown(bool Shown);
