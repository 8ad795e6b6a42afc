#pragma once
// Thread counts of effects and painter engines, and the spin-wait worker team of the painter
// engines.
#include "core/U_OPTypes.h"
#include "platform/ThreadPool.h"
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The user's thread count (0: automatic), as the old-painting engine and the effects see it.
extern std::atomic<int> OPThreadCount;
extern std::atomic<int> EffectThreadCount;
// The thread count the eraser network may use.
extern std::atomic<int> EraserThreadCount;
// Hooks of the old-painting engine: the fixed seed and the pause. Set when the library loads.
extern std::atomic<int (*)(int)> OPSeedHook;
extern std::atomic<void (*)()> OPPauseHook;
void CallOPPauseHook();

// Processors of the affinity mask, lowered to OPThreadCount when that is set and smaller.
int AvailableProcessorCount();
int PhysicalCoreCount();
// Processors less one (less two from four on), at most 16; with a user count, that count limited
// by the processors. At least 1.
int WorkerCount();
int WorkerCountFor(int processors, int opThreadCount);
// The processor count, or EffectThreadCount when that is set and smaller.
int EffectWorkerCount();
// From the "cores" setting: sets the counts and the limits of the pools (negative = 0, automatic).
void SetEffectThreadCount(int N);

// Runs an indexed job on its threads and the caller. One caller at a time; never from inside a job.
class TOPTeam {
public:
    // Starts min(15, WorkerCount() - reserve - 1) threads (none when that is below 1).
    explicit TOPTeam(int reserve = 0);
    ~TOPTeam();
    TOPTeam(const TOPTeam&) = delete;
    TOPTeam& operator=(const TOPTeam&) = delete;

    // Threads plus the caller.
    int Size() const { return int(threads_.size()) + 1; }
    // proc(0) .. proc(count - 1), each once; returns when all ended and raises the first exception
    // an item raised (later ones are dropped).
    void Run(int count, const std::function<void(int)>& proc);

    static constexpr int Spin = 4000;

private:
    void Worker();
    void WaitWake();

    std::vector<std::thread> threads_;
    std::mutex wakeMutex_;
    std::condition_variable wakeCv_;
    bool wake_ = false;
    std::atomic<int> quit_{0};
    platform::TTicketJob job_;
};
