// Vectorize (505) end to end on the 12-megapixel photo: full runs at the slider defaults
// 30,15,50,35,35, the "-vectsvg" defaults 24,40,50,35,55 and P1 = 100 with P3 = 0, with per-stage
// wall ms and process CPU s, regions, arcs, segments and peak memory; and a preview of a
// 1200 x 800 view (with the runner's 96-pixel margin) on a statistics-cache miss and hit.
// Peak memory is the process's high-water mark: run one case per process (--benchmark_filter).
#include "bench/support/BenchPhoto.h"
#include "core/U_RunContext.h"
#include "core/U_UiThread.h"
#include "core/U_Workers.h"
#include "gfx/Surface.h"
#include "platform/AtomicFile.h"
#include "vector/U_VectDocument.h"
#include "vector/U_VectSvg.h"
#include "vector/U_Vectorize.h"
#include <benchmark/benchmark.h>
#include <atomic>
#include <QDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

namespace {

struct TMarks {
    std::map<std::string, double> ms, cpu;
};

// One call on a worker thread (as the runner makes it) while this thread serves the queue.
TMarks RunOnce(const gfx::ImagePtr& src, const std::shared_ptr<TRunContext>& ctx, const int (&p)[5]) {
    SetUiThread();
    TMarks marks;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        TRunContextScope scope(ctx);
        auto t0 = std::chrono::steady_clock::now();
        double c0 = bench::ProcessCpuSeconds();
        vectorize::SetStageHookForTesting([&](const char* stage) {
            const auto t = std::chrono::steady_clock::now();
            const double c = bench::ProcessCpuSeconds();
            marks.ms[stage] += std::chrono::duration<double, std::milli>(t - t0).count();
            marks.cpu[stage] += c - c0;
            t0 = t;
            c0 = c;
        });
        gfx::SurfacePtr dest = gfx::Surface::MakeRaster(src->width(), src->height());
        Vectorize(src, *dest, p[0], p[1], p[2], p[3], p[4], ctx->IsPreview);
        vectorize::SetStageHookForTesting(nullptr);
        done = true;
    });
    ProcessQueuedUiCallsUntil([&] { return done.load(); }, 1 << 30);
    worker.join();
    ProcessQueuedUiCalls();
    return marks;
}

void Report(benchmark::State& state, const TMarks& m, double cpu0) {
    for (const auto& [name, ms] : m.ms) {
        state.counters[name + "_ms"] = ms;
        state.counters[name + "_cpu_s"] = m.cpu.at(name);
    }
    const vectorize::TVectorizeCounts c = vectorize::LastVectorizeCounts();
    state.counters["regions"] = c.Regions;
    state.counters["arcs"] = c.Arcs;
    state.counters["segments"] = double(c.Segments);
    state.counters["raw_fallbacks"] = c.Rejected;
    state.counters["proc_cpu_s"] = (bench::ProcessCpuSeconds() - cpu0) / double(state.iterations());
    state.counters["peak_MiB"] = bench::PeakRssMiB();
}

// QL_BENCH_SVG_OUT=<folder>: the document of the run is also saved there as "<name>.svg", the
// real result the SVG read comparison (compare_svg_read.sh) opens beside the peers.
void SaveResult(const char* name) {
    const char* out = std::getenv("QL_BENCH_SVG_OUT");
    if (!out) return;
    const QString file = QDir(QString::fromLocal8Bit(out)).filePath(QString::fromLatin1(name) + QStringLiteral(".svg"));
    const QString err = platform::WriteFileAtomically(file, VectorDocumentSvgText(true));
    if (!err.isEmpty()) std::fprintf(stderr, "%s\n", err.toLocal8Bit().constData());
}

void Full(benchmark::State& state, int p1, int p2, int p3, int p4, int p5, const char* name = nullptr) {
    const gfx::ImagePtr& src = bench::SharedPhoto12MP();
    SetEffectThreadCount(int(state.range(0)));
    const int p[5] = {p1, p2, p3, p4, p5};
    auto ctx = std::make_shared<TRunContext>();
    const double cpu0 = bench::ProcessCpuSeconds();
    TMarks marks;
    for (auto _ : state) {
        SetUiThread();
        ResetVectorDocumentForTesting();
        marks = RunOnce(src, ctx, p);
    }
    Report(state, marks, cpu0);
    if (name) SaveResult(name);
    SetEffectThreadCount(0);
}

// The view 1200 x 800 as the runner cuts it for this effect: 96 pixels more on every side.
void Preview(benchmark::State& state, bool hit) {
    const gfx::ImagePtr& whole = bench::SharedPhoto12MP();
    const QRect view = bench::kPreviewCut.adjusted(-96, -96, 96, 96);
    const gfx::ImagePtr cut = whole->subset(view);
    SetEffectThreadCount(int(state.range(0)));
    const int p[5] = {30, 15, 50, 35, 35};
    auto ctx = std::make_shared<TRunContext>();
    ctx->IsPreview = true;
    ctx->WholeSource = whole;
    ctx->PreviewRect = view;
    if (hit) RunOnce(cut, ctx, p);
    const double cpu0 = bench::ProcessCpuSeconds();
    TMarks marks;
    for (auto _ : state) {
        if (!hit) {
            state.PauseTiming();
            vectorize::ClearVectHistCacheForTesting();
            state.ResumeTiming();
        }
        marks = RunOnce(cut, ctx, p);
    }
    Report(state, marks, cpu0);
    SetEffectThreadCount(0);
}

void BM_Full_Defaults(benchmark::State& s) { Full(s, 30, 15, 50, 35, 35); }
void BM_Full_VectSvg(benchmark::State& s) { Full(s, 24, 40, 50, 35, 55); }
void BM_Full_P1Max_P3Zero(benchmark::State& s) { Full(s, 100, 15, 0, 35, 35, "vectorize_p1max_p3zero"); }
void BM_Preview_CacheMiss(benchmark::State& s) { Preview(s, false); }
void BM_Preview_CacheHit(benchmark::State& s) { Preview(s, true); }

BENCHMARK(BM_Full_Defaults)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Full_VectSvg)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Full_P1Max_P3Zero)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Preview_CacheMiss)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Preview_CacheHit)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
