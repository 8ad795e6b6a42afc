#pragma once
// The painter sheets' command line, "<out folder> [photo ...]", and their photo reading.
#include "core/U_OPTypes.h"
#include "gfx/Codec.h"
#include "gfx/Image.h"
#include <QDir>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <initializer_list>
#include <vector>

namespace bench {

// Reads the out folder (made if missing) and the photos, the named test photos when none are
// given. False, after the usage line, when the folder is missing.
inline bool SheetArgs(int argc, char** argv, std::initializer_list<const char*> defaults, QString& out,
                      QStringList& photos) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <out folder> [photo ...]\n", argv[0]);
        return false;
    }
    out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    for (int i = 2; i < argc; ++i) photos << QString::fromLocal8Bit(argv[i]);
    if (photos.isEmpty())
        for (const char* n : defaults) photos << QStringLiteral(QL_TESTDATA_DIR "/photos/") + QString::fromLatin1(n);
    return true;
}

// The decoded photo, or null after a message.
inline gfx::ImagePtr SheetPhoto(const QString& path) {
    const gfx::DecodeResult d = gfx::DecodeFile(path);
    if (!d.ok()) std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
    return d.ok() ? d.image : nullptr;
}

// Writes a painter byte image as an opaque PNG; false after a message.
inline bool SaveOPImage(const TOPImage& o, const QString& path) {
    std::vector<uint8_t> px(size_t(o.W) * o.H * 4, 255);
    for (size_t j = 0; j < size_t(o.W) * o.H; ++j)
        for (int c = 0; c < 3; ++c) px[4 * j + c] = o.Px[3 * j + c];
    const gfx::ImagePtr img = gfx::Image::CopyPixels(o.W, o.H, px.data(), size_t(o.W) * 4);
    const QString err = gfx::EncodeToFile(*img, path, gfx::ImageFormat::Png);
    if (!err.isEmpty()) std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(err));
    return err.isEmpty();
}

}  // namespace bench
