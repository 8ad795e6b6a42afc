#pragma once
// The main window's side of the vector document: the history's vector stamp, undo and redo
// bringing the vector form back, the palette-knife form switch, and the canvas's sharp view of a
// zoomed vector result with its 150 ms build timer.
#include "core/ImageHistory.h"

class TForm1;

// The history environment with the vector stamp of pictures that render the vector document.
THistoryEnv VectorHistoryEnv();
// Once the window is built: the palette-knife hook, the sharp view and its timer.
void InstallVectorDocumentHooks(TForm1& form);
// After undo or redo made the restored picture current.
void RestoreVectorAfterHistoryStep(TForm1& form);
