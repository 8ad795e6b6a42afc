/*
 * Appends time-stamped lines to a text file in the documents folder when the program was started
 * with --debug-log. The switch is read once during static initialization, and the logging calls
 * return early while it is off. DebugLogFmt and DebugLogException build their text and hand it to
 * DebugLog, which opens, writes and closes the file under a mutex for each line.
 */
#include "core/U_DebugLog.h"
#include "platform/Paths.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTime>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cxxabi.h>
#include <mutex>
#include <typeinfo>
#include <vector>

namespace {

QStringList ProcessArgs() {
    QStringList out;
    // Linux lists the arguments here, each ended by a zero byte, so they can be read before main
    // has passed on its argv.
    QFile f("/proc/self/cmdline");
    if (!f.open(QIODevice::ReadOnly)) return out;
    const QByteArray all = f.readAll();
    for (const QByteArray& a : all.split('\0'))
        out.append(QString::fromLocal8Bit(a));
    // The final zero byte makes split yield one extra empty piece. Just that one is removed, so an
    // empty last argument survives.
    if (!out.isEmpty() && out.last().isEmpty()) out.removeLast();
    return out;
}

struct LogState {
    std::atomic<bool> enabled{false};
    std::mutex mu;
    QString fileName;
    LogState() { enabled = IsDebugLogRequested(); }
};

LogState& L() {
    static LogState s;
    return s;
}

// Decided at process start, before any window exists.
[[maybe_unused]] const bool kInit = (L(), true);

}  // namespace

bool IsDebugLogRequested(const QStringList& args) {
    // Starts at 1 to skip the program name.
    for (int i = 1; i < args.size(); ++i)
        if (args[i].compare(QLatin1String("--debug-log"), Qt::CaseInsensitive) == 0) return true;
    return false;
}

bool IsDebugLogRequested() { return IsDebugLogRequested(ProcessArgs()); }

bool DebugLogEnabled() { return L().enabled.load(std::memory_order_relaxed); }

QString DebugLogFileName() {
    LogState& s = L();
    if (s.fileName.isEmpty()) s.fileName = platform::JoinPath(platform::DocumentsDir(), "Quillory_debug.log");
    return s.fileName;
}

void DebugLog(const QString& text) {
    LogState& s = L();
    if (!s.enabled.load(std::memory_order_relaxed)) return;
    // Exceptions end here so that logging cannot disturb the caller; the line is lost instead.
    try {
        // Held from finding the name to closing the file, so that lines from several threads do
        // not mix.
        std::lock_guard lk(s.mu);
        const QString fn = DebugLogFileName();
        QDir().mkpath(QFileInfo(fn).absolutePath());  // a fresh account may have no Documents folder yet
        QFile f(fn);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return;
        QByteArray line = QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")).toUtf8();
        line += "  ";
        line += text.toUtf8();
        line += "\r\n";
        f.write(line);
        f.flush();
        f.close();
    } catch (...) {
    }
}

void DebugLogFmt(const char* format, ...) {
    if (!DebugLogEnabled()) return;
    va_list ap;
    va_start(ap, format);
    va_list ap2;
    // The measuring call uses up ap, so the second pass needs its own copy.
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    if (n >= 0) {
        // vsnprintf returns the length without the terminating zero; the extra byte makes room for
        // it.
        std::vector<char> buf(size_t(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, ap2);
        DebugLog(QString::fromUtf8(buf.data(), n));
    }
    va_end(ap2);
}

QString ExceptionClassName(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    // The result is allocated with malloc, hence the free below, which also accepts null.
    char* dem = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && dem ? dem : mangled);
    std::free(dem);
    int colon = name.lastIndexOf("::");
    // Keeps the part after the last scope: "std::runtime_error" gives "runtime_error".
    return colon >= 0 ? name.mid(colon + 2) : name;
}

void DebugLogException(const QString& where, const QString& className, const QString& message) {
    if (!DebugLogEnabled()) return;
    DebugLog(QStringLiteral("!! EXCEPTION in ") + where + QStringLiteral(": ") + className + QStringLiteral(": ") + message);
}

void DebugLogException(const QString& where, const std::exception& e) {
    if (!DebugLogEnabled()) return;
    DebugLogException(where, ExceptionClassName(e), QString::fromUtf8(e.what()));
}

void SetDebugLogEnabledForTesting(bool on) {
    LogState& s = L();
    std::lock_guard lk(s.mu);
    s.enabled = on;
    // Dropping the cached name makes the next use look up the documents folder again.
    s.fileName.clear();
}
