// Opens one SVG file the way the program does and writes what the user would see, for looking at
// our reader beside other renderers:
//   svg_open_file IN.svg OUT.png [OPENSIZE [ZOOM]]
// OPENSIZE is the "svgopensize" value (-1 automatic, the default); with ZOOM above 1 a picture
// that became the vector document is drawn again at that many times its size (the sharp view).
// Prints which reader answered ("own", "generic" or "rendered") and the picture size.
#include "core/U_AdvancedParams.h"
#include "core/U_UiThread.h"
#include "gfx/Codec.h"
#include "vector/U_SvgReader.h"
#include "vector/U_VectDocument.h"
#include "vector/U_VectDraw.h"
#include <QFile>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: %s IN.svg OUT.png [OPENSIZE [ZOOM]]\n", argv[0]);
        return 2;
    }
    SetUiThread();
    SvgOpenSize = argc > 3 ? std::atoi(argv[3]) : -1;
    const int zoom = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;
    QFile f(QString::fromLocal8Bit(argv[1]));
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    const std::string text = DecodeSvgText(f.readAll());
    const bool own = text.find(OwnSvgMark) != std::string::npos;
    gfx::ImagePtr img = SvgTextToImage(text, false);
    if (!img) {
        std::printf("%s: no picture\n", argv[1]);
        return 1;
    }
    const bool vector = IsVectorResultImage(img);
    if (vector && zoom > 1) img = RenderVectorDocument(img->width() * zoom, img->height() * zoom, true);
    if (!img) return 1;
    const QString err = gfx::EncodeToFile(*img, QString::fromLocal8Bit(argv[2]), gfx::ImageFormat::Png);
    if (!err.isEmpty()) {
        std::fprintf(stderr, "%s\n", err.toLocal8Bit().constData());
        return 1;
    }
    std::printf("%s: %s %dx%d\n", argv[1], vector ? (own ? "own" : "generic") : "rendered", img->width(), img->height());
    return 0;
}
