#include "core/U_Workers.h"
#include "core/U_EffectProgress.h"
#include "core/U_EffectSeed.h"
#include "core/U_EffectServices.h"
#include "core/U_ParallelFor.h"
#include "platform/System.h"
#include "platform/ThreadPool.h"
#include <QDir>
#include <QFile>
#include <QSet>
#include <algorithm>
#include <chrono>
#include <sched.h>

std::atomic<int> OPThreadCount{0};
std::atomic<int> EffectThreadCount{0};
std::atomic<int> EraserThreadCount{0};
std::atomic<int (*)(int)> OPSeedHook{&EffectSeed};
std::atomic<void (*)()> OPPauseHook{&WaitWhilePaused};

void CallOPPauseHook() {
    if (void (*hook)() = OPPauseHook.load(std::memory_order_acquire)) hook();
}


int AvailableProcessorCount() {
    const int n = platform::ProcessorCount();
    const int user = OPThreadCount.load(std::memory_order_relaxed);
    return (user > 0 && user < n) ? user : n;
}

int PhysicalCoreCount() {
    QSet<QString> cores;
    const QDir dir(QStringLiteral("/sys/devices/system/cpu"));
    const QStringList cpus = dir.entryList({QStringLiteral("cpu[0-9]*")}, QDir::Dirs);
    for (const QString& cpu : cpus) {
        QFile pkg(dir.filePath(cpu + QStringLiteral("/topology/physical_package_id")));
        QFile core(dir.filePath(cpu + QStringLiteral("/topology/core_id")));
        if (!pkg.open(QIODevice::ReadOnly) || !core.open(QIODevice::ReadOnly)) continue;
        cores.insert(QString::fromLatin1(pkg.readAll().trimmed()) + QLatin1Char(':') +
                     QString::fromLatin1(core.readAll().trimmed()));
    }
    return cores.isEmpty() ? platform::ProcessorCount() : int(cores.size());
}

int WorkerCountFor(int processors, int opThreadCount) {
    if (opThreadCount <= 0) return platform::AutomaticWorkerCount(processors);
    return std::max(std::min(processors, opThreadCount), 1);
}

int WorkerCount() { return WorkerCountFor(platform::ProcessorCount(), OPThreadCount.load(std::memory_order_relaxed)); }

int EffectWorkerCount() {
    const int n = platform::ProcessorCount();
    const int user = EffectThreadCount.load(std::memory_order_relaxed);
    return (user > 0 && user < n) ? user : n;
}

void SetEffectThreadCount(int N) {
    N = std::max(N, 0);
    EffectThreadCount.store(N);
    OPThreadCount.store(N);
    const int workers = WorkerCount();
    SetPoolThreadLimit(std::clamp(workers, 1, 12));
    const TEffectServices& s = EffectServices();
    if (s.SetGouachePoolMax) s.SetGouachePoolMax(std::min(workers, 8));
    const int eraser = std::min(workers, PhysicalCoreCount());
    EraserThreadCount.store(eraser);
    if (s.SetEraserThreadCount) s.SetEraserThreadCount(eraser);
}

// ---------------------------------------------------------------------------------------------

TOPTeam::TOPTeam(int reserve) {
    const int n = std::min(15, WorkerCount() - reserve - 1);
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { Worker(); });
}

TOPTeam::~TOPTeam() {
    quit_.exchange(1);
    ticket_.fetch_add(uint64_t(1) << 32);
    {
        std::lock_guard<std::mutex> lk(wakeMutex_);
        wake_ = true;
    }
    wakeCv_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void TOPTeam::WaitWake() {
    std::unique_lock<std::mutex> lk(wakeMutex_);
    wakeCv_.wait_for(lk, std::chrono::milliseconds(1), [this] { return wake_; });
}

void TOPTeam::Drain() {
    uint64_t t = ticket_.load();
    while (uint32_t(t) == kClosed) {  // Run is between generations: the job is being set up
        platform::CpuRelax();
        t = ticket_.load();
    }
    // Read after an open ticket: while an item of its generation is untaken, these are its job's.
    const std::function<void(int)>* proc = proc_.load();
    const uint32_t count = uint32_t(count_.load());
    const uint64_t gen = t >> 32;
    for (;;) {
        if (uint32_t(t) >= count) return;
        if (!ticket_.compare_exchange_weak(t, t + 1)) {
            if ((t >> 32) != gen) return;  // the job has ended and a new one began: start over
            continue;
        }
        const int idx = int(uint32_t(t));
        ++t;
        CallOPPauseHook();
        try {
            (*proc)(idx);
        } catch (...) {
            std::lock_guard<std::mutex> lk(errorMutex_);
            if (!error_) error_ = std::current_exception();
        }
        if (uint32_t(finished_.fetch_add(1) + 1) == count) {
            std::lock_guard<std::mutex> lk(doneMutex_);
            doneCv_.notify_one();
        }
    }
}

void TOPTeam::Worker() {
    uint64_t seen = 0;
    for (;;) {
        int i = 0;
        while ((ticket_.load(std::memory_order_acquire) >> 32) == seen) {
            ++i;
            if (i < Spin) {
                platform::CpuRelax();
            } else if (i < Spin + 100) {
                std::this_thread::yield();
            } else {
                CallOPPauseHook();
                WaitWake();
            }
        }
        seen = ticket_.load() >> 32;
        if (quit_.load() != 0) return;
        Drain();
    }
}

void TOPTeam::Run(int count, const std::function<void(int)>& proc) {
    if (count <= 1 || threads_.empty()) {
        // Alone the caller keeps the team's promise too: every item runs, the first error is raised.
        std::exception_ptr first;
        for (int i = 0; i < count; ++i) {
            try {
                proc(i);
            } catch (...) {
                if (!first) first = std::current_exception();
            }
        }
        if (first) std::rethrow_exception(first);
        return;
    }
    // The new generation is closed while the job is set up, so that no worker pairs the old
    // generation's ticket with the new job; then it opens at item 0.
    const uint64_t gen = (ticket_.load() >> 32) + 1;
    ticket_.store((gen << 32) | kClosed);
    proc_.store(&proc);
    count_.store(count);
    finished_.store(0);
    ticket_.store(gen << 32);
    {
        std::lock_guard<std::mutex> lk(wakeMutex_);
        wake_ = true;
    }
    wakeCv_.notify_all();

    Drain();

    // Only the items are waited for, not the workers: one descheduled on a busy machine holds up
    // nobody unless it holds an item. A short spin, then a block until the last item ends.
    for (int i = 0; finished_.load() < count && i < 2000; ++i) platform::CpuRelax();
    if (finished_.load() < count) {
        std::unique_lock<std::mutex> lk(doneMutex_);
        doneCv_.wait(lk, [&] { return finished_.load() >= count; });
    }
    {
        std::lock_guard<std::mutex> lk(wakeMutex_);
        wake_ = false;
    }
    std::exception_ptr err;
    {
        std::lock_guard<std::mutex> lk(errorMutex_);
        err = std::exchange(error_, nullptr);
    }
    if (err) std::rethrow_exception(err);
}
