// Our own pool rather than oneTBB's: one limit for every loop of the program, the caller's context
// handed on to the chunks, and hand-offs the thread sanitizer can see (the system's oneTBB is not
// built for it).
#include "platform/ThreadPool.h"
#include "platform/System.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform {
namespace {

std::atomic<const ThreadContextHooks*> g_hooks{nullptr};

// A new thread's allocator arena grows a page at a time on demand, each step an mprotect call that
// holds up page faults in every thread; a first large job paid tens of thousands of them. Grown
// here once in large blocks and given back, the arena keeps the room (and none of the memory).
void ReserveAllocatorRoom() {
    constexpr size_t kBlock = 120 * 1024;  // under the allocator's mmap threshold: from the arena
    constexpr int kBlocks = 256;           // about 30 MB
    std::vector<void*> blocks;
    blocks.reserve(kBlocks);
    for (int i = 0; i < kBlocks; ++i) {
        void* b = std::malloc(kBlock);
        if (!b) break;
        *static_cast<volatile char*>(b) = 0;  // the block is used, so the pair is not left out
        blocks.push_back(b);
    }
    for (void* b : blocks) std::free(b);
}

// Puts ctx on the calling thread while it lives, when the thread has another.
class ContextSwap {
public:
    ContextSwap(const ThreadContextHooks* hooks, const ThreadContext& ctx) {
        if (hooks && hooks->current() != ctx) {
            hooks_ = hooks;
            prev_ = hooks->exchange(ctx);
        }
    }
    ~ContextSwap() {
        if (hooks_) hooks_->exchange(std::move(prev_));
    }
    ContextSwap(const ContextSwap&) = delete;
    ContextSwap& operator=(const ContextSwap&) = delete;

private:
    const ThreadContextHooks* hooks_ = nullptr;
    ThreadContext prev_;
};

// One loop. The caller and the pool threads that join take chunks by one atomic add each.
struct TJob {
    int64_t begin = 0, end = 0, chunk = 1;
    int chunks = 0;
    const std::function<void(int, int)>* body = nullptr;
    const ThreadContextHooks* hooks = nullptr;
    ThreadContext ctx;
    int wanted = 0;  // pool threads still to join (under the pool's mutex)
    std::atomic<int> next{0};

    std::mutex m;
    std::condition_variable cv;
    int active = 0;            // pool threads inside Drain (under m)
    std::exception_ptr error;  // the first failure (under m)

    void Drain() {
        for (;;) {
            const int idx = next.fetch_add(1, std::memory_order_acq_rel);
            if (idx >= chunks) return;
            const int64_t lo = begin + int64_t(idx) * chunk;
            const int64_t hi = std::min(end, lo + chunk);
            try {
                (*body)(int(lo), int(hi));
            } catch (...) {
                next.store(chunks, std::memory_order_release);  // the rest is not started
                std::lock_guard<std::mutex> lk(m);
                if (!error) error = std::current_exception();
            }
        }
    }
};

struct TPool {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::shared_ptr<TJob>> jobs;
    std::vector<std::thread> threads;  // never joined: the pool lives as long as the process
    int limit = 1;
    int busy = 0;      // pool threads inside a job
    int sleepers = 0;  // pool threads waiting on cv
    std::atomic<int> queued{0};  // jobs.size(), for the threads watching without the mutex

    void EnsureThreads(int n) {
        while (int(threads.size()) < n) threads.emplace_back([this] { Worker(); });
    }

    bool Ready() const { return !jobs.empty() && busy < limit - 1; }

    void Worker() {
        ReserveAllocatorRoom();
        std::unique_lock<std::mutex> lk(m);
        for (;;) {
            // The callers outside the pool count as one thread, so limit - 1 pool threads may work.
            if (!Ready()) {
                lk.unlock();
                SpinForWork();
                lk.lock();
            }
            if (!Ready()) {
                ++sleepers;
                cv.wait(lk, [&] { return Ready(); });
                --sleepers;
            }
            std::shared_ptr<TJob> job = jobs.front();
            if (--job->wanted <= 0) Dequeue(jobs.begin());
            ++busy;
            {
                std::lock_guard<std::mutex> jl(job->m);
                ++job->active;
            }
            lk.unlock();
            {
                ContextSwap swap(job->hooks, job->ctx);
                job->Drain();
            }
            lk.lock();
            --busy;
            std::lock_guard<std::mutex> jl(job->m);
            if (--job->active == 0) job->cv.notify_all();
        }
    }

    // Loops often come in quick succession (the passes of a filter, the blocks of an encoder): a
    // thread that just finished watches for the next one a moment before it sleeps, which spares
    // the next caller a wake-up.
    void SpinForWork() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
        do {
            for (int i = 0; i < 64; ++i) {
                if (queued.load(std::memory_order_relaxed) > 0) return;
                platform::CpuRelax();
            }
        } while (std::chrono::steady_clock::now() < until);
    }

    void Enqueue(std::shared_ptr<TJob> job) {
        jobs.push_back(std::move(job));
        queued.store(int(jobs.size()), std::memory_order_relaxed);
    }
    void Dequeue(std::deque<std::shared_ptr<TJob>>::iterator it) {
        jobs.erase(it);
        queued.store(int(jobs.size()), std::memory_order_relaxed);
    }
};

TPool& Pool() {
    static TPool* p = [] {
        auto* pool = new TPool;
        pool->limit = std::clamp(AutomaticWorkerCount(ProcessorCount()), 1, kMaxPoolThreads);
        return pool;
    }();
    return *p;
}

}  // namespace

int PoolThreadLimit() {
    TPool& p = Pool();
    std::lock_guard<std::mutex> lk(p.m);
    return p.limit;
}

void SetPoolThreadLimit(int n) {
    TPool& p = Pool();
    {
        std::lock_guard<std::mutex> lk(p.m);
        p.limit = std::clamp(n, 1, kMaxPoolThreads);
    }
    p.cv.notify_all();  // a raised limit lets waiting threads join
}

void SetThreadContextHooks(const ThreadContextHooks* hooks) { g_hooks.store(hooks, std::memory_order_release); }

void ParallelForRange(int begin, int end, const std::function<void(int, int)>& body, int grain, int maxThreads) {
    if (end <= begin) return;
    grain = std::max(grain, 1);
    const int64_t n = int64_t(end) - begin;
    TPool& pool = Pool();
    int limit = PoolThreadLimit();
    if (maxThreads > 0) limit = std::min(limit, maxThreads);
    if (limit <= 1 || n <= grain) {
        body(begin, end);
        return;
    }
    auto job = std::make_shared<TJob>();
    job->begin = begin;
    job->end = end;
    // About four chunks per thread evens out rows of unequal cost.
    job->chunk = std::max<int64_t>(grain, (n + limit * 4 - 1) / (limit * 4));
    job->chunks = int((n + job->chunk - 1) / job->chunk);
    job->body = &body;
    job->hooks = g_hooks.load(std::memory_order_acquire);
    if (job->hooks) job->ctx = job->hooks->current();
    const int helpers = std::min(limit - 1, job->chunks - 1);
    int wake = 0;
    if (helpers > 0) {
        std::lock_guard<std::mutex> lk(pool.m);
        pool.EnsureThreads(pool.limit - 1);
        job->wanted = helpers;
        pool.Enqueue(job);
        // Threads still watching take the job by themselves, busy ones when they come back.
        const int watching = int(pool.threads.size()) - pool.busy - pool.sleepers;
        wake = std::min(helpers - watching, pool.sleepers);
    }
    if (wake == 1) pool.cv.notify_one();
    else if (wake > 1) pool.cv.notify_all();

    job->Drain();

    if (helpers > 0) {
        // No thread may join once the caller stops waiting: body lives on the caller's stack.
        {
            std::lock_guard<std::mutex> lk(pool.m);
            auto it = std::find(pool.jobs.begin(), pool.jobs.end(), job);
            if (it != pool.jobs.end()) pool.Dequeue(it);
        }
    }
    // The error leaves the job here: a pool thread may drop the job's last reference later, and
    // the exception must then not go with it (its count lives in the uninstrumented C++ runtime,
    // which the thread sanitizer cannot follow).
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lk(job->m);
        job->cv.wait(lk, [&] { return job->active == 0; });
        error = std::move(job->error);
    }
    if (error) std::rethrow_exception(error);
}

namespace {

// How long a waiter of a round watches before it sleeps: as long as a pool thread watches for the
// next loop, so that the rounds of a busy lead cost no wake-ups and an idle team no cores.
template <class FDone>
bool WatchBriefly(FDone&& Done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    for (int spins = 0;;) {
        for (int i = 0; i < 64; ++i) {
            if (Done()) return true;
            SpinWait(spins);
        }
        if (std::chrono::steady_clock::now() >= until) return Done();
    }
}

}  // namespace

void TTicketJob::Open(int count, const std::function<void(int)>& item) {
    // Every item of the last job has ended: no thread touches these until the ticket opens.
    const uint64_t gen = (ticket_.load(std::memory_order_relaxed) >> 32) + 1;
    ticket_.store(gen << 32 | kClosed, std::memory_order_relaxed);
    // Released after the closed ticket: a thread that sees the new count sees the ticket closed.
    item_.store(&item, std::memory_order_release);
    count_.store(count, std::memory_order_release);
    finished_.store(0, std::memory_order_relaxed);
    failed_.store(false, std::memory_order_relaxed);
    error_ = nullptr;
    ticket_.store(gen << 32, std::memory_order_release);
}

bool TTicketJob::RunOne() {
    uint64_t t = ticket_.load(std::memory_order_acquire);
    int count;
    for (int spins = 0;;) {
        if (uint32_t(t) == kClosed) {  // Open is setting the job up
            SpinWait(spins);
            t = ticket_.load(std::memory_order_acquire);
            continue;
        }
        count = count_.load(std::memory_order_acquire);
        if (int64_t(uint32_t(t)) >= count) return false;
        if (ticket_.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel, std::memory_order_acquire)) break;
    }
    // The job cannot end (nor the next open) before this item has.
    const std::function<void(int)>* item = item_.load(std::memory_order_acquire);
    try {
        (*item)(int(uint32_t(t)));
    } catch (...) {
        if (!failed_.exchange(true, std::memory_order_acq_rel)) error_ = std::current_exception();
    }
    // Sequentially consistent, as the wake-up's look for a sleeping opener that follows it must be.
    if (finished_.fetch_add(1, std::memory_order_seq_cst) + 1 == count) finished_.notify_one();
    return true;
}

void TTicketJob::WaitEnded() {
    const int count = count_.load(std::memory_order_relaxed);
    const auto done = [&] { return finished_.load(std::memory_order_acquire) >= count; };
    if (!WatchBriefly(done))
        for (int f; (f = finished_.load(std::memory_order_acquire)) < count;) finished_.wait(f, std::memory_order_acquire);
}

std::exception_ptr TTicketJob::TakeError() {
    if (!failed_.load(std::memory_order_acquire)) return nullptr;
    failed_.store(false, std::memory_order_relaxed);
    return std::exchange(error_, nullptr);
}

void TRounds::Help() {
    for (;;) {
        // Read before the look at the ticket: a round opened after it changes opened_, so the
        // sleep below cannot miss it.
        const uint32_t seen = opened_.load(std::memory_order_acquire);
        if (quit_.load(std::memory_order_acquire)) return;
        if (job_.RunOne()) continue;
        if (!WatchBriefly([&] { return opened_.load(std::memory_order_acquire) != seen; }))
            opened_.wait(seen, std::memory_order_acquire);
    }
}

void TRounds::Quit() {
    quit_.store(true, std::memory_order_release);
    opened_.fetch_add(1, std::memory_order_seq_cst);
    opened_.notify_all();
}

void TRounds::Run(int count, const std::function<void(int)>& item) {
    if (count <= 0) return;
    job_.Open(count, item);
    // Sequentially consistent, as the wake-up's look for sleeping members that follows it must be.
    opened_.fetch_add(1, std::memory_order_seq_cst);
    opened_.notify_all();
    while (job_.RunOne()) {
    }
    job_.WaitEnded();
    if (std::exception_ptr error = job_.TakeError()) std::rethrow_exception(error);
}

void RunItems(TRounds* Rounds, int Count, const std::function<void(int)>& Item) {
    if (Rounds) {
        Rounds->Run(Count, Item);
        return;
    }
    ParallelForRange(0, Count, [&](int lo, int hi) {
        for (int i = lo; i < hi; ++i) Item(i);
    }, 1);
}

}  // namespace platform
