/*
 * Fetches add-on archives over HTTPS, checks them against a SHA-256 digest and unpacks them into a
 * folder; a smaller sibling reads short answers into memory. DownloadAddOn writes to a temporary
 * file and calls the caller's install function only once transfer, status and digest have passed.
 * InstallAddOnZip examines the whole archive, unpacks into a sub-folder and then moves the files
 * up. The network functions block the caller but run a local event loop, so other events are
 * handled meanwhile. The first failure is the one reported, through an error pointer that may be
 * null.
 */
#include "assets/U_AddOnDownload.h"

#include "assets/U_ZipArchive.h"
#include "platform/AtomicFile.h"
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
#include <mutex>
#include <sys/stat.h>
#include <zip.h>

namespace {

// An add-on is a handful of libraries and a model: anything far beyond is not ours.
constexpr zip_int64_t kMaxEntries = 256;
// 2 GiB, used both for the sum of the stated sizes and as the read limit for a single entry.
constexpr quint64 kMaxUnpackedBytes = 2ULL << 30;

std::mutex& TestLock() {
    static std::mutex m;
    return m;
}
// Hands out a reference to shared data, so hold TestLock for as long as the list is used.
QList<QSslCertificate>& TestCas() {
    static QList<QSslCertificate> c;
    return c;
}
// A test's own certificate authorities, when it set some, are the only ones the request trusts.
void UseTestCas(QNetworkRequest& req) {
    std::lock_guard g(TestLock());
    if (TestCas().isEmpty()) return;
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setCaCertificates(TestCas());
    req.setSslConfiguration(conf);
}

QString WithSlash(QString p) {
    if (!p.endsWith('/')) p += '/';
    return p;
}

void SetError(QString* error, const QString& text) {
    if (error) *error = text;
}

bool IsTopLevel(const QString& name) { return !name.contains('/') && !name.contains('\\'); }

// Every entry must be a plain file or folder with a safe relative name, within the caps.
bool CheckArchive(const QString& zipFileName, QString* error) {
    int zerr = 0;
    zip_t* za = zip_open(QFile::encodeName(zipFileName).constData(), ZIP_RDONLY, &zerr);
    if (!za) {
        SetError(error, QStringLiteral("not a zip archive"));
        return false;
    }
    // Failures below clear ok instead of returning, so the archive is closed in one place.
    bool ok = true;
    const zip_int64_t n = zip_get_num_entries(za, 0);
    if (n < 0 || n > kMaxEntries) {
        SetError(error, QStringLiteral("too many entries in the archive"));
        ok = false;
    }
    quint64 total = 0;
    for (zip_int64_t i = 0; i < n && ok; ++i) {
        const char* raw = zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        // The name belongs to the open archive, so it is copied; error texts use the copy.
        const QString name = raw ? QString::fromUtf8(raw) : QString();
        if (!raw || !assets::IsSafeEntryName(name)) {
            SetError(error, QStringLiteral("unsafe entry name: ") + name);
            ok = false;
            break;
        }
        zip_uint8_t os = 0;
        zip_uint32_t attr = 0;
        if (zip_file_get_external_attributes(za, zip_uint64_t(i), 0, &os, &attr) == 0 && os == ZIP_OPSYS_UNIX) {
            // Unix archives keep the file mode in the upper 16 bits: 0x81A40000 is mode 0100644, a
            // regular file. Links and devices are refused; a mode of 0 means none was recorded and
            // passes.
            const mode_t mode = mode_t(attr >> 16);
            if (mode != 0 && !S_ISREG(mode) && !S_ISDIR(mode)) {
                SetError(error, QStringLiteral("entry is not a plain file: ") + name);
                ok = false;
                break;
            }
        }
        zip_stat_t st;
        zip_stat_init(&st);
        // The valid flag is tested because without a known size the entry could not be counted
        // towards the total.
        if (zip_stat_index(za, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
            SetError(error, QStringLiteral("damaged entry: ") + name);
            ok = false;
            break;
        }
        total += st.size;
        if (total > kMaxUnpackedBytes) {
            SetError(error, QStringLiteral("the archive unpacks to too many bytes"));
            ok = false;
        }
    }
    // Closes the archive without writing to it.
    zip_discard(za);
    return ok;
}

bool MoveInto(const QString& from, const QString& to) {
    // QFile::rename does not replace an existing file, so the old one has to go first.
    if (QFileInfo::exists(to)) QFile::remove(to);
    return QFile::rename(from, to);
}

void RemoveTree(const QString& path) {
    QDir d(path);
    if (d.exists()) d.removeRecursively();
}

}  // namespace

bool InstallAddOnZip(const QString& zipFileName, const QString& folderIn, const QString& keyFile, QString* error) {
    const QString folder = WithSlash(folderIn);
    // Runs before anything is written, so a refused archive leaves the folder as it was.
    if (!CheckArchive(zipFileName, error)) return false;
    auto zip = assets::TZipReader::OpenFile(zipFileName, error);
    if (!zip) return false;
    // Inside the target folder, so the later moves are normally plain renames on one file system.
    // Remains of an interrupted run are cleared first.
    const QString unpack = folder + QStringLiteral("unpack/");
    RemoveTree(unpack);
    bool ok = QDir().mkpath(unpack);
    if (!ok) SetError(error, QStringLiteral("cannot create ") + unpack);
    for (int i = 0; ok && i < zip->Count(); ++i) {
        const QString name = zip->NameAt(i);
        // Folders and files in sub-folders are passed over without an error; just top-level files
        // are installed.
        if (name.endsWith('/') || !IsTopLevel(name)) continue;
        const std::optional<QByteArray> data = zip->ReadAt(i, qint64(kMaxUnpackedBytes));
        // The writer returns an error text, so an empty result means success.
        ok = data.has_value() && platform::WriteFileAtomically(unpack + name, *data).isEmpty();
        if (!ok) SetError(error, QStringLiteral("could not unpack ") + name);
    }
    if (ok) {
        // Companions first; the key file, whose presence means "installed", arrives last.
        const QFileInfoList files = QDir(unpack).entryInfoList(QDir::Files | QDir::Hidden);
        // The move stands before "&& ok" so that it is still tried after an earlier one failed. ok
        // then stays false, which holds the key file back.
        for (const QFileInfo& fi : files)
            if (fi.fileName().compare(keyFile, Qt::CaseInsensitive) != 0)
                ok = MoveInto(fi.filePath(), folder + fi.fileName()) && ok;
        if (ok && QFileInfo::exists(unpack + keyFile)) ok = MoveInto(unpack + keyFile, folder + keyFile);
        if (!ok) SetError(error, QStringLiteral("could not move the add-on files into place"));
    }
    // Reached after success and failure alike, so no half-unpacked files stay behind.
    RemoveTree(unpack);
    return ok;
}

void SetAddOnCaCertificatesForTesting(const QList<QSslCertificate>& certs) {
    std::lock_guard g(TestLock());
    // Replaces the earlier list; an empty one brings back the default authorities.
    TestCas() = certs;
}

bool DownloadAddOn(const TAddOnDownload& d, QString* error) {
    // 64 hex digits are the 32 bytes of a SHA-256 digest. Without one the download is refused
    // before any folder or connection is made.
    static const QRegularExpression kHex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    if (d.url.isEmpty() || !kHex.match(d.digest).hasMatch()) {
        SetError(error, QStringLiteral("no download address or digest in this build"));
        return false;
    }
    const QUrl u(d.url);
    if (!u.isValid() || u.scheme() != QLatin1String("https") || u.host().isEmpty()) {
        SetError(error, QStringLiteral("the add-on address is not an HTTPS address"));
        return false;
    }
    const QString folder = WithSlash(d.folder);
    const QString tmp = folder + QStringLiteral("download.tmp");
    bool result = false;
    // Doubles as the state: while it is empty nothing has failed, and the later steps test it
    // before they go on.
    QString why;
    if (!QDir().mkpath(folder)) {
        why = QStringLiteral("cannot create ") + folder;
    } else {
        QFile file(tmp);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            why = QStringLiteral("cannot write ") + tmp;
        } else {
            QNetworkAccessManager nam;
            QNetworkRequest req(u);
            req.setTransferTimeout(30000);  // no data for 30 s
            // https -> http is refused; the start is https, so every hop stays https.
            req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
            UseTestCas(req);
            QNetworkReply* reply = nam.get(req);
            QEventLoop loop;
            QTimer connectTimer;  // the server must answer within 10 s
            connectTimer.setSingleShot(true);
            // The first reason is kept because abort makes the reply finish with an error of its
            // own, which would otherwise hide the cause. Finishing also ends the event loop.
            auto stop = [&](const QString& reason) {
                if (why.isEmpty()) why = reason;
                reply->abort();
            };
            QObject::connect(&connectTimer, &QTimer::timeout, reply, [&] { stop(QStringLiteral("no answer")); });
            QObject::connect(reply, &QNetworkReply::redirected, &loop, [&](const QUrl& to) {
                if (to.scheme() != QLatin1String("https")) stop(QStringLiteral("redirected away from https"));
            });
            QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
                // Headers have arrived, so the server has answered; from here the transfer timeout
                // watches for stalls.
                connectTimer.stop();
                const QVariant len = reply->header(QNetworkRequest::ContentLengthHeader);
                // Refuses early when the server states a size. An answer without that header is
                // caught by the running count in readyRead.
                if (len.isValid() && len.toLongLong() > d.maxBytes) stop(QStringLiteral("download too large"));
            });
            QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
                // Read before the test for an earlier failure, so late data is drained and
                // dropped.
                const QByteArray chunk = reply->readAll();
                if (!why.isEmpty()) return;
                if (file.size() + chunk.size() > d.maxBytes) return stop(QStringLiteral("download too large"));
                // Flushing with each chunk brings a full disk to light at once rather than at the
                // end of the transfer.
                if (file.write(chunk) != chunk.size() || !file.flush()) stop(QStringLiteral("cannot write ") + tmp);
            });
            QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 done, qint64 total) {
                // After a failure or a cancel the caller's progress function is not called again.
                if (!d.progress || !why.isEmpty()) return;
                bool abort = false;
                d.progress(done, total, abort);
                if (abort) stop(QStringLiteral("cancelled"));
            });
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            connectTimer.start(10000);
            // If the reply had already finished, its signal would not come again and the loop
            // would never end.
            if (!reply->isFinished()) loop.exec();
            // Picks up bytes that arrived without a readyRead of their own. An aborted reply is
            // closed, hence the isOpen test.
            const QByteArray rest = reply->isOpen() ? reply->readAll() : QByteArray();
            if (why.isEmpty() && !rest.isEmpty()) {
                if (file.size() + rest.size() > d.maxBytes) why = QStringLiteral("download too large");
                else if (file.write(rest) != rest.size()) why = QStringLiteral("cannot write ") + tmp;
            }
            // Taken now because the reply is deleted before the status is judged.
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (why.isEmpty() && reply->url().scheme() != QLatin1String("https")) why = QStringLiteral("redirected away from https");
            // Tested ahead of the status, so a 404 is reported with Qt's own text. The status test
            // below still catches answers that Qt takes as a success, such as 204.
            if (why.isEmpty() && reply->error() != QNetworkReply::NoError) why = reply->errorString();
            delete reply;
            // The file must be complete on disk before it is opened again for the digest.
            if (!file.flush() && why.isEmpty()) why = QStringLiteral("cannot write ") + tmp;
            file.close();
            if (why.isEmpty() && status != 200) why = QStringLiteral("HTTP status %1").arg(status);
            if (why.isEmpty()) {
                QFile in(tmp);
                QCryptographicHash h(QCryptographicHash::Sha256);
                // Hashes the file rather than the network chunks, so the digest covers the very
                // bytes that the install step will open.
                if (!in.open(QIODevice::ReadOnly) || !h.addData(&in)) {
                    why = QStringLiteral("cannot read the download");
                } else if (QString::fromLatin1(h.result().toHex()).compare(d.digest, Qt::CaseInsensitive) != 0) {
                    why = QStringLiteral("the download's digest does not match");
                } else {
                    in.close();
                    QString installError;
                    // The one place where the result becomes true. A missing install function
                    // counts as a failure.
                    if (d.install && d.install(tmp, &installError)) result = true;
                    else why = installError.isEmpty() ? QStringLiteral("the add-on could not be installed") : installError;
                }
            }
        }
    }
    // Has to come before rmdir, which would fail while the temporary file is still in the folder.
    QFile::remove(tmp);
    if (!result) {
        QDir().rmdir(folder);  // only when empty: files of an earlier installation stay
        SetError(error, why);
    }
    return result;
}

bool HttpsGetSmall(const QString& url, int connectMs, int transferMs, qint64 maxBytes, QByteArray* body, QString* error) {
    const QUrl u(url);
    if (!u.isValid() || u.scheme() != QLatin1String("https") || u.host().isEmpty()) {
        SetError(error, QStringLiteral("not an HTTPS address"));
        return false;
    }
    QNetworkAccessManager nam;
    QNetworkRequest req(u);
    req.setTransferTimeout(transferMs);
    // Redirects are not followed: a 302 ends as "HTTP status 302".
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    UseTestCas(req);
    QNetworkReply* reply = nam.get(req);
    QEventLoop loop;
    QByteArray got;
    QString why;
    QTimer connectTimer;
    connectTimer.setSingleShot(true);
    // Works as in DownloadAddOn: the first reason wins and abort ends the loop.
    auto stop = [&](const QString& reason) {
        if (why.isEmpty()) why = reason;
        reply->abort();
    };
    QObject::connect(&connectTimer, &QTimer::timeout, reply, [&] { stop(QStringLiteral("no answer")); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        connectTimer.stop();
        const QVariant len = reply->header(QNetworkRequest::ContentLengthHeader);
        if (len.isValid() && len.toLongLong() > maxBytes) stop(QStringLiteral("answer too large"));
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        const QByteArray chunk = reply->readAll();
        if (!why.isEmpty()) return;
        // Tested before appending, so the buffer never grows past maxBytes.
        if (got.size() + chunk.size() > maxBytes) return stop(QStringLiteral("answer too large"));
        got += chunk;
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connectTimer.start(connectMs);
    if (!reply->isFinished()) loop.exec();
    // Skipped after a failure, when what was received is of no use.
    if (why.isEmpty() && reply->isOpen()) {
        const QByteArray rest = reply->readAll();
        if (got.size() + rest.size() > maxBytes) why = QStringLiteral("answer too large");
        else got += rest;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (why.isEmpty() && reply->error() != QNetworkReply::NoError) why = reply->errorString();
    if (why.isEmpty() && status != 200) why = QStringLiteral("HTTP status %1").arg(status);
    delete reply;
    if (!why.isEmpty()) {
        SetError(error, why);
        return false;
    }
    // Written on success alone, so a caller's buffer is untouched after an error. With a null body
    // the call just tells whether the address answers with status 200 within the limits.
    if (body) *body = got;
    return true;
}
