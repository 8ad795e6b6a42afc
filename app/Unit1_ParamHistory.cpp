// Parameter history: not kept yet. The parameter-history unit replaces this file.
#include "app/Unit1.h"

void TForm1::RecordParamHistory() {}
void TForm1::UpdateParamHistoryIcons() {}
