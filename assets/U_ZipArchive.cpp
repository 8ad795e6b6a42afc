/*
 * Reads and writes zip archives through libzip, entirely in memory. A reader holds the archive
 * bytes, opens them as a libzip source and lists the entries whose names pass IsSafeEntryName;
 * lookups and reads then go through that list. Writing applies the same name rule, but refuses the
 * whole job on a bad name instead of skipping it. The finished archive is read back from a memory
 * source, and WriteZipFile hands it to the atomic file writer. Failures come back as null, false
 * or an empty optional, and much of the code settles who must release each libzip object.
 */
#include "assets/U_ZipArchive.h"

#include "platform/AtomicFile.h"
#include <QFile>
#include <zip.h>

namespace assets {

namespace {

// An archive is read into memory whole; one beyond this is refused before reading.
constexpr qint64 kMaxArchiveFileBytes = 1LL << 30;

void SetError(QString* error, const QString& text) {
    if (error) *error = text;
}

}  // namespace

// Backslashes count as separators, so "a\..\b" is refused just like "a/../b". Only a whole ".."
// step is refused: "a..b" passes.
bool IsSafeEntryName(const QString& name) {
    if (name.isEmpty() || name.contains(QChar(0))) return false;
    if (name.startsWith('/') || name.startsWith('\\')) return false;
    if (name.size() >= 2 && name[1] == ':') return false;  // drive letter
    QString n = name;
    n.replace('\\', '/');
    const QStringList parts = n.split('/');
    for (const QString& p : parts)
        if (p == "..") return false;
    return true;
}

std::unique_ptr<TZipReader> TZipReader::OpenBytes(const QByteArray& data, QString* error) {
    std::unique_ptr<TZipReader> r(new TZipReader);
    r->data_ = data;  // implicitly shared; the buffer below points into our copy
    if (r->data_.isEmpty()) {
        SetError(error, "empty archive");
        return nullptr;
    }
    zip_error_t ze;
    zip_error_init(&ze);
    // The 0 tells libzip not to free the buffer, which belongs to data_ and must outlive the
    // archive handle.
    zip_source_t* src = zip_source_buffer_create(r->data_.constData(), zip_uint64_t(r->data_.size()), 0, &ze);
    if (!src) {
        SetError(error, QString::fromUtf8(zip_error_strerror(&ze)));
        zip_error_fini(&ze);
        return nullptr;
    }
    r->za_ = zip_open_from_source(src, ZIP_RDONLY, &ze);
    if (!r->za_) {
        SetError(error, QString::fromUtf8(zip_error_strerror(&ze)));
        zip_error_fini(&ze);
        // A failed open leaves the source with the caller; after a successful one the archive owns
        // it and it must not be freed here.
        zip_source_free(src);
        return nullptr;
    }
    zip_error_fini(&ze);
    if (!r->Index(error)) return nullptr;
    return r;
}

std::unique_ptr<TZipReader> TZipReader::OpenFile(const QString& path, QString* error) {
    const platform::ReadFileResult f = platform::ReadRegularFile(path, kMaxArchiveFileBytes);
    if (!f.ok()) {
        SetError(error, f.error);
        return nullptr;
    }
    return OpenBytes(f.data, error);
}

// Discarding closes the archive without writing and releases its source. It runs before data_ is
// destroyed, so the buffer is still valid. The handle is null when opening failed.
TZipReader::~TZipReader() {
    if (za_) zip_discard(za_);
}

bool TZipReader::Index(QString* error) {
    zip_int64_t n = zip_get_num_entries(za_, 0);
    if (n < 0) {
        SetError(error, "damaged archive");
        return false;
    }
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // Skipped entries make list positions differ from libzip's: if entry 1 of 0..2 is unsafe,
        // list position 1 refers to zip entry 2. The original index is therefore stored with each
        // name.
        if (zip_stat_index(za_, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
        QString name = QString::fromUtf8(st.name);
        if (!IsSafeEntryName(name)) continue;
        // An unreported size becomes -1, which ReadAt refuses.
        qint64 size = (st.valid & ZIP_STAT_SIZE) ? qint64(st.size) : -1;
        entries_.push_back({name, qint64(i), size});
    }
    return true;
}

QStringList TZipReader::Names() const {
    QStringList out;
    out.reserve(int(entries_.size()));
    for (const Entry& e : entries_) out << e.name;
    return out;
}

// Matches the exact name, case included; with duplicate names the first listed entry wins.
int TZipReader::IndexOf(const QString& name) const {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].name == name) return int(i);
    return -1;
}

std::optional<QByteArray> TZipReader::ReadAt(int i, qint64 maxBytes) const {
    if (i < 0 || i >= Count()) return std::nullopt;
    const Entry& e = entries_[size_t(i)];
    // Checked before the buffer is allocated, so the declared size cannot demand more than
    // maxBytes.
    if (e.size < 0 || e.size > maxBytes) return std::nullopt;
    zip_file_t* f = zip_fopen_index(za_, zip_uint64_t(e.zipIndex), 0);
    if (!f) return std::nullopt;
    QByteArray out(qsizetype(e.size), Qt::Uninitialized);
    qint64 got = 0;
    bool ok = true;
    // One call may return fewer bytes than asked for, so reading goes on until the declared size
    // is reached; an early end or an error rejects the entry.
    while (got < e.size) {
        zip_int64_t k = zip_fread(f, out.data() + got, zip_uint64_t(e.size - got));
        if (k <= 0) {
            ok = false;
            break;
        }
        got += k;
    }
    if (ok) {
        // Only 0, a clean end, is accepted: 1 would mean more data than declared and a negative
        // result a read error. Empty entries skip the loop but still get this check.
        char extra;
        // Reading past the end makes libzip verify the checksum.
        if (zip_fread(f, &extra, 1) != 0) ok = false;
    }
    zip_fclose(f);
    if (!ok) return std::nullopt;
    return out;
}

std::optional<QByteArray> TZipReader::Read(const QString& name, qint64 maxBytes) const {
    int i = IndexOf(name);
    if (i < 0) return std::nullopt;
    return ReadAt(i, maxBytes);
}

std::optional<QByteArray> WriteZipBytes(const std::vector<TZipWriteEntry>& entries, QString* error) {
    for (const TZipWriteEntry& e : entries)
        if (!IsSafeEntryName(e.name)) {
            SetError(error, "unsafe entry name: " + e.name);
            return std::nullopt;
        }
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &ze);
    if (!src) {
        SetError(error, QString::fromUtf8(zip_error_strerror(&ze)));
        zip_error_fini(&ze);
        return std::nullopt;
    }
    // The extra reference keeps the memory source alive after zip_close drops the archive's own,
    // so the result can be read back.
    zip_source_keep(src);
    zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &ze);
    if (!za) {
        SetError(error, QString::fromUtf8(zip_error_strerror(&ze)));
        zip_error_fini(&ze);
        // Both references are still ours because the open failed, hence two frees.
        zip_source_free(src);
        zip_source_free(src);
        return std::nullopt;
    }
    zip_error_fini(&ze);
    bool ok = true;
    for (const TZipWriteEntry& e : entries) {
        // The source reads the entry's bytes when the archive is closed below; `entries` outlives that.
        zip_source_t* s = zip_source_buffer(za, e.data.constData(), zip_uint64_t(e.data.size()), 0);
        if (!s) {
            ok = false;
            break;
        }
        QByteArray name = e.name.toUtf8();
        zip_int64_t idx = zip_file_add(za, name.constData(), s, ZIP_FL_ENC_UTF_8);
        if (idx < 0) {
            // Only a successful zip_file_add takes over the entry's source.
            zip_source_free(s);
            ok = false;
            break;
        }
        zip_set_file_compression(za, zip_uint64_t(idx), e.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, e.stored ? 0 : 9);
        zip_file_set_dostime(za, zip_uint64_t(idx), 0, (1 << 5) | 1, 0);  // 1980-01-01 00:00
    }
    if (!ok) {
        SetError(error, QString::fromUtf8(zip_strerror(za)));
        // Discarding releases the archive's reference to src; the free after it releases the kept
        // one. The error text is taken first because it belongs to the handle.
        zip_discard(za);
        zip_source_free(src);
        return std::nullopt;
    }
    if (zip_close(za) != 0) {
        SetError(error, QString::fromUtf8(zip_strerror(za)));
        // A failed zip_close leaves the handle open, so it still has to be discarded.
        zip_discard(za);
        zip_source_free(src);
        return std::nullopt;
    }
    std::optional<QByteArray> out;
    if (zip_source_open(src) == 0) {
        // The position at the end gives the archive's length; the source is then rewound for
        // reading. A short read leaves out empty and is reported below.
        zip_source_seek(src, 0, SEEK_END);
        zip_int64_t len = zip_source_tell(src);
        zip_source_seek(src, 0, SEEK_SET);
        if (len >= 0) {
            QByteArray bytes(qsizetype(len), Qt::Uninitialized);
            if (zip_source_read(src, bytes.data(), zip_uint64_t(len)) == len) out = bytes;
        }
        zip_source_close(src);
    }
    zip_source_free(src);
    if (!out) SetError(error, "could not read the written archive");
    return out;
}

// The archive is complete in memory before the path is touched, so a failure while building it
// leaves an existing file as it was.
bool WriteZipFile(const QString& path, const std::vector<TZipWriteEntry>& entries, QString* error) {
    std::optional<QByteArray> bytes = WriteZipBytes(entries, error);
    if (!bytes) return false;
    const QString why = platform::WriteFileAtomically(path, *bytes);
    if (!why.isEmpty()) {
        SetError(error, why);
        return false;
    }
    return true;
}

}  // namespace assets
