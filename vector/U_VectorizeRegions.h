#pragma once
// Vectorize from the picture to flat-colour regions: the stages before the tracing, chained in the
// effect's order (prefilter, palette, look-up, hysteresis, labelling, merging, sliver clean-up,
// second merge, chatter clean-up, vibrance), with their progress, timing lines and dumps.
#include "vector/U_VectorizeRun.h"
#include <functional>

namespace vectorize {

// ColourTarget for slider P1 (P1 + 2, at most kMaxPalette) and MinArea for P3 (10^(4 P3 / 100)).
int ColourTargetFor(int p1);
int MinAreaFor(int p3);

// Runs the stages on source with P1 (colours), P2 (smoothing) and P3 (minimum detail size). The
// run's Preview, Quiet, HistOnly and progress window are the caller's; the rest is set here
// (Begin). False, with nothing done, when source is null, smaller than 2 x 2 or unreadable; a
// picture of 2^30 pixels or more raises std::length_error. A
// HistOnly run stops after the prefilter and stores the preview statistics cache. onStage, when
// set, is called after each stage with the name of its timing line.
bool VectorizeToRegions(TVectorizeRun& run, const gfx::ImagePtr& source, int p1, int p2, int p3,
                        const std::function<void(const char* stage)>& onStage = {});

}  // namespace vectorize
