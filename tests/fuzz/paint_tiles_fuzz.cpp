// libFuzzer target for the paint-tile parser: any bytes either parse into whole tiles or are
// refused with the parser's message, without a crash, leak or out-of-bounds access.
// The fuzz preset builds it and scripts/fuzz.sh runs it; the replay test runs its seeds.
#include "painters/U_CPPaintTiles.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const TPaintTileSet s = ParsePaintTiles(std::span<const uint8_t>(data, size));
        if (s.Count < 1 || s.Samples.size() != size_t(s.Count) * 65536 || 16 + s.Samples.size() > size) std::abort();
        TStrokeLay lay;
        lay.CutU = lay.CutV = true;
        lay.Sd = int32_t(size);
        const float v = StrokeTileAt(s, lay, 1000.5f, 77.25f) + PaintTileAt(s, s.Count - 1, 1023.5f, 255.5f);
        if (!(v > -2 && v < 2)) std::abort();
    } catch (const std::runtime_error& e) {
        if (std::strcmp(e.what(), "Classic Painters: bad paint tiles") != 0) std::abort();
    }
    return 0;
}
