/*
 * Finds per-user folders from environment variables, then configuration, then fixed defaults under
 * the home folder, and the program's folder from the proc file system. The paths are only
 * computed; no folder is created or checked for existence.
 */
#include "platform/Paths.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <unistd.h>
#include <climits>

namespace platform {

static QString HomeDir() {
    QString h = qEnvironmentVariable("HOME");
    return h.isEmpty() ? QDir::homePath() : h;
}

QString JoinPath(const QString& a, const QString& b) {
    if (a.isEmpty()) return b;
    if (a.endsWith('/')) return a + b;
    return a + '/' + b;
}

// Reads XDG_DOCUMENTS_DIR="..." from user-dirs.dirs, expanding a leading $HOME.
static QString FromUserDirsFile(const QString& home) {
    QString cfg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (cfg.isEmpty()) cfg = JoinPath(home, ".config");
    QFile f(JoinPath(cfg, "user-dirs.dirs"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    QTextStream in(&f);
    while (!in.atEnd()) {
        QString line = in.readLine().trimmed();
        if (!line.startsWith("XDG_DOCUMENTS_DIR=")) continue;
        // The prefix is 18 characters long, so this keeps what follows the equals sign.
        QString v = line.mid(18).trimmed();
        if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"')) v = v.mid(1, v.size() - 2);
        if (v.startsWith("$HOME")) v = home + v.mid(5);
        // The first matching entry decides. One that is relative or names the home folder itself
        // counts as unset, and the caller falls back to Documents.
        if (v.startsWith('/') && QDir::cleanPath(v) != QDir::cleanPath(home)) return QDir::cleanPath(v);
        return {};
    }
    return {};
}

QString DocumentsDir() {
    QString home = HomeDir();
    QString env = qEnvironmentVariable("XDG_DOCUMENTS_DIR");
    // Relative values are ignored, as they would depend on the current folder.
    if (!env.isEmpty() && env.startsWith('/')) return QDir::cleanPath(env);
    QString fromFile = FromUserDirsFile(home);
    if (!fromFile.isEmpty()) return fromFile;
    return JoinPath(home, "Documents");
}

QString LocalAppDataDir() {
    QString env = qEnvironmentVariable("XDG_DATA_HOME");
    if (!env.isEmpty() && env.startsWith('/')) return QDir::cleanPath(env);
    return JoinPath(HomeDir(), ".local/share");
}

QString ProgramDir() {
    char buf[PATH_MAX];
    // readlink adds no terminating zero, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return QDir::currentPath();
    buf[n] = 0;
    return QFileInfo(QString::fromLocal8Bit(buf)).absolutePath();
}

}  // namespace platform
