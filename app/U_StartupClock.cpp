#include "app/U_StartupClock.h"
#include <QElapsedTimer>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {
// How long the process had been running when the static clock started: the kernel's start time
// (field 22 of /proc/self/stat, in clock ticks since boot) against the boot-time clock, so the
// loader's and the libraries' start-up count too. 0 when either cannot be read.
qint64 MsBeforeStaticInit() {
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');  // the command name may hold spaces
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    unsigned long long startTicks = 0;
    for (int i = 3; i <= 22 && rest >> field; ++i)
        if (i == 22) startTicks = std::strtoull(field.c_str(), nullptr, 10);
    const long hz = sysconf(_SC_CLK_TCK);
    timespec now{};
    if (startTicks == 0 || hz <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
    const qint64 nowMs = qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    const qint64 ms = nowMs - qint64(startTicks * 1000 / (unsigned long long)hz);
    return ms > 0 && ms < 60000 ? ms : 0;
}

struct TStartedClock {
    QElapsedTimer timer;
    qint64 before = 0;
    TStartedClock() {
        timer.start();
        before = MsBeforeStaticInit();
    }
};
const TStartedClock g_started;
}  // namespace

qint64 MsSinceProcessStart() { return g_started.before + g_started.timer.elapsed(); }

qint64 CpuMsSinceProcessStart() {
    timespec t{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return -1;
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

qint64 StartupTimingMark(const char* what, qint64 ms) {
    if (ms < 0) ms = MsSinceProcessStart();
    if (qEnvironmentVariableIsSet("QL_STARTUP_TIMING"))
        fprintf(stderr, "startup: %s %lld ms after process start (cpu %lld ms)\n", what, ms, CpuMsSinceProcessStart());
    return ms;
}
