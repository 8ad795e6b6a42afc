// libFuzzer target for the picture decoders (header peek and full decode, every format).
// The fuzz preset builds it and scripts/fuzz.sh runs it; the replay test runs its seeds.
#include "gfx/Codec.h"
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    gfx::PeekImage(bytes);
    gfx::DecodeOptions o;
    o.maxPixels = 4'000'000;  // keeps each run small; the limit path is what matters here
    const gfx::DecodeResult r = gfx::DecodeImage(bytes, o);
    if (r.ok() && r.image->width() <= 0) __builtin_trap();
    return 0;
}
