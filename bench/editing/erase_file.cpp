// ql_erase_file picture mask out [erased-out [donor]]: fills where the mask (grey or alpha: a
// pixel counts as hole when its value is at least 32) is painted and prints the seconds taken.
#include "editing/U_SmartEraser.h"
#include "gfx/Codec.h"
#include <QImage>
#include <chrono>
#include <cstdio>
#include <exception>

// Erases the masked part of one picture from the command line. The mask and the optional donor go
// through the same conversion to white with varying alpha, and the bounds of the painted pixels
// are handed to the eraser with them. Only the erasing is timed, not the decoding before it or the
// PNG writing after it. A mask file that cannot be read gives null, which ends the program with 1,
// as do failed writes and exceptions; too few arguments give 2.
static gfx::ImagePtr MaskFromFile(const QString& path) {
    QImage m(path);
    if (m.isNull()) return nullptr;
    // A grey mask becomes the alpha of white; a mask with alpha keeps it.
    QImage out(m.size(), QImage::Format_ARGB32_Premultiplied);
    // Asked before the conversion below, because ARGB32 has an alpha channel whatever the file
    // had.
    const bool hasAlpha = m.hasAlphaChannel();
    m = m.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < m.height(); ++y) {
        const QRgb* s = reinterpret_cast<const QRgb*>(m.constScanLine(y));
        QRgb* d = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < m.width(); ++x) {
            const int a = hasAlpha ? qAlpha(s[x]) : qGray(s[x]);
            // Premultiplied white has all four channels equal to its alpha: grey 128 becomes (128,
            // 128, 128, 128).
            d[x] = qRgba(a, a, a, a);
        }
    }
    return gfx::Image::FromQImage(out);
}

// Counts any alpha above 0, so faint pixels below 32 can make the rectangle larger than the hole.
// The edges are inclusive: columns 10 to 12 give a width of 3. With nothing painted x1 stays at -1
// and the result is an empty rectangle.
static QRect MaskBounds(const gfx::Image& m) {
    int x0 = m.width(), y0 = m.height(), x1 = -1, y1 = -1;
    for (int y = 0; y < m.height(); ++y)
        for (int x = 0; x < m.width(); ++x)
            if (m.row(y)[size_t(x) * 4 + 3]) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    return x1 < 0 ? QRect() : QRect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s picture mask out [erased-out [donor]]\n", argv[0]);
        return 2;
    }
    gfx::DecodeResult pic = gfx::DecodeFile(QString::fromLocal8Bit(argv[1]));
    gfx::ImagePtr mask = MaskFromFile(QString::fromLocal8Bit(argv[2]));
    gfx::ImagePtr donor = argc > 5 ? MaskFromFile(QString::fromLocal8Bit(argv[5])) : nullptr;
    if (!pic.ok() || !mask) {
        std::fprintf(stderr, "cannot read the picture or the mask\n");
        return 1;
    }
    try {
        gfx::ImagePtr erased;
        const auto t0 = std::chrono::steady_clock::now();
        // The scan for the mask's bounds runs as an argument of this call, so the printed seconds
        // include it.
        gfx::ImagePtr out = SmartErase(pic.image, mask, donor, MaskBounds(*mask), erased);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%.3f\n", s);
        QString err = gfx::EncodeToFile(*out, QString::fromLocal8Bit(argv[3]), gfx::ImageFormat::Png);
        if (err.isEmpty() && argc > 4 && erased)
            err = gfx::EncodeToFile(*erased, QString::fromLocal8Bit(argv[4]), gfx::ImageFormat::Png);
        if (!err.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(err));
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
