// The photo-lab effects at their default sliders on a 12-megapixel photo: a 1200 x 800 preview
// cut-out and the full picture. QL_BENCH_DUMP_12MP=<file.png> also writes the photo used, so that
// other tools can be timed on the same pixels.
#include "effects/photo/U_AdjustmentsEffect.h"
#include "effects/photo/U_Denoise.h"
#include "effects/photo/U_OrtonFilterEffect.h"
#include "effects/photo/U_RetroFilmEffect.h"
#include "effects/photo/U_VintageSepiaEffect.h"
#include "bench/support/BenchPhoto.h"
#include "platform/ThreadPool.h"
#include <benchmark/benchmark.h>
#include <array>
#include <cstdio>
#include <cstdlib>

namespace {

const gfx::ImagePtr& Photo12MP() { return bench::SharedPhoto12MP(); }
const gfx::ImagePtr& PreviewCut() { return bench::SharedPreviewCut(); }

void RunEffect(benchmark::State& state, TEffectProc proc, std::array<int, 5> p, bool preview) {
    const gfx::ImagePtr& src = preview ? PreviewCut() : Photo12MP();
    gfx::SurfacePtr dest = gfx::Surface::MakeRaster(src->width(), src->height());
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        proc(src, *dest, p[0], p[1], p[2], p[3], p[4], preview);
        benchmark::DoNotOptimize(dest->peekPixels());
    }
    state.counters["proc_cpu_ms"] = 1e3 * (bench::ProcessCpuSeconds() - cpu0) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * int64_t(src->width()) * src->height());
}

#define PHOTO_BENCH(name, proc, ...)                                                              \
    void BM_##name##_Preview(benchmark::State& s) { RunEffect(s, proc, {__VA_ARGS__}, true); }     \
    void BM_##name##_Full(benchmark::State& s) { RunEffect(s, proc, {__VA_ARGS__}, false); }       \
    BENCHMARK(BM_##name##_Preview)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);   \
    BENCHMARK(BM_##name##_Full)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

PHOTO_BENCH(Orton400, OrtonFilterEffect, 40, 25, 50, 50, 40)
PHOTO_BENCH(Adjustments401, AdjustmentsEffect, 52, 52, 55, 15, 52)
PHOTO_BENCH(Vintage402, VintageSepiaEffect, 0, 70, 50, 50, 25)
PHOTO_BENCH(RetroFilm403, RetroFilmEffect, 30, 35, 60, 20, 25)
PHOTO_BENCH(Denoise405, Denoise, 20, 40, 60, 50, 25)

// Denoise on one thread: its work without the pool's waits, which a busy machine stretches.
void BM_Denoise405_Preview_OneThread(benchmark::State& s) {
    platform::PoolLimitScope one(1);
    RunEffect(s, Denoise, {20, 40, 60, 50, 25}, true);
}
void BM_Denoise405_Full_OneThread(benchmark::State& s) {
    platform::PoolLimitScope one(1);
    RunEffect(s, Denoise, {20, 40, 60, 50, 25}, false);
}
BENCHMARK(BM_Denoise405_Preview_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Denoise405_Full_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
