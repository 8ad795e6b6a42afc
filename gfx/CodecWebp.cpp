// WebP through libwebp (decode with demux for the ICC and EXIF chunks; lossy encode).
#include "gfx/CodecInternal.h"
#include "gfx/Parallel.h"
#include "gfx/Pixel.h"
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <vector>

namespace gfx::detail {

namespace {
// Decodes and encodes WebP pictures in memory. The size comes from WebPGetInfo, while the ICC
// profile and EXIF orientation come from this demuxer pass, which skips an output passed as null
// and leaves both untouched if the container cannot be parsed. DecodeWebp builds on PeekWebp, then
// makes a second pass for the profile and passes straight-alpha pixels to Finish. Encoding goes
// the other way, un-premultiplying into a packed buffer first.
void ReadChunks(const QByteArray& data, QByteArray* icc, int* orientation) {
    WebPData wd{reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size())};
    WebPDemuxer* dm = WebPDemux(&wd);
    if (!dm) return;
    WebPChunkIterator it;
    if (icc && WebPDemuxGetChunk(dm, "ICCP", 1, &it)) {
        *icc = QByteArray(reinterpret_cast<const char*>(it.chunk.bytes), qsizetype(it.chunk.size));
        WebPDemuxReleaseChunkIterator(&it);
    }
    if (orientation && WebPDemuxGetChunk(dm, "EXIF", 1, &it)) {
        *orientation = ExifOrientation(it.chunk.bytes, it.chunk.size);
        WebPDemuxReleaseChunkIterator(&it);
    }
    WebPDemuxDelete(dm);
}
}  // namespace

ImageInfo PeekWebp(const QByteArray& data) {
    ImageInfo info;
    info.format = ImageFormat::Webp;
    int w = 0, h = 0;
    if (!WebPGetInfo(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()), &w, &h)) {
        info.error = QStringLiteral("Cannot read the WebP header.");
        return info;
    }
    // Without a readable EXIF chunk the orientation keeps its default of 1.
    ReadChunks(data, nullptr, &info.orientation);
    info.size = info.orientation >= 5 ? QSize(h, w) : QSize(w, h);
    return info;
}

DecodeResult DecodeWebp(const QByteArray& data, const DecodeOptions& opt) {
    DecodeResult r;
    r.info = PeekWebp(data);
    if (!r.info.ok()) { r.error = r.info.error; return r; }
    // info.size is as displayed, but the decoder writes the stored layout. A picture stored as
    // 4000 x 3000 with orientation 6 is reported as 3000 x 4000 and turned back here.
    const QSize raw = r.info.orientation >= 5 ? r.info.size.transposed() : r.info.size;
    r.error = CheckSize(raw.width(), raw.height(), opt.maxPixels);
    if (!r.error.isEmpty()) return r;
    QByteArray icc;
    ReadChunks(data, &icc, nullptr);
    QImage img = NewRaster(raw.width(), raw.height());
    img.reinterpretAsFormat(QImage::Format_ARGB32);
    if (img.isNull()) { r.error = QStringLiteral("Not enough memory to decode the picture."); return r; }
    // Returns null if the data is damaged or the buffer too small. It writes straight alpha, so
    // Finish is told to premultiply.
    if (!WebPDecodeBGRAInto(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()), img.bits(),
                            size_t(img.sizeInBytes()), img.bytesPerLine())) {
        r.error = QStringLiteral("Cannot decode the WebP picture (damaged or truncated file).");
        return r;
    }
    return Finish(std::move(img), r.info, icc, opt, false);
}

void UnpremultiplyRows(const Image& img, uint8_t* dst) {
    const int w = img.width();
    ParallelRows(0, img.height(), w, 32, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) {
            const uint8_t* s = img.row(y);
            // Each row has its own place in dst, so threads never write to the same bytes. The
            // cast comes first to keep the product in size_t.
            uint8_t* d = dst + size_t(y) * w * 4;
            for (int x = 0; x < w; ++x, s += 4, d += 4) {
                const uint8_t a = s[3];
                d[3] = a;
                // At alpha 255 premultiplied and straight colours are equal, and at 0 there is no
                // colour to recover, so both are copied.
                if (a == 255 || a == 0) { d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; continue; }
                d[0] = Unpremul(s[0], a); d[1] = Unpremul(s[1], a); d[2] = Unpremul(s[2], a);
            }
        }
    });
}

EncodeResult EncodeWebp(const Image& img, const EncodeOptions& opt) {
    EncodeResult r;
    // Checked before the buffer is allocated, because the format cannot store longer sides.
    if (img.width() > WEBP_MAX_DIMENSION || img.height() > WEBP_MAX_DIMENSION) {
        r.error = QStringLiteral("The picture is too large for WebP (at most %1 pixels a side).").arg(WEBP_MAX_DIMENSION);
        return r;
    }
    // Holds a whole second copy of the picture: 4000 x 3000 pixels take 48,000,000 bytes.
    std::vector<uint8_t> plain(size_t(img.width()) * img.height() * 4);
    UnpremultiplyRows(img, plain.data());
    uint8_t* out = nullptr;
    const size_t n = WebPEncodeBGRA(plain.data(), img.width(), img.height(), img.width() * 4,
                                    float(std::clamp(opt.quality, 0, 100)), &out);
    if (n == 0 || !out) {
        r.error = QStringLiteral("Cannot encode WebP.");
        return r;
    }
    r.data = QByteArray(reinterpret_cast<const char*>(out), qsizetype(n));
    // libwebp allocated the output, so it is released with WebPFree once copied.
    WebPFree(out);
    return r;
}

}  // namespace gfx::detail
