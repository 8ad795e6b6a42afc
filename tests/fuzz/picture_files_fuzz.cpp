// libFuzzer target for the picture decoder chain (graphics codecs, libheif, Qt's readers, SVG) and
// the resolution-record inserters. Any bytes must decode or fail cleanly; an inserted record must
// keep the stream's bounds.
// The fuzz preset builds it and scripts/fuzz.sh runs it; the replay test runs its seeds.
#include "app/doc/U_PictureFiles.h"
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

namespace {

QTemporaryDir* Dir() {
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QGuiApplication(argc, argv);
    }();
    (void)app;
    static QTemporaryDir dir;
    return &dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    // The first byte picks the extension: some decoders are chosen by name.
    static const char* const kExt[] = {"jpg", "png", "heic", "svg", "avif", "bmp", "webp", "tif"};
    const QString path = Dir()->filePath(QStringLiteral("in.") + kExt[data[0] % 8]);
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) abort();
        f.write(bytes);
    }
    const TOpenResult r = OpenPictureFile(path);
    if (r.image && (r.image->width() < 1 || r.image->height() < 1)) abort();
    if (!r.image && r.error.isEmpty()) abort();

    QByteArray jpeg = bytes;
    if (InsertJpegDpi(jpeg, 300) && (jpeg.size() > bytes.size() + 76 || !jpeg.startsWith("\xFF\xD8"))) abort();
    QByteArray png = bytes;
    if (InsertPngDpi(png, 300) && (png.size() > bytes.size() + 21 || png.left(8) != bytes.left(8))) abort();
    return 0;
}
