/*
 * Keeps name=value settings as a list of text lines, loaded on first use and guarded by one mutex.
 * Reads and changes search the list by name, ignoring case, and a change rewrites the whole file.
 * Lines without an equals sign match no name but are written back in place. The functions ending
 * in Locked expect the caller to hold the mutex, which is not recursive.
 */
#include "core/U_Settings.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>
#include <mutex>

namespace {

// Far beyond any real settings file; a larger one is treated as unreadable rather than loaded.
constexpr qint64 kMaxSettingsBytes = 16LL << 20;

struct Store {
    std::mutex mu;
    QStringList lines;
    bool loadAttempted = false;
    // A file that exists but could not be read is never replaced by this run's partial view.
    bool fileUnreadable = false;
};

Store& S() {
    static Store s;
    return s;
}

QString NameOf(const QString& line, bool* hasEq) {
    int eq = line.indexOf('=');
    *hasEq = eq >= 0;
    return eq >= 0 ? line.left(eq) : QString();
}

// With duplicate names the first line wins; removing it uncovers the next.
int FindLine(const QStringList& lines, const QString& name) {
    for (int i = 0; i < lines.size(); ++i) {
        bool hasEq;
        QString n = NameOf(lines[i], &hasEq);
        if (hasEq && n.compare(name, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
}

void LoadLocked(Store& s) {
    if (s.loadAttempted) return;
    // Set before reading, so a missing or unreadable file is not tried again until a reset.
    s.loadAttempted = true;
    QString fn = SettingsFileName();
    platform::ReadFileResult r = platform::ReadRegularFile(fn, kMaxSettingsBytes);
    if (r.status == platform::ReadStatus::NotFound) return;
    // A FIFO, a device or a huge file in its place is left alone and never overwritten.
    if (!r.ok()) {
        s.fileUnreadable = true;
        return;
    }
    QString text = DecodeSettingsText(r.data);
    // Pairs go first, or each CR LF would turn into two line breaks.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace('\r', '\n');
    QStringList lines = text.split('\n');
    // The break that ends the last line yields an empty entry; kept, it would add a blank line
    // with every load and save.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    s.lines = lines;
}

bool SaveLocked(Store& s) {
    if (s.fileUnreadable) return false;
    QString fn = SettingsFileName();
    QDir().mkpath(QFileInfo(fn).absolutePath());
    QByteArray out;
    for (const QString& l : s.lines) {
        out += l.toUtf8();
        out += "\r\n";
    }
    // A failed write, a full disk included, never damages the old file.
    return platform::WriteFileAtomically(fn, out).isEmpty();
}

}  // namespace

QString DecodeSettingsText(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder d(QStringDecoder::Utf16LE);
        return d(bytes.mid(2));
    }
    if (bytes.startsWith("\xFE\xFF")) {
        QStringDecoder d(QStringDecoder::Utf16BE);
        return d(bytes.mid(2));
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString t = utf8(bytes);
    if (!utf8.hasError()) return t;
    // Latin-1 maps every byte to a character, so this last resort cannot fail: a lone E9 byte
    // becomes é.
    return QString::fromLatin1(bytes);
}

QString SettingsFileName() {
    return platform::JoinPath(platform::JoinPath(platform::DocumentsDir(), "Quillory"), "settings.txt");
}

void LoadSettings() {
    Store& s = S();
    std::lock_guard lk(s.mu);
    LoadLocked(s);
}

bool SaveSettings() {
    Store& s = S();
    std::lock_guard lk(s.mu);
    return SaveLocked(s);
}

QString GetSetting(const QString& name, const QString& defaultValue) {
    Store& s = S();
    std::lock_guard lk(s.mu);
    LoadLocked(s);
    int i = FindLine(s.lines, name);
    if (i < 0) return defaultValue;
    const QString& l = s.lines[i];
    // Only the first equals sign separates, so a=b=c yields b=c.
    return l.mid(l.indexOf('=') + 1);
}

void SetSetting(const QString& name, const QString& value) {
    Store& s = S();
    std::lock_guard lk(s.mu);
    LoadLocked(s);
    int i = FindLine(s.lines, name);
    if (!value.isEmpty()) {
        // The text up to the equals sign stays, so the name keeps its spelling in the file.
        if (i >= 0) s.lines[i] = s.lines[i].left(s.lines[i].indexOf('=') + 1) + value;
        else s.lines.append(name + '=' + value);
    } else if (i >= 0) {
        // An empty value removes the line rather than storing a bare name.
        s.lines.removeAt(i);
    }
    SaveLocked(s);
}

// Only memory is cleared; the next read or change loads the file again.
void ResetSettingsForTesting() {
    Store& s = S();
    std::lock_guard lk(s.mu);
    s.lines.clear();
    s.loadAttempted = false;
    s.fileUnreadable = false;
}
