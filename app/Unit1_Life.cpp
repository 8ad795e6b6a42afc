// Run-state queries and housekeeping: the least the start-up needs. The window-life unit (closing,
// shut-down, housekeeping) replaces this file.
#include "app/Unit1.h"
#include "core/U_WorkState.h"

bool TForm1::IsEffectRunning() const { return Work().FCurrentEffectNumber != -1; }

bool TForm1::IsBackgroundWorkRunning() const {
    const TWorkState& w = Work();
    return IsEffectRunning() || w.FScriptRunning || w.FBackgroundWorkers > 0;
}

bool TForm1::GetCancel() const { return Work().FCancel; }

void TForm1::CleanUpTimerTimer() {
    const TWorkState& w = Work();
    if (w.FCurrentEffectNumber == -1 && !w.FManualBrushFrame) UpdateProgressBar(101);
}
