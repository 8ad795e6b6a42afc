// Pencil sketch 100, ballpoint pen 204, crosshatch 103, crosshatch 2 104 and comic print 203 on the 12-megapixel photo (a 1200 x 800 preview cut-out,
// drawn at the whole picture's pen scale, and the full picture), and the edge line mask at 24
// megapixels. Run the mask alone (--benchmark_filter=EdgeMask) for its peak memory.
// QL_BENCH_DUMP_12MP=<file.png> also writes the photo used, so other tools run on the same pixels;
// QL_BENCH_THREADS=<n> sets the pool's limit for comic print (else the automatic one from the
// usable cores); QL_BENCH_DIGEST=1 prints its pictures' digests.
#include "bench/support/BenchPhoto.h"
#include "core/U_ParallelFor.h"
#include "effects/drawing/U_ComicPrint.h"
#include "effects/drawing/U_Crosshatch.h"
#include "effects/drawing/U_EdgeLineMask.h"
#include "effects/drawing/U_PenHatch.h"
#include "effects/drawing/U_PenSketch.h"
#include "effects/drawing/U_PencilSketch.h"
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <cstdlib>

namespace {

using bench::SharedPhoto12MP;
using bench::SharedPreviewCut;

// Where SharedPreviewCut lies in the photo.
const QRect kCut(1592, 970, 1200, 800);

// The source is fetched and the raster made before the timed loop, so the loop measures
// PencilSketch alone. preview picks the cut-out and is also passed to the effect, so the two must
// agree.
void BM_Pencil100(benchmark::State& state, bool preview) {
    const gfx::ImagePtr& src = preview ? SharedPreviewCut() : SharedPhoto12MP();
    gfx::SurfacePtr dest = gfx::Surface::MakeRaster(src->width(), src->height());
    // Read right before the loop so that set-up is left out. The difference is turned into
    // milliseconds and shared among the passes: 6 CPU seconds over 3 passes show as 2000 ms. Set
    // beside the wall time, it tells how much of the work ran in parallel.
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        PencilSketch(src, *dest, 20, 50, 65, 5, 80, preview);
        // Makes the compiler treat the pixels as used, so the drawing can't be dropped as dead
        // work.
        benchmark::DoNotOptimize(dest->peekPixels());
    }
    state.counters["proc_cpu_ms"] = 1e3 * (bench::ProcessCpuSeconds() - cpu0) / double(state.iterations());
}

void BM_Pen204(benchmark::State& state, bool preview) {
    const gfx::ImagePtr& src = preview ? SharedPreviewCut() : SharedPhoto12MP();
    gfx::SurfacePtr dest = gfx::Surface::MakeRaster(src->width(), src->height());
    TPenFrame frame;
    // The frame gives the size of the whole photo even when only the cut is drawn. Taking it from
    // src would hand the pen a 1200 x 800 picture on preview runs and change the scale being
    // measured.
    frame.FullW = SharedPhoto12MP()->width();
    frame.FullH = SharedPhoto12MP()->height();
    if (preview) {
        // kCut is a hand-kept copy of the cut's position: the preview's pixel (0, 0) is the
        // photo's (1592, 970). If the shared cut moves, kCut has to move with it. Full runs leave
        // the origin at the frame's defaults.
        frame.OriginX = kCut.left();
        frame.OriginY = kCut.top();
    }
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        PenSketchWith(src, *dest, 40, 80, 60, 50, 60, preview, frame);
        benchmark::DoNotOptimize(dest->peekPixels());
    }
    state.counters["proc_cpu_ms"] = 1e3 * (bench::ProcessCpuSeconds() - cpu0) / double(state.iterations());
    // The statistics are read after the loop and describe the last run only, so they are not
    // divided by the number of passes.
    state.counters["contours"] = LastPenSketchStats().Contours;
    state.counters["hatches"] = LastPenSketchStats().Hatches;
}

// Crosshatch 103, crosshatch 2 104 and comic print 203 at their default sliders, on fresh paper.
TPenFrame BenchFrame(bool preview) {
    TPenFrame frame;
    frame.FullW = SharedPhoto12MP()->width();
    frame.FullH = SharedPhoto12MP()->height();
    // Same rule as the frame built inside BM_Pen204: a change to how a frame is filled belongs in
    // both places.
    if (preview) {
        frame.OriginX = kCut.left();
        frame.OriginY = kCut.top();
    }
    return frame;
}

void BM_Crosshatch103(benchmark::State& state, bool preview) {
    const gfx::ImagePtr& src = preview ? SharedPreviewCut() : SharedPhoto12MP();
    gfx::SurfacePtr dest = gfx::Surface::MakeRaster(src->width(), src->height());
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        CrosshatchWith(src, *dest, 75, 50, 35, 25, 20, preview, BenchFrame(preview));
        benchmark::DoNotOptimize(dest->peekPixels());
    }
    state.counters["proc_cpu_ms"] = 1e3 * (bench::ProcessCpuSeconds() - cpu0) / double(state.iterations());
    int strokes = 0;
    // Adds the separate counts of the last run into one total, again without dividing by the
    // passes.
    for (int c : LastCrosshatchStrokes()) strokes += c;
    state.counters["strokes"] = strokes;
}

void BM_PenHatch104(benchmark::State& state, bool preview) {
    const gfx::ImagePtr& src = preview ? SharedPreviewCut() : SharedPhoto12MP();
    gfx::SurfacePtr dest = gfx::Surface::MakeRaster(src->width(), src->height());
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        PenHatchWith(src, *dest, 60, 50, 60, 40, 45, preview, BenchFrame(preview));
        benchmark::DoNotOptimize(dest->peekPixels());
    }
    state.counters["proc_cpu_ms"] = 1e3 * (bench::ProcessCpuSeconds() - cpu0) / double(state.iterations());
    const TPenHatchStats& st = LastPenHatchStats();
    state.counters["strokes"] = st.Strokes[0] + st.Strokes[1] + st.Strokes[2] + st.Strokes[3];
}

void BM_Comic203(benchmark::State& state, bool preview) {
    const gfx::ImagePtr& src = preview ? SharedPreviewCut() : SharedPhoto12MP();
    gfx::SurfacePtr dest = gfx::Surface::MakeRaster(src->width(), src->height());
    // The pool limit outlives this function, so it is saved here and put back at the end.
    // Otherwise the benchmarks that run later in the same process would inherit the value from the
    // environment.
    const int before = PoolThreadLimit();
    // atoi yields 0 for text that is not a number, and that 0 is passed on as it stands.
    if (const char* t = std::getenv("QL_BENCH_THREADS")) SetPoolThreadLimit(std::atoi(t));
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        ComicPrintHalftone(src, *dest, 10, 0, 100, 50, 60, preview);
        benchmark::DoNotOptimize(dest->peekPixels());
    }
    bench::PrintDigestIfAsked(preview ? "Comic203 preview" : "Comic203 full", dest->peekPixels(), dest->rowBytes(), dest->width(), dest->height());
    state.counters["proc_cpu_ms"] = 1e3 * (bench::ProcessCpuSeconds() - cpu0) / double(state.iterations());
    SetPoolThreadLimit(before);
}

void BM_EdgeMask24MP(benchmark::State& state) {
    // Static because the library may call this function several times while it settles on the
    // number of passes: the photo is resized to 6000 x 4000 once and kept for later calls.
    static const gfx::ImagePtr big = gfx::Resize(*SharedPhoto12MP(), 6000, 4000);
    std::vector<uint8_t> mask;
    // Taken after the big picture exists, so its memory belongs to the baseline. A process's peak
    // never falls, so the rise counts only what goes above everything that ran before: from 900 to
    // 1000 MiB gives 100, but if something earlier had already reached 1200 it gives 0.
    const double before = bench::PeakRssMiB();
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        BuildEdgeLineMask(big, 6000, 4000, 80, 0, mask);
        benchmark::DoNotOptimize(mask.data());
    }
    state.counters["proc_cpu_ms"] = 1e3 * (bench::ProcessCpuSeconds() - cpu0) / double(state.iterations());
    state.counters["peak_rss_mb"] = bench::PeakRssMiB();
    state.counters["peak_rise_mb"] = bench::PeakRssMiB() - before;
}

// UseRealTime makes the library report and plan by wall time, since work done on pool threads is
// not charged to the calling thread's CPU time. The full pictures get twice the minimum time of
// the previews because each pass is longer.
BENCHMARK_CAPTURE(BM_Pencil100, Preview, true)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Pencil100, Full, false)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Pen204, Preview, true)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Pen204, Full, false)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Crosshatch103, Preview, true)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Crosshatch103, Full, false)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(BM_PenHatch104, Preview, true)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_PenHatch104, Full, false)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Comic203, Preview, true)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Comic203, Full, false)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_EdgeMask24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
