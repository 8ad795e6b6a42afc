// Effect 300 at its default sliders on the 12-megapixel photo and on a 1200 x 800 preview cut-out:
// the whole run, its finish alone (the shape loop is the difference), and a full run painting over
// the shown photo. QL_BENCH_DUMP_12MP=<file.png> writes the photo used, so that other tools can be
// timed on the same pixels (compare_tools.sh).
#include "effects/painting/U_Watercolor.h"
#include "core/U_DebugLog.h"
#include "core/U_EffectSeed.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "bench/support/BenchPhoto.h"
#include <benchmark/benchmark.h>
#include <cstdlib>

namespace {

using bench::SharedPhoto12MP;
using bench::SharedPreviewCut;

void Prepare() {
    static bool once = [] {
        SetUiThread();
        SetFixedSeed(true, 300);
        // QL_BENCH_LOG=1 writes the effect's phase times to the debug log.
        if (std::getenv("QL_BENCH_LOG")) SetDebugLogEnabledForTesting(true);
        return true;
    }();
    (void)once;
}

void Run(benchmark::State& state, bool preview, bool paintOver) {
    Prepare();
    const gfx::ImagePtr& src = preview ? SharedPreviewCut() : SharedPhoto12MP();
    Work().FEraseBdChecked = !paintOver;
    Work().VAzImage = paintOver ? src : nullptr;
    gfx::SurfacePtr dest = gfx::Surface::MakeRaster(src->width(), src->height());
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        CentralSpokeEffect(src, *dest, 30, 40, 40, 100, 20, preview);
        benchmark::DoNotOptimize(dest->peekPixels());
        ProcessQueuedUiCalls();  // the window takes the intermediate pictures and lets them go
    }
    state.counters["proc_cpu_ms"] = 1e3 * (bench::ProcessCpuSeconds() - cpu0) / double(state.iterations());
    Work().FEraseBdChecked = true;
    Work().VAzImage = nullptr;
}

void Finish(benchmark::State& state, bool preview) {
    Prepare();
    const gfx::ImagePtr& src = preview ? SharedPreviewCut() : SharedPhoto12MP();
    gfx::SurfacePtr dest = gfx::Surface::MakeFromImage(*src);
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        state.PauseTiming();
        dest->writePixels(src->pixels(), src->rowBytes(), src->width(), src->height(), 0, 0);
        state.ResumeTiming();
        WatercolorFinish(src, *dest, 20, true, preview, {}, 0);
        benchmark::DoNotOptimize(dest->peekPixels());
        ProcessQueuedUiCalls();
    }
    state.counters["proc_cpu_ms"] = 1e3 * (bench::ProcessCpuSeconds() - cpu0) / double(state.iterations());
}

void BM_Watercolor300_Preview(benchmark::State& s) { Run(s, true, false); }
void BM_Watercolor300_Full(benchmark::State& s) { Run(s, false, false); }
void BM_Watercolor300_PaintOver_Preview(benchmark::State& s) { Run(s, true, true); }
void BM_Watercolor300_PaintOver_Full(benchmark::State& s) { Run(s, false, true); }
void BM_Watercolor300_Finish_Preview(benchmark::State& s) { Finish(s, true); }
void BM_Watercolor300_Finish_Full(benchmark::State& s) { Finish(s, false); }

BENCHMARK(BM_Watercolor300_Preview)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Watercolor300_Finish_Preview)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Watercolor300_PaintOver_Preview)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Watercolor300_Full)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Watercolor300_Finish_Full)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Watercolor300_PaintOver_Full)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
