// The stylize effects at their default sliders on the 12-megapixel photo (full run) and on a
// 1200 x 800 preview cut-out, with the "cores" setting at 2 and 8, and at 24 megapixels with 8. Peak memory is the process's
// high-water mark: run one case per process (--benchmark_filter) to read it for that case.
// QL_BENCH_DUMP_12MP=<file.png> writes the photo used, so that peers can be timed on the same pixels.
// QL_BENCH_DUMP_OUT=<folder> writes each case's result there as <case>.png, so that a speed change
// can be checked to leave every pixel as it was (cmp the files of two builds); QL_BENCH_DIGEST=1
// prints each case's digest.
#include "core/U_RunContext.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "core/U_Workers.h"
#include "effects/stylize/U_Cartoon.h"
#include "effects/stylize/U_SpaceFillingCircles.h"
#include "effects/stylize/U_SpaceFillingDots.h"
#include "effects/stylize/U_SpaceFillingTriangles.h"
#include "bench/support/BenchPhoto.h"
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <cstdlib>
#include <string>

namespace {

// The photo at 24 megapixels (6000 x 4000), for peak memory at the largest size users bring.
const gfx::ImagePtr& SharedPhoto24MP() {
    static const gfx::ImagePtr photo = gfx::Resize(*bench::SharedPhoto12MP(), 6000, 4000);
    return photo;
}

enum class TSize { Preview, Full, Full24 };

void RunEffect(benchmark::State& state, const char* name, TEffectProc proc, std::array<int, 5> p, TSize size) {
    const bool preview = size == TSize::Preview;
    const gfx::ImagePtr& src = preview                 ? bench::SharedPreviewCut()
                               : size == TSize::Full24 ? SharedPhoto24MP()
                                                       : bench::SharedPhoto12MP();
    SetEffectThreadCount(int(state.range(0)));
    gfx::SurfacePtr dest = gfx::Surface::MakeRaster(src->width(), src->height());
    const double cpu0 = bench::ProcessCpuSeconds();
    SetUiThread();
    for (auto _ : state) {
        // The routine runs on a worker, as under the runner, while this thread drains the live
        // pictures it queues (undrained, they would pile up and be copied on every new batch).
        std::atomic<bool> done{false};
        std::thread worker([&] {
            RunRandom().SetSeed(1);
            // A preview knows the whole picture it is a part of, as under the runner.
            auto ctx = std::make_shared<TRunContext>();
            ctx->IsPreview = preview;
            if (preview) {
                ctx->WholeSource = bench::SharedPhoto12MP();
                ctx->PreviewOrigin = bench::kPreviewCut.topLeft();
                ctx->PreviewRect = bench::kPreviewCut;
            }
            TRunContextScope scope(ctx);
            proc(src, *dest, p[0], p[1], p[2], p[3], p[4], preview);
            done = true;
        });
        ProcessQueuedUiCallsUntil([&] { return done.load(); }, 1 << 30);
        worker.join();
        ProcessQueuedUiCalls();
        benchmark::DoNotOptimize(dest->peekPixels());
    }
    {
        const std::string label = std::string(name) + (preview ? " preview " : size == TSize::Full24 ? " full24 " : " full ") +
                                  std::to_string(state.range(0));
        bench::PrintDigestIfAsked(label.c_str(), dest->peekPixels(), dest->rowBytes(), dest->width(), dest->height());
    }
    if (const char* dir = std::getenv("QL_BENCH_DUMP_OUT")) {
        const QString file = QStringLiteral("%1/%2_%3_%4.png")
                                 .arg(QString::fromLocal8Bit(dir), QLatin1String(name),
                                      QLatin1String(preview ? "Preview" : size == TSize::Full24 ? "Full24" : "Full"), QString::number(state.range(0)));
        gfx::EncodeToFile(*dest->snapshot(), file, gfx::ImageFormat::Png);
    }
    state.counters["proc_cpu_ms"] = 1e3 * (bench::ProcessCpuSeconds() - cpu0) / double(state.iterations());
    state.counters["peak_MiB"] = bench::PeakRssMiB();
    state.SetItemsProcessed(state.iterations() * int64_t(src->width()) * src->height());
    SetEffectThreadCount(0);
}

#define STYLIZE_BENCH(name, proc, ...)                                                                    \
    void BM_##name##_Preview(benchmark::State& s) { RunEffect(s, #name, proc, {__VA_ARGS__}, TSize::Preview); } \
    void BM_##name##_Full(benchmark::State& s) { RunEffect(s, #name, proc, {__VA_ARGS__}, TSize::Full); }       \
    void BM_##name##_Full24(benchmark::State& s) { RunEffect(s, #name, proc, {__VA_ARGS__}, TSize::Full24); }   \
    BENCHMARK(BM_##name##_Preview)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0); \
    BENCHMARK(BM_##name##_Full)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);  \
    BENCHMARK(BM_##name##_Full24)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

STYLIZE_BENCH(Mosaic500, SpaceFillingDots, 20, 20, 80, 35, 25)
STYLIZE_BENCH(Circles502, SpaceFillingCircles, 20, 30, 80, 35, 25)
STYLIZE_BENCH(Triangles503, SpaceFillingTriangles, 10, 30, 50, 35, 25)
STYLIZE_BENCH(Cartoon501, CartoonEffect, 30, 55, 85, 40, 20)

}  // namespace
