// libFuzzer target for the ".qlt" Truchet tile-set reader: any bytes must parse without a crash or
// undefined behaviour, every set read must hold its fields in range, what the writer makes of it
// must read back to the same text, and the file reader must agree with the in-memory one.
// The fuzz preset builds it and scripts/fuzz.sh runs it; the replay test runs its seeds.
#include "effects/stylize/U_TruchetTiles.h"
#include <QDir>
#include <QFile>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::vector<TTruchetTileSet> sets = ParseTruchetTileSets(bytes);
    for (const TTruchetTileSet& t : sets) {
        if (t.Name.isEmpty() || int(t.Kind) > 16 || t.Bands < 1 || t.Bands > 8) std::abort();
        for (float v : {t.Weight, t.Curvature, t.Fill, t.Jitter, t.EdgeWeight})
            if (!(v >= 0 && v <= 1)) std::abort();
    }
    const QByteArray once = FormatTruchetTileSets(sets);
    if (FormatTruchetTileSets(ParseTruchetTileSets(once)) != once) std::abort();

    static const QString path = QDir::temp().filePath(QStringLiteral("qlt_fuzz_%1.qlt").arg(getpid()));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    f.write(bytes);
    f.close();
    std::vector<TTruchetTileSet> loaded;
    const bool ok = LoadTruchetTileSets(path, loaded);
    if (ok != !sets.empty() || FormatTruchetTileSets(loaded) != once) std::abort();
    return 0;
}
