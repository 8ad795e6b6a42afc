// libFuzzer target for the brush archive reader (".afbrushes") with its zlib and Zstandard
// entries: any bytes must load or give 0 tips cleanly, within the tip and size limits.
//
// No real archive is public; the seeds are the hand-built fixtures (zlib and Zstandard tiles, both
// table layouts, 8- and 16-bit brushes), written by the target when QL_FUZZ_WRITE_SEEDS is set.
// The fuzz preset builds it and scripts/fuzz.sh runs it; the replay test runs its seeds.
#include "assets/U_AFBrushReader.h"
#include "tests/assets/BrushFixtures.h"

#include <QDir>
#include <QFile>
#include <cstdint>
#include <cstdlib>

using namespace brushfix;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const QString dir = qEnvironmentVariable("QL_FUZZ_WRITE_SEEDS");
    if (dir.isEmpty()) return 0;
    TAFBrush dark{6, 20, 12, std::vector<uint32_t>(240, 240), false};
    dark.values[30] = 3;
    TAFBrush locked = AFDisc(9, 9);
    locked.locked = true;
    const std::vector<QByteArray> seeds = {
        AFArchive(AFBrushEntries({AFDisc(30, 20), AFDisc(12, 40, 7)})),
        AFArchive(AFBrushEntries({AFDisc(30, 20), dark}, true), true),
        AFArchive(AFBrushEntries({locked, AFDisc(260, 8), AFDisc(130, 5, 7)}, true)),
    };
    for (size_t i = 0; i < seeds.size(); ++i) {
        QFile f(QDir(dir).filePath(QStringLiteral("fixture_%1.afbrushes").arg(i)));
        if (f.open(QIODevice::WriteOnly)) f.write(seeds[i]);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    std::vector<gfx::ImagePtr> tips;
    const int n = LoadAFBrushes(bytes, tips, 64, 20, {});
    if (n != int(tips.size()) || n > 20) abort();
    for (const auto& t : tips)
        if (!t || t->width() > 64 || t->height() > 64 || t->width() < 1 || t->height() < 1) abort();
    return 0;
}
