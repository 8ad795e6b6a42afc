/*
 * Fetches a short text, reads it as a version number and decides what the user is shown. CheckNow
 * chooses the address, makes the request and hands the outcome to Evaluate, which does no network
 * work; failures take the same path. The test address is shared between threads, so it is touched
 * under UrlLock.
 */
#include "app/doc/U_UpdateCheck.h"
#include <algorithm>

#include "assets/U_AddOnDownload.h"
#include "core/U_DebugLog.h"

#include <mutex>

#ifndef QL_UPDATE_HOST
#define QL_UPDATE_HOST ""
#endif

namespace update {
namespace {

std::mutex& UrlLock() {
    static std::mutex m;
    return m;
}
QString& TestUrl() {
    static QString u;
    return u;
}

}  // namespace

// The underscore is sought first: "4.70_b 2" gives "4.70", but "4.70 b_2" gives "4.70 b", which
// ParseVersion refuses.
QString CleanVersionText(const QString& text) {
    QString t = text.trimmed();
    qsizetype p = t.indexOf(QLatin1Char('_'));
    if (p < 0) p = t.indexOf(QLatin1Char(' '));
    if (p >= 0) t.truncate(p);
    return t.trimmed();
}

// Splits at the first dot, so "4.70.1" fails because its tail "70.1" is not all digits. The
// outputs may be changed even when the result is false.
bool ParseVersion(const QString& text, int& major, int& minor) {
    QString c = CleanVersionText(text);
    if (c.startsWith(QLatin1Char('v')) || c.startsWith(QLatin1Char('V'))) c.remove(0, 1);
    const qsizetype dot = c.indexOf(QLatin1Char('.'));
    if (dot < 0) return false;
    // Digits only: the number reader would stop at a NUL or take signs and blanks, and the
    // text shown to the user must be exactly the version that was read.
    auto digits = [](QStringView v) {
        return !v.isEmpty() && std::all_of(v.begin(), v.end(), [](QChar ch) { return ch >= u'0' && ch <= u'9'; });
    };
    const QStringView head = QStringView(c).left(dot), tail = QStringView(c).mid(dot + 1);
    if (!digits(head) || !digits(tail)) return false;
    bool okMajor = false, okMinor = false;
    major = head.toInt(&okMajor, 10);
    minor = tail.toInt(&okMinor, 10);
    // Digits alone do not guarantee success: a number too large for int fails here.
    return okMajor && okMinor;
}

bool IsNewer(int major, int minor, int thanMajor, int thanMinor) {
    return major > thanMajor || (major == thanMajor && minor > thanMinor);
}

QString VersionFileUrl() {
    {
        std::lock_guard g(UrlLock());
        // The returned copy is made while the lock is still held.
        if (!TestUrl().isEmpty()) return TestUrl();
    }
    const QString host = QStringLiteral(QL_UPDATE_HOST);
    return host.isEmpty() ? QString() : QStringLiteral("https://") + host + QStringLiteral("/tessane_version.txt");
}

QString WebSiteUrl() {
    const QString host = QStringLiteral(QL_UPDATE_HOST);
    return host.isEmpty() ? QString() : QStringLiteral("https://") + host + QStringLiteral("/");
}

void SetVersionFileUrlForTesting(const QString& url) {
    std::lock_guard g(UrlLock());
    TestUrl() = url;
}

TUpdateResult Evaluate(bool manual, bool ok, const QString& body) {
    TUpdateResult r;
    r.localVersion = CleanVersionText(QString::fromLatin1(kProgramVersion));
    int lMajor = 0, lMinor = 0, rMajor = 0, rMinor = 0;
    // An answer that is no version is a failed check: the user who asked hears of it.
    const bool parsed = ok && ParseVersion(QString::fromLatin1(kProgramVersion), lMajor, lMinor) &&
                        ParseVersion(body, rMajor, rMinor);
    if (!parsed) {
        r.failed = true;
        // A background check that fails stays silent.
        r.show = manual ? TUpdateShow::Notice : TUpdateShow::Nothing;
        return r;
    }
    // Set after parsing succeeded, so it holds just digits, a dot and perhaps a leading "v".
    r.remoteVersion = CleanVersionText(body);
    r.show = IsNewer(rMajor, rMinor, lMajor, lMinor) ? TUpdateShow::Panel : TUpdateShow::Notice;
    return r;
}

TUpdateResult CheckNow(bool manual) {
    const QString url = VersionFileUrl();
    if (url.isEmpty()) return Evaluate(manual, false, {});
    QByteArray body;
    QString why;
    const bool ok = HttpsGetSmall(url, kConnectTimeoutMs, kResponseTimeoutMs, kMaxAnswerBytes, &body, &why);
    // The reason goes to the log; the result carries no more than the failed flag.
    if (!ok) DebugLog(QStringLiteral("Update check failed: ") + why);
    return Evaluate(manual, ok, QString::fromUtf8(body));
}

}  // namespace update
