/*
 * Derives the thread counts of engines, effects and pools from the user's setting, and runs
 * indexed jobs on a team of waiting threads. SetEffectThreadCount spreads a new setting to the
 * counters and pool limits. TOPTeam::Run opens a job, wakes the workers, takes items itself and
 * returns once the items have ended; between jobs the workers spin briefly, then sleep in short
 * waits.
 */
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
    // Loaded once into a local, so a hook cleared at the same moment cannot become null between
    // test and call. A null hook means no pause.
    if (void (*hook)() = OPPauseHook.load(std::memory_order_acquire)) hook();
}


int AvailableProcessorCount() {
    const int n = platform::ProcessorCount();
    const int user = OPThreadCount.load(std::memory_order_relaxed);
    // With 8 processors, a setting of 4 gives 4, while 0 or 12 gives 8.
    return (user > 0 && user < n) ? user : n;
}

int PhysicalCoreCount() {
    QSet<QString> cores;
    const QDir dir(QStringLiteral("/sys/devices/system/cpu"));
    // The digit in the pattern leaves out neighbours such as cpufreq and cpuidle.
    const QStringList cpus = dir.entryList({QStringLiteral("cpu[0-9]*")}, QDir::Dirs);
    for (const QString& cpu : cpus) {
        QFile pkg(dir.filePath(cpu + QStringLiteral("/topology/physical_package_id")));
        QFile core(dir.filePath(cpu + QStringLiteral("/topology/core_id")));
        if (!pkg.open(QIODevice::ReadOnly) || !core.open(QIODevice::ReadOnly)) continue;
        // Hardware threads of one core share the same package and core id and so collapse into one
        // entry; the package is included because core ids can repeat between sockets. Four cores
        // with two threads each give 8 directories but 4 entries.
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

// Differs from WorkerCount in the automatic case: here every processor counts, with none held
// back.
int EffectWorkerCount() {
    const int n = platform::ProcessorCount();
    const int user = EffectThreadCount.load(std::memory_order_relaxed);
    return (user > 0 && user < n) ? user : n;
}

void SetEffectThreadCount(int N) {
    N = std::max(N, 0);
    // Both counters are stored first because WorkerCount() below reads OPThreadCount. With N = 6
    // on 8 processors and 4 physical cores, the pool limit and the gouache limit become 6 and the
    // eraser count 4.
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
    // The last 1 is the caller, who works too: WorkerCount() 6 with reserve 1 starts 4 threads,
    // and Size() is 5. The team keeps this size when the setting changes later.
    const int n = std::min(15, WorkerCount() - reserve - 1);
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { Worker(); });
}

TOPTeam::~TOPTeam() {
    // Set before the wake-up, so a woken worker sees it and leaves. No Run may be in progress.
    quit_.store(1, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lk(wakeMutex_);
        wake_ = true;
    }
    wakeCv_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void TOPTeam::WaitWake() {
    std::unique_lock<std::mutex> lk(wakeMutex_);
    // May return without a wake-up; Worker() checks its conditions again, so a missed signal costs
    // about 1 ms.
    wakeCv_.wait_for(lk, std::chrono::milliseconds(1), [this] { return wake_; });
}

void TOPTeam::Worker() {
    uint32_t seen = 0;
    for (;;) {
        int i = 0;
        // Waits in three stages to answer quickly to jobs in close succession: 3999 passes of
        // CpuRelax, 100 yields, then sleeps of up to 1 ms.
        while (job_.Generation() == seen && quit_.load(std::memory_order_acquire) == 0) {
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
        if (quit_.load(std::memory_order_acquire) != 0) return;
        // Noted before the items run, so a job opened while this thread is still busy counts as
        // new.
        seen = job_.Generation();
        while (job_.RunOne()) {
        }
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
    // Each item waits while the effects are paused, on whichever thread takes it.
    const std::function<void(int)> item = [&proc](int i) {
        CallOPPauseHook();
        proc(i);
    };
    // Opened before the signal so that woken workers find the job. The item refers to proc and to
    // this stack frame, which is valid because Run stays until the items have ended.
    job_.Open(count, item);
    {
        std::lock_guard<std::mutex> lk(wakeMutex_);
        wake_ = true;
    }
    wakeCv_.notify_all();

    while (job_.RunOne()) {
    }

    // Only the items are waited for, not the workers: one descheduled on a busy machine holds up
    // nobody unless it holds an item.
    job_.WaitEnded();
    {
        std::lock_guard<std::mutex> lk(wakeMutex_);
        // Left true, it would make WaitWake return at once and keep idle workers busy. It is reset
        // before the error is raised, so the team can be used again after a failed job.
        wake_ = false;
    }
    if (std::exception_ptr err = job_.TakeError()) std::rethrow_exception(err);
}
