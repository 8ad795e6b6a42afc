#include "app/U_StartupClock.h"
#include <QElapsedTimer>

namespace {
QElapsedTimer StartedClock() {
    QElapsedTimer t;
    t.start();
    return t;
}
const QElapsedTimer g_started = StartedClock();
}  // namespace

qint64 MsSinceProcessStart() { return g_started.elapsed(); }
