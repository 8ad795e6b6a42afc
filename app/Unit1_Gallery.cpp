// The gallery strip: only the unsaved-changes mark and the undo buttons so far. The gallery unit
// replaces this file.
#include "app/Unit1.h"
#include "app/Unit1_WindowCommands.h"
#include "core/U_WorkState.h"

void TForm1::HistoryImageSaved(const gfx::ImagePtr&, const gfx::ImagePtr&, bool) {
    Work().FImageDirty = true;
    UpdateUndoRedoIcons(*this);  // saves still being encoded count, so undo is open at once
}
