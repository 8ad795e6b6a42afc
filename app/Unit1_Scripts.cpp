// Script runs from the main window and the script editor's window side.
#include "app/Unit1.h"
#include "core/U_WorkState.h"

bool TForm1::ScriptRunning() const { return Work().FScriptRunning; }
