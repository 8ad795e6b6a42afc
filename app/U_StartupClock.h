#pragma once
// Milliseconds since the process started (from the kernel's start time where it is readable, else
// since the program's static initialisation, which runs right after the loader).
#include <QtGlobal>

qint64 MsSinceProcessStart();
// Processor time the process has used so far, in milliseconds (all threads).
qint64 CpuMsSinceProcessStart();
// With QL_STARTUP_TIMING set, prints "startup: <what> <ms> ms after process start (cpu <c> ms)" to
// the error stream; the time is taken now unless given. Returns the time.
qint64 StartupTimingMark(const char* what, qint64 ms = -1);
