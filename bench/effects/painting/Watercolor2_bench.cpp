// Effect 301 "Watercolor 2" at its default sliders on the 12-megapixel photo: a 1200 x 800 preview
// cut-out and the full picture, with the paper grain of the repository. QL_BENCH_DUMP_12MP=<file.png>
// also writes the photo used, so that other tools can be timed on the same pixels.
#include "assets/U_repository.h"
#include "bench/support/BenchPhoto.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "effects/painting/U_Watercolor2.h"
#include <benchmark/benchmark.h>
#include <cstdlib>

namespace {

using bench::Photo12MP;
using bench::PreviewCut;

void RunRegionGrowing(benchmark::State& state, bool preview) {
    SetUiThread();
    CreateForm3();
    const gfx::ImagePtr& src = preview ? PreviewCut() : Photo12MP();
    gfx::SurfacePtr dest = gfx::Surface::MakeRaster(src->width(), src->height());
    TRandom rng;
    TRunRandomScope scope(rng);
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        rng.SetSeed(12345);
        RegionGrowing(src, *dest, 90, 20, 60, 20, 55, preview);
        ProcessQueuedUiCalls();
        benchmark::DoNotOptimize(dest->peekPixels());
    }
    state.counters["proc_cpu_ms"] = 1e3 * (bench::ProcessCpuSeconds() - cpu0) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * int64_t(src->width()) * src->height());
}

void BM_Watercolor2_301_Preview(benchmark::State& s) { RunRegionGrowing(s, true); }
void BM_Watercolor2_301_Full(benchmark::State& s) { RunRegionGrowing(s, false); }
BENCHMARK(BM_Watercolor2_301_Preview)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Watercolor2_301_Full)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
