// Gouache painting (308) on the 12-megapixel photo and its 1200 x 800 preview cut-out (with the
// whole photo as the run's source, so the preview paints with the full run's radii): at its
// defaults, without relief and contours (P4 = P5 = 0), and at the defaults with 2 and 8 workers.
// QL_BENCH_DUMP_12MP=<file.png> also writes the photo used; QL_BENCH_DIGEST=1 prints each
// result's digest.
#include "assets/U_repository.h"
#include "bench/support/BenchPhoto.h"
#include "core/U_BrushWork.h"
#include "core/U_ParallelFor.h"
#include "core/U_RunContext.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "effects/painting/U_GouachePainting.h"
#include "platform/ThreadPool.h"
#include <benchmark/benchmark.h>
#include <array>
#include <cstdio>
#include <memory>

namespace {

// Sets up the run context and random source, then times GouachePainting with the sliders in p.
// workers = 0 leaves both thread limits as they are; a positive number sets both.
void RunGouache(benchmark::State& state, std::array<int, 5> p, bool preview, int workers) {
    SetUiThread();
    // The returned repository isn't used here; the call is made before the loop so that creating
    // it doesn't fall into the first timed pass.
    CreateForm3();
    const gfx::ImagePtr& src = preview ? bench::SharedPreviewCut() : bench::SharedPhoto12MP();
    gfx::SurfacePtr dest = gfx::Surface::MakeRaster(src->width(), src->height());
    const int poolBefore = GouachePoolMax();
    // Holds the pool limit through a pointer because it is wanted only when workers is positive.
    // The scope ends by itself on return, while the gouache maximum is a plain setting and must be
    // put back by hand on the last line.
    std::unique_ptr<platform::PoolLimitScope> limit;
    if (workers > 0) {
        limit = std::make_unique<platform::PoolLimitScope>(workers);
        SetGouachePoolMax(workers);
    }
    auto ctx = std::make_shared<TRunContext>();
    ctx->IsPreview = preview;
    ctx->Options = SnapshotEffectOptions();
    ctx->WholeSource = bench::SharedPhoto12MP();
    TRunContextScope cs(ctx);
    TRandom rng;
    TRunRandomScope scope(rng);
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        // Restarts the same random sequence for every pass, so that they are comparable and the
        // digest doesn't depend on their number.
        rng.SetSeed(12345);
        ProfileStart();
        GouachePainting(src, *dest, p[0], p[1], p[2], p[3], p[4], preview);
        // Each pass replaces the label, so the report shows the profile of the last one. Profiling
        // starts and ends inside the timed part.
        state.SetLabel(ProfileResult().toStdString());
        ProcessQueuedUiCalls();
        benchmark::DoNotOptimize(dest->peekPixels());
    }
    char name[64];
    // The name carries all five sliders, for example "70,25,25,50,30 preview", so the digests of
    // the default and flat sets can be told apart. The worker count isn't in it: runs that differ
    // only in workers print under the same name.
    std::snprintf(name, sizeof name, "%d,%d,%d,%d,%d %s", p[0], p[1], p[2], p[3], p[4], preview ? "preview" : "full");
    bench::PrintDigestIfAsked(name, dest->peekPixels(), dest->rowBytes(), dest->width(), dest->height());
    state.counters["proc_cpu_ms"] = 1e3 * (bench::ProcessCpuSeconds() - cpu0) / double(state.iterations());
    // Two limits apply, so the smaller one is reported: a pool limit of 8 with a gouache maximum
    // of 2 shows 2.
    state.counters["threads"] = std::min(PoolThreadLimit(), GouachePoolMax());
    state.counters["peak_rss_mib"] = bench::PeakRssMiB();
    // Items are pixels, which makes the preview and full rates comparable: one preview pass counts
    // 1200 x 800 = 960000.
    state.SetItemsProcessed(state.iterations() * int64_t(src->width()) * src->height());
    SetGouachePoolMax(poolBefore);
}

constexpr std::array<int, 5> kDefaults{70, 25, 25, 50, 30};
// Same as the defaults but for the last two values, so the difference in time is the cost of
// relief and contours.
constexpr std::array<int, 5> kFlat{70, 25, 25, 0, 0};

void BM_Gouache_308_Default_Preview(benchmark::State& s) { RunGouache(s, kDefaults, true, 0); }
void BM_Gouache_308_Default_Full(benchmark::State& s) { RunGouache(s, kDefaults, false, 0); }
void BM_Gouache_308_NoRelief_Preview(benchmark::State& s) { RunGouache(s, kFlat, true, 0); }
void BM_Gouache_308_NoRelief_Full(benchmark::State& s) { RunGouache(s, kFlat, false, 0); }
// The run with one worker is the base against which the run with two shows its gain.
void BM_Gouache_308_Default_Preview_1Worker(benchmark::State& s) { RunGouache(s, kDefaults, true, 1); }
void BM_Gouache_308_Default_Preview_2Workers(benchmark::State& s) { RunGouache(s, kDefaults, true, 2); }
void BM_Gouache_308_Default_Full_2Workers(benchmark::State& s) { RunGouache(s, kDefaults, false, 2); }
void BM_Gouache_308_Default_Full_8Workers(benchmark::State& s) { RunGouache(s, kDefaults, false, 8); }

// The full runs take seconds each: one run is the figure.
#define QL_PREVIEW(f) BENCHMARK(f)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)
#define QL_FULL(f) BENCHMARK(f)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)
QL_PREVIEW(BM_Gouache_308_Default_Preview);
QL_FULL(BM_Gouache_308_Default_Full);
QL_PREVIEW(BM_Gouache_308_NoRelief_Preview);
QL_FULL(BM_Gouache_308_NoRelief_Full);
QL_PREVIEW(BM_Gouache_308_Default_Preview_1Worker);
QL_PREVIEW(BM_Gouache_308_Default_Preview_2Workers);
QL_FULL(BM_Gouache_308_Default_Full_2Workers);
QL_FULL(BM_Gouache_308_Default_Full_8Workers);

}  // namespace
