// Effect option switches, side windows and preview requests: the least the effect lists need. The
// side-panel unit replaces this file.
#include "app/Unit1.h"
#include "app/U_Timer.h"

void TForm1::UpdatePathsOnlySwitchVisual() {}
void TForm1::UpdateVectorStrokesSwitchVisual() {}
void TForm1::HideContourColorWindow() {}
bool TForm1::ContourColorWindowVisible() const { return false; }
void TForm1::InitEmbeddedLUTs() {}
void TForm1::LoadPaletteReference() {}
void TForm1::RequestEffectPreview() { UpdatePreviewTimer->SetEnabled(true); }
