#include "app/U_TestModes.h"
#include "app/doc/U_WcTest.h"
#include <QFile>
#include <QStringList>

namespace {

// The command line before Qt exists: /proc/self/cmdline holds the arguments NUL-separated.
QStringList ProcessArguments() {
    QFile f(QStringLiteral("/proc/self/cmdline"));
    QStringList args;
    if (!f.open(QIODevice::ReadOnly)) return args;
    const QByteArray all = f.readAll();
    for (const QByteArray& a : all.split('\0')) args << QString::fromLocal8Bit(a);
    if (!args.isEmpty() && args.last().isEmpty()) args.removeLast();
    return args;
}

}  // namespace

bool RunWcTestMode() { return RunWcTestModeWithArgs(ProcessArguments()); }
