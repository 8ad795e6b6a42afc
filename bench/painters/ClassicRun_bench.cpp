// Whole classic-painter runs (CPPaintImage) of 600, 603 (hatching: no speculation), 604 (tiny
// strokes, Quality 0) and 605 at slider defaults, seed 1, on the 12 MP photo and on the
// 1200 x 800 preview cut framed in it as a preview is, at 1, 2, 4 and 8 threads ("cores"). Counters:
// time per layer, strokes tried and kept, the speculation share (evaluated ahead, evaluated
// again), the relief wait before the render, the render, the first progress picture and the
// process's processor time (all threads).
#include "bench/painters/BenchPlanes.h"
#include "bench/support/BenchPhoto.h"
#include "painters/U_CPRun.h"
#include <benchmark/benchmark.h>
#include <chrono>

namespace {

const TOPImage& Picture(bool Cut) {
    static const TOPImage p12 = bench::OPImageOf(*bench::SharedPhoto12MP());
    static const TOPImage cut = bench::OPImageOf(*bench::SharedPreviewCut());
    return Cut ? cut : p12;
}

// Args: picture (0: 12 MP, 1: cut), effect, threads.
void BM_ClassicRun(benchmark::State& state) {
    const bool cut = state.range(0) == 1;
    const TOPImage& img = Picture(cut);
    const TOPImage& whole = Picture(false);
    const TCPStyle st = CPStyleForEffect(int(state.range(1)), 50, 50, 50, 50, 50);
    const int threads = int(state.range(2));
    TCPRunStats sum;
    double first = 0;
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        TCPRunStats s;
        const auto t0 = std::chrono::steady_clock::now();
        double firstMs = -1;
        const TPainterProgress progress = [&](int, const TOPImage&) {
            if (firstMs < 0)
                firstMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        };
        TOPImage out;
        if (cut)
            CPPaintImage(img, out, st, progress, std::max(whole.W, whole.H), bench::kPreviewCut.x(),
                         bench::kPreviewCut.y(), whole.W, whole.H, nullptr, threads, &s);
        else
            CPPaintImage(img, out, st, progress, 0, 0, 0, 0, 0, nullptr, threads, &s);
        benchmark::DoNotOptimize(out.Px.data());
        if (sum.LayerMs.size() < s.LayerMs.size()) sum.LayerMs.resize(s.LayerMs.size());
        for (size_t k = 0; k < s.LayerMs.size(); ++k) sum.LayerMs[k] += s.LayerMs[k];
        sum.Tried += s.Tried, sum.Kept += s.Kept, sum.Ahead += s.Ahead, sum.Again += s.Again;
        sum.CreateMs += s.CreateMs, sum.ReliefWaitMs += s.ReliefWaitMs, sum.RenderMs += s.RenderMs;
        first += firstMs;
    }
    const double n = double(state.iterations());
    for (size_t k = 0; k < sum.LayerMs.size(); ++k) state.counters["layer" + std::to_string(k) + "_ms"] = sum.LayerMs[k] / n;
    state.counters["tried"] = double(sum.Tried) / n;
    state.counters["kept"] = double(sum.Kept) / n;
    state.counters["ahead"] = double(sum.Ahead) / n;
    state.counters["again"] = double(sum.Again) / n;
    state.counters["create_ms"] = sum.CreateMs / n;
    state.counters["relief_wait_ms"] = sum.ReliefWaitMs / n;
    state.counters["render_ms"] = sum.RenderMs / n;
    state.counters["first_picture_ms"] = first / n;
    state.counters["proc_cpu_ms"] = 1e3 * (bench::ProcessCpuSeconds() - cpu0) / n;
}
BENCHMARK(BM_ClassicRun)
    ->ArgsProduct({{1, 0}, {600, 603, 604, 605}, {1, 2, 4, 8}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
