// Pencil sketches 2 (101) and 3 (102), black and white ink (200), stippling (201) and felt-tip pen
// (202) at their defaults on the 12-megapixel photo (full runs) and its 1200 x 800 preview cut;
// 101 and 102 also at 3000 x 2000 with P5 = 100, whose stroke and walk loops are sequential and
// grow with the area.
// QL_BENCH_DUMP_12MP=<file.png> also writes the photo used, so other tools run on the same pixels;
// QL_BENCH_THREADS=<n> sets the pool's limit (else the automatic one from the usable cores).
// QL_BENCH_DIGEST=1 prints each picture's digest.
#include "bench/support/BenchPhoto.h"
#include "core/U_ParallelFor.h"
#include "core/U_RunRandom.h"
#include "effects/drawing/U_BlackWhiteInk.h"
#include "effects/drawing/U_FeltTipPen.h"
#include "effects/drawing/U_PencilSketch2.h"
#include "effects/drawing/U_PencilSketch3.h"
#include "effects/drawing/U_Stippling.h"
#include "gfx/Sampling.h"
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using bench::SharedPhoto12MP;
using bench::SharedPreviewCut;
using TProc = void (*)(const gfx::ImagePtr&, gfx::Surface&, int, int, int, int, int, bool);

struct TArgs {
    TProc Proc;
    int P[5];
};
const TArgs kDefaults[] = {
    {Pencil6, {10, 40, 30, 0, 30}},
    {DynamicPencil, {20, 80, 30, 25, 0}},
    {blackandwhiteInk, {50, 50, 0, 0, 0}},
    {StipplingEffect, {50, 0, 0, 0, 0}},
    {MarkerRenderingEffect, {65, 70, 30, 5, 40}},
};

const gfx::ImagePtr& Photo3000() {
    static const gfx::ImagePtr img = gfx::Resize(*SharedPhoto12MP(), 3000, 2000);
    return img;
}

// size: 0 preview cut, 1 full photo, 2 the photo at 3000 x 2000 with P5 = 100.
void BM_Effect(benchmark::State& state, int effect, int size) {
    const TArgs& a = kDefaults[effect];
    const gfx::ImagePtr& src = size == 0 ? SharedPreviewCut() : size == 1 ? SharedPhoto12MP() : Photo3000();
    gfx::SurfacePtr dest = gfx::Surface::MakeRaster(src->width(), src->height());
    const int p5 = size == 2 ? 100 : a.P[4];
    const int before = PoolThreadLimit();
    if (const char* t = std::getenv("QL_BENCH_THREADS")) SetPoolThreadLimit(std::atoi(t));
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        RunRandom().SetSeed(1969);
        a.Proc(src, *dest, a.P[0], a.P[1], a.P[2], a.P[3], p5, size == 0);
        benchmark::DoNotOptimize(dest->peekPixels());
    }
    const char* names[] = {"Pencil101", "Pencil102", "Ink200", "Stipple201", "FeltTip202"};
    const std::string label = std::string(names[effect]) + (size == 0 ? " preview" : size == 1 ? " full" : " 3000x2000");
    bench::PrintDigestIfAsked(label.c_str(), dest->peekPixels(), dest->rowBytes(), dest->width(), dest->height());
    state.counters["proc_cpu_ms"] = 1e3 * (bench::ProcessCpuSeconds() - cpu0) / double(state.iterations());
    SetPoolThreadLimit(before);
}

#define QL_INK_BENCH(name, effect)                                                                             \
    BENCHMARK_CAPTURE(BM_Effect, name##_Preview, effect, 0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0); \
    BENCHMARK_CAPTURE(BM_Effect, name##_Full, effect, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)
QL_INK_BENCH(Pencil101, 0);
QL_INK_BENCH(Pencil102, 1);
QL_INK_BENCH(Ink200, 2);
QL_INK_BENCH(Stipple201, 3);
QL_INK_BENCH(FeltTip202, 4);
BENCHMARK_CAPTURE(BM_Effect, Pencil101_3000x2000_P5_100, 0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Effect, Pencil102_3000x2000_P5_100, 1, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The paths of pencil sketch 3's walks without an edge (most of its walks) on the 12-megapixel
// picture's size, 40 steps each, from scattered starts; arg 1 four at a time where AVX2 is there.
void BM_Pencil102FreePaths(benchmark::State& state) {
    const int w = 4000, h = 3000, steps = 40, count = 1000;
    const size_t row = size_t((w + 3) / 4) * 16;
    std::vector<uint32_t> out(size_t(count) * steps);
    std::vector<TDynamicPencilFreeWalk> walks(count);
    const float headings[4] = {0.6707f, 3.81229f, -0.4f, 2.74159f};
    TRandom r(7);
    for (auto _ : state) {
        for (int k = 0; k < count; ++k) {
            const uint32_t seed = r.Next();
            walks[size_t(k)] = {seed, headings[seed >> 30], int(seed % w), int((seed >> 12) % h), steps,
                                out.data() + size_t(k) * steps};
        }
        DynamicPencilFreePaths(walks.data(), count, w, h, row, 0, state.range(0) != 0);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * count * steps);
}
BENCHMARK(BM_Pencil102FreePaths)->Arg(0)->Arg(1);

}  // namespace
