#pragma once
// The shared thread pool for parallel loops of effects, limited to 1..12 threads by the "cores"
// setting (the caller counts as one). Loops may nest: a loop's caller always works through its own
// loop, so a nested loop never waits for a thread that is not coming. Each chunk runs with the caller's run context (preview flag,
// generation, options), so progress and cancellation calls inside a loop body behave as on the
// caller. The first exception of a body reaches the caller once the loop has stopped.
#include <functional>

// body(lo, hi) for consecutive chunks of [begin, end) of at least grain items.
void ParallelForRange(int begin, int end, const std::function<void(int, int)>& body, int grain = 1);

// fn(i) for every i in [begin, end).
template <class F>
void ParallelFor(int begin, int end, F&& fn) {
    ParallelForRange(begin, end, [&fn](int lo, int hi) {
        for (int i = lo; i < hi; ++i) fn(i);
    });
}

// Threads the pool uses now (1..12).
int PoolThreadLimit();
// Sets the pool's limit, clamped to 1..12. Loops already running keep their limit.
void SetPoolThreadLimit(int n);
