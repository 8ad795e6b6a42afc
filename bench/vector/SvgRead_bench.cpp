// Reading and drawing 20 MB SVG files at 12 megapixels (4384 x 2740): our own file of a vector
// document of 100,000 regions (jittered many-sided cells, a tenth curved, a fifth with gradients),
// read back as the document and rendered; a foreign drawing of the same size (paths with relative
// commands, circles, rectangles, groups with transforms, CSS classes) through the generic reader;
// and librsvg's rendering of that foreign file. Each reports CPU seconds and the process's peak
// memory. QL_BENCH_SVG_OUT=<folder> writes "own.svg" and "foreign.svg" there for
// bench/vector/compare_svg_read.sh.
#include "bench/support/BenchPhoto.h"
#include "bench/vector/CellRegions.h"
#include "core/U_AdvancedParams.h"
#include "core/U_UiThread.h"
#include "platform/AtomicFile.h"
#include "vector/U_SvgGeneric.h"
#include "vector/U_SvgReader.h"
#include "vector/U_VectDocument.h"
#include "vector/U_VectSvg.h"
#include <QDir>
#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

namespace {

constexpr int kW = bench::kCellDocW, kH = bench::kCellDocH, kCols = 300, kRows = 190;

std::string OwnText() {
    TVectorizeRegions regions = bench::CellRegions(777, kCols, kRows, false);
    SetVectorDocument(nullptr, std::move(regions), {}, kW, kH, 0xFFFFFFFF, 1.0f, TVectorizeDrawMode(), false);
    const QByteArray b = VectorDocumentSvgText(true);
    ClearVectorDocument();
    return std::string(b.constData(), size_t(b.size()));
}

std::string ForeignText() {
    std::mt19937 rng(4242);
    std::uniform_real_distribution<float> u(0, 1);
    std::string t =
        "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4384\" height=\"2740\" "
        "viewBox=\"0 0 4384 2740\">\n<style>.a{fill:#3366cc;stroke:#112244;stroke-width:1.5}"
        " .b{fill:rgb(90%,40%,10%)} #sky{fill:#bfe4ff}</style>\n<rect id=\"sky\" width=\"4384\" height=\"2740\"/>\n";
    char buf[256];
    const int cols = 460, rows = 290;
    const float cw = float(kW) / cols, ch = float(kH) / rows;
    for (int r = 0; r < rows; ++r) {
        std::snprintf(buf, sizeof buf, "<g transform=\"translate(0 %.2f)\">\n", r * ch);
        t += buf;
        for (int c = 0; c < cols; ++c) {
            const float x = c * cw;
            const int kind = int(u(rng) * 10);
            if (kind < 6) {
                std::snprintf(buf, sizeof buf, "<path fill=\"#%06x\" d=\"M%.2f %.2f", unsigned(u(rng) * 0xFFFFFF),
                              x + cw / 2, 1.0f);
                t += buf;
                for (int k = 0; k < 14; ++k) {
                    std::snprintf(buf, sizeof buf, " l%.2f %.2f", (u(rng) - 0.3f) * cw * 0.3f, (u(rng) - 0.3f) * ch * 0.3f);
                    t += buf;
                }
                t += " z\"/>\n";
            } else if (kind < 8) {
                std::snprintf(buf, sizeof buf, "<circle class=\"a\" cx=\"%.2f\" cy=\"%.2f\" r=\"%.2f\"/>\n", x + cw / 2,
                              ch / 2, cw * 0.4f * (0.5f + u(rng)));
                t += buf;
            } else {
                std::snprintf(buf, sizeof buf,
                              "<rect class=\"b\" x=\"%.2f\" y=\"1\" width=\"%.2f\" height=\"%.2f\" rx=\"2\" "
                              "transform=\"rotate(%.1f %.2f %.2f)\" opacity=\"0.9\"/>\n",
                              x + 1, cw - 2, ch - 2, u(rng) * 40 - 20, x + cw / 2, ch / 2);
                t += buf;
            }
        }
        t += "</g>\n";
    }
    t += "</svg>\n";
    return t;
}

const std::string& Own() {
    static const std::string t = OwnText();
    return t;
}
const std::string& Foreign() {
    static const std::string t = ForeignText();
    return t;
}

void Read(benchmark::State& st, const std::string& text, bool force) {
    SvgOpenSize = 0;
    const double cpu0 = bench::ProcessCpuSeconds();
    int w = 0, h = 0;
    for (auto _ : st) {
        gfx::ImagePtr img = SvgTextToImage(text, force);
        if (!img) st.SkipWithError("no picture");
        else w = img->width(), h = img->height();
        // Letting the document go is the next opening's work, not this one's.
        st.PauseTiming();
        img = nullptr;
        ClearVectorDocument();
        st.ResumeTiming();
    }
    st.counters["cpu_s"] = (bench::ProcessCpuSeconds() - cpu0) / double(st.iterations());
    st.counters["peak_MiB"] = bench::PeakRssMiB();
    st.counters["text_MB"] = double(text.size()) / 1e6;
    st.counters["px"] = double(w) * h;
}

// The reading steps alone, without the document and its rendering.
void ParseOwnOnly(benchmark::State& st) {
    const std::string& text = Own();
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : st) {
        TOwnSvg o;
        benchmark::DoNotOptimize(ParseOwnSvg(text, o));
    }
    st.counters["cpu_s"] = (bench::ProcessCpuSeconds() - cpu0) / double(st.iterations());
}
void ParseGenericOnly(benchmark::State& st) {
    const std::string& text = Foreign();
    SvgOpenSize = 0;
    const double cpu0 = bench::ProcessCpuSeconds();
    double segments = 0, regions = 0;
    for (auto _ : st) {
        TGenericSvg g;
        benchmark::DoNotOptimize(BuildGenericSvg(text, g));
        regions = double(g.Regions.size());
        segments = 0;
        for (const TVectorizeRegion& r : g.Regions)
            for (const TVectorizeLoop& l : r.Loops) segments += double(l.Segments.size());
    }
    st.counters["cpu_s"] = (bench::ProcessCpuSeconds() - cpu0) / double(st.iterations());
    st.counters["regions"] = regions;
    st.counters["segments"] = segments;
    st.counters["peak_MiB"] = bench::PeakRssMiB();
}
// The element walk alone (tags, styles, paths in root units), serial before the shapes' regions.
void WalkGenericOnly(benchmark::State& st) {
    const std::string& text = Foreign();
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : st) benchmark::DoNotOptimize(WalkSvgShapes(text).size());
    st.counters["cpu_s"] = (bench::ProcessCpuSeconds() - cpu0) / double(st.iterations());
}
BENCHMARK(ParseOwnOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WalkGenericOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ParseGenericOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void ReadOwn(benchmark::State& st) { Read(st, Own(), false); }
void ReadForeign(benchmark::State& st) { Read(st, Foreign(), false); }
void RenderForeignLibrsvg(benchmark::State& st) { Read(st, Foreign(), true); }
// Run one per process (--benchmark_filter) for a peak memory of its own.
BENCHMARK(ReadOwn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadForeign)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RenderForeignLibrsvg)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    SetUiThread();
    if (const char* out = std::getenv("QL_BENCH_SVG_OUT")) {
        const QDir d(QString::fromLocal8Bit(out));
        platform::WriteFileAtomically(d.filePath("own.svg"), QByteArray::fromStdString(Own()));
        platform::WriteFileAtomically(d.filePath("foreign.svg"), QByteArray::fromStdString(Foreign()));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
