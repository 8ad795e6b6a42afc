#pragma once
// Runs the Vectorize region stages as the runner would, on a worker thread while this thread
// drains the intermediate pictures they queue, and records each stage's wall time, process CPU
// time and the region count after it.
#include "bench/support/BenchPhoto.h"
#include "core/U_UiThread.h"
#include "vector/U_VectorizeRegions.h"
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace bench {

struct TStageMark {
    std::string name;
    double wallMs = 0, cpuS = 0;
    int regions = 0;
};

inline std::vector<TStageMark> RunRegionStages(vectorize::TVectorizeRun& run, const gfx::ImagePtr& src, int p1, int p2,
                                               int p3) {
    SetUiThread();
    std::vector<TStageMark> marks;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        auto t0 = std::chrono::steady_clock::now();
        double c0 = ProcessCpuSeconds();
        vectorize::VectorizeToRegions(run, src, p1, p2, p3, [&](const char* stage) {
            const auto t = std::chrono::steady_clock::now();
            const double c = ProcessCpuSeconds();
            marks.push_back({stage, std::chrono::duration<double, std::milli>(t - t0).count(), c - c0, run.RegionCount});
            t0 = t;
            c0 = c;
        });
        done = true;
    });
    ProcessQueuedUiCallsUntil([&] { return done.load(); }, 1 << 30);
    worker.join();
    ProcessQueuedUiCalls();
    return marks;
}

}  // namespace bench
