/*
 * Carries a colour effect's pixels from source to destination and publishes the result. MapRows or
 * PassThrough fills the destination, and FinishRun comes after any further changes to it.
 */
#include "effects/photo/U_ColourRuns.h"
#include "core/U_EffectProgress.h"
#include "core/U_ParallelFor.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include <algorithm>
#include <cstring>

namespace colourruns {

void Clear(gfx::Surface& dest) {
    uint8_t* d = dest.pixels();
    // Row by row, so padding beyond the visible width is left alone.
    for (int y = 0; y < dest.height(); ++y) std::memset(d + size_t(y) * dest.rowBytes(), 0, size_t(dest.width()) * 4);
}

void MapRows(const gfx::ImagePtr& source, gfx::Surface& dest,
             const std::function<void(const uint8_t*, uint8_t*, int)>& row) {
    const int w = std::min(source->width(), dest.width()), h = std::min(source->height(), dest.height());
    Clear(dest);
    uint8_t* dst = dest.pixels();
    const size_t rb = dest.rowBytes();
    ParallelFor(0, h, [&](int y) {
        if (!IsEffectCancelled()) row(source->row(y), dst + size_t(y) * rb, w);
    });
}

void PassThrough(const gfx::ImagePtr& source, gfx::Surface& dest) {
    Clear(dest);
    dest.writePixels(source->pixels(), source->rowBytes(), source->width(), source->height(), 0, 0);
}

void FinishRun(gfx::Surface& dest, bool preview) {
    if (preview) {
        SafeUpdatePreview(dest, 101);
        return;
    }
    SafeUpdateProgress(100);
    const gfx::ImagePtr shot = dest.snapshot();
    // The cancel flag is read inside the UI call, so a cancel set before that call runs still
    // keeps the picture off the canvas.
    RunOnUiSync([&] {
        if (!Work().FCancel.load()) PushFeedbackImage(shot, -1);
    });
}

}  // namespace colourruns
