// The vector document at 12 megapixels: 50,000 regions (jittered many-sided cells, a tenth of them
// curved, a fifth with gradients) over a 4384 x 2740 document. Measures the snapshot build, the
// full rendering, a sharp view of 8 megapixels (the middle of the document at 200 %) and the SVG
// text and file. QL_BENCH_VECT_OUT=<folder> writes "doc.svg" and our "ours.png" there for
// bench/vector/compare_svg_tools.sh.
#include "bench/support/BenchPhoto.h"
#include "bench/vector/CellRegions.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "gfx/Codec.h"
#include "gfx/Surface.h"
#include "platform/AtomicFile.h"
#include "vector/U_VectDocument.h"
#include "vector/U_VectDraw.h"
#include "vector/U_VectSvg.h"
#include <QDir>
#include <benchmark/benchmark.h>
#include <cmath>

namespace {

constexpr int kW = bench::kCellDocW, kH = bench::kCellDocH, kCols = 250, kRows = 200;

void MakeDocument() {
    TVectorizeRegions regions = bench::CellRegions(12345, kCols, kRows, true);
    SetVectorDocument(nullptr, std::move(regions), {}, kW, kH, 0xFFFFFFFF, 1.0f, TVectorizeDrawMode(), false);
}

void Snapshot(benchmark::State& st) {
    for (auto _ : st) {
        VectDocumentChanged();  // stale: every iteration builds the paths again
        benchmark::DoNotOptimize(GetVectDrawSnap());
    }
}
BENCHMARK(Snapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

void Render12MP(benchmark::State& st) {
    GetVectDrawSnap();
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : st) benchmark::DoNotOptimize(RenderVectorDocument(kW, kH, true));
    st.counters["cpu_s"] = (bench::ProcessCpuSeconds() - cpu0) / double(st.iterations());
    st.counters["rss_MiB"] = bench::PeakRssMiB();
}
BENCHMARK(Render12MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// 3528 x 2364 device pixels: the middle of the document at 200 %, as the sharp view builds it
// (request, then the build on its thread, delivered through the interface thread's queue).
void SharpView8MP(benchmark::State& st) {
    GetVectDrawSnap();
    const QRectF doc(0, 0, 2 * kW, 2 * kH), visible(3208, 1952, 2352, 1576);  // widened by a quarter: 8.3 MP
    for (auto _ : st) {
        ClearVectorView();
        TVectViewDraw out;
        VectorDocumentView(QTransform(), visible, doc, out);
        const int before = VectorViewGeneration();
        if (!BuildPendingVectorizeViewAsync(nullptr)) st.SkipWithError("view build refused");
        ProcessQueuedUiCallsUntil([&] { return VectorViewGeneration() != before; }, 60000);
    }
}
BENCHMARK(SharpView8MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void SvgText(benchmark::State& st) {
    size_t bytes = 0;
    for (auto _ : st) bytes = size_t(VectorDocumentSvgText(true).size());
    st.counters["MiB"] = double(bytes) / 1048576.0;
}
BENCHMARK(SvgText)->Unit(benchmark::kMillisecond)->UseRealTime();

void SvgFile(benchmark::State& st) {
    const QString file = QDir::temp().filePath(QStringLiteral("ql_vector_bench.svg"));
    for (auto _ : st) benchmark::DoNotOptimize(SaveVectorDocumentSvg(file, true));
    QFile::remove(file);
}
BENCHMARK(SvgFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    SetUiThread();
    MakeDocument();
    if (const char* out = std::getenv("QL_BENCH_VECT_OUT")) {
        const QDir dir(QString::fromLocal8Bit(out));
        (void)SaveVectorDocumentSvg(dir.filePath(QStringLiteral("doc.svg")), true);
        if (gfx::ImagePtr img = RenderVectorDocument(kW, kH, true))
            (void)gfx::EncodeToFile(*img, dir.filePath(QStringLiteral("ours.png")), gfx::ImageFormat::Png);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
