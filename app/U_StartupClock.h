#pragma once
// Milliseconds since the program's static initialisation, which runs right after the process starts.
#include <QtGlobal>

qint64 MsSinceProcessStart();
