#pragma once
// Reading and writing zip archives (libzip). Archives come from outside (user files, our own
// embedded resources), so every entry name is checked before it is listed or read: no absolute
// paths, no drive letters, no ".." steps, no empty names. Entries are limited in size so that a
// crafted archive cannot exhaust memory.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

struct zip;

namespace assets {

// True for a relative name without ".." steps ("/" and "\" both count as separators).
bool IsSafeEntryName(const QString& name);

class TZipReader {
public:
    static constexpr qint64 kDefaultMaxEntry = 512LL * 1024 * 1024;

    // Opens an archive held in memory; the reader keeps its own reference to the bytes.
    // Null (and *error set when given) for data that is not a zip archive.
    static std::unique_ptr<TZipReader> OpenBytes(const QByteArray& data, QString* error = nullptr);
    static std::unique_ptr<TZipReader> OpenFile(const QString& path, QString* error = nullptr);
    ~TZipReader();
    TZipReader(const TZipReader&) = delete;
    TZipReader& operator=(const TZipReader&) = delete;

    // Entries in archive order, unsafe names left out; folder entries (ending in "/") included.
    int Count() const { return int(entries_.size()); }
    const QString& NameAt(int i) const { return entries_[size_t(i)].name; }
    QStringList Names() const;
    // Index in the listing of the entry with exactly this name, or -1.
    int IndexOf(const QString& name) const;
    // The entry's bytes; nullopt when it is missing, larger than maxBytes or damaged.
    std::optional<QByteArray> ReadAt(int i, qint64 maxBytes = kDefaultMaxEntry) const;
    std::optional<QByteArray> Read(const QString& name, qint64 maxBytes = kDefaultMaxEntry) const;

private:
    struct Entry {
        QString name;
        qint64 zipIndex;
        qint64 size;
    };
    TZipReader() = default;
    bool Index(QString* error);
    QByteArray data_;
    ::zip* za_ = nullptr;
    std::vector<Entry> entries_;
};

struct TZipWriteEntry {
    QString name;
    QByteArray data;
    bool stored = false;  // true: no compression
};

// Writes the entries in the given order with a fixed time stamp, so the same input gives the same
// archive bytes. False (and *error) on a failure or an unsafe name; a failed write leaves no file.
bool WriteZipFile(const QString& path, const std::vector<TZipWriteEntry>& entries, QString* error = nullptr);
// The same archive as bytes in memory.
std::optional<QByteArray> WriteZipBytes(const std::vector<TZipWriteEntry>& entries, QString* error = nullptr);

}  // namespace assets
