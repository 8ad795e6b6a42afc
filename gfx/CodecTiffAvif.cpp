// TIFF through libtiff (first page, any layout, via its RGBA interface) and AVIF through libavif.
#include "gfx/CodecInternal.h"
#include <avif/avif.h>
#include <tiffio.h>
#include <cstring>
#include <mutex>

namespace gfx::detail {
namespace {

// Decodes TIFF and AVIF pictures from a byte array. For TIFF, libtiff reads through callbacks on a
// Mem cursor; DecodeTiff peeks first, checks the size, then opens the data a second time to read
// the pixels. For AVIF, ParseAvif reads the header and leaves the decoder open, so DecodeAvif can
// go on to the first frame with the same object. Both end in Finish, TIFF with premultiplied
// pixels and AVIF with straight ones.
struct Mem {
    const QByteArray* data;
    toff_t pos = 0;
};
// Clips the read to what is left: with 100 bytes and the cursor at 90, a request for 20 returns
// 10. At or past the end it returns 0, which libtiff takes as a short read.
tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t n) {
    Mem* m = static_cast<Mem*>(h);
    const toff_t size = toff_t(m->data->size());
    if (m->pos >= size) return 0;
    const tsize_t k = tsize_t(std::min<toff_t>(toff_t(n), size - m->pos));
    std::memcpy(buf, m->data->constData() + m->pos, size_t(k));
    m->pos += toff_t(k);
    return k;
}
// The source is read-only, so no byte is ever accepted.
tsize_t MemWrite(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    Mem* m = static_cast<Mem*>(h);
    const toff_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? toff_t(m->data->size()) : 0;
    // The cursor may land past the end; MemRead checks for that.
    m->pos = base + off;
    return m->pos;
}
// Nothing to release, since the bytes belong to the caller.
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return toff_t(static_cast<Mem*>(h)->data->size()); }
// Returning 0 declines memory mapping, so libtiff uses the read and seek callbacks.
int MemMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void MemUnmap(thandle_t, tdata_t, toff_t) {}

TIFF* OpenTiff(Mem& m) {
    // The handlers are global to the process, so they are replaced just once, even with several
    // threads decoding.
    static std::once_flag once;
    std::call_once(once, [] {  // libtiff would print every complaint to stderr
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
    });
    // The handle keeps the address of m, so m and its byte array must outlive it. The "m" in the
    // mode turns memory mapping off.
    return TIFFClientOpen("memory", "rm", &m, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
}

}  // namespace

ImageInfo PeekTiff(const QByteArray& data) {
    ImageInfo info;
    info.format = ImageFormat::Tiff;
    Mem m{&data};
    TIFF* t = OpenTiff(m);
    if (!t) { info.error = QStringLiteral("Cannot read the TIFF header."); return info; }
    // Start at zero so that a missing tag is reported as having no picture.
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFClose(t);
    if (w == 0 || h == 0) info.error = QStringLiteral("The TIFF file has no picture.");
    // Clamped because a side above INT32_MAX would turn negative as an int; the clamped value
    // still looks huge to CheckSize.
    info.size = QSize(int(std::min<uint32_t>(w, INT32_MAX)), int(std::min<uint32_t>(h, INT32_MAX)));
    return info;  // the RGBA reader applies the TIFF orientation itself
}

DecodeResult DecodeTiff(const QByteArray& data, const DecodeOptions& opt) {
    DecodeResult r;
    r.info = PeekTiff(data);
    if (!r.info.ok()) { r.error = r.info.error; return r; }
    // Runs before the raster is allocated, since the sides come straight from the file.
    r.error = CheckSize(r.info.size.width(), r.info.size.height(), opt.maxPixels);
    if (!r.error.isEmpty()) return r;
    Mem m{&data};
    TIFF* t = OpenTiff(m);
    if (!t) { r.error = QStringLiteral("Cannot read the TIFF file."); return r; }
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    QByteArray icc;
    uint32_t iccLen = 0;
    void* iccData = nullptr;
    // The profile memory belongs to libtiff and goes away with TIFFClose, so it is copied here.
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccLen, &iccData) && iccData && iccLen > 0)
        icc = QByteArray(static_cast<const char*>(iccData), qsizetype(iccLen));
    QImage img = NewRaster(int(w), int(h));
    img.reinterpretAsFormat(QImage::Format_ARGB32);
    if (img.isNull()) { TIFFClose(t); r.error = QStringLiteral("Not enough memory to decode the picture."); return r; }
    char emsg[1024] = {};
    // Asks whether the RGBA interface can handle this layout, and puts the reason in emsg if not.
    if (!TIFFRGBAImageOK(t, emsg)) {
        TIFFClose(t);
        r.error = QStringLiteral("Cannot decode the TIFF picture: %1").arg(QString::fromLatin1(emsg));
        return r;
    }
    // The RGBA interface gives premultiplied R, G, B, A bytes in rows of exactly w pixels.
    const bool ok = img.bytesPerLine() == qsizetype(w) * 4 &&
                    TIFFReadRGBAImageOriented(t, w, h, reinterpret_cast<uint32_t*>(img.bits()), ORIENTATION_TOPLEFT, 0);
    // The handle has no owner object, so each return after a successful open must close it first.
    TIFFClose(t);
    if (!ok) { r.error = QStringLiteral("Cannot decode the TIFF picture (damaged file)."); return r; }
    for (int y = 0; y < int(h); ++y) {
        uint8_t* p = img.scanLine(y);
        // Swaps red and blue to get BGRA: bytes 10, 20, 30, 255 become 30, 20, 10, 255.
        for (uint32_t x = 0; x < w; ++x, p += 4) std::swap(p[0], p[2]);
    }
    return Finish(std::move(img), r.info, icc, opt, true);
}

namespace {
struct AvifDec {
    avifDecoder* d = avifDecoderCreate();
    ~AvifDec() { if (d) avifDecoderDestroy(d); }
};

// Folds the AVIF rotation and mirror into one EXIF orientation. The angle counts quarter turns
// anticlockwise, so 1 gives 8 and 3 gives 6. The mirror comes after the rotation: a half turn
// followed by a left-right mirror equals a top-bottom flip, hence 4.
int AvifOrientation(const avifImage* im) {
    const bool rot = im->transformFlags & AVIF_TRANSFORM_IROT, mir = im->transformFlags & AVIF_TRANSFORM_IMIR;
    const int a = rot ? im->irot.angle & 3 : 0;
    if (!mir) return a == 0 ? 1 : a == 1 ? 8 : a == 2 ? 3 : 6;
    const bool lr = im->imir.mode == 1;
    switch (a) {
        case 0: return lr ? 2 : 4;
        case 1: return lr ? 7 : 5;
        case 2: return lr ? 4 : 2;
        default: return lr ? 5 : 7;
    }
}

bool ParseAvif(AvifDec& dec, const QByteArray& data, ImageInfo& info) {
    info.format = ImageFormat::Avif;
    if (!dec.d) { info.error = QStringLiteral("Not enough memory."); return false; }
    // The lower of the two limits applies, and it must be set before parsing. The caller's
    // maxPixels is checked later, in DecodeAvif.
    dec.d->imageSizeLimit = uint32_t(std::min<int64_t>(kMaxDecodePixels, AVIF_DEFAULT_IMAGE_SIZE_LIMIT));
    dec.d->strictFlags = AVIF_STRICT_DISABLED;  // accept files of older writers
    // The decoder reads from the array without copying it, so data must outlive dec.
    avifResult res = avifDecoderSetIOMemory(dec.d, reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()));
    if (res == AVIF_RESULT_OK) res = avifDecoderParse(dec.d);
    if (res != AVIF_RESULT_OK) {
        info.error = QStringLiteral("Cannot read the AVIF picture: %1").arg(QString::fromLatin1(avifResultToString(res)));
        return false;
    }
    info.orientation = AvifOrientation(dec.d->image);
    // libavif reports the size before rotation, so quarter turns swap the sides for display.
    const QSize raw(int(dec.d->image->width), int(dec.d->image->height));
    info.size = info.orientation >= 5 ? raw.transposed() : raw;
    return true;
}
}  // namespace

ImageInfo PeekAvif(const QByteArray& data) {
    ImageInfo info;
    AvifDec dec;
    ParseAvif(dec, data, info);
    return info;
}

DecodeResult DecodeAvif(const QByteArray& data, const DecodeOptions& opt) {
    DecodeResult r;
    AvifDec dec;
    if (!ParseAvif(dec, data, r.info)) { r.error = r.info.error; return r; }
    avifImage* im = dec.d->image;
    r.error = CheckSize(im->width, im->height, opt.maxPixels);
    if (!r.error.isEmpty()) return r;
    // Called once, so an image sequence yields its first frame.
    avifResult res = avifDecoderNextImage(dec.d);
    if (res != AVIF_RESULT_OK) {
        r.error = QStringLiteral("Cannot decode the AVIF picture: %1").arg(QString::fromLatin1(avifResultToString(res)));
        return r;
    }
    im = dec.d->image;
    QImage img = NewRaster(int(im->width), int(im->height));
    img.reinterpretAsFormat(QImage::Format_ARGB32);
    if (img.isNull()) { r.error = QStringLiteral("Not enough memory to decode the picture."); return r; }
    avifRGBImage rgb;
    // Takes size and defaults from im, including straight alpha, so the fields below must be set
    // after it.
    avifRGBImageSetDefaults(&rgb, im);
    rgb.format = AVIF_RGB_FORMAT_BGRA;
    // Pictures with 10 or 12 bits per channel are reduced to 8 here.
    rgb.depth = 8;
    // The conversion writes directly into the raster, using its row stride.
    rgb.pixels = img.bits();
    rgb.rowBytes = uint32_t(img.bytesPerLine());
    res = avifImageYUVToRGB(im, &rgb);
    if (res != AVIF_RESULT_OK) {
        r.error = QStringLiteral("Cannot convert the AVIF picture: %1").arg(QString::fromLatin1(avifResultToString(res)));
        return r;
    }
    const QByteArray icc = im->icc.size ? QByteArray(reinterpret_cast<const char*>(im->icc.data), qsizetype(im->icc.size))
                                        : QByteArray();
    // The pixels are still unrotated and carry straight alpha; Finish turns them by
    // info.orientation and premultiplies.
    return Finish(std::move(img), r.info, icc, opt, false);
}

}  // namespace gfx::detail
