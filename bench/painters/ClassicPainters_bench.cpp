// The classic painter's analysis routines on the 12-megapixel photo, at the painter's analysis size
// (2 MP) and on the 1200 x 800 preview cut, at team sizes 1, 2 and 8: the three-box Gaussian at
// sigma 2, 20 and 160 (its cost does not grow with sigma), the domain-transform smoothing of three
// planes, the plane map with the "modern" settings, and the palette mixing table of 16 tubes in 4
// steps. QL_BENCH_DUMP_DIR=<folder> writes the 2 MP and cut pictures the benches use, so that
// compare_opencv.sh times OpenCV on the same pixels.
#include "bench/painters/BenchPlanes.h"
#include "bench/support/BenchPhoto.h"
#include "gfx/Codec.h"
#include "gfx/Sampling.h"
#include "painters/U_ClassicPainters.h"
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

constexpr int kW2 = 1789, kH2 = 1118;  // 2.0 MP, the photo's aspect

const gfx::ImagePtr& Photo2MP() {
    static const gfx::ImagePtr img = gfx::Resize(*bench::SharedPhoto12MP(), kW2, kH2);
    return img;
}

const bench::TRGBPlanes& Planes(int which) {
    static const bench::TRGBPlanes p[3] = {
        bench::PlanesOf(*bench::SharedPhoto12MP()), bench::PlanesOf(*Photo2MP()), bench::PlanesOf(*bench::SharedPreviewCut())};
    static const bool dumped = [] {
        if (const char* dir = std::getenv("QL_BENCH_DUMP_DIR")) {
            gfx::EncodeToFile(*Photo2MP(), QString::fromLocal8Bit(dir) + "/photo2mp.png", gfx::ImageFormat::Png);
            gfx::EncodeToFile(*bench::SharedPreviewCut(), QString::fromLocal8Bit(dir) + "/cut1200.png", gfx::ImageFormat::Png);
        }
        return true;
    }();
    (void)dumped;
    return p[which];
}

// A team of exactly n members.
TOPTeam* TeamOf(int n) {
    static std::unique_ptr<TOPTeam> teams[17];
    if (!teams[n]) teams[n] = std::make_unique<TOPTeam>(WorkerCount() - n);
    return teams[n].get();
}

void Cpu(benchmark::State& state, double cpu0) {
    state.counters["proc_cpu_ms"] = 1e3 * (bench::ProcessCpuSeconds() - cpu0) / double(state.iterations());
}

void BM_GaussBlur12MP(benchmark::State& state) {
    const bench::TRGBPlanes& p = Planes(0);
    const float sigma = float(state.range(0));
    TOPTeam* team = TeamOf(int(state.range(1)));
    TCPPlane work(p.P[1].size());
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(p.P[1].begin(), p.P[1].end(), work.begin());
        state.ResumeTiming();
        GaussBlur(work, p.W, p.H, sigma, team);
        benchmark::DoNotOptimize(work.data());
    }
    Cpu(state, cpu0);
}
BENCHMARK(BM_GaussBlur12MP)->ArgsProduct({{2, 20, 160}, {1, 2, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();

// Spatial sigma 18, range 0.15: the "ombrevo" simplification at U = 1.
void BM_DomainTransform(benchmark::State& state) {
    const bench::TRGBPlanes& p = Planes(int(state.range(0)));
    TOPTeam* team = TeamOf(int(state.range(1)));
    std::vector<TCPPlane> pl(3);
    state.counters["px"] = p.W * p.H;
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        state.PauseTiming();
        for (int c = 0; c < 3; ++c) pl[c] = p.P[c];
        state.ResumeTiming();
        DomainTransform(pl, p.W, p.H, 18.0f, 0.15f, team);
        benchmark::DoNotOptimize(pl[0].data());
    }
    Cpu(state, cpu0);
}
// range(0): 1 = 2 MP, 2 = the 1200 x 800 cut
BENCHMARK(BM_DomainTransform)->ArgsProduct({{1, 2}, {1, 2, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();

// The "modern" plane map: cell 11 U, threshold 16, smallest plane 60 U, smoothing 6 U, soft 25 U,
// growth 8, with U the picture's long side / 1600.
void BM_BuildPlaneMap(benchmark::State& state) {
    const bench::TRGBPlanes& p = Planes(int(state.range(0)));
    TOPTeam* team = TeamOf(int(state.range(1)));
    const float U = float(std::max(p.W, p.H)) / 1600.0f;
    const float* src[3] = {p.P[0].data(), p.P[1].data(), p.P[2].data()};
    TPlaneMap m;
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        BuildPlaneMap(src, p.W, p.H, 11 * U, 16, (60 * U) * (60 * U), 6 * U, 25 * U, team, m, p.W / 2.0f, p.H / 2.0f,
                      0.5f * std::hypot(float(p.W), float(p.H)), 8);
        benchmark::DoNotOptimize(m.Labels.data());
    }
    state.counters["planes"] = m.Count;
    Cpu(state, cpu0);
}
BENCHMARK(BM_BuildPlaneMap)->ArgsProduct({{1, 2}, {1, 2, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildMixLUT16x4(benchmark::State& state) {
    TCPStyle s = CPStyleByKey("modern");
    std::vector<uint32_t> pal(s.Palette, s.Palette + s.PaletteCount);
    pal.push_back(0x5A6E8A);
    CPSetPalette(s, pal);
    s.MixSteps = 4;
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        TPaletteLUT t = BuildMixLUT(s);
        benchmark::DoNotOptimize(t.Colors.data());
    }
    Cpu(state, cpu0);
}
BENCHMARK(BM_BuildMixLUT16x4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
