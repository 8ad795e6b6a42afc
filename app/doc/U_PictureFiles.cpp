/*
 * Loads pictures through a chain of decoders, encodes and saves them by file extension, and
 * proposes names and filters for the dialogs. Opening tries the decoders first and looks for the
 * cause only after a failure, to choose the user's message. Saving encodes completely in memory
 * before the target is touched, so an encoding failure leaves an existing file alone. Errors
 * travel as strings, where empty means success, and the filter indices in ProposeSaveName depend
 * on the entry order in SaveDialogFilter.
 */
#include "app/doc/U_PictureFiles.h"
#include "app/doc/U_Heif.h"
#include "core/U_dictionary.h"
#include "gfx/Codec.h"
#include "platform/AtomicFile.h"
#include "platform/Numeric.h"
#include "vector/U_SvgReader.h"
#include <QFile>
#include <QFileInfo>
#include <QBuffer>
#include <QImageReader>
#include <cmath>

namespace {

// A readable header announcing more pixels than a picture may have: the memory message, not the
// one for an unreadable file.
bool TooLargeToDecode(const QString& fileName) {
    const platform::ReadFileResult f = platform::ReadRegularFile(fileName, gfx::kMaxPictureFileBytes, 1 << 20);
    if (!f.ok()) return false;
    const gfx::ImageInfo info = gfx::PeekImage(f.data);
    // Widened to 64 bits before multiplying, since the product of two int sides can overflow. The
    // side limits also catch long, thin pictures with few pixels.
    return info.ok() && info.size.isValid() &&
           (int64_t(info.size.width()) * info.size.height() > gfx::kMaxDecodePixels ||
            info.size.width() > gfx::kMaxDecodeSide || info.size.height() > gfx::kMaxDecodeSide);
}

}  // namespace

gfx::ImagePtr LoadImageWithFallbacks(const QString& fileName) {
    // Read once, through a descriptor checked to be a regular file (a FIFO or a device would block
    // or never end); every decoder below works on these bytes.
    platform::ReadFileResult bytes = platform::ReadRegularFile(fileName, gfx::kMaxPictureFileBytes);
    if (!bytes.ok() || bytes.data.isEmpty()) return nullptr;
    gfx::DecodeResult r = gfx::DecodeImage(bytes.data);
    if (r.ok()) return r.image;
    if (gfx::ImagePtr heif = LoadHeifBytes(bytes.data)) return heif;
    try {
        QBuffer buffer(&bytes.data);
        buffer.open(QIODevice::ReadOnly);
        // The lower-case file suffix is passed as the format, because a buffer has no file name
        // for Qt to go by.
        QImageReader reader(&buffer, QFileInfo(fileName).suffix().toLower().toLatin1());
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        // Checked from the header before read() allocates the pixels. A reader that cannot tell
        // the size returns an invalid one and goes on to read().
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
    if (ext == QLatin1String("svg")) {
        try {
            r.image = LoadSvgFile(fileName, true);
        } catch (const std::exception&) {
            // Turned into a null image so that both branches share the error handling below.
            r.image = nullptr;  // unreadable: the message below
        }
    } else {
        r.image = LoadImageWithFallbacks(fileName);
    }
    if (!r.image) {
        // Runs only after decoding failed, so a successful open does not pay for the second read.
        // SVG has no pixel header to check and gets the general message.
        if (ext != QLatin1String("svg") && TooLargeToDecode(fileName)) {
            r.error = Translate("Image too large for available memory: ") + fileName;
            return r;
        }
        r.error = Translate("Failed to load image: ") + fileName;
        if (ext == QLatin1String("avif"))
            r.error += QStringLiteral("\r\n\r\n") + Translate("This AVIF image could not be decoded.");
    }
    return r;
}

QString EncodeImageByExtension(const gfx::Image& image, const QString& fileName, int jpegQuality, int dpi,
                               QByteArray& bytes) {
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
    // Brings a caller's quality into 1..100, so 0 becomes 1. PNG keeps the preset 80.
    opt.quality = std::clamp(quality, 1, 100);
    gfx::EncodeResult enc = gfx::EncodeImage(image, format, opt);
    // From here on the file name alone serves as the error text; it must not be empty, or the
    // caller would take it for success.
    if (!enc.ok()) return fileName;
    if (dpi > 0) {
        // WebP passes without a resolution record. A dpi of 0 or less skips this step for every
        // format.
        const bool ok = format == gfx::ImageFormat::Jpeg ? InsertJpegDpi(enc.data, dpi)
                        : format == gfx::ImageFormat::Png ? InsertPngDpi(enc.data, dpi)
                                                          : true;
        if (!ok) return fileName;
    }
    // Assigned only on success, so the caller's bytes stay as they were after an error.
    bytes = std::move(enc.data);
    return {};
}

QString SaveImageByExtension(const gfx::Image& image, const QString& fileName, int jpegQuality, int dpi) {
    QByteArray bytes;
    const QString error = EncodeImageByExtension(image, fileName, jpegQuality, dpi, bytes);
    if (!error.isEmpty()) return error;
    const QString why = platform::WriteFileAtomically(fileName, bytes);
    if (!why.isEmpty()) return fileName + QStringLiteral(" (") + why + QStringLiteral(")");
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
    // Both JPEG spellings are proposed as .jpg; a type that cannot be saved, such as .bmp, or no
    // suffix at all becomes .png.
    if (e == QLatin1String(".jpeg")) e = QStringLiteral(".jpg");
    if (e != QLatin1String(".jpg") && e != QLatin1String(".png") && e != QLatin1String(".webp")) e = QStringLiteral(".png");
    // Comes after the raster choice because a vector result overrides it whatever the source was.
    if (vectorResult) e = QStringLiteral(".svg");
    p.folder = fi.absolutePath();
    // completeBaseName cuts only the last suffix: "a.b.jpeg" with the effect suffix "_x" gives
    // "a.b_x.jpg" and filter index 1.
    p.name = fi.completeBaseName() + effectSuffix + e;
    p.filterIndex = vectorResult ? 4 : e == QLatin1String(".jpg") ? 1 : e == QLatin1String(".webp") ? 3 : 2;
    p.defaultExt = e.mid(1);
    return p;
}

QString SaveDialogFilter(bool vectorResult) {
    QString f = Translate("JPEG image (*.jpg)") + QStringLiteral("|*.jpg;*.jpeg|") + Translate("PNG image (*.png)") +
                QStringLiteral("|*.png|") + Translate("WebP image (*.webp)") + QStringLiteral("|*.webp|");
    // Must stay the fourth entry to match filterIndex 4; without it, "All files" takes that place.
    if (vectorResult) f += Translate("SVG vector image (*.svg)") + QStringLiteral("|*.svg|");
    return f + Translate("All files") + QStringLiteral(" (*.*)|*.*");
}

QString OpenDialogFilter() {
    return Translate("Image files") + QStringLiteral("|*.jpg;*.jpeg;*.png;*.bmp;*.webp;*.avif;*.heic;*.heif;*.svg|") +
           Translate("All files") + QStringLiteral("|*.*");
}
