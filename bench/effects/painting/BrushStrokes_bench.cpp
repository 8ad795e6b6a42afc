// The brush effects 302 (oil pastel), 303 (watercolor splashes) and 304 (impasto) on the
// 12-megapixel photo and its 1200 x 800 preview cut, at their defaults and at the sliders that cost
// most (iterations and quality 100); 302 and 303 also at 1, 2 and 6 pool threads, 304 at 1, 2, 4 and 8; and the stamping
// itself in strokes per second at tip sizes 16, 64 and 256 (stamp plus composite of one stroke).
#include "assets/U_repository.h"
#include "bench/support/BenchPhoto.h"
#include "core/U_EffectSeed.h"
#include "core/U_ParallelFor.h"
#include "core/U_RunContext.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "effects/painting/U_BrushStamping.h"
#include "effects/painting/U_ImpastoBrushstrokes.h"
#include "effects/painting/U_OilPastel.h"
#include "effects/painting/U_WatercolorSplashes.h"
#include <benchmark/benchmark.h>
#include <array>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using TProc = void (*)(const gfx::ImagePtr&, gfx::Surface&, int, int, int, int, int, bool);

// Every number other than 302 and 303 gets the default brushes, which is what 304 relies on. A new
// effect with its own sheet needs a branch here.
gfx::ImagePtr SheetFor(int effect) {
    TForm3* repo = CreateForm3();
    return effect == 302 ? repo->PastelBrushes : effect == 303 ? repo->WatercolorBrushes : repo->DefaultBrushes;
}

// Builds the surroundings the effects run in (UI thread, fixed seed, run context with brushes, run
// random source), then times only the calls to proc. p holds the five sliders in the order proc
// takes them. threads = 0 means that the benchmark itself asks for no particular limit.
void RunBrushEffect(benchmark::State& state, int effect, TProc proc, std::array<int, 5> p, bool preview, int threads) {
    SetUiThread();
    const int limit = PoolThreadLimit();
    // A count given by the benchmark wins over QL_BENCH_THREADS, so the runs that compare thread
    // counts keep their own numbers even when the variable is set.
    if (threads > 0) SetPoolThreadLimit(threads);
    else if (const char* t = std::getenv("QL_BENCH_THREADS")) SetPoolThreadLimit(std::atoi(t));
    // This setting and the pool limit are shared state, so both are put back at the end of the
    // function. An early return added in between would leave them changed for the next benchmark.
    SetFixedSeed(true, 12345);
    const gfx::ImagePtr& whole = bench::SharedPhoto12MP();
    const gfx::ImagePtr& src = preview ? bench::SharedPreviewCut() : whole;
    auto ctx = std::make_shared<TRunContext>();
    ctx->IsPreview = preview;
    ctx->Options = SnapshotEffectOptions();
    // The context holds the whole photo on preview runs too, while src is then only the cut.
    ctx->WholeSource = whole;
    ctx->BrushSheet = SheetFor(effect);
    ctx->BrushCount = 40;
    TRunContextScope cs(ctx);
    gfx::SurfacePtr dest = gfx::Surface::MakeRaster(src->width(), src->height());
    // rng must be declared before its scope: locals are destroyed in reverse order, so the scope
    // ends while the generator still exists.
    TRandom rng;
    TRunRandomScope scope(rng);
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        // Seeding in every pass makes each one start from the same random sequence. Seeded only
        // once, later passes would paint with other numbers, and both the times and the digest
        // would depend on how many passes were run.
        rng.SetSeed(12345);
        proc(src, *dest, p[0], p[1], p[2], p[3], p[4], preview);
        // Calls queued for the UI during the run are handled here, inside the timed part, so they
        // don't pile up from pass to pass.
        ProcessQueuedUiCalls();
        benchmark::DoNotOptimize(dest->peekPixels());
    }
    state.counters["proc_cpu_ms"] = 1e3 * (bench::ProcessCpuSeconds() - cpu0) / double(state.iterations());
    // Only the third and fourth sliders go into the name, because they alone tell the default sets
    // from the Max sets. The defaults of 302 on the cut give "302 preview q30/30 t0", the costly
    // set "302 preview q100/100 t0"; t0 stands for no limit asked for by the benchmark.
    const std::string name = std::to_string(effect) + (preview ? " preview" : " full") + " q" + std::to_string(p[2]) +
                             "/" + std::to_string(p[3]) + " t" + std::to_string(threads);
    bench::PrintDigestIfAsked(name.c_str(), dest->peekPixels(), dest->rowBytes(), dest->width(), dest->height());
    state.counters["peak_rss_mib"] = bench::PeakRssMiB();
    SetFixedSeed(false, 0);
    SetPoolThreadLimit(limit);
}

// Each Max set differs from its default set in the third and fourth values only, so a difference
// in time comes from those two. If another value is changed, the digest names no longer tell the
// sets apart.
constexpr std::array<int, 5> k302{10, 70, 30, 30, 100}, k302Max{10, 70, 100, 100, 100};
constexpr std::array<int, 5> k303{10, 70, 50, 50, 80}, k303Max{10, 70, 100, 100, 80};
// The fourth value of the costly set is 97 here, not 100 as in the two sets above.
constexpr std::array<int, 5> k304{10, 50, 50, 50, 100}, k304Max{10, 50, 100, 97, 100};

void BM_OilPastel302_Preview(benchmark::State& s) { RunBrushEffect(s, 302, NewRandomStrokes_BestOfN, k302, true, 0); }
void BM_OilPastel302_PreviewMax(benchmark::State& s) { RunBrushEffect(s, 302, NewRandomStrokes_BestOfN, k302Max, true, 0); }
void BM_OilPastel302_Full(benchmark::State& s) { RunBrushEffect(s, 302, NewRandomStrokes_BestOfN, k302, false, 0); }
void BM_OilPastel302_FullMax(benchmark::State& s) { RunBrushEffect(s, 302, NewRandomStrokes_BestOfN, k302Max, false, 0); }
void BM_Splashes303_Preview(benchmark::State& s) { RunBrushEffect(s, 303, NewDirectionalStrokesgood, k303, true, 0); }
void BM_Splashes303_PreviewMax(benchmark::State& s) { RunBrushEffect(s, 303, NewDirectionalStrokesgood, k303Max, true, 0); }
void BM_Splashes303_Full(benchmark::State& s) { RunBrushEffect(s, 303, NewDirectionalStrokesgood, k303, false, 0); }
void BM_Splashes303_FullMax(benchmark::State& s) { RunBrushEffect(s, 303, NewDirectionalStrokesgood, k303Max, false, 0); }
// The same runs at a given number of pool threads, for the serial share.
void BM_OilPastel302_PreviewAt(benchmark::State& s) { RunBrushEffect(s, 302, NewRandomStrokes_BestOfN, k302, true, int(s.range(0))); }
void BM_OilPastel302_FullAt(benchmark::State& s) { RunBrushEffect(s, 302, NewRandomStrokes_BestOfN, k302, false, int(s.range(0))); }
void BM_Splashes303_PreviewAt(benchmark::State& s) { RunBrushEffect(s, 303, NewDirectionalStrokesgood, k303, true, int(s.range(0))); }
void BM_Splashes303_FullAt(benchmark::State& s) { RunBrushEffect(s, 303, NewDirectionalStrokesgood, k303, false, int(s.range(0))); }
void BM_Impasto304_Preview(benchmark::State& s) { RunBrushEffect(s, 304, SystematicPainting, k304, true, 0); }
void BM_Impasto304_PreviewMax(benchmark::State& s) { RunBrushEffect(s, 304, SystematicPainting, k304Max, true, 0); }
// Takes its thread count from range(0), unlike the other 304 runs, so it has to be registered with
// at least one Arg.
void BM_Impasto304_Full(benchmark::State& s) { RunBrushEffect(s, 304, SystematicPainting, k304, false, int(s.range(0))); }
void BM_Impasto304_FullMax(benchmark::State& s) { RunBrushEffect(s, 304, SystematicPainting, k304Max, false, 0); }

// One stroke: stamp a built-in tip at the given size and turn, then lay it on a canvas.
void BM_StampStroke(benchmark::State& state) {
    SetUiThread();
    const int size = int(state.range(0));
    // The sheet pointer returned by SheetFor lives to the end of this statement, so the raw
    // pointer is good for this call only. The loop below indexes tips 0 to 7 and needs all eight.
    const TTipList tips = CutBrushTips(SheetFor(304).get(), 8);
    // Leaves room for a turned tip: size 256 asks for 528, while a square of side 256 turned by 45
    // degrees spans about 362. Size 16 asks for 48.
    TScratch scratch(size * 2 + 16);
    std::vector<uint32_t> canvas(size_t(1024) * 1024, 0xFFFFFFFFu);
    int k = 0;
    for (auto _ : state) {
        // The scratch is reused, so it must be emptied or the previous stroke would be laid down
        // again. The clearing is therefore part of the measured cost.
        scratch.Clear();
        // Tip and turn both follow k, so the figure averages over tips and angles instead of one
        // lucky case: stroke 9 uses tip 1 with a turn of 0.9.
        StampTip(scratch, tips[size_t(k % 8)], 0xFF8040C0u, 1.0f, 0.1 * k, size, TStampSampling::Medium);
        // The canvas is 1024 x 1024 with rows of 4096 bytes, and the stroke goes to its middle.
        // The last four numbers span the whole scratch, with S - 1 as the last row and column. The
        // canvas is not wiped between passes, so strokes are laid over earlier ones.
        CompositeScratch(scratch, reinterpret_cast<uint8_t*>(canvas.data()), 1024 * 4, 1024, 1024, 512, 512, 0,
                         scratch.S - 1, 0, scratch.S - 1);
        ++k;
    }
    // kIsRate divides the count by the measured time. This benchmark is registered without
    // UseRealTime, so that is CPU time of the benchmark thread.
    state.counters["strokes_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_StampStroke)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OilPastel302_Preview)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_OilPastel302_PreviewMax)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_OilPastel302_Full)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_OilPastel302_FullMax)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Splashes303_Preview)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Splashes303_PreviewMax)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Splashes303_Full)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Splashes303_FullMax)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
// The arguments are pool thread counts, read through range(0); one thread is the base that the
// other two are compared with.
BENCHMARK(BM_OilPastel302_PreviewAt)->Arg(1)->Arg(2)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_OilPastel302_FullAt)->Arg(1)->Arg(2)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Splashes303_PreviewAt)->Arg(1)->Arg(2)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Splashes303_FullAt)->Arg(1)->Arg(2)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Impasto304_Preview)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Impasto304_PreviewMax)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Impasto304_Full)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Impasto304_FullMax)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
