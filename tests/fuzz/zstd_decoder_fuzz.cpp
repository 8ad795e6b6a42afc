// libFuzzer target for the Zstandard decoder: any bytes must decode or be refused with
// EZstdError, without a crash, leak or out-of-bounds access; a decode must respect the output
// limit exactly (the same bytes at a limit of their own size, a refusal one byte below it).
// The fuzz preset builds it and scripts/fuzz.sh runs it; the replay test runs its seeds.
#include "assets/U_Zstd.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Keep single inputs quick: a few bytes of RLE blocks may legally ask for many megabytes.
    constexpr int64_t kLimit = 32LL << 20;
    QByteArray out;
    try {
        out = assets::ZstdDecompress(data, int64_t(size), kLimit);
    } catch (const assets::EZstdError&) {
        return 0;
    }
    if (out.size() > kLimit) std::abort();
    if (!out.isEmpty()) {
        if (assets::ZstdDecompress(data, int64_t(size), out.size()) != out) std::abort();
        try {
            assets::ZstdDecompress(data, int64_t(size), out.size() - 1);
            std::abort();
        } catch (const assets::EZstdError&) {
        }
    }
    return 0;
}
