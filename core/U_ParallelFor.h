#pragma once
// The engine's names for the program's pool (platform/ThreadPool.h): limited to 1..12 threads by
// the "cores" setting (the caller counts as one), safe when nested, and each chunk runs with the
// caller's run context (preview flag, generation, options), so progress and cancellation calls
// inside a loop body behave as on the caller. The run's random generator is not handed on: chunk
// threads draw from their own, so bodies take sub-generators (TRandom::Split) before the loop.
// The first exception of a body reaches the caller once the loop has stopped.
#include "platform/ThreadPool.h"
#include <functional>

// body(lo, hi) for consecutive chunks of [begin, end) of at least grain items.
inline void ParallelForRange(int begin, int end, const std::function<void(int, int)>& body, int grain = 1) {
    platform::ParallelForRange(begin, end, body, grain);
}

// fn(i) for every i in [begin, end).
template <class F>
void ParallelFor(int begin, int end, F&& fn) {
    platform::ParallelForRange(begin, end, [&fn](int lo, int hi) {
        for (int i = lo; i < hi; ++i) fn(i);
    });
}

// fn(i) for every i in [begin, end), one item at a time: for items of very unequal cost.
template <class F>
void ParallelForEach(int begin, int end, F&& fn) {
    platform::ParallelForEach(begin, end, std::forward<F>(fn));
}
// Threads the pool uses now (1..12).
inline int PoolThreadLimit() { return platform::PoolThreadLimit(); }
// Sets the pool's limit, clamped to 1..12.
inline void SetPoolThreadLimit(int n) { platform::SetPoolThreadLimit(n); }
