#include "assets/U_Resources.h"

#include <QFile>
#include <QHash>

// The data is registered when its shared library loads; naming its registration here also keeps the
// library linked into every program that reads the assets.
static void InitAssetData() { Q_INIT_RESOURCE(quillory_assets); }

namespace assets {

namespace {
QByteArray ReadEmbedded(const QString& fileName) {
    static const bool registered = (InitAssetData(), true);
    (void)registered;
    QFile f(":/quillory/" + fileName);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}
}  // namespace

QByteArray ResourceBytes(const QString& name) {
    static const QHash<QString, QString> files = {
        {"QUILLORY_IMAGES", "QUILLORY_IMAGES.zip"},
        {"QUILLORY_LUTS", "QUILLORY_LUTS.zip"},
        {"PALETTEREF", "PALETTEREF.jpg"},
        {"QUILLORY_OLDBRUSHES", "QUILLORY_OLDBRUSHES.bin"},
        {"QUILLORY_WATERCOLOR1", "QUILLORY_WATERCOLOR1.bin"},
        {"QUILLORY_PAINTING7", "QUILLORY_PAINTING7.zlib"},
        {"CPPAINT", "CPPAINT.bin"},
    };
    auto it = files.constFind(name);
    if (it == files.constEnd()) return {};
    return ReadEmbedded(*it);
}

QByteArray StoredPictureBytes(const QString& fileName) {
    if (fileName.contains("..")) return {};
    return ReadEmbedded(fileName);
}

}  // namespace assets
