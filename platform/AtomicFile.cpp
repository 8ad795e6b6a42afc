/*
 * Replaces or creates a file so that a failure before the final move leaves the target name as it
 * was, and reads regular files within a size limit. Both write entry points run one routine that
 * fills a temporary file beside the target, syncs it, checks its size and then moves it to the
 * final name; they differ in whether a held name is replaced or refused. Reading opens a
 * descriptor first and judges that descriptor, then copies up to the size found at opening. Errors
 * travel as system text, where an empty string means success for writes.
 */
#include "platform/AtomicFile.h"
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

QString ErrnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

// A write may take fewer bytes than asked, so the loop advances by what was taken. Requests are
// capped at 1 GiB, so 2.5 GiB needs at least three calls. A zero return counts as a full disk,
// which keeps the loop from spinning.
bool WriteAll(int fd, const char* p, qint64 n, int* err) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, size_t(std::min<qint64>(n, qint64(1) << 30)));
        if (w < 0) {
            if (errno == EINTR) continue;
            *err = errno;
            return false;
        }
        if (w == 0) {
            *err = ENOSPC;
            return false;
        }
        p += w;
        n -= w;
    }
    return true;
}

// Makes the rename itself durable; a folder that cannot be synced is not an error.
void SyncFolder(const QByteArray& folder) {
    const int d = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return;
    ::fsync(d);
    ::close(d);
}

// Moves the finished temporary file to a name nothing holds: the kernel's no-replace rename,
// else a hard link (which fails when the name is held) and the temporary name removed.
int MoveInNoReplace(const QByteArray& tmpName, const QByteArray& targetName) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, tmpName.constData(), AT_FDCWD, targetName.constData(), RENAME_NOREPLACE) == 0) return 0;
    // These two codes mean that the kernel or file system lacks the no-replace rename, so the hard
    // link is tried. Other codes, EEXIST among them, are final.
    if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
    if (::link(tmpName.constData(), targetName.constData()) != 0) return errno;
    ::unlink(tmpName.constData());
    return 0;
}

QString WriteImpl(const QString& path, const QByteArray& bytes, bool replace, bool* taken) {
    if (taken) *taken = false;
    if (path.isEmpty()) return QStringLiteral("No file name.");
    QString target = path;
    const QFileInfo fi(path);
    // Renaming over a link would replace the link itself, so the path is first resolved to the
    // file behind it.
    if (replace && fi.isSymLink()) {
        const QString resolved = fi.canonicalFilePath();
        if (!resolved.isEmpty()) target = resolved;
    }
    const QByteArray targetName = QFile::encodeName(target);
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());

    struct stat old {};
    // When replacing, the file behind a link matters; when creating, lstat sees the link itself,
    // so even a dangling link holds the name.
    const bool existed = (replace ? ::stat(targetName.constData(), &old) : ::lstat(targetName.constData(), &old)) == 0;
    if (existed && S_ISDIR(old.st_mode)) return ErrnoText(EISDIR);
    // An early refusal that spares the writing. The name can still be taken later, which the final
    // move detects.
    if (existed && !replace) {
        if (taken) *taken = true;
        return ErrnoText(EEXIST);
    }

    // A fresh name beside the target, created with 0666 so the kernel applies the umask (changing
    // the umask to read it would race with other threads creating files).
    QByteArray tmpName;
    int fd = -1;
    // O_EXCL refuses a name already in use, and only that failure draws another random suffix;
    // other errors end the loop at once.
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
        tmpName = targetName + ".tmp" + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        fd = ::open(tmpName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return ErrnoText(errno);
    int err = 0;
    bool ok = WriteAll(fd, bytes.constData(), bytes.size(), &err);
    // The data must reach the disk before the rename, or a crash could leave the final name on
    // incomplete contents.
    if (ok && ::fsync(fd) != 0) {
        err = errno;
        ok = false;
    }
    if (ok) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            err = errno;
            ok = false;
        } else if (qint64(st.st_size) != bytes.size()) {
            err = ENOSPC;
            ok = false;
        }
    }
    // The replaced file's permissions carry over; best effort, as the file itself is written.
    if (ok && existed) (void)::fchmod(fd, old.st_mode & 07777);
    // The descriptor is closed even after a failure, but a close error is recorded only if nothing
    // failed earlier, so the first cause is the one reported.
    if (::close(fd) != 0 && ok) {
        err = errno;
        ok = false;
    }
    // The temporary file is in the target's own folder, so the rename needs no copy between file
    // systems and swaps the name in one step.
    if (ok && replace && ::rename(tmpName.constData(), targetName.constData()) != 0) {
        err = errno;
        ok = false;
    }
    if (ok && !replace && (err = MoveInNoReplace(tmpName, targetName)) != 0) {
        // Something took the name after the lstat check, so the caller gets the same signal as
        // from the early refusal.
        if (err == EEXIST && taken) *taken = true;
        ok = false;
    }
    if (!ok) {
        ::unlink(tmpName.constData());
        return ErrnoText(err ? err : EIO);
    }
    SyncFolder(folder);
    return {};
}

}  // namespace

QString WriteFileAtomically(const QString& path, const QByteArray& bytes) { return WriteImpl(path, bytes, true, nullptr); }

QString WriteNewFileAtomically(const QString& path, const QByteArray& bytes, bool* taken) {
    return WriteImpl(path, bytes, false, taken);
}

bool IsRegularFile(const QString& path) {
    struct stat st {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

int OpenRegularFile(const QString& path, qint64 maxBytes, ReadFileResult* result, qint64* sizeOut) {
    ReadFileResult& r = *result;
    // Failed is the starting status, so an exit that sets only the error text still reports a
    // failure.
    r.status = ReadStatus::Failed;
    if (path.isEmpty()) {
        r.status = ReadStatus::NotFound;
        r.error = ErrnoText(ENOENT);
        return -1;
    }
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer forever.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int e = errno;
        r.status = e == ENOENT || e == ENOTDIR ? ReadStatus::NotFound : ReadStatus::Failed;
        r.error = ErrnoText(e);
        return -1;
    }
    // The checks use the open descriptor, not the path, so a path swapped meanwhile cannot make
    // them describe another file.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        r.error = ErrnoText(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        r.status = ReadStatus::NotRegular;
        r.error = QStringLiteral("Not a regular file.");
        return -1;
    }
    const qint64 size = qint64(st.st_size);
    if (size > maxBytes) {
        ::close(fd);
        r.status = ReadStatus::TooLarge;
        r.error = QStringLiteral("The file is too large.");
        return -1;
    }
    // Regular files never block; the flag is dropped so reads behave as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (sizeOut) *sizeOut = size;
    r.status = ReadStatus::Ok;
    return fd;
}

ReadFileResult ReadRegularFile(const QString& path, qint64 maxBytes, qint64 maxPrefix) {
    ReadFileResult r;
    qint64 size = 0;
    const int fd = OpenRegularFile(path, maxBytes, &r, &size);
    if (fd < 0) return r;
    // Opening left the status at Ok; it goes back to Failed so that a read error below is not
    // returned as success.
    r.status = ReadStatus::Failed;
    // With maxPrefix 100, a 5000-byte file gives 100 bytes and a 60-byte file gives 60; with 0 the
    // whole file is read. The maxBytes limit was already applied to the full size.
    const qint64 want = maxPrefix > 0 ? std::min(size, maxPrefix) : size;
    QByteArray data;
    data.resize(qsizetype(want));
    qint64 got = 0;
    while (got < want) {
        const ssize_t n = ::read(fd, data.data() + got, size_t(std::min<qint64>(want - got, qint64(1) << 30)));
        if (n < 0) {
            if (errno == EINTR) continue;
            r.error = ErrnoText(errno);
            ::close(fd);
            return r;
        }
        if (n == 0) break;  // the file shrank while being read
        got += n;
    }
    ::close(fd);
    // Cuts off the unfilled tail when the file ended early; that still counts as success, with
    // fewer bytes.
    data.truncate(qsizetype(got));
    r.data = std::move(data);
    r.status = ReadStatus::Ok;
    return r;
}

}  // namespace platform
