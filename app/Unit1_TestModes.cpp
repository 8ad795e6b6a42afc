// The command-line test modes that run inside the main window: "-vectsvg" (Unit1_VectSvgMode.cpp)
// and "-brushbench" (Unit1_BrushBench.cpp).
#include "app/Unit1.h"
#include "app/Unit1_VectSvgMode.h"
#include <QFileInfo>

bool TForm1::StartCommandLineMode(const QStringList& args) {
    if (args.size() < 4 || !QFileInfo(args[2]).isFile()) return false;
    const QString mode = args[1];
    if (mode.compare(QLatin1String("-vectsvg"), Qt::CaseInsensitive) == 0) return StartVectSvgMode(*this, args);
    if (mode.compare(QLatin1String("-brushbench"), Qt::CaseInsensitive) == 0) return StartBrushBench(args);
    return false;
}
