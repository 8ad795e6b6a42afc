// Palette knife (309) at 12 MP and on the 1200 x 800 preview cut, at defaults and at iterations 100,
// with 1, 2, 3 and 8 threads and with vector output; the bridge's own cost (conversion, drawing and the
// hand-over around an engine that only copies); and 612/613 through the bridge beside the engine
// alone, and the engine as a preview runs it (with its stages' wall times). proc_cpu_ms counts every
// thread of the process; QL_BENCH_DIGEST=1 prints the pictures' digests; QL_BENCH_THREADS=<n> sets
// the pool's size for the preview runs.
#include "bench/support/BenchPhoto.h"
#include "core/U_UiThread.h"
#include "core/U_Workers.h"
#include "core/U_WorkState.h"
#include "effects/painting/U_CameraStyle.h"
#include "painters/U_PainterBridge.h"
#include "painters/U_PaletteKnife.h"
#include "platform/ThreadPool.h"
#include <benchmark/benchmark.h>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace {

const gfx::ImagePtr& Photo(bool full) { return full ? bench::SharedPhoto12MP() : bench::SharedPreviewCut(); }

void Counters(benchmark::State& state, double cpu0) {
    state.counters["proc_cpu_ms"] = 1e3 * (bench::ProcessCpuSeconds() - cpu0) / double(state.iterations());
    state.counters["peak_rss_mib"] = bench::PeakRssMiB();
}

// The slider values of 309 as the effect routine maps them.
struct TKnifeValues {
    int V1, V2, V3, V4, V5;
};
TKnifeValues KnifeValues(int iterations) {
    return {MapSlider(8, 20, 8), MapSlider(31, 80, 31), iterations, MapSlider(0, 0, 0), MapSlider(12, 30, 12)};
}

void BM_Knife(benchmark::State& state, bool full, int iterations, int threads, bool vector) {
    SetUiThread();
    const int saved = OPThreadCount.load();
    OPThreadCount = threads;
    const gfx::ImagePtr& src = Photo(full);
    Work().FPaletteKnifeVector = false;
    gfx::SurfacePtr dest = gfx::Surface::MakeRaster(src->width(), src->height());
    const TKnifeValues v = KnifeValues(iterations);
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        // Preview flag: no pending result is stored, so the vector case measures quads and drawing.
        // The run has a worker of its own while this thread serves the interface queue, as in the
        // program, so intermediate pictures do not pile up.
        std::atomic<bool> done{false};
        std::thread run([&] {
            RunOldPainting(src, *dest, true, 309, v.V1, v.V2, v.V3, v.V4, v.V5, nullptr, vector);
            done = true;
        });
        ProcessQueuedUiCallsUntil([&] { return done.load(); }, 3600 * 1000);
        run.join();
        ProcessQueuedUiCalls();
    }
    Counters(state, cpu0);
    OPThreadCount = saved;
    const std::string label = std::string("Knife309 ") + (full ? "full" : "cut") + " iter" + std::to_string(iterations) +
                              " t" + std::to_string(threads) + (vector ? " vector" : "");
    bench::PrintDigestIfAsked(label.c_str(), dest->peekPixels(), dest->rowBytes(), dest->width(), dest->height());
}

void BM_BridgeOnly(benchmark::State& state, bool full) {
    SetUiThread();
    const TPainterEngines saved = PainterEngines();
    PainterEngines().Knife = [](const TOPImage& s, TOPImage& d, int, int, int, int, int, const TOPProgress&,
                                const std::vector<TOPBrush>&, const TOPQuadSink&) { d = s; };
    const gfx::ImagePtr& src = Photo(full);
    gfx::SurfacePtr dest = gfx::Surface::MakeRaster(src->width(), src->height());
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        RunOldPainting(src, *dest, false, 309, 20, 80, 25, 0, 30, nullptr, false);
        ProcessQueuedUiCalls();
    }
    Counters(state, cpu0);
    PainterEngines() = saved;
}

void BM_CameraBridge(benchmark::State& state, bool full, int mode) {
    SetUiThread();
    const gfx::ImagePtr& src = Photo(full);
    gfx::SurfacePtr dest = gfx::Surface::MakeRaster(src->width(), src->height());
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        RunCameraStyleEffect(src, *dest, false, mode, 50, 50, 50, 50, 50);
        ProcessQueuedUiCalls();
    }
    Counters(state, cpu0);
    const std::string label = std::string("Camera") + (mode == 1 ? "613 " : "612 ") + (full ? "full" : "cut");
    bench::PrintDigestIfAsked(label.c_str(), dest->peekPixels(), dest->rowBytes(), dest->width(), dest->height());
}

void BM_CameraEngine(benchmark::State& state, bool full, int mode) {
    const gfx::ImagePtr& src = Photo(full);
    TOPImage in;
    std::vector<uint8_t> alpha;
    SourceToOPImage(src, in, alpha);
    const TCameraStyleParams p = CameraStyleParamsFromUI(mode == 1, 50, 50, 50, 50, 50);
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        TOPImage out;
        CameraStyleEffect(in, out, mode == 1, p, std::max(in.W, in.H), 0, 0);
        benchmark::DoNotOptimize(out.Px.data());
    }
    Counters(state, cpu0);
}

// The engine as the bridge runs it for a preview: the cut at its place in the 12-megapixel photo,
// whose long side sets the scale.
void BM_CameraPreview(benchmark::State& state, int mode) {
    const gfx::ImagePtr& whole = bench::SharedPhoto12MP();
    TOPImage in;
    std::vector<uint8_t> alpha;
    SourceToOPImage(bench::SharedPreviewCut(), in, alpha);
    const TCameraStyleParams p = CameraStyleParamsFromUI(mode == 1, 50, 50, 50, 50, 50);
    std::optional<platform::PoolLimitScope> limit;  // put back after the run, for the runs that follow
    if (const char* t = std::getenv("QL_BENCH_THREADS")) limit.emplace(std::atoi(t));
    TCameraStyleTimes times;
    const double cpu0 = bench::ProcessCpuSeconds();
    TOPImage out;
    for (auto _ : state) {
        CameraStyleEffect(in, out, mode == 1, p, std::max(whole->width(), whole->height()), bench::kPreviewCut.x(),
                          bench::kPreviewCut.y(), {}, &times);
        benchmark::DoNotOptimize(out.Px.data());
    }
    Counters(state, cpu0);
    for (int i = 0; i < TCameraStyleTimes::kStages; ++i)
        state.counters[std::string("ms_") + TCameraStyleTimes::kNames[i]] = times.Ms[i] / double(state.iterations());
    // Rows of three-byte pixels, hashed as four-byte words (the cut's 1200 pixels are 900 words).
    bench::PrintDigestIfAsked(mode == 1 ? "Camera613 preview" : "Camera612 preview", out.Px.data(), size_t(out.W) * 3,
                              out.W * 3 / 4, out.H);
}

}  // namespace

#define KNIFE(name, full, it, th, vec)                                                                                 \
    BENCHMARK_CAPTURE(BM_Knife, name, full, it, th, vec)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)
KNIFE(cut_defaults_t1, false, 25, 1, false);
KNIFE(cut_defaults_t2, false, 25, 2, false);
KNIFE(cut_defaults_t3, false, 25, 3, false);
KNIFE(cut_defaults_t8, false, 25, 8, false);
KNIFE(cut_defaults_t8_vector, false, 25, 8, true);
KNIFE(cut_iter100_t8, false, 100, 8, false);
KNIFE(full_defaults_t1, true, 25, 1, false);
KNIFE(full_defaults_t2, true, 25, 2, false);
KNIFE(full_defaults_t3, true, 25, 3, false);
KNIFE(full_defaults_t8, true, 25, 8, false);
KNIFE(full_defaults_t8_vector, true, 25, 8, true);
KNIFE(full_iter100_t8, true, 100, 8, false);
BENCHMARK_CAPTURE(BM_BridgeOnly, cut, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_BridgeOnly, full, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CameraBridge, cut_612, false, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CameraEngine, cut_612, false, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CameraBridge, cut_613, false, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CameraEngine, cut_613, false, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CameraPreview, preview_612, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CameraPreview, preview_613, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CameraBridge, full_612, true, 0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(BM_CameraEngine, full_612, true, 0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(BM_CameraBridge, full_613, true, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(BM_CameraEngine, full_613, true, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

