// The program's pool: the cost of a loop that does nothing (3000 rows, one chunk each at most) and
// a Gaussian blur of the 12-megapixel photo, at 1, 2 and 8 threads.
#include "bench/support/BenchPhoto.h"
#include "gfx/Filters.h"
#include "platform/ThreadPool.h"
#include <benchmark/benchmark.h>

namespace {

const gfx::ImagePtr& Photo() {
    static gfx::ImagePtr p = bench::LoadPhoto12MP();
    return p;
}

void BM_EmptyLoop3000(benchmark::State& st) {
    platform::PoolLimitScope limit(int(st.range(0)));
    for (auto _ : st)
        platform::ParallelForRange(0, 3000, [](int lo, int hi) {
            for (int i = lo; i < hi; ++i) benchmark::DoNotOptimize(i);
        });
}
BENCHMARK(BM_EmptyLoop3000)->Arg(1)->Arg(2)->Arg(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_GaussianBlur12MP(benchmark::State& st) {
    const gfx::Image& img = *Photo();
    platform::PoolLimitScope limit(int(st.range(0)));
    for (auto _ : st) benchmark::DoNotOptimize(gfx::GaussianBlur(img, 10, 10, gfx::TileMode::Clamp));
}
BENCHMARK(BM_GaussianBlur12MP)->Arg(1)->Arg(2)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
