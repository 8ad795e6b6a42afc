#pragma once
// The hidden single-effect test: "--wctest" anywhere on the command line, followed by the input
// file, the output file, P1..P5 and the effect number. Runs the effect on the calling thread, writes
// the result and the one-line "wctest_status.txt" beside it. Needs only a QGuiApplication.
#include <QString>
#include <QStringList>

// Position of "--wctest" (any case) in args (args[0] is the program), or -1.
int FindWcTestOption(const QStringList& args);
// Runs the test for args; returns the status text that was written.
QString RunWcTest(const QStringList& args);

// The whole mode for the main block: false without "--wctest" in args; otherwise makes the
// application object (no window ever exists, so the offscreen platform is enough), runs the test
// and returns true.
bool RunWcTestModeWithArgs(const QStringList& args);
