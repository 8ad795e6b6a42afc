#pragma once
// The update check of the main window (its request is app/doc/U_UpdateCheck) and the entry of the
// Advanced settings dialog.
#include "app/doc/U_UpdateCheck.h"

class TForm1;
class QLabel;
class QWidget;

// Checks started and not yet shown (tests wait for 0).
int UpdateChecksRunning();
// What a finished check shows, on the user-interface thread.
void ShowUpdateResult(TForm1& form, bool manual, const update::TUpdateResult& result);
// The panel offering a newer version, and the program bar's fading notice (made on first use).
QWidget* UpdatePanel(TForm1& form);
QLabel* UpdateNotice(TForm1& form);
