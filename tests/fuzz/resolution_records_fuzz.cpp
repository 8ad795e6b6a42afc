// libFuzzer target for the resolution-record inserters: any bytes are refused untouched or get
// exactly one record, and the result never grows by more than the record.
// The fuzz preset builds it and scripts/fuzz.sh runs it; the replay test runs its seeds.
#include "app/doc/U_PictureFiles.h"
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray in(reinterpret_cast<const char*>(data), qsizetype(size));
    QByteArray jpeg = in;
    if (InsertJpegDpi(jpeg, 300)) {
        if (jpeg.size() > in.size() + 76 || !jpeg.startsWith("\xFF\xD8") || !jpeg.contains(ExifDpiSegment(300))) abort();
        QByteArray again = jpeg;  // a second insert replaces, never adds
        if (!InsertJpegDpi(again, 72) || again.size() > jpeg.size()) abort();
    } else if (jpeg != in) {
        abort();
    }
    QByteArray png = in;
    if (InsertPngDpi(png, 300)) {
        if (png.size() > in.size() + 21 || !png.contains(PngPhysChunk(300))) abort();
    } else if (png != in) {
        abort();
    }
    return 0;
}
