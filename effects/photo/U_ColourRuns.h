#pragma once
// Steps shared by the table-driven colour effects (look-up table, palette transfer).
#include "gfx/Image.h"
#include "gfx/Surface.h"
#include <functional>

namespace colourruns {

// Dest gets Source unchanged (no table to apply).
void PassThrough(const gfx::ImagePtr& source, gfx::Surface& dest);
// Clears dest to transparent black.
void Clear(gfx::Surface& dest);
// Clears dest, then row(sourceRow, destRow, width) for every row on the shared pool; rows of a
// cancelled or superseded run are skipped (they stay transparent; the final call aborts).
void MapRows(const gfx::ImagePtr& source, gfx::Surface& dest,
             const std::function<void(const uint8_t*, uint8_t*, int)>& row);
// The end of every run: a preview shows its result, a full run reports 100 and shows the result
// on the canvas unless the user cancelled.
void FinishRun(gfx::Surface& dest, bool preview);

}  // namespace colourruns
