// libFuzzer target for the zip reader: any bytes must open or fail cleanly, every listed name must
// be safe, and reading every entry must neither crash nor exceed its limit.
// The fuzz preset builds it and scripts/fuzz.sh runs it; the replay test runs its seeds.
#include "assets/U_ZipArchive.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    auto zip = assets::TZipReader::OpenBytes(bytes);
    if (!zip) return 0;
    for (int i = 0; i < zip->Count(); ++i) {
        if (!assets::IsSafeEntryName(zip->NameAt(i))) abort();
        std::optional<QByteArray> e = zip->ReadAt(i, 1 << 20);
        if (e && e->size() > (1 << 20)) abort();
    }
    return 0;
}
