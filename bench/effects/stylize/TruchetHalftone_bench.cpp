// Truchet tiles 504 on the 12-megapixel photo with P1 = 7 (16-pixel tiles, about 47,000 of them)
// and line halftone 506 at 24 megapixels (6000 x 4000), full runs and 1200 x 800 previews, with
// the "cores" setting at 2 and 8. QL_BENCH_DUMP_12MP=<file.png> writes the photo used, so that
// peers can be timed on the same pixels (bench/effects/stylize/compare_truchet_halftone.sh).
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "core/U_Workers.h"
#include "effects/stylize/U_LineHalftone.h"
#include "effects/stylize/U_Truchet.h"
#include "bench/support/BenchPhoto.h"
#include <benchmark/benchmark.h>
#include <array>
#include <atomic>
#include <thread>

namespace {

const gfx::ImagePtr& Photo24MP() {
    static const gfx::ImagePtr big = gfx::Resize(*bench::SharedPhoto12MP(), 6000, 4000);
    return big;
}

void RunEffect(benchmark::State& state, TEffectProc proc, std::array<int, 5> p, const gfx::ImagePtr& src,
               bool preview) {
    SetEffectThreadCount(int(state.range(0)));
    gfx::SurfacePtr dest = gfx::Surface::MakeRaster(src->width(), src->height());
    const double cpu0 = bench::ProcessCpuSeconds();
    SetUiThread();
    for (auto _ : state) {
        // On a worker, as under the runner, while this thread serves the user-interface calls.
        std::atomic<bool> done{false};
        std::thread worker([&] {
            RunRandom().SetSeed(1);
            proc(src, *dest, p[0], p[1], p[2], p[3], p[4], preview);
            done = true;
        });
        ProcessQueuedUiCallsUntil([&] { return done.load(); }, 1 << 30);
        worker.join();
        ProcessQueuedUiCalls();
        benchmark::DoNotOptimize(dest->peekPixels());
    }
    state.counters["proc_cpu_ms"] = 1e3 * (bench::ProcessCpuSeconds() - cpu0) / double(state.iterations());
    state.counters["peak_MiB"] = bench::PeakRssMiB();
    SetEffectThreadCount(0);
}

void BM_Truchet504_Preview(benchmark::State& s) { RunEffect(s, TruchetTiles, {7, 50, 70, 50, 100}, bench::SharedPreviewCut(), true); }
void BM_Truchet504_Full12MP(benchmark::State& s) { RunEffect(s, TruchetTiles, {7, 50, 70, 50, 100}, bench::SharedPhoto12MP(), false); }
void BM_LineHalftone506_Preview(benchmark::State& s) { RunEffect(s, LineHalftone, {19, 75, 30, 0, 100}, bench::SharedPreviewCut(), true); }
void BM_LineHalftone506_Full24MP(benchmark::State& s) { RunEffect(s, LineHalftone, {19, 75, 30, 0, 100}, Photo24MP(), false); }

BENCHMARK(BM_Truchet504_Preview)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Truchet504_Full12MP)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_LineHalftone506_Preview)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_LineHalftone506_Full24MP)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
