// Parameter history and the parameter header icons: kept by the effect panel.
#include "app/U_EffectPanelUI.h"
#include "app/Unit1.h"

void TForm1::RecordParamHistory() { TEffectPanel::Of(*this).RecordParamHistory(); }
void TForm1::UpdateParamHistoryIcons() { TEffectPanel::Of(*this).UpdateParamHistoryIcons(); }
