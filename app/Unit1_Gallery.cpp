// The gallery strip's side of the main window: every history save feeds the strip.
#include "app/Unit1.h"
#include "app/U_GalleryStrip.h"
#include "app/Unit1_WindowCommands.h"
#include "core/U_WorkState.h"

void TForm1::HistoryImageSaved(const gfx::ImagePtr& display, const gfx::ImagePtr& source, bool isSourceChange) {
    Work().FImageDirty = true;
    UpdateUndoRedoIcons(*this);  // saves still being encoded count, so undo is open at once
    if (TGalleryStrip* strip = GalleryStripOf(*this)) strip->HistoryImageSaved(display, source, isSourceChange);
}
