// libFuzzer target for the add-on installer: any archive must install or be refused cleanly, and
// whatever happens, nothing may be written outside the add-on folder, nothing but regular files
// directly inside it, and the unpack folder must be gone afterwards.
// The fuzz preset builds it and scripts/fuzz.sh runs it; the replay test runs its seeds.
#include "assets/U_AddOnDownload.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QTemporaryDir root;
    if (!root.isValid()) return 0;
    const QString zip = root.filePath("in.zip"), folder = root.filePath("addon/");
    {
        QFile f(zip);
        if (!f.open(QIODevice::WriteOnly)) return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    QString error;
    InstallAddOnZip(zip, folder, QStringLiteral("key.bin"), &error);
    QDirIterator it(root.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo fi(it.next());
        const QString p = fi.absoluteFilePath();
        if (p == QFileInfo(zip).absoluteFilePath() || p == QDir(folder).absolutePath()) continue;
        if (fi.absolutePath() != QDir(folder).absolutePath() || !fi.isFile() || fi.isSymLink()) abort();
    }
    return 0;
}
