#include "app/doc/U_PictureFiles.h"
#include "app/doc/U_Heif.h"
#include "core/U_dictionary.h"
#include "gfx/Codec.h"
#include "gfx/Svg.h"
#include "platform/Numeric.h"
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSaveFile>
#include <cmath>
#include <cstring>
#include <zlib.h>

namespace {

constexpr qint64 kMaxSvgBytes = 64LL << 20;
constexpr int kMaxSvgSide = 16384;
constexpr int kDefaultSvgSide = 1024;

gfx::ImagePtr LoadSvgFile(const QString& fileName) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxSvgBytes) return nullptr;
    const gfx::SvgDocument::LoadResult r = gfx::SvgDocument::Load(f.readAll());
    if (!r.doc) return nullptr;
    QSizeF size = r.doc->size();
    if (size.isEmpty()) size = QSizeF(kDefaultSvgSide, kDefaultSvgSide);
    const double scale = std::min(1.0, kMaxSvgSide / std::max(size.width(), size.height()));
    const int w = std::max(1, platform::RoundI(size.width() * scale));
    const int h = std::max(1, platform::RoundI(size.height() * scale));
    return r.doc->rasterize(w, h);
}

void PutBE32(QByteArray& b, uint32_t v) {
    b.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}
void PutLE16(QByteArray& b, uint16_t v) { b.append(char(v)).append(char(v >> 8)); }
void PutLE32(QByteArray& b, uint32_t v) {
    PutLE16(b, uint16_t(v));
    PutLE16(b, uint16_t(v >> 16));
}
uint32_t GetBE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

const char kPngSignature[8] = {char(0x89), 'P', 'N', 'G', '\r', '\n', char(0x1A), '\n'};

}  // namespace

gfx::ImagePtr LoadImageWithFallbacks(const QString& fileName) {
    gfx::DecodeResult r = gfx::DecodeFile(fileName);
    if (r.ok()) return r.image;
    if (gfx::ImagePtr heif = LoadHeifImage(fileName)) return heif;
    try {
        QImageReader reader(fileName);
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        if (size.isValid() && (int64_t(size.width()) * size.height() > gfx::kMaxDecodePixels ||
                               size.width() > gfx::kMaxDecodeSide || size.height() > gfx::kMaxDecodeSide))
            return nullptr;
        QImage img = reader.read();
        if (img.isNull()) return nullptr;
        return gfx::Image::FromQImage(img.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    } catch (...) {
        return nullptr;
    }
}

TOpenResult OpenPictureFile(const QString& fileName) {
    TOpenResult r;
    const QString ext = QFileInfo(fileName).suffix().toLower();
    r.image = ext == QLatin1String("svg") ? LoadSvgFile(fileName) : LoadImageWithFallbacks(fileName);
    if (!r.image) {
        r.error = Translate("Failed to load image: ") + fileName;
        if (ext == QLatin1String("avif"))
            r.error += QStringLiteral("\r\n\r\n") + Translate("This AVIF image could not be decoded.");
    }
    return r;
}

QByteArray ExifDpiSegment(int dpi) {
    QByteArray s;
    s.reserve(76);
    s.append(char(0xFF)).append(char(0xE1)).append(char(0x00)).append(char(0x4A));
    s.append("Exif", 4).append('\0').append('\0');
    s.append("II", 2);
    PutLE16(s, 42);
    PutLE32(s, 8);
    PutLE16(s, 3);
    const auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        PutLE16(s, tag);
        PutLE16(s, type);
        PutLE32(s, 1);
        PutLE32(s, value);
    };
    entry(282, 5, 50);  // offsets count from the TIFF header
    entry(283, 5, 58);
    entry(296, 3, 2);   // inch
    PutLE32(s, 0);
    PutLE32(s, uint32_t(dpi));
    PutLE32(s, 1);
    PutLE32(s, uint32_t(dpi));
    PutLE32(s, 1);
    return s;
}

uint32_t DpiToPixelsPerMetre(int dpi) { return uint32_t(platform::RoundI(dpi * 39.3700787)); }

QByteArray PngPhysChunk(int dpi) {
    QByteArray c;
    PutBE32(c, 9);
    c.append("pHYs", 4);
    const uint32_t ppm = DpiToPixelsPerMetre(dpi);
    PutBE32(c, ppm);
    PutBE32(c, ppm);
    c.append(char(1));
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(c.constData() + 4), 13);
    PutBE32(c, uint32_t(crc));
    return c;
}

bool InsertJpegDpi(QByteArray& jpeg, int dpi) {
    const auto* d = reinterpret_cast<const uint8_t*>(jpeg.constData());
    const qsizetype n = jpeg.size();
    if (n < 2 || d[0] != 0xFF || d[1] != 0xD8) return false;
    static const uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    const QByteArray segment = ExifDpiSegment(dpi);
    QByteArray out;
    out.reserve(n + segment.size());
    out.append(jpeg.constData(), 2);
    bool inserted = false;
    qsizetype pos = 2;
    while (n - pos >= 2) {
        const uint8_t m0 = d[pos], m1 = d[pos + 1];
        if (m0 != 0xFF) {
            out.append(jpeg.constData() + pos, 2);
            pos += 2;
            continue;
        }
        if (m1 == 0xE0 || m1 == 0xE1) {
            if (n - pos < 4) return false;
            const qsizetype len = qsizetype(d[pos + 2]) << 8 | d[pos + 3];
            if (len < 2 || len > n - pos - 2) return false;  // the segment must lie inside the file
            const bool exif = m1 == 0xE1 && len >= 8 && std::memcmp(d + pos + 4, kExif, 6) == 0;
            if (!exif) out.append(jpeg.constData() + pos, 2 + len);
            pos += 2 + len;
            if (m1 == 0xE0 && !inserted) {
                out.append(segment);
                inserted = true;
            }
            continue;
        }
        if (!inserted) out.append(segment);
        out.append(jpeg.constData() + pos, n - pos);
        jpeg = std::move(out);
        return true;
    }
    return false;  // no image data after the application segments
}

bool InsertPngDpi(QByteArray& png, int dpi) {
    const auto* d = reinterpret_cast<const uint8_t*>(png.constData());
    const qsizetype n = png.size();
    if (n < 8 + 12 || std::memcmp(d, kPngSignature, 8) != 0) return false;
    const auto chunkEnd = [&](qsizetype at) -> qsizetype {  // -1 when the chunk leaves the file
        if (n - at < 12) return -1;
        const uint32_t len = GetBE32(d + at);
        if (len > uint32_t(n - at - 12)) return -1;
        return at + 12 + qsizetype(len);
    };
    const qsizetype firstEnd = chunkEnd(8);
    if (firstEnd < 0) return false;
    QByteArray out;
    out.reserve(n + 21);
    out.append(png.constData(), firstEnd);
    out.append(PngPhysChunk(dpi));
    qsizetype pos = firstEnd;
    // A resolution chunk of the encoder (allowed only before the image data) gives way to ours.
    while (pos < n) {
        const qsizetype end = chunkEnd(pos);
        if (end < 0) return false;
        if (std::memcmp(d + pos + 4, "IDAT", 4) == 0) break;
        if (std::memcmp(d + pos + 4, "pHYs", 4) != 0) out.append(png.constData() + pos, end - pos);
        pos = end;
    }
    out.append(png.constData() + pos, n - pos);
    png = std::move(out);
    return true;
}

QString SaveImageByExtension(const gfx::Image& image, const QString& fileName, int jpegQuality, int dpi) {
    const QString ext = QFileInfo(fileName).suffix().toLower();
    gfx::ImageFormat format = gfx::ImageFormat::Unknown;
    int quality = 80;
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) {
        format = gfx::ImageFormat::Jpeg;
        quality = jpegQuality;
    } else if (ext == QLatin1String("webp")) {
        format = gfx::ImageFormat::Webp;
        quality = jpegQuality;
    } else if (ext == QLatin1String("png")) {
        format = gfx::ImageFormat::Png;
    } else {
        return Translate("Unsupported file type: ") + (ext.isEmpty() ? fileName : QStringLiteral(".") + ext);
    }
    gfx::EncodeOptions opt;
    opt.quality = std::clamp(quality, 1, 100);
    gfx::EncodeResult enc = gfx::EncodeImage(image, format, opt);
    if (!enc.ok()) return fileName;
    if (dpi > 0) {
        const bool ok = format == gfx::ImageFormat::Jpeg ? InsertJpegDpi(enc.data, dpi)
                        : format == gfx::ImageFormat::Png ? InsertPngDpi(enc.data, dpi)
                                                          : true;
        if (!ok) return fileName;
    }
    QSaveFile out(fileName);
    if (!out.open(QIODevice::WriteOnly) || out.write(enc.data) != enc.data.size() || !out.commit())
        return fileName + QStringLiteral(" (") + out.errorString() + QStringLiteral(")");
    return {};
}

TSaveProposal ProposeSaveName(const QString& sourceFileName, const QString& effectSuffix, bool vectorResult) {
    TSaveProposal p;
    if (sourceFileName.isEmpty()) {
        p.name = vectorResult ? QStringLiteral("Quillory_image.svg") : QStringLiteral("Quillory_image.png");
        p.filterIndex = vectorResult ? 4 : 2;
        p.defaultExt = vectorResult ? QStringLiteral("svg") : QStringLiteral("png");
        return p;
    }
    const QFileInfo fi(sourceFileName);
    QString e = QStringLiteral(".") + fi.suffix().toLower();
    if (e == QLatin1String(".jpeg")) e = QStringLiteral(".jpg");
    if (e != QLatin1String(".jpg") && e != QLatin1String(".png") && e != QLatin1String(".webp")) e = QStringLiteral(".png");
    if (vectorResult) e = QStringLiteral(".svg");
    p.folder = fi.absolutePath();
    p.name = fi.completeBaseName() + effectSuffix + e;
    p.filterIndex = vectorResult ? 4 : e == QLatin1String(".jpg") ? 1 : e == QLatin1String(".webp") ? 3 : 2;
    p.defaultExt = e.mid(1);
    return p;
}

QString SaveDialogFilter(bool vectorResult) {
    QString f = Translate("JPEG image (*.jpg)") + QStringLiteral("|*.jpg;*.jpeg|") + Translate("PNG image (*.png)") +
                QStringLiteral("|*.png|") + Translate("WebP image (*.webp)") + QStringLiteral("|*.webp|");
    if (vectorResult) f += Translate("SVG vector image (*.svg)") + QStringLiteral("|*.svg|");
    return f + Translate("All files") + QStringLiteral(" (*.*)|*.*");
}

QString OpenDialogFilter() {
    return Translate("Image files") + QStringLiteral("|*.jpg;*.jpeg;*.png;*.bmp;*.webp;*.avif;*.heic;*.heif;*.svg|") +
           Translate("All files") + QStringLiteral("|*.*");
}
