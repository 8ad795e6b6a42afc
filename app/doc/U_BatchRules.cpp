/*
 * Chooses the files of a batch, names their results and words the closing message. AddBatchSources
 * feeds listed paths to TScanner, which walks folders and passes each file through Offer, where
 * type, suffix and duplicate tests are made. For a result, BatchTargetFileName builds the wanted
 * path and TBatchNames::ResultPath then moves it to a free name. Key gives both the source list
 * and the taken names the same idea of equal paths.
 */
#include "app/doc/U_BatchRules.h"
#include "core/U_dictionary.h"
#include "platform/AtomicFile.h"
#include <QDir>
#include <QFileInfo>
#include <sys/stat.h>

namespace batch {

namespace {

const QStringList& Extensions() {
    static const QStringList kExt = {"jpg", "jpeg", "png", "bmp", "webp", "avif", "heic", "heif", "tif", "tiff", "svg"};
    return kExt;
}

// Anything under the name, a dangling symbolic link included (QFileInfo::exists follows links).
bool AnythingAt(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Works on the text alone: "/a/./B.JPG" and "/a/b.jpg" share a key, while a link and its target do
// not.
QString Key(const QString& path) { return QDir::cleanPath(path).toCaseFolded(); }

bool IsEarlierResult(const QFileInfo& fi, const QString& suffix) {
    // Every string ends with an empty suffix, so without the first test an empty one would leave
    // out all scanned files.
    return !suffix.isEmpty() && fi.completeBaseName().endsWith(suffix, Qt::CaseInsensitive);
}

struct TScanner {
    QStringList& list;
    QSet<QString>& keys;
    bool subfolders;
    QString suffix;
    TBatchScan& out;
    QSet<QString> visited;  // canonical folders: a bind mount cannot make the walk go round

    void Offer(const QFileInfo& fi, bool suffixTest) {
        const QString path = fi.absoluteFilePath();
        // The name is tested first, which spares the disk check for files of other types.
        if (!IsBatchImageFile(path) || !platform::IsRegularFile(path)) return;
        if (suffixTest && IsEarlierResult(fi, suffix)) return;
        // keys and list grow together; a path already listed, by an earlier call or by this one,
        // is dropped without an error.
        const QString key = Key(path);
        if (keys.contains(key)) return;
        keys.insert(key);
        list << path;
        out.Added << path;
    }

    void Folder(const QString& path) {
        const QFileInfo fi(path);
        const QString canonical = fi.canonicalFilePath();
        // The canonical path is empty when the folder does not exist. visited lasts for the whole
        // call, so a folder listed twice, or listed beside its parent, is walked once.
        if (canonical.isEmpty() || visited.contains(canonical)) return;
        visited.insert(canonical);
        QDir dir(path);
        // Listing a folder needs read permission, and reaching the files in it needs execute
        // permission.
        if (!fi.isReadable() || !fi.isExecutable()) {
            out.FolderErrors << QDir::toNativeSeparators(path) + QStringLiteral(" (Permission denied)");
            return;
        }
        // QDir::System is left out: FIFOs, sockets and devices are never listed.
        const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
        // The files of a folder come before those of its subfolders, each group by name ignoring
        // case.
        for (const QFileInfo& f : files) Offer(f, true);
        if (!subfolders) return;
        const QFileInfoList dirs =
            dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo& d : dirs) Folder(d.absoluteFilePath());
    }
};

}  // namespace

bool IsBatchImageFile(const QString& fileName) {
    return Extensions().contains(QFileInfo(fileName).suffix().toLower());
}

QString BatchOpenFilter(const QString& imageFiles, const QString& allFiles) {
    QStringList patterns;
    for (const QString& e : Extensions()) patterns << QStringLiteral("*.") + e;
    return imageFiles + QLatin1Char('|') + patterns.join(QLatin1Char(';')) + QLatin1Char('|') + allFiles +
           QStringLiteral("|*.*");
}

TBatchScan AddBatchSources(QStringList& list, const QStringList& paths, bool subfolders, const QString& resultSuffix) {
    TBatchScan out;
    QSet<QString> keys;
    // The list's own entries seed the set, so adding the same folder again takes only its new
    // files.
    for (const QString& p : list) keys.insert(Key(p));
    TScanner s{list, keys, subfolders, resultSuffix, out, {}};
    for (const QString& p : paths) {
        const QFileInfo fi(p);
        if (fi.isDir()) {
            // The listed folder itself may be a link; links below it are not followed.
            s.Folder(fi.absoluteFilePath());
        } else if (fi.exists()) {
            s.Offer(fi, false);
        }
    }
    return out;
}

QString BatchTargetFileName(const QString& source, const QString& destDir, const QString& suffix,
                            const QString& batchFormat, bool vectorResult) {
    // With an empty destDir and batchFormat and the suffix "_fx", "/p/Cat.JPEG" gives
    // "/p/Cat_fx.jpeg" and "/p/Cat.bmp" gives "/p/Cat_fx.png".
    const QFileInfo fi(source);
    QString folder = destDir.isEmpty() ? fi.absolutePath() : destDir;
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    QString ext;
    const QString fmt = batchFormat.toLower();
    const QString own = QStringLiteral(".") + fi.suffix().toLower();
    if (vectorResult) ext = QStringLiteral(".svg");
    else if (fmt == QLatin1String(".jpg") || fmt == QLatin1String(".png") || fmt == QLatin1String(".webp")) ext = fmt;
    else if (own == QLatin1String(".jpg") || own == QLatin1String(".jpeg") || own == QLatin1String(".png") ||
             own == QLatin1String(".webp"))
        ext = own;
    else ext = QStringLiteral(".png");
    return folder + fi.completeBaseName() + suffix + ext;
}

bool TBatchNames::Taken(const QString& path) const {
    // Catches names handed out whose write has not reached the disk yet, and names that differ
    // only in case.
    if (written_.contains(Key(path))) return true;
    return ExistsOnDisk ? ExistsOnDisk(path) : AnythingAt(path);
}

QString TBatchNames::ResultPath(const QString& target) {
    QString path = target;
    const QFileInfo fi(target);
    const QString stem = fi.path() + QLatin1Char('/') + fi.completeBaseName();
    const QString ext = fi.suffix().isEmpty() ? QString() : QStringLiteral(".") + fi.suffix();
    // Each try starts from the original stem, so the numbers do not pile up: with "a.png" and "a
    // (2).png" taken, the result is "a (3).png".
    for (int n = 2; Taken(path); ++n) path = stem + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')') + ext;
    Take(path);
    return path;
}

void TBatchNames::Take(const QString& path) { written_.insert(Key(path)); }

void TBatchTally::Note(TBatchOutcome outcome, bool saved) {
    // Counts every outcome, cancelled ones included, so GoneThrough can exceed Saved plus Failed.
    ++GoneThrough;
    if (saved) ++Saved;
    else if (outcome != TBatchOutcome::Cancelled) ++Failed;
}

QString BatchCompleteMessage(const TBatchTally& tally) {
    QString text = Translate(QStringLiteral("Batch complete: %d of %d images processed."));
    // The first replacement removes the first "%d", so the next search finds the second: 5 gone
    // through of 7 reads "5 of 7". A translation has to keep this order.
    text.replace(text.indexOf(QLatin1String("%d")), 2, QString::number(tally.GoneThrough));
    text.replace(text.indexOf(QLatin1String("%d")), 2, QString::number(tally.Count));
    if (tally.Failed > 0) {
        QString line = Translate(QStringLiteral("%d images could not be processed."));
        line.replace(QLatin1String("%d"), QString::number(tally.Failed));
        text += QLatin1Char('\n') + line;
    }
    return text;
}

QString PrepareDestination(const QString& text, QString& folder) {
    const QString t = text.trimmed();
    folder.clear();
    if (t.isEmpty()) return Translate(QStringLiteral("Choose the folder for the results."));
    const QString refused = Translate(QStringLiteral("This folder could not be created:")) + QLatin1Char('\n') + t;
    // Refused before mkpath, which would create a relative path under the process's current
    // folder.
    if (QDir::isRelativePath(t)) return refused;
    const QFileInfo fi(t);
    if (!fi.isDir() && !QDir().mkpath(t)) return refused;
    // A new QFileInfo is needed because fi may have cached its answer from before the folder was
    // made.
    if (!QFileInfo(t).isDir()) return refused;
    folder = QDir::cleanPath(fi.absoluteFilePath());
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return {};
}

}  // namespace batch
