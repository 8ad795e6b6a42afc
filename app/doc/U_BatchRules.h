#pragma once
// What the batch decides without a window: which files it takes, the scan of listed folders, the
// result names (never a file that exists on disk), the tally of outcomes and the closing message.
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

namespace batch {

// ".jpg", ".jpeg", ".png", ".bmp", ".webp", ".avif", ".heic", ".heif", ".tif", ".tiff", ".svg" in
// any case (no GIF).
bool IsBatchImageFile(const QString& fileName);

// The file dialog's filter: "Image files|*.jpg;...|All files|*.*" with the two names given.
QString BatchOpenFilter(const QString& imageFiles, const QString& allFiles);

// The sources the user lists, in the order added, each once (paths compared ignoring case).
struct TBatchScan {
    QStringList Added;        // files taken by this call, in order
    QStringList FolderErrors; // "folder (reason)" for each folder that could not be read
};
// Adds files and folders to list. A folder is scanned (its subfolders too when asked) without
// following symbolic links to folders; only regular files are taken, and in scanned folders a
// file whose name without extension ends with resultSuffix (ignoring case) is an earlier result
// and left out. A file listed by itself is taken without that test. Other paths are ignored.
TBatchScan AddBatchSources(QStringList& list, const QStringList& paths, bool subfolders, const QString& resultSuffix);

// The result path before the uniqueness step: destDir (with or without a trailing slash; empty
// means the source's folder) + base name + suffix + extension. The extension is batchFormat when
// it is ".jpg", ".png" or ".webp", else the source's own in lower case when that is ".jpg",
// ".jpeg", ".png" or ".webp", else ".png"; ".svg" for a vector result whatever the format.
QString BatchTargetFileName(const QString& source, const QString& destDir, const QString& suffix,
                            const QString& batchFormat, bool vectorResult);

// The names a running batch has taken. A name is taken when this batch wrote it (compared
// ignoring case) or when anything exists on disk under it (a dangling link too).
class TBatchNames {
public:
    // target itself, or target without extension + " (n)" + extension for the first free n >= 2;
    // the name returned is taken from then on.
    QString ResultPath(const QString& target);
    // Marks a path taken (a write found it occupied after all).
    void Take(const QString& path);
    void Clear() { written_.clear(); }
    // Tests replace the disk check.
    std::function<bool(const QString&)> ExistsOnDisk;

private:
    bool Taken(const QString& path) const;
    QSet<QString> written_;
};

// How one file ended.
enum class TBatchOutcome { Ok, Failed, Cancelled };

struct TBatchTally {
    int Count = 0;      // files listed
    int GoneThrough = 0;
    int Saved = 0;
    int Failed = 0;     // did not load, the effect or script failed, or the save failed
    void Note(TBatchOutcome outcome, bool saved);
};

// "Batch complete: %d of %d images processed." (numbers filled in), and when files failed a line
// break and "%d images could not be processed.", each translated.
QString BatchCompleteMessage(const TBatchTally& tally);

// The destination folder checked and created: empty on success with folder set (absolute, a
// trailing slash), else the message ("Choose the folder for the results." for an empty text,
// else "This folder could not be created:", a line break and the text).
QString PrepareDestination(const QString& text, QString& folder);

}  // namespace batch
