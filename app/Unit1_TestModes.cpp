// The command-line test modes that run inside the main window. "-vectsvg" needs the vectorising
// effect; until it exists the mode says so and the program ends. "-brushbench": Unit1_BrushBench.cpp.
#include "app/Unit1.h"
#include "core/U_DebugLog.h"
#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>

bool TForm1::StartCommandLineMode(const QStringList& args) {
    if (args.size() < 4 || !QFileInfo(args[2]).isFile()) return false;
    const QString mode = args[1];
    if (mode.compare(QLatin1String("-brushbench"), Qt::CaseInsensitive) == 0) return StartBrushBench(args);
    if (mode != QLatin1String("-vectsvg") && mode != QLatin1String("-brushbench")) return false;
    const QString text = mode + QStringLiteral(": this test mode is not available in this build.");
    DebugLog(text);
    std::fprintf(stderr, "%s\n", qPrintable(text));
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(2); });
    return true;
}
