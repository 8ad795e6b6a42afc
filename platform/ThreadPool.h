#pragma once
// The program's one pool for parallel loops, shared by the graphics layer, the engine and the
// effects. At most PoolThreadLimit() threads work in loop bodies at once (the caller counts as
// one); the "cores" setting sets the limit. Loops may nest: a loop's caller always works through
// its own loop, so a nested loop never waits for a thread that is not coming. Each chunk runs with
// the caller's thread context (see ThreadContextHooks). The first exception of a body reaches the
// caller once the loop has stopped; chunks not yet started are skipped.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

namespace platform {

// Upper bound of the limit.
constexpr int kMaxPoolThreads = 12;

// body(lo, hi) for consecutive chunks of [begin, end) of at least grain items. maxThreads > 0
// lowers the limit for this loop only.
void ParallelForRange(int begin, int end, const std::function<void(int, int)>& body, int grain = 1,
                      int maxThreads = 0);

// Threads the pool uses now (1..kMaxPoolThreads).
int PoolThreadLimit();
// Sets the limit, clamped to 1..kMaxPoolThreads. Threads already working on a loop stay with it.
void SetPoolThreadLimit(int n);

// Sets the limit while it lives and puts the previous one back (tests and measurements).
class PoolLimitScope {
public:
    explicit PoolLimitScope(int n) : before_(PoolThreadLimit()) { SetPoolThreadLimit(n); }
    ~PoolLimitScope() { SetPoolThreadLimit(before_); }
    PoolLimitScope(const PoolLimitScope&) = delete;
    PoolLimitScope& operator=(const PoolLimitScope&) = delete;

private:
    int before_;
};

// A pause in a busy wait: lets the other hardware thread of the core run.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// One step of a wait that may last: a few hundred pauses, then the processor is given up, so that a
// waiter never keeps the thread it waits for off a core.
inline void SpinWait(int& Spins) {
    if (Spins < 256) {
        ++Spins;
        CpuRelax();
    } else {
        std::this_thread::yield();
    }
}

// fn(i) for every i in [begin, end), the workers taking one item at a time: for loops whose items
// differ much in cost, where the pool's chunks would leave a long tail.
template <class F>
void ParallelForEach(int begin, int end, F&& fn) {
    if (end <= begin) return;
    std::atomic<int> next{begin};
    ParallelForRange(0, std::min(PoolThreadLimit(), end - begin), [&](int, int) {
        for (int i; (i = next.fetch_add(1, std::memory_order_relaxed)) < end;) {
            try {
                fn(i);
            } catch (...) {
                next.store(end, std::memory_order_relaxed);  // nothing new starts
                throw;
            }
        }
    });
}
// Step(k, j) for each item k of 0..items - 1 and step j of 0..steps - 1, an item's steps in order;
// step j of item k >= lag once item k - lag has finished step j + 1 (or its last). So each step
// reads its predecessor's values as the plain order leaves them. Workers take the items in order
// and wait only for an item taken earlier by a running worker.
template <class FStep>
void RunWavefront(int items, int steps, int lag, FStep&& Step) {
    std::unique_ptr<std::atomic<int>[]> done(new std::atomic<int>[size_t(items)]);
    for (int k = 0; k < items; ++k) done[size_t(k)].store(0, std::memory_order_relaxed);
    std::atomic<int> next{0};
    auto worker = [&](int, int) {
        for (;;) {
            const int k = next.fetch_add(1, std::memory_order_relaxed);
            if (k >= items) break;
            for (int j = 0; j < steps; ++j) {
                if (k >= lag) {
                    const int need = std::min(j + 2, steps);
                    for (int spin = 0; done[size_t(k - lag)].load(std::memory_order_acquire) < need;) SpinWait(spin);
                }
                Step(k, j);
                done[size_t(k)].store(j + 1, std::memory_order_release);
            }
        }
    };
    ParallelForRange(0, std::min(PoolThreadLimit(), items), worker, 1);
}

// The hand-out of a parallel job's items, shared by the teams that keep threads between jobs
// (TRounds here, the painter engines' own): one opener opens a job, any thread takes and runs its
// items, the opener waits for them to end and takes the first error. The threads, their wake-up
// and their sleep stay with each team.
class TTicketJob {
public:
    // Opens the next job: item(0) .. item(count - 1), count > 0. Only once every item
    // of the last job has ended (WaitEnded); item must live until this job has.
    void Open(int count, const std::function<void(int)>& item);
    // Runs an item of the open job, if one is left (false: none).
    bool RunOne();
    // Returns once every item of the open job has ended: watches a moment, then sleeps.
    void WaitEnded();
    // The first exception an item of the job raised (null: none); later ones are dropped.
    std::exception_ptr TakeError();
    // Changes when a job opens.
    uint32_t Generation() const { return uint32_t(ticket_.load(std::memory_order_acquire) >> 32); }

private:
    static constexpr uint32_t kClosed = 0xFFFFFFFFu;
    // The job's generation (high 32 bits) and its next item (low 32 bits): an item is taken only
    // by a compare-exchange that also sees the generation, so a thread that looks late never takes
    // an item of a job that has ended. While Open sets a job up its item is kClosed, so that no
    // thread pairs the last job's ticket with the new job's count.
    std::atomic<uint64_t> ticket_{0};
    std::atomic<int> count_{0};
    std::atomic<int> finished_{0};
    std::atomic<const std::function<void(int)>*> item_{nullptr};
    std::atomic<bool> failed_{false};
    std::exception_ptr error_;  // the first failure of the job (set while failed_ was false)
};

// The rounds of a RunRounds team. Run(count, item) runs item(0) .. item(count - 1), each once, on
// the caller and the team's pool threads, and returns when all have ended; the first exception an
// item raised then reaches its caller.
class TRounds {
public:
    void Run(int count, const std::function<void(int)>& item);

private:
    template <class FLead>
    friend void RunRounds(FLead&& Lead);
    void Help();  // a pool thread's part: items of each round as it opens, until the lead ends
    void Quit();  // the lead's end: sends the members away

    TTicketJob job_;
    // The last round opened (or the lead's end): what members that stopped watching sleep on.
    std::atomic<uint32_t> opened_{0};
    std::atomic<bool> quit_{false};
};

// Item(0) .. Item(Count - 1) side by side: on Rounds' team where one is given (inside its
// RunRounds), else on the pool.
void RunItems(TRounds* Rounds, int Count, const std::function<void(int)>& Item);

// Lead(rounds) on the caller, where it may call rounds.Run many times: the pool threads that
// join stay between the rounds and watch for the next one, so a round costs two hand-offs of an
// atomic instead of a loop's start-up. Like the pool's own threads, they watch only a moment and
// then sleep until the next round, so a long serial step of the lead burns no cores (nor does the
// lead while a long item ends). They leave once Lead returns or throws (which then reaches the
// caller). The caller takes items too, so a round never waits for a thread that is not coming.
// For many short parallel steps with little serial work between them.
template <class FLead>
void RunRounds(FLead&& Lead) {
    TRounds rounds;
    const std::thread::id caller = std::this_thread::get_id();
    bool led = false;  // read and written on the caller only
    // Each member blocks in its first chunk until the lead ends, so at most limit - 1 pool
    // threads take one and the caller always gets one.
    ParallelForRange(0, PoolThreadLimit(), [&](int lo, int hi) {
        for (int k = lo; k < hi; ++k) {
            if (std::this_thread::get_id() == caller && !led) {
                led = true;
                struct TQuit {
                    TRounds& R;
                    ~TQuit() { R.Quit(); }
                } quit{rounds};
                Lead(rounds);
            } else {
                rounds.Help();
            }
        }
    }, 1);
}

// A per-thread value of a higher layer that loops hand on to their chunks: taken on the calling
// thread when a loop starts, installed on each thread that runs one of its chunks for the chunk's
// duration, and the thread's own value put back after.
using ThreadContext = std::shared_ptr<const void>;
struct ThreadContextHooks {
    ThreadContext (*current)();                // the calling thread's value
    ThreadContext (*exchange)(ThreadContext);  // installs a value, answers the previous one
};
// Installs the hooks (null: none). The hooks must outlive every loop.
void SetThreadContextHooks(const ThreadContextHooks* hooks);

}  // namespace platform
