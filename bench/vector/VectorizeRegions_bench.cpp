// The Vectorize region stages (prefilter to vibrance) on the 12-megapixel photo and the preview
// cut-out, at the slider defaults 30,15,50, at the "-vectsvg" defaults 24,40,50 and at
// 100,100,0, with all threads. Counters per stage: wall ms, process CPU s and regions after it.
// Peak memory is the process's high-water mark: run one case per process (--benchmark_filter).
#include "bench/vector/RegionsBenchRun.h"
#include "core/U_Workers.h"
#include <benchmark/benchmark.h>

namespace {

void Regions(benchmark::State& state, bool preview, int p1, int p2, int p3) {
    const gfx::ImagePtr& src = preview ? bench::SharedPreviewCut() : bench::SharedPhoto12MP();
    SetEffectThreadCount(int(state.range(0)));
    const double cpu0 = bench::ProcessCpuSeconds();
    std::vector<bench::TStageMark> marks;
    int palette = 0;
    for (auto _ : state) {
        vectorize::TVectorizeRun run;
        marks = bench::RunRegionStages(run, src, p1, p2, p3);
        palette = run.PalSize;
    }
    for (const bench::TStageMark& m : marks) {
        state.counters[m.name + "_cpu_s"] = m.cpuS;
        state.counters[m.name + "_ms"] = m.wallMs;
        if (m.name == "label" || m.name == "merge" || m.name == "sliver+merge2" || m.name == "chatter+vibrance")
            state.counters[m.name + "_regions"] = m.regions;
    }
    state.counters["palette"] = palette;
    state.counters["proc_cpu_s"] = (bench::ProcessCpuSeconds() - cpu0) / double(state.iterations());
    state.counters["peak_MiB"] = bench::PeakRssMiB();
    SetEffectThreadCount(0);
}

#define REGIONS_BENCH(name, p1, p2, p3)                                                                         \
    void BM_##name##_Full(benchmark::State& s) { Regions(s, false, p1, p2, p3); }                            \
    void BM_##name##_Preview(benchmark::State& s) { Regions(s, true, p1, p2, p3); }                          \
    BENCHMARK(BM_##name##_Full)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);        \
    BENCHMARK(BM_##name##_Preview)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

REGIONS_BENCH(Defaults, 30, 15, 50)
REGIONS_BENCH(VectSvg, 24, 40, 50)
REGIONS_BENCH(Most, 100, 100, 0)

}  // namespace
