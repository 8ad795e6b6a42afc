// The command-line test modes that run inside the main window. The test-mode unit replaces this file.
#include "app/Unit1.h"

bool TForm1::StartCommandLineMode(const QStringList&) { return false; }
