// libFuzzer target for the old-painting brush reader: any bytes either give records whose pixel
// arrays match their sizes or raise the reader's error; nothing reads past the blob.
// The fuzz preset builds it and scripts/fuzz.sh runs it; the replay test runs its seeds.
#include "painters/U_OldPaintings.h"
#include <QByteArray>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray blob(reinterpret_cast<const char*>(data), qsizetype(size));
    for (int count : {1, 5}) {
        try {
            const std::vector<TOPBrush> b = ParseOldBrushes(blob, count);
            if (int(b.size()) != count) std::abort();
            for (const TOPBrush& r : b)
                if (!OPBrushUsable(r)) std::abort();
        } catch (const std::runtime_error&) {
        }
    }
    return 0;
}
