// The pool is our own rather than oneTBB's: the system's oneTBB is not built for the thread
// sanitizer, whose reports on its internals would hide the real ones in effect code.
#include "core/U_ParallelFor.h"
#include "core/U_RunContext.h"
#include "core/U_Workers.h"
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kMaxPoolThreads = 12;

// One loop. The caller and up to `wanted` pool threads take chunks by one atomic add each.
struct TJob {
    int begin = 0, end = 0, chunk = 1, chunks = 0;
    const std::function<void(int, int)>* body = nullptr;
    std::shared_ptr<const TRunContext> ctx;
    int wanted = 0;  // helpers still to join (under the pool's mutex)
    std::atomic<int> next{0};

    std::mutex m;
    std::condition_variable cv;
    int active = 0;  // helpers inside Drain (under m)
    std::exception_ptr error;  // the first failure (under m)

    void Drain() {
        for (;;) {
            const int idx = next.fetch_add(1, std::memory_order_acq_rel);
            if (idx >= chunks) return;
            const int lo = begin + idx * chunk;
            const int hi = std::min(end, lo + chunk);
            try {
                if (CurrentRunContextPtr() == ctx) {
                    (*body)(lo, hi);
                } else {
                    TRunContextScope scope(ctx);
                    (*body)(lo, hi);
                }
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
    int limit = 0;

    void EnsureThreads(int n) {
        while (int(threads.size()) < n) threads.emplace_back([this] { Worker(); });
    }

    void Worker() {
        for (;;) {
            std::shared_ptr<TJob> job;
            {
                std::unique_lock<std::mutex> lk(m);
                cv.wait(lk, [&] { return !jobs.empty(); });
                job = jobs.front();
                if (--job->wanted <= 0) jobs.pop_front();
                std::lock_guard<std::mutex> jl(job->m);
                ++job->active;
            }
            job->Drain();
            std::lock_guard<std::mutex> jl(job->m);
            if (--job->active == 0) job->cv.notify_all();
        }
    }
};

TPool& Pool() {
    static TPool* p = [] {
        auto* pool = new TPool;
        pool->limit = std::clamp(WorkerCount(), 1, kMaxPoolThreads);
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
    std::lock_guard<std::mutex> lk(p.m);
    p.limit = std::clamp(n, 1, kMaxPoolThreads);
}

void ParallelForRange(int begin, int end, const std::function<void(int, int)>& body, int grain) {
    if (end <= begin) return;
    grain = std::max(grain, 1);
    const int n = end - begin;
    TPool& pool = Pool();
    const int limit = PoolThreadLimit();
    if (limit <= 1 || n <= grain) {
        body(begin, end);
        return;
    }
    auto job = std::make_shared<TJob>();
    job->begin = begin;
    job->end = end;
    // About four chunks per thread evens out rows of unequal cost.
    job->chunk = std::max(grain, (n + limit * 4 - 1) / (limit * 4));
    job->chunks = (n + job->chunk - 1) / job->chunk;
    job->body = &body;
    job->ctx = CurrentRunContextPtr();
    const int helpers = std::min(limit - 1, job->chunks - 1);
    if (helpers > 0) {
        std::lock_guard<std::mutex> lk(pool.m);
        pool.EnsureThreads(limit - 1);
        job->wanted = helpers;
        pool.jobs.push_back(job);
    }
    pool.cv.notify_all();

    job->Drain();

    if (helpers > 0) {
        // No helper may join once the caller stops waiting: body lives on the caller's stack.
        std::lock_guard<std::mutex> lk(pool.m);
        auto it = std::find(pool.jobs.begin(), pool.jobs.end(), job);
        if (it != pool.jobs.end()) pool.jobs.erase(it);
    }
    std::unique_lock<std::mutex> lk(job->m);
    job->cv.wait(lk, [&] { return job->active == 0; });
    if (job->error) std::rethrow_exception(job->error);
}
