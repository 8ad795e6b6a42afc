// libFuzzer target for the zip reader: any bytes must open or fail cleanly, every listed name must
// be safe, and reading every entry must neither crash nor exceed its limit.
//
// Build and run from the repository root (clang with libFuzzer):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//     $(pkg-config --cflags Qt6Core libzip) tests/fuzz/zip_reader_fuzz.cpp assets/U_ZipArchive.cpp \
//     $(pkg-config --libs Qt6Core libzip) -o build/zip_fuzz
//   mkdir -p build/zip_corpus && cp assets/data/QUILLORY_LUTS.zip build/zip_corpus/
//   build/zip_fuzz build/zip_corpus -max_len=300000 -max_total_time=300 -rss_limit_mb=4096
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
