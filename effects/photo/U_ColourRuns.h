#pragma once
// Steps shared by the table-driven colour effects (look-up table, palette transfer).
#include "gfx/Image.h"
#include "gfx/Surface.h"

namespace colourruns {

// Dest gets Source unchanged (no table to apply).
void PassThrough(const gfx::ImagePtr& source, gfx::Surface& dest);
// Clears dest to transparent black.
void Clear(gfx::Surface& dest);
// The end of every run: a preview shows its result, a full run reports 100 and shows the result
// on the canvas unless the user cancelled.
void FinishRun(gfx::Surface& dest, bool preview);

}  // namespace colourruns
