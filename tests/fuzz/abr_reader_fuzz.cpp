// libFuzzer target for the ABR brush reader: any bytes must parse or stop cleanly, never add more
// tips than asked for, and never make a tip larger than the size limit.
//
// Seeds: the real brush files and the hand-built fixtures of every version (written by the
// target itself when QL_FUZZ_WRITE_SEEDS names a folder).
// The fuzz preset builds it and scripts/fuzz.sh runs it; the replay test runs its seeds.
#include "assets/U_ABRReader.h"
#include "tests/assets/BrushFixtures.h"

#include <QDir>
#include <QFile>
#include <cstdint>
#include <cstdlib>

using namespace brushfix;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const QString dir = qEnvironmentVariable("QL_FUZZ_WRITE_SEEDS");
    if (dir.isEmpty()) return 0;
    const TSample raw = Grey8(5, 3, 9, false), packed = Grey8(9, 4, 200, true);
    TSample s16{3, 2, 16, true, {0x80, 0, 0x7F, 0x80, 1, 0, 0, 1, 0, 2, 0xFF, 0xFF}, {}};
    const std::vector<QByteArray> seeds = {
        AbrV12(1, {AbrRecord(1, raw), AbrRecord(1, packed, 1), AbrRecord(1, packed)}),
        AbrV12(2, {AbrRecord(2, packed), AbrRecord(2, s16)}),
        AbrV6(6, 1, {SampBlock(1, {raw, packed, s16})}),
        AbrV6(7, 2, {Block("patt", QByteArray(12, 'p')), SampBlock(2, {packed, raw})}),
        AbrV6(10, 2, {SampBlock(2, {s16}), Block("desc", QByteArray(8, 'd'))}),
    };
    for (size_t i = 0; i < seeds.size(); ++i) {
        QFile f(QDir(dir).filePath(QStringLiteral("fixture_%1.abr").arg(i)));
        if (f.open(QIODevice::WriteOnly)) f.write(seeds[i]);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    std::vector<gfx::ImagePtr> tips;
    const int n = LoadABRBrushes(bytes, tips, 64, 20, {});
    if (n != int(tips.size()) || n > 20) abort();
    for (const auto& t : tips)
        if (!t || t->width() > 64 || t->height() > 64 || t->width() < 1 || t->height() < 1) abort();
    return 0;
}
