// Impressionist (310), watercolour 3 (311) and brushstrokes 3 (312) at their default sliders on
// the 12 MP photo and its 1200 x 800 preview cut. 310 at 2 and 8 threads, with its painting
// passes, seed steps and strokes; 311 and 312 run on one thread. proc_cpu_ms counts every thread
// of the process.
#include "bench/support/BenchPhoto.h"
#include "core/U_EffectCatalogue.h"
#include "core/U_Workers.h"
#include "painters/U_OPImpressionist.h"
#include "painters/U_OPStamps.h"
#include "painters/U_OPWatercolor3.h"
#include "painters/U_PainterBridge.h"
#include <benchmark/benchmark.h>

namespace {

// Both pictures are converted on the first call, whichever one is asked for, and then kept for the
// life of the process. The benchmarks fetch theirs before the timed loop, so conversion is not
// measured. The alpha plane is dropped.
const TOPImage& Source(bool full) {
    static const auto load = [](const gfx::ImagePtr& img) {
        TOPImage o;
        std::vector<uint8_t> alpha;
        SourceToOPImage(img, o, alpha);
        return o;
    };
    static const TOPImage big = load(bench::SharedPhoto12MP()), cut = load(bench::SharedPreviewCut());
    return full ? big : cut;
}

// Averages each channel over three-byte pixels stored blue first, hence t[0] goes to b. Division
// truncates: blue bytes 10 and 13 give 11. An empty picture gives 0 for all three, because the
// divisor is at least 1.
void Mean(const TOPImage& s, int& r, int& g, int& b) {
    uint64_t t[3] = {0, 0, 0};
    for (size_t i = 0; i < s.Px.size(); i += 3)
        for (int c = 0; c < 3; ++c) t[c] += s.Px[i + size_t(c)];
    const uint64_t n = std::max<uint64_t>(1, s.Px.size() / 3);
    b = int(t[0] / n), g = int(t[1] / n), r = int(t[2] / n);
}

// Call after the loop, with cpu0 read just before it: the difference in seconds becomes
// milliseconds per iteration.
void Counters(benchmark::State& state, double cpu0) {
    state.counters["proc_cpu_ms"] = 1e3 * (bench::ProcessCpuSeconds() - cpu0) / double(state.iterations());
    state.counters["peak_rss_mib"] = bench::PeakRssMiB();
}

const int* Defaults(int effect) { return FindEffectInfo(effect)->Defaults; }

void BM_Impressionist(benchmark::State& state, bool full, int threads) {
    // The thread count is shared by the whole process, so it is put back at the end for the
    // benchmarks that follow.
    const int saved = OPThreadCount.load();
    OPThreadCount = threads;
    const int* p = Defaults(310);
    const TOPImage& src = Source(full);
    TP10Stats stats;
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        TOPImage out;
        OldPaintingStrokes(src, out, MapSlider(p[0], 50, 20), MapSlider(p[1], 50, 20), p[2], MapSlider(p[3], 130, 51),
                           MapSlider(p[4], 130, 51), {}, &stats);
        benchmark::DoNotOptimize(out.Px.data());
    }
    Counters(state, cpu0);
    // These three are not divided by the iteration count; ONCE's single iteration makes them the
    // figures of one painting.
    state.counters["passes"] = stats.Passes;
    state.counters["seed_steps"] = double(stats.Seeds);
    state.counters["strokes"] = double(stats.Strokes);
    OPThreadCount = saved;
}

void BM_Watercolor3(benchmark::State& state, bool full) {
    const int* p = Defaults(311);
    const TOPImage& src = Source(full);
    int r, g, b;
    // Taken before the clock starts, so the averaging is not part of the result.
    Mean(src, r, g, b);
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        TOPImage out;
        OldPaintingWatercolor(src, out, MapSlider(p[0], 90, 35), MapSlider(p[1], 110, 43), p[2],
                              MapSlider(p[3], 140, 55), MapSlider(p[4], 50, 20), r, g, b, {});
        benchmark::DoNotOptimize(out.Px.data());
    }
    Counters(state, cpu0);
    // Worked out from the slider and the size, not counted by the engine: a p[2] of 4 on 1200 x
    // 800 would give 5 * 960000 = 4800000.
    state.counters["walk_steps"] = double(p[2] + 1) * double(src.W) * double(src.H);
}

void BM_Stamps(benchmark::State& state, bool full) {
    const int* p = Defaults(312);
    const TOPImage& src = Source(full);
    int r, g, b;
    Mean(src, r, g, b);
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        TOPImage out;
        OldPaintingStamps(src, out, MapSlider(p[0], 10, 4), MapSlider(p[1], 200, 78), p[2], MapSlider(p[3], 30, 12),
                          MapSlider(p[4], 190, 75), r, g, b, {}, {});
        benchmark::DoNotOptimize(out.Px.data());
    }
    Counters(state, cpu0);
}

}  // namespace

// Real time is reported because the library's default CPU time covers only the calling thread, not
// workers. One fixed iteration stops the library from repeating long paintings.
#define ONCE ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)
BENCHMARK_CAPTURE(BM_Impressionist, cut_t2, false, 2) ONCE;
BENCHMARK_CAPTURE(BM_Impressionist, cut_t8, false, 8) ONCE;
BENCHMARK_CAPTURE(BM_Impressionist, full_t2, true, 2) ONCE;
BENCHMARK_CAPTURE(BM_Impressionist, full_t8, true, 8) ONCE;
BENCHMARK_CAPTURE(BM_Watercolor3, cut, false) ONCE;
BENCHMARK_CAPTURE(BM_Watercolor3, full, true) ONCE;
BENCHMARK_CAPTURE(BM_Stamps, cut, false) ONCE;
BENCHMARK_CAPTURE(BM_Stamps, full, true) ONCE;
