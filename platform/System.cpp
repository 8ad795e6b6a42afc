/*
 * Answers questions about the machine, hints the kernel about large buffers, and wraps dlopen for
 * libraries given by absolute path. A library handle has one owner and lives until the next load,
 * an unload or the destructor.
 */
#include "platform/System.h"
#include <QFileInfo>
#include <algorithm>
#include <dlfcn.h>
#include <sched.h>
#include <sys/mman.h>
#include <cstdint>
#include <unistd.h>

namespace platform {

int ProcessorCount() {
    cpu_set_t set;
    // The affinity mask counts only the processors this process may run on; sysconf below counts
    // those online in the whole system.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
}

int AutomaticWorkerCount(int processors) {
    // 8 processors give 6 workers, 4 give 2, 3 also give 2; 1 gives 0, which the clamp raises to
    // 1.
    const int n = processors >= 4 ? processors - 2 : processors - 1;
    return std::clamp(n, 1, 16);
}

DynLib::~DynLib() { unload(); }

bool DynLib::load(const QString& absolutePath, QString* error) {
    unload();
    if (!absolutePath.startsWith('/') || !QFileInfo(absolutePath).isAbsolute()) {
        if (error) *error = QStringLiteral("not an absolute path: ") + absolutePath;
        return false;
    }
    if (!QFileInfo::exists(absolutePath)) {
        if (error) *error = QStringLiteral("file not found: ") + absolutePath;
        return false;
    }
    // RTLD_NOW makes an unresolved function fail here, with a message, rather than at its first
    // call.
    handle_ = dlopen(absolutePath.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        if (error) *error = QString::fromLocal8Bit(dlerror());
        return false;
    }
    return true;
}

void DynLib::unload() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
}

void* DynLib::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

bool CpuHasAvx2() {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

void AdviseHugePages(void* p, size_t n) {
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    // Start rounded up, end rounded down: 4 MiB from address 3 MiB leaves 4 to 6 MiB.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace platform
