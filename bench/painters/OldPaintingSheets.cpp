// Writes what impressionist (310), watercolour 3 (311) and brushstrokes 3 (312) make of three test
// photos at their default sliders (and the photos), through the painter bridge as the program runs them.
// bench/painters/make_oldpainting_sheets.sh builds the contact sheets.
//   painters_oldpainting_sheets <out folder> [photo ...]
#include "bench/painters/SheetArgs.h"
#include "core/U_EffectCatalogue.h"
#include "core/U_UiThread.h"
#include "gfx/Codec.h"
#include "gfx/Surface.h"
#include "painters/U_PainterBridge.h"
#include <QFileInfo>
#include <cstdio>

int main(int argc, char** argv) {
    QString out;
    QStringList photos;
    if (!bench::SheetArgs(argc, argv, {"astronaut.png", "chelsea.png", "coffee.png"}, out, photos)) return 2;
    SetUiThread();
    struct TRow {
        int Effect;
        TEffectProc Proc;
    };
    const TRow rows[] = {{310, ImpressionistEffect}, {311, Watercolor3Effect}, {312, OldBrushstrokes}};
    int failed = 0;
    for (const QString& path : photos) {
        const gfx::ImagePtr src = bench::SheetPhoto(path);
        if (!src) {
            ++failed;
            continue;
        }
        const QString name = QFileInfo(path).completeBaseName();
        gfx::EncodeToFile(*src, QStringLiteral("%1/%2_src.png").arg(out, name), gfx::ImageFormat::Png);
        for (const TRow& r : rows) {
            const TEffectInfo* info = FindEffectInfo(r.Effect);
            const int* p = info->Defaults;
            gfx::SurfacePtr dest = gfx::Surface::MakeRaster(src->width(), src->height());
            r.Proc(src, *dest, p[0], p[1], p[2], p[3], p[4], false);
            ProcessQueuedUiCalls();
            const QString file = QStringLiteral("%1/%2_%3.png").arg(out, name).arg(r.Effect);
            const QString err = gfx::EncodeToFile(*dest->snapshot(), file, gfx::ImageFormat::Png);
            if (!err.isEmpty()) {
                std::fprintf(stderr, "%s: %s\n", qPrintable(file), qPrintable(err));
                ++failed;
            }
        }
    }
    return failed ? 1 : 0;
}
