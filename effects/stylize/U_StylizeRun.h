#pragma once
// What the Truchet and line halftone effects take from their run: where a preview's source lies in
// the whole picture, so that tile grids and line phases continue those of a full run.
#include "core/U_EffectProgress.h"
#include "core/U_RunContext.h"
#include <QPoint>

// The preview's top-left pixel in the whole picture; (0, 0) for full runs.
inline QPoint StylizeAnchor(bool Preview) {
    if (!Preview) return {};
    const TRunContext& run = CurrentRunContext();
    // The crop this run really got; the view may have been scrolled since it was cut.
    if (!run.PreviewRect.isEmpty()) return run.PreviewRect.topLeft();
    return run.PreviewOrigin;
}

// A run's progress: a preview redraws its picture, a full run moves its bar.
inline void StylizeProgress(bool Preview, gfx::Surface& Dest, int Percent) {
    if (Preview) SafeUpdatePreview(Dest, Percent);
    else SafeUpdateProgress(Percent);
}
