// Format detection, shared decode plumbing (limits, orientation, colour), and the Qt-read formats.
#include "gfx/Codec.h"
#include "gfx/CodecInternal.h"
#include "gfx/Parallel.h"
#include "gfx/Pixel.h"
#include "platform/AtomicFile.h"
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QColorSpace>
#include <QImageReader>
#include <QImageWriter>
#include <lcms2.h>
#include <cstring>
#include <mutex>

namespace gfx {

namespace {
// Recognises pictures by their leading bytes, reads and decodes them, and encodes them again in
// memory or to a file. Peeking and decoding both pick a reader from the content, never from a file
// name; PNG, BMP and GIF go through Qt here and the rest to their own decoders. The Qt path reads
// the header, checks the size limits, decodes to 32-bit pixels, then hands over to one finishing
// step that converts colour, premultiplies and turns the picture, in that order. Failures travel
// as text in the result's error field, so callers test that before using the image.
bool Starts(const QByteArray& d, const char* magic, int off = 0) {
    const int n = int(std::strlen(magic));
    return d.size() >= off + n && std::memcmp(d.constData() + off, magic, size_t(n)) == 0;
}
}  // namespace

ImageFormat DetectFormat(const QByteArray& d) {
    // The casts matter where char is signed: a raw 0xFF byte would compare as -1 and never match.
    if (d.size() >= 3 && uint8_t(d[0]) == 0xFF && uint8_t(d[1]) == 0xD8 && uint8_t(d[2]) == 0xFF) return ImageFormat::Jpeg;
    if (Starts(d, "\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
    if (Starts(d, "BM")) return ImageFormat::Bmp;
    // Bytes 4 to 7 hold the RIFF length, which differs per file, so they are skipped between the
    // two tests.
    if (Starts(d, "RIFF") && Starts(d, "WEBP", 8)) return ImageFormat::Webp;
    if (Starts(d, "GIF87a") || Starts(d, "GIF89a")) return ImageFormat::Gif;
    if (Starts(d, "II*\0") || Starts(d, "MM\0*")) return ImageFormat::Tiff;
    if (Starts(d, "ftyp", 4) && (Starts(d, "avif", 8) || Starts(d, "avis", 8))) return ImageFormat::Avif;
    if (Starts(d, "ftyp", 4) && d.size() >= 32) {  // AVIF brand among the compatible ones
        // The first four bytes are the box length, big-endian. The major brand sits at 8, a
        // version at 12, and compatible brands follow from 16 in steps of four. With a length of
        // 32 the loop looks at 16, 20, 24 and 28; the smaller of box length and data size ends it,
        // so neither bytes of a later box nor bytes past the end are taken for a brand.
        const quint32 boxLen = (quint32(uint8_t(d[0])) << 24) | (quint32(uint8_t(d[1])) << 16) | (quint32(uint8_t(d[2])) << 8) | uint8_t(d[3]);
        for (qsizetype i = 16; i + 4 <= std::min<qsizetype>(d.size(), boxLen); i += 4)
            if (std::memcmp(d.constData() + i, "avif", 4) == 0) return ImageFormat::Avif;
    }
    return ImageFormat::Unknown;
}

QString FormatName(ImageFormat f) {
    switch (f) {
        case ImageFormat::Jpeg: return QStringLiteral("JPEG");
        case ImageFormat::Png: return QStringLiteral("PNG");
        case ImageFormat::Bmp: return QStringLiteral("BMP");
        case ImageFormat::Webp: return QStringLiteral("WebP");
        case ImageFormat::Gif: return QStringLiteral("GIF");
        case ImageFormat::Tiff: return QStringLiteral("TIFF");
        case ImageFormat::Avif: return QStringLiteral("AVIF");
        default: return QStringLiteral("unknown");
    }
}

// Extensions come without a dot, and each one maps back to the same format through
// FormatFromFileName. A format without an extension gives an empty string.
QString FormatExtension(ImageFormat f) {
    switch (f) {
        case ImageFormat::Jpeg: return QStringLiteral("jpg");
        case ImageFormat::Png: return QStringLiteral("png");
        case ImageFormat::Bmp: return QStringLiteral("bmp");
        case ImageFormat::Webp: return QStringLiteral("webp");
        case ImageFormat::Gif: return QStringLiteral("gif");
        case ImageFormat::Tiff: return QStringLiteral("tif");
        case ImageFormat::Avif: return QStringLiteral("avif");
        default: return QString();
    }
}

// Goes by the name alone and reads nothing from disk. Only the part after the last dot counts, in
// any case: "a.b.JPG" is JPEG, while a name without a suffix is Unknown.
ImageFormat FormatFromFileName(const QString& fileName) {
    const QString e = QFileInfo(fileName).suffix().toLower();
    if (e == u"jpg" || e == u"jpeg" || e == u"jpe" || e == u"jfif") return ImageFormat::Jpeg;
    if (e == u"png") return ImageFormat::Png;
    if (e == u"bmp" || e == u"dib") return ImageFormat::Bmp;
    if (e == u"webp") return ImageFormat::Webp;
    if (e == u"gif") return ImageFormat::Gif;
    if (e == u"tif" || e == u"tiff") return ImageFormat::Tiff;
    if (e == u"avif") return ImageFormat::Avif;
    return ImageFormat::Unknown;
}

namespace detail {

// An empty string means the size is acceptable. Sides are compared before the product, so w * h is
// only computed once both are within the side limit, and in 64 bits.
QString CheckSize(int64_t w, int64_t h, int64_t maxPixels) {
    if (w <= 0 || h <= 0) return QStringLiteral("The picture has no pixels.");
    if (w > kMaxDecodeSide || h > kMaxDecodeSide || w * h > maxPixels)
        return QStringLiteral("The picture is too large (%1 x %2 pixels).").arg(w).arg(h);
    return QString();
}

QImage NewImage(int w, int h, QImage::Format f) {
    QImage img(w, h, f);
    return img;  // null when memory is short
}

void PremultiplyRows(uint8_t* p, size_t rowBytes, int w, int h) {
    // Each band touches only its own rows, so the bands need no locking.
    ParallelRows(0, h, w, 64, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) {
            uint8_t* q = p + size_t(y) * rowBytes;
            for (int x = 0; x < w; ++x, q += 4) {
                const uint8_t a = q[3];
                // Opaque pixels would come out unchanged, so they are skipped.
                if (a == 255) continue;
                q[0] = Premul(q[0], a); q[1] = Premul(q[1], a); q[2] = Premul(q[2], a);
            }
        }
    });
}

// Last step shared by decoders. Takes a possibly null image, which it reports as lack of memory,
// and premultiplied says whether its colours are already scaled by alpha. The order counts: the
// profile applies to unscaled colour, premultiplying follows it, and turning comes last because it
// merely moves whole pixels.
DecodeResult Finish(QImage img, ImageInfo info, const QByteArray& icc, const DecodeOptions& opt, bool premultiplied) {
    DecodeResult r;
    r.info = info;
    if (img.isNull()) {
        r.error = QStringLiteral("Not enough memory to decode the picture.");
        return r;
    }
    if (opt.convertToSrgb && !icc.isEmpty()) {
        if (premultiplied) {  // colour conversion works on plain colour
            img = img.convertToFormat(QImage::Format_ARGB32);
        }
        // The result is ignored on purpose of flow: a profile that cannot be used leaves the
        // pixels as they were, and the picture is still delivered.
        ConvertIccToSrgb(icc, img.bits(), size_t(img.bytesPerLine()), img.width(), img.height());
        // The pixels are plain ARGB32 now, so the flag must drop or the step below would leave
        // them unscaled.
        premultiplied = false;
    }
    if (img.format() == QImage::Format_ARGB32 && !premultiplied) {
        PremultiplyRows(img.bits(), size_t(img.bytesPerLine()), img.width(), img.height());
        img.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    } else if (img.format() == QImage::Format_RGB32) {
        // RGB32 keeps 0xFF in its alpha byte, and opaque colour is the same premultiplied or not,
        // so a change of label is enough.
        img.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    }
    if (opt.applyOrientation && info.orientation != 1) img = ApplyOrientation(img, info.orientation);
    r.image = Image::FromQImage(std::move(img));
    if (!r.image) r.error = QStringLiteral("Not enough memory to decode the picture.");
    return r;
}

}  // namespace detail

using namespace detail;

// Converts in place, row by row. Returns false with the pixels untouched when the profile cannot
// be parsed, is not an RGB one, or gives no transform.
bool ConvertIccToSrgb(const QByteArray& icc, uint8_t* pixels, size_t rowBytes, int w, int h) {
    cmsHPROFILE in = cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size()));
    if (!in) return false;
    bool ok = false;
    if (cmsGetColorSpace(in) == cmsSigRgbData) {
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        // BGRA is how 32-bit ARGB lies in memory on little-endian machines. Little CMS leaves
        // alpha out of the conversion unless told to copy it. Its one-pixel cache is switched off
        // because several threads share this transform, and the cache would be state they all
        // write.
        cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_BGRA_8, srgb, TYPE_BGRA_8, INTENT_PERCEPTUAL,
                                             cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE);
        if (t) {
            ParallelRows(0, h, w, 32, [&](int lo, int hi) {
                for (int y = lo; y < hi; ++y) {
                    uint8_t* row = pixels + size_t(y) * rowBytes;
                    cmsDoTransform(t, row, row, cmsUInt32Number(w));
                }
            });
            cmsDeleteTransform(t);
            ok = true;
        }
        cmsCloseProfile(srgb);
    }
    cmsCloseProfile(in);
    return ok;
}

// Accepts a TIFF-style Exif block with or without the "Exif" prefix; offsets inside count from
// after the prefix. Everything malformed, missing or out of range yields 1, meaning upright, so
// callers need no error path.
int ExifOrientation(const uint8_t* d, size_t n) {
    if (n >= 6 && std::memcmp(d, "Exif\0\0", 6) == 0) { d += 6; n -= 6; }
    if (n < 8) return 1;
    const bool le = d[0] == 'I' && d[1] == 'I';
    if (!le && !(d[0] == 'M' && d[1] == 'M')) return 1;
    auto u16 = [&](size_t o) -> unsigned { return le ? d[o] | (d[o + 1] << 8) : (d[o] << 8) | d[o + 1]; };
    auto u32 = [&](size_t o) -> size_t {
        return le ? size_t(d[o]) | (size_t(d[o + 1]) << 8) | (size_t(d[o + 2]) << 16) | (size_t(d[o + 3]) << 24)
                  : (size_t(d[o]) << 24) | (size_t(d[o + 1]) << 16) | (size_t(d[o + 2]) << 8) | size_t(d[o + 3]);
    };
    if (u16(2) != 42) return 1;
    const size_t ifd = u32(4);
    if (ifd + 2 > n) return 1;
    const unsigned count = u16(ifd);
    for (unsigned i = 0; i < count; ++i) {
        // A directory is a two-byte count followed by 12-byte entries: tag, type, count, then the
        // value at +8. With the directory at 8, the second entry starts at 8 + 2 + 12 = 22 and its
        // value at 30.
        const size_t e = ifd + 2 + size_t(i) * 12;
        if (e + 12 > n) break;
        if (u16(e) == 0x0112) {
            // A 16-bit value sits in the first two bytes of the four-byte value field in either
            // byte order, so u16 reads it directly.
            const unsigned v = u16(e + 8);
            return v >= 1 && v <= 8 ? int(v) : 1;
        }
    }
    return 1;
}

// Returns the source unturned for orientation 1, values out of range, pixels that are not 32-bit,
// or when the new image cannot be allocated.
QImage ApplyOrientation(const QImage& src, int o) {
    if (o <= 1 || o > 8) return src;
    const int W = src.width(), H = src.height();
    // Orientations 5 to 8 exchange the axes, so width and height trade places.
    const bool swap = o >= 5;
    QImage dst = NewRaster(swap ? H : W, swap ? W : H);
    dst.reinterpretAsFormat(src.format());
    if (dst.isNull() || src.depth() != 32) return src;
    // Fetched once before the threads start, since bits() may detach the image.
    uint8_t* dbase = dst.bits();
    const size_t drb = size_t(dst.bytesPerLine());
    ParallelRows(0, H, W, 32, [&](int lo, int hi) {
        for (int sy = lo; sy < hi; ++sy) {
            const quint32* s = reinterpret_cast<const quint32*>(src.constScanLine(sy));
            for (int sx = 0; sx < W; ++sx) {
                // Maps each source pixel to its own target, so bands never write the same pixel
                // even where they share target rows. For a 4 x 3 source and orientation 6 the
                // target is 3 x 4: (0, 0) goes to (2, 0) and (3, 0) to (2, 3), a clockwise quarter
                // turn.
                int dx = sx, dy = sy;
                switch (o) {
                    case 2: dx = W - 1 - sx; break;
                    case 3: dx = W - 1 - sx; dy = H - 1 - sy; break;
                    case 4: dy = H - 1 - sy; break;
                    case 5: dx = sy; dy = sx; break;
                    case 6: dx = H - 1 - sy; dy = sx; break;
                    case 7: dx = H - 1 - sy; dy = W - 1 - sx; break;
                    case 8: dx = sy; dy = W - 1 - sx; break;
                }
                reinterpret_cast<quint32*>(dbase + size_t(dy) * drb)[dx] = s[sx];
            }
        }
    });
    return dst;
}

namespace {

void RaiseQtAllocationLimit() {
    static std::once_flag once;
    // Qt's limit is process-wide and counted in megabytes, hence setting it once. It covers four
    // bytes for each permitted pixel plus 64 to spare; a limit of 100 x 1024 x 1024 pixels would
    // give 400 + 64 = 464.
    std::call_once(once, [] { QImageReader::setAllocationLimit(int(kMaxDecodePixels * 4 / (1024 * 1024)) + 64); });
}

// PNG, BMP and GIF (the first frame) through Qt's readers.
ImageInfo PeekQt(const QByteArray& data, ImageFormat f) {
    RaiseQtAllocationLimit();
    ImageInfo info;
    info.format = f;
    if (f == ImageFormat::Png) {  // the size is in the first chunk; Qt would read further
        // After the 8-byte signature come the chunk's length and, at 12, its type; width and
        // height fill 16 to 23, so 24 bytes are enough.
        if (data.size() < 24 || std::memcmp(data.constData() + 12, "IHDR", 4) != 0) {
            info.error = QStringLiteral("Cannot read the PNG header.");
            return info;
        }
        auto be32 = [&](qsizetype o) {
            return (int64_t(uint8_t(data[o])) << 24) | (int64_t(uint8_t(data[o + 1])) << 16) |
                   (int64_t(uint8_t(data[o + 2])) << 8) | int64_t(uint8_t(data[o + 3]));
        };
        const int64_t w = be32(16), h = be32(20);
        // Tested while still 64-bit: a header can claim up to 4294967295, which would not survive
        // the narrowing to int below.
        if (w > kMaxDecodeSide || h > kMaxDecodeSide) {
            info.error = CheckSize(w, h, kMaxDecodePixels);
            return info;
        }
        // An eXIf chunk before the pixel data may carry the orientation.
        for (qsizetype off = 8; off + 12 <= data.size();) {
            const int64_t len = be32(int(off));
            const QByteArray type = data.mid(off + 4, 4);
            if (type == "IDAT" || type == "IEND" || len < 0 || off + 12 + len > data.size()) break;
            if (type == "eXIf")
                info.orientation = ExifOrientation(reinterpret_cast<const uint8_t*>(data.constData() + off + 8), size_t(len));
            // Length, type and checksum take 12 bytes around the data. The 13-byte header chunk at
            // 8 thus leads to 8 + 12 + 13 = 33.
            off += 12 + len;
        }
        // Reports the size as seen after turning: 4000 x 3000 with orientation 6 gives 3000 x
        // 4000.
        info.size = info.orientation >= 5 ? QSize(int(h), int(w)) : QSize(int(w), int(h));
        return info;
    }
    QBuffer buf;
    buf.setData(data);
    buf.open(QIODevice::ReadOnly);
    QImageReader r(&buf);
    r.setAutoTransform(false);
    const QSize s = r.size();
    if (!s.isValid()) {
        info.error = QStringLiteral("Cannot read the %1 header: %2").arg(FormatName(f), r.errorString());
        return info;
    }
    info.size = s;
    return info;
}

// libpng allocates an ancillary chunk at the length its header claims before reading it, so a few
// bytes claiming a gigabyte of text cost a gigabyte. The first chunk other than pixel data that runs
// past the end is replaced by the end chunk: what comes before it still reads.
QByteArray PngCutAtOverrunningChunk(const QByteArray& data) {
    const auto be32 = [&](qsizetype o) {
        return (int64_t(uint8_t(data[o])) << 24) | (int64_t(uint8_t(data[o + 1])) << 16) |
               (int64_t(uint8_t(data[o + 2])) << 8) | int64_t(uint8_t(data[o + 3]));
    };
    for (qsizetype off = 8; off + 8 <= data.size();) {
        const int64_t len = be32(off);
        const bool idat = std::memcmp(data.constData() + off + 4, "IDAT", 4) == 0;
        if (std::memcmp(data.constData() + off + 4, "IEND", 4) == 0) break;
        // For example, a text chunk at 33 claiming 1073741824 bytes in a 1000-byte file leaves the
        // first 33 bytes plus the 12-byte end chunk, 45 in all.
        if (off + 12 + len > data.size()) {
            if (idat) break;  // cut pixel data: libpng reads it piecewise and reports the cut
            QByteArray cut = data.left(off);
            // The explicit length is needed because the chunk starts with zero bytes, which would
            // otherwise end the string at once.
            cut.append("\0\0\0\0IEND\xae\x42\x60\x82", 12);
            return cut;
        }
        off += 12 + len;
    }
    return data;
}

// Size limits are checked from the header before Qt allocates any pixels. The peeked info,
// orientation included, is carried on to Finish.
DecodeResult DecodeQt(const QByteArray& data, ImageFormat f, const DecodeOptions& opt) {
    DecodeResult r;
    r.info = PeekQt(data, f);
    if (!r.info.ok()) { r.error = r.info.error; return r; }
    if (r.info.size.isEmpty()) { r.error = QStringLiteral("The picture has no pixels."); return r; }
    r.error = CheckSize(r.info.size.width(), r.info.size.height(), opt.maxPixels);
    if (!r.error.isEmpty()) return r;
    QBuffer buf;
    buf.setData(f == ImageFormat::Png ? PngCutAtOverrunningChunk(data) : data);
    buf.open(QIODevice::ReadOnly);
    QImageReader rd(&buf);
    // Finish does the turning; letting Qt do it as well could turn the picture twice.
    rd.setAutoTransform(false);
    QImage img;
    if (!rd.read(&img) || img.isNull()) {
        r.error = QStringLiteral("Cannot decode the %1 picture: %2").arg(FormatName(f), rd.errorString());
        return r;
    }
    // The profile is taken out before the tag is cleared below. sRGB pictures pass an empty one,
    // which makes Finish skip the conversion.
    const QByteArray icc = img.colorSpace().isValid() && img.colorSpace() != QColorSpace(QColorSpace::SRgb)
                               ? img.colorSpace().iccProfile() : QByteArray();
    img.setColorSpace(QColorSpace());
    // Finish needs 32-bit pixels. ARGB32 holds unscaled colour, which is why false is passed for
    // premultiplied.
    img = img.convertToFormat(img.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    return Finish(std::move(img), r.info, icc, opt, false);
}

}  // namespace

ImageInfo PeekImage(const QByteArray& data) {
    const ImageFormat f = DetectFormat(data);
    switch (f) {
        case ImageFormat::Jpeg: return PeekJpeg(data);
        case ImageFormat::Webp: return PeekWebp(data);
        case ImageFormat::Tiff: return PeekTiff(data);
        case ImageFormat::Avif: return PeekAvif(data);
        case ImageFormat::Png: case ImageFormat::Bmp: case ImageFormat::Gif: return PeekQt(data, f);
        default: break;
    }
    ImageInfo info;
    info.error = QStringLiteral("Unknown picture format.");
    return info;
}

DecodeResult DecodeImage(const QByteArray& data, const DecodeOptions& opt) {
    const ImageFormat f = DetectFormat(data);
    switch (f) {
        case ImageFormat::Jpeg: return DecodeJpeg(data, opt);
        case ImageFormat::Webp: return DecodeWebp(data, opt);
        case ImageFormat::Tiff: return DecodeTiff(data, opt);
        case ImageFormat::Avif: return DecodeAvif(data, opt);
        case ImageFormat::Png: case ImageFormat::Bmp: case ImageFormat::Gif: return DecodeQt(data, f, opt);
        default: break;
    }
    DecodeResult r;
    r.error = QStringLiteral("Unknown picture format.");
    return r;
}

DecodeResult DecodeFile(const QString& path, const DecodeOptions& opt) {
    platform::ReadFileResult f = platform::ReadRegularFile(path, kMaxPictureFileBytes);
    if (!f.ok()) {
        DecodeResult r;
        r.error = QStringLiteral("Cannot open %1: %2").arg(path, f.error);
        return r;
    }
    return DecodeImage(f.data, opt);
}

namespace {

// Formats other than the two 32-bit alpha ones count as not opaque, which only costs the caller
// its smaller output. Stops at the first row that is not opaque.
bool IsOpaque(const QImage& q) {
    if (q.format() != QImage::Format_ARGB32_Premultiplied && q.format() != QImage::Format_ARGB32) return false;
    for (int y = 0; y < q.height(); ++y)
        if (!detail::RowOpaque(q.constScanLine(y), q.width())) return false;
    return true;
}

}  // namespace

EncodeResult EncodeImage(const Image& img, ImageFormat format, const EncodeOptions& opt) {
    switch (format) {
        case ImageFormat::Jpeg: return EncodeJpeg(img, opt);
        case ImageFormat::Webp: return EncodeWebp(img, opt);
        case ImageFormat::Png: {
            EncodeResult r;
            QImage q = img.qimage();  // shares the pixels
            // An opaque picture is written as RGB: a quarter smaller and what other programs expect.
            if (q.hasAlphaChannel() && IsOpaque(q))
                q = QImage(q.constBits(), q.width(), q.height(), q.bytesPerLine(), QImage::Format_RGB32);
            if (opt.dpi > 0) {
                // PNG stores pixels per metre, and an inch is 0.0254 m: 96 dpi gives 3779.5,
                // rounded to 3780.
                q.setDotsPerMeterX(int(opt.dpi / 0.0254 + 0.5));
                q.setDotsPerMeterY(int(opt.dpi / 0.0254 + 0.5));
            }
            QBuffer buf(&r.data);
            buf.open(QIODevice::WriteOnly);
            // The writer's own default: an explicit compression level gives stored, uncompressed
            // data with Qt 6.4's PNG handler.
            QImageWriter w(&buf, "png");
            if (!w.write(q)) r.error = QStringLiteral("Cannot encode PNG: %1").arg(w.errorString());
            return r;
        }
        default: {
            EncodeResult r;
            r.error = QStringLiteral("Saving as %1 is not supported.").arg(FormatName(format));
            return r;
        }
    }
}

// The whole file is encoded in memory first, so a failed encode never touches what is at path. An
// encoder that fails without a message still yields a non-empty error.
QString EncodeToFile(const Image& img, const QString& path, ImageFormat format, const EncodeOptions& opt) {
    EncodeResult r = EncodeImage(img, format, opt);
    if (!r.ok()) return r.error.isEmpty() ? QStringLiteral("Encoding failed.") : r.error;
    return platform::WriteFileAtomically(path, r.data);
}

}  // namespace gfx
