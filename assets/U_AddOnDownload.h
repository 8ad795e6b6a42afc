#pragma once
// The download-and-install protocol both optional add-ons (the HEIF decoder and the eraser network)
// follow: an HTTPS GET of a zip archive into "download.tmp" of the add-on folder, accepted only with
// status 200, a body under the cap and the build's SHA-256; then the add-on's own install step
// (which unloads what uses the old files and calls InstallAddOnZip); the temporary file is always
// deleted and an add-on folder left empty is removed. No function here throws.
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <functional>

// Progress of a download: bytes so far, announced total (-1 unknown); set abort to stop.
using TNetProgress = std::function<void(qint64 done, qint64 total, bool& abort)>;

// Unpacks the archive into folder (created when missing), the key file last. Only regular files at
// the top level are installed (entries in subfolders are skipped). Refuses the whole archive, with
// nothing written, when any entry is unsafe: an absolute name, a ".." step, a link or device, too
// many entries or too many bytes. False with *error then. The caller serialises installs.
bool InstallAddOnZip(const QString& zipFileName, const QString& folder, const QString& keyFile,
                     QString* error = nullptr);

struct TAddOnDownload {
    QString url;     // must be https://
    QString digest;  // 64 hexadecimal digits, any case; anything else refuses before any request
    QString folder;  // the add-on folder, created with its parents
    qint64 maxBytes = 200LL << 20;
    TNetProgress progress;
    // Runs once the archive is verified; its result is the download's.
    std::function<bool(const QString& archive, QString* error)> install;
};

// Runs a local event loop: call it on a thread of its own (a QCoreApplication must exist).
// Redirects are followed only to https addresses and the server's certificate is verified.
bool DownloadAddOn(const TAddOnDownload& d, QString* error = nullptr);

// Tests trust only these certificate authorities (an empty list restores the system's).
void SetAddOnCaCertificatesForTesting(const QList<QSslCertificate>& certs);

// One HTTPS GET of a small text (the update check): no redirects, the server must answer within
// connectMs and keep sending within transferMs, and the body may not exceed maxBytes. True with
// *body only for status 200; runs a local event loop like DownloadAddOn.
bool HttpsGetSmall(const QString& url, int connectMs, int transferMs, qint64 maxBytes, QByteArray* body,
                   QString* error = nullptr);
