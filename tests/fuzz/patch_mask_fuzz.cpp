// libFuzzer target for the patch mask reader: the first two bytes give the wanted size (1..64 a
// side), the rest is the PNG, base64-encoded as the SVG files carry it. Any bytes must decode
// without a crash to either nothing or exactly width x height mask bytes.
// The fuzz preset builds it and scripts/fuzz.sh runs it; the replay test runs its seeds.
#include "tests/support/GuiApplication.h"
#include "vector/U_VectDraw.h"
#include <QByteArray>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qltest::EnsureGuiApplication();
    if (size < 2) return 0;
    const int w = 1 + data[0] % 64, h = 1 + data[1] % 64;
    const QByteArray png(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));
    const std::vector<uint8_t> m = DecodePatchMask(QString::fromLatin1(png.toBase64()), w, h);
    if (!m.empty() && m.size() != size_t(w) * size_t(h)) std::abort();
    // The raw bytes as text (mostly not base64 at all) must be refused or read the same way.
    const std::vector<uint8_t> raw = DecodePatchMask(QString::fromLatin1(png), w, h);
    if (!raw.empty() && raw.size() != size_t(w) * size_t(h)) std::abort();
    return 0;
}
