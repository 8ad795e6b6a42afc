// libFuzzer target for the ".cube" reader: any bytes must parse without a crash, leak or
// out-of-bounds access, and the file reader must agree with the in-memory one.
// The fuzz preset builds it and scripts/fuzz.sh runs it; the replay test runs its seeds.
#include "effects/photo/U_CubeReader.h"
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const TCubeTable t = ParseCube(reinterpret_cast<const char*>(data), size);
    if (t.Size != 0 && t.Lattice.size() != size_t(t.Size) * t.Size * t.Size) std::abort();

    static const QString path = QDir::temp().filePath(QStringLiteral("cube_fuzz_%1.cube").arg(getpid()));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    f.write(reinterpret_cast<const char*>(data), qint64(size));
    f.close();
    const TCubeTable u = LoadCubeFromFile(path);
    if (u.Size != t.Size || u.Lattice.size() != t.Lattice.size()) std::abort();
    for (size_t i = 0; i < t.Lattice.size(); ++i)
        if (std::memcmp(&t.Lattice[i], &u.Lattice[i], sizeof(TLUTRGBf)) != 0) std::abort();
    return 0;
}
