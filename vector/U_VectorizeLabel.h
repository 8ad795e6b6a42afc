#pragma once
// Vectorize: the 4-connected labelling of an index map into regions, and the progress and
// intermediate-picture services every stage of a run reports through.
#include "vector/U_VectorizeRun.h"

namespace vectorize {

// lo + span * clamp(v, 0, 100) div 100; v itself when span is 0.
int MapPercent(int lo, int span, int v);
// The run's percent v in its progress window.
int StagePercent(const TVectorizeRun& run, int v);
// Previews: the label only, in the window; full runs: the progress bar. Raises EAbort when cancelled.
void ReportProgress(const TVectorizeRun& run, int v);
// base + round(span * min(done, total) / total), when total > 0.
void ReportStageProgress(const TVectorizeRun& run, int base, int span, int64_t done, int64_t total);

// Queues picture to the user-interface thread as the displayed intermediate result (dropped there
// when the window is gone or the run was cancelled). Returns at once.
void PushVectFeedback(const gfx::ImagePtr& picture);
// A copy of the surface's pixels, or null.
gfx::ImagePtr SurfaceSnapshot(gfx::Surface* surface);
// Full runs only: shows the index map (useRegions false) or the region colours as a picture.
void PushIndexPreview(TVectorizeRun& run, bool useRegions);
// The region colours as a w x h opaque picture; masked regions in maskColour (a BGRA word).
gfx::ImagePtr RegionColourPicture(const TVectorizeRun& run, uint32_t maskColour);

// Labels V (w x h palette indices): fills LabelMap, RegionArea, RegionPal, RegionCount and
// BoundaryEdges. Ids follow the raster order of each region's first pixel; pixels touching only
// at a corner are not connected. Checks cancellation every 256 rows.
void LabelRegions(TVectorizeRun& run, const uint8_t* V);

}  // namespace vectorize
