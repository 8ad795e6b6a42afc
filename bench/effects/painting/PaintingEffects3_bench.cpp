// Brushstrokes 2 (305), Smooth painting (306) and Stochastic painting (307) on the 12-megapixel
// photo and its 1200 x 800 preview cut-out: 305 at its defaults, 306 with one and five iterations
// (P2 = 0 and 100), 307 at its default and its largest stroke budget (P3 = 20 and 100), with the
// repository's brushes. QL_BENCH_DUMP_12MP=<file.png> also writes the photo used; QL_BENCH_DIGEST=1
// prints each result's digest; QL_BENCH_THREADS=<n> sets the pool's limit.
#include "assets/U_repository.h"
#include "bench/support/BenchPhoto.h"
#include "core/U_ParallelFor.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "effects/painting/U_Brushstrokes2.h"
#include "effects/painting/U_SmoothPainting.h"
#include "effects/painting/U_StochasticPainting.h"
#include <benchmark/benchmark.h>
#include <array>
#include <cstdio>
#include <cstdlib>

namespace {

using TProc = void (*)(const gfx::ImagePtr&, gfx::Surface&, int, int, int, int, int, bool);

void RunPainting(benchmark::State& state, const char* name, TProc proc, std::array<int, 5> p, bool preview) {
    SetUiThread();
    CreateForm3();
    // QL_BENCH_THREADS=<n> sets the pool's size (on few cores it defaults to one thread).
    if (const char* t = std::getenv("QL_BENCH_THREADS")) SetPoolThreadLimit(std::atoi(t));
    const gfx::ImagePtr& src = preview ? bench::SharedPreviewCut() : bench::SharedPhoto12MP();
    gfx::SurfacePtr dest = gfx::Surface::MakeRaster(src->width(), src->height());
    TRandom rng;
    TRunRandomScope scope(rng);
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        rng.SetSeed(12345);
        proc(src, *dest, p[0], p[1], p[2], p[3], p[4], preview);
        ProcessQueuedUiCalls();
        benchmark::DoNotOptimize(dest->peekPixels());
    }
    state.counters["proc_cpu_ms"] = 1e3 * (bench::ProcessCpuSeconds() - cpu0) / double(state.iterations());
    state.counters["threads"] = PoolThreadLimit();
    bench::PrintDigestIfAsked(name, dest->peekPixels(), dest->rowBytes(), dest->width(), dest->height());
    state.SetItemsProcessed(state.iterations() * int64_t(src->width()) * src->height());
}

void BM_Brushstrokes2_305_Preview(benchmark::State& s) { RunPainting(s, "BM_Brushstrokes2_305_Preview", Glimmerd, {50, 30, 25, 60, 70}, true); }
void BM_Brushstrokes2_305_Full(benchmark::State& s) { RunPainting(s, "BM_Brushstrokes2_305_Full", Glimmerd, {50, 30, 25, 60, 70}, false); }
void BM_Smooth_306_P2_0_Preview(benchmark::State& s) { RunPainting(s, "BM_Smooth_306_P2_0_Preview", TemplateMatching, {35, 0, 0, 0, 0}, true); }
void BM_Smooth_306_P2_0_Full(benchmark::State& s) { RunPainting(s, "BM_Smooth_306_P2_0_Full", TemplateMatching, {35, 0, 0, 0, 0}, false); }
void BM_Smooth_306_P2_100_Preview(benchmark::State& s) { RunPainting(s, "BM_Smooth_306_P2_100_Preview", TemplateMatching, {35, 100, 0, 0, 0}, true); }
void BM_Smooth_306_P2_100_Full(benchmark::State& s) { RunPainting(s, "BM_Smooth_306_P2_100_Full", TemplateMatching, {35, 100, 0, 0, 0}, false); }
void BM_Stochastic_307_P3_20_Preview(benchmark::State& s) { RunPainting(s, "BM_Stochastic_307_P3_20_Preview", StochasticPainting, {10, 50, 20, 50, 90}, true); }
void BM_Stochastic_307_P3_20_Full(benchmark::State& s) { RunPainting(s, "BM_Stochastic_307_P3_20_Full", StochasticPainting, {10, 50, 20, 50, 90}, false); }
void BM_Stochastic_307_P3_100_Preview(benchmark::State& s) { RunPainting(s, "BM_Stochastic_307_P3_100_Preview", StochasticPainting, {10, 50, 100, 50, 90}, true); }
void BM_Stochastic_307_P3_100_Full(benchmark::State& s) { RunPainting(s, "BM_Stochastic_307_P3_100_Full", StochasticPainting, {10, 50, 100, 50, 90}, false); }

// The full runs take many seconds each: one run is the figure.
#define QL_PREVIEW(f) BENCHMARK(f)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)
#define QL_FULL(f) BENCHMARK(f)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)
QL_PREVIEW(BM_Brushstrokes2_305_Preview);
QL_FULL(BM_Brushstrokes2_305_Full);
QL_PREVIEW(BM_Smooth_306_P2_0_Preview);
QL_FULL(BM_Smooth_306_P2_0_Full);
QL_PREVIEW(BM_Smooth_306_P2_100_Preview);
QL_FULL(BM_Smooth_306_P2_100_Full);
QL_PREVIEW(BM_Stochastic_307_P3_20_Preview);
QL_FULL(BM_Stochastic_307_P3_20_Full);
QL_PREVIEW(BM_Stochastic_307_P3_100_Preview);
QL_FULL(BM_Stochastic_307_P3_100_Full);

}  // namespace
