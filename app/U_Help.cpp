/*
 * Unpacks a zip held as a resource into a folder and opens its index page in the browser, or a web
 * address when that fails. Failure travels as an empty value: an unreadable resource gives empty
 * bytes, a failed extraction gives an empty path, and ShowHelp picks the web page from that. The
 * pages are unpacked again at each call.
 */
#include "app/U_Help.h"
#include "assets/U_ZipArchive.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>

// The archive's resource lives in a static library: the linker keeps it only when it is named.
static void InitHelpResources() { Q_INIT_RESOURCE(U_Help); }

namespace {

constexpr qint64 kMaxHelpEntry = 16LL * 1024 * 1024;

// True when path, made absolute and clean, lies inside root.
bool InsideFolder(const QString& root, const QString& path) {
    // The added slash ends the prefix at a folder boundary: with root /a/Help, the path /a/Help2/x
    // is refused. Both sides are cleaned first, so ".." is resolved before the comparison.
    const QString r = QDir::cleanPath(QDir(root).absolutePath()) + QLatin1Char('/');
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath()).startsWith(r);
}

}  // namespace

std::function<void(const QUrl&)> OpenUrlFn = [](const QUrl& url) { QDesktopServices::openUrl(url); };

QUrl HelpWebUrl() { return QUrl(QStringLiteral("https://quillory.app/quillory-help/")); }

QByteArray EmbeddedHelpArchive() {
    InitHelpResources();
    QFile f(QStringLiteral(":/QUILLORY_HELP"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

QString HelpFolder() {
    return QDir(platform::DocumentsDir()).filePath(QStringLiteral("Quillory/Help"));
}

QString ExtractHelpArchive(const QByteArray& zip, const QString& folder) {
    const auto reader = assets::TZipReader::OpenBytes(zip);
    if (!reader || reader->Count() == 0) return {};
    // Every name is checked before anything is written, so a bad archive leaves no partial copy.
    for (int i = 0; i < reader->Count(); ++i) {
        const QString& name = reader->NameAt(i);
        if (!assets::IsSafeEntryName(name) || !InsideFolder(folder, QDir(folder).filePath(name))) return {};
    }
    if (reader->IndexOf(QStringLiteral("index.html")) < 0) return {};
    if (!QDir().mkpath(folder)) return {};
    const QDir root(folder);
    for (int i = 0; i < reader->Count(); ++i) {
        const QString& name = reader->NameAt(i);
        const QString target = root.filePath(name);
        if (name.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(target)) return {};
            continue;
        }
        const std::optional<QByteArray> data = reader->ReadAt(i, kMaxHelpEntry);
        // An archive may list a file without an entry for its folder, so the parent is made here.
        if (!data || !QDir().mkpath(QFileInfo(target).absolutePath())) return {};
        // An empty answer means the write succeeded; a non-empty one ends the extraction.
        if (!platform::WriteFileAtomically(target, *data).isEmpty()) return {};
    }
    return root.filePath(QStringLiteral("index.html"));
}

void ShowHelp() {
    const QString index = ExtractHelpArchive(EmbeddedHelpArchive(), HelpFolder());
    OpenUrlFn(index.isEmpty() ? HelpWebUrl() : QUrl::fromLocalFile(index));
}
