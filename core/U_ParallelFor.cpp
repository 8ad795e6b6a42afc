// oneTBB before Qt: Qt's "emit" macro breaks TBB's headers.
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include "core/U_ParallelFor.h"
#include "core/U_RunContext.h"
#include "core/U_Workers.h"
#include <algorithm>
#include <memory>
#include <mutex>

namespace {

struct TPool {
    std::mutex m;
    std::shared_ptr<tbb::task_arena> arena;
    int limit = 0;
};
TPool& Pool() {
    static TPool* p = new TPool;  // workers may still loop while the process ends
    return *p;
}

std::shared_ptr<tbb::task_arena> CurrentArena() {
    TPool& p = Pool();
    std::lock_guard<std::mutex> lk(p.m);
    if (!p.arena) {
        p.limit = std::clamp(WorkerCount(), 1, 12);
        p.arena = std::make_shared<tbb::task_arena>(p.limit);
    }
    return p.arena;
}

// Depth of pool loops on this thread: a nested loop runs in the arena it is already in.
thread_local int tl_depth = 0;

struct TDepth {
    TDepth() { ++tl_depth; }
    ~TDepth() { --tl_depth; }
};

}  // namespace

int PoolThreadLimit() {
    CurrentArena();
    TPool& p = Pool();
    std::lock_guard<std::mutex> lk(p.m);
    return p.limit;
}

void SetPoolThreadLimit(int n) {
    n = std::clamp(n, 1, 12);
    TPool& p = Pool();
    std::lock_guard<std::mutex> lk(p.m);
    if (p.arena && p.limit == n) return;
    p.limit = n;
    p.arena = std::make_shared<tbb::task_arena>(n);
}

void ParallelForRange(int begin, int end, const std::function<void(int, int)>& body, int grain) {
    if (end <= begin) return;
    grain = std::max(grain, 1);
    std::shared_ptr<const TRunContext> ctx = CurrentRunContextPtr();
    auto run = [&] {
        TDepth depth;
        tbb::parallel_for(tbb::blocked_range<int>(begin, end, size_t(grain)),
                          [&](const tbb::blocked_range<int>& r) {
                              // A chunk may run on a pool thread or on a thread waiting inside
                              // another loop: give it this loop's context either way.
                              if (CurrentRunContextPtr() == ctx) {
                                  body(r.begin(), r.end());
                              } else {
                                  TRunContextScope scope(ctx);
                                  body(r.begin(), r.end());
                              }
                          });
    };
    if (tl_depth > 0) {
        run();
        return;
    }
    std::shared_ptr<tbb::task_arena> arena = CurrentArena();
    if (arena->max_concurrency() <= 1 || end - begin <= grain) {
        TDepth depth;
        body(begin, end);
        return;
    }
    arena->execute(run);
}
