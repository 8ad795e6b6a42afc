// Effect option switches, side windows and preview requests: kept by the effect panel.
#include "app/U_EffectPanelUI.h"
#include "app/Unit1.h"

// Forwards side-panel calls on the main form to the TEffectPanel object that Of returns for it, so
// the form keeps no panel logic here.
void TForm1::UpdatePathsOnlySwitchVisual() { TEffectPanel::Of(*this).UpdatePathsOnlySwitchVisual(); }
void TForm1::UpdateVectorStrokesSwitchVisual() { TEffectPanel::Of(*this).UpdateVectorStrokesSwitchVisual(); }
void TForm1::HideContourColorWindow() { TEffectPanel::Of(*this).HideContourColorWindow(); }
bool TForm1::ContourColorWindowVisible() const {
    // Of needs a non-const form, so this const query casts the constness away before asking the
    // panel.
    return TEffectPanel::Of(*const_cast<TForm1*>(this)).ContourColorWindowVisible();
}
void TForm1::InitEmbeddedLUTs() { TEffectPanel::Of(*this).InitEmbeddedLUTs(); }
void TForm1::LoadPaletteReference() { TEffectPanel::Of(*this).LoadPaletteReference(QString()); }
void TForm1::RequestEffectPreview() { TEffectPanel::Of(*this).RequestEffectPreview(); }
