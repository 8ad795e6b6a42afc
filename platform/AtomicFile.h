#pragma once
// Writing a file so that the old one survives any failure, and reading only regular files.
//
// QSaveFile is not used for writing: on a full disk it reports success after buffered writes that
// failed and renames the empty temporary file over the user's file.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace platform {

// Writes bytes to a temporary file in the folder of path, checks every write, the flush to disk
// and the size on disk, then renames it over path. A symbolic link is followed, so the file it
// points to is replaced and the link kept. An existing file keeps its permissions. Returns an
// empty string on success, otherwise the reason (the old file is then untouched).
QString WriteFileAtomically(const QString& path, const QByteArray& bytes);

// The same for a file that must not exist yet: the temporary file is moved in only under a name
// that nothing holds, never over a file or a link. When something holds the name, nothing is
// written and *taken (if given) is set.
QString WriteNewFileAtomically(const QString& path, const QByteArray& bytes, bool* taken = nullptr);

enum class ReadStatus { Ok, NotFound, NotRegular, TooLarge, Failed };

struct ReadFileResult {
    ReadStatus status = ReadStatus::Failed;
    QByteArray data;
    QString error;  // a short reason, empty on success
    bool ok() const { return status == ReadStatus::Ok; }
};

// Reads path only when it is a regular file (a link to one counts) of at most maxBytes. A FIFO,
// a device or a folder is refused without blocking, and no buffer larger than the file's size
// on disk is allocated. maxPrefix > 0 reads at most that many leading bytes of a file of any size
// up to maxBytes.
ReadFileResult ReadRegularFile(const QString& path, qint64 maxBytes, qint64 maxPrefix = 0);

// The opening step of ReadRegularFile for readers that stream: a descriptor open for reading
// (blocking reads, close-on-exec) or -1 with status and error set. size receives the file's size.
int OpenRegularFile(const QString& path, qint64 maxBytes, ReadFileResult* status, qint64* size = nullptr);

// True when path names a regular file (after following links); never opens it.
bool IsRegularFile(const QString& path);

}  // namespace platform
