// libFuzzer target for the picture decoders (header peek and full decode, every format).
// Build and run by hand from the repository root:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address -I. tests/gfx/fuzz/DecodeFuzz.cpp \
//     gfx/Codec.cpp gfx/CodecJpeg.cpp gfx/CodecWebp.cpp gfx/CodecTiffAvif.cpp gfx/Image.cpp platform/ThreadPool.cpp platform/System.cpp \
//     $(pkg-config --cflags --libs Qt6Gui libjpeg libwebp libwebpdemux libavif libtiff-4 lcms2) \
//     -fPIC -o build/gfx_decode_fuzz
//   mkdir -p build/fuzz-corpus && cp ../shared/testdata/formats/* ../shared/testdata/edge-images/* build/fuzz-corpus/
//   build/gfx_decode_fuzz -max_total_time=300 -rss_limit_mb=4096 -max_len=200000 build/fuzz-corpus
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
