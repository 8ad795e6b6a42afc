// The gallery strip: only the unsaved-changes mark so far. The gallery unit replaces this file.
#include "app/Unit1.h"
#include "core/U_WorkState.h"

void TForm1::HistoryImageSaved(const gfx::ImagePtr&, const gfx::ImagePtr&, bool) { Work().FImageDirty = true; }
