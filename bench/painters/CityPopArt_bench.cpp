// The city view's own stages (map, grading, salience, edge segments, ruled lines), the cubist
// facets and the four-panel pop-art portrait on the 12-megapixel photo and its 1200 x 800 preview
// cut, at 2 and 8 workers (the pop-art portrait at 4 too). The pop-art portrait is timed whole, as
// analysis alone (a one-pixel window) and as the preview it is in the program: the whole picture
// analysed, the cut rendered.
// Whole runs of 507, 508 and 611 with their stage times, the cut framed in the photo as a preview is.
// proc_cpu_ms counts every thread of the process per iteration.
#include "bench/painters/BenchPlanes.h"
#include "bench/support/BenchPhoto.h"
#include "core/U_Workers.h"
#include "painters/U_CPPainter.h"
#include "painters/U_CPPlaneMap.h"
#include "painters/U_CPResample.h"
#include "painters/U_CPRun.h"
#include "painters/U_CPStyle.h"
#include "painters/U_CPTazmere.h"
#include "painters/U_CPVeduta.h"
#include <benchmark/benchmark.h>
#include <memory>

namespace {

const TOPImage& Image(int which) {
    static const TOPImage full = bench::OPImageOf(*bench::SharedPhoto12MP());
    static const TOPImage cut = bench::OPImageOf(*bench::SharedPreviewCut());
    return which == 0 ? full : cut;
}

void Cpu(benchmark::State& state, double cpu0) {
    state.counters["proc_cpu_ms"] = 1e3 * (bench::ProcessCpuSeconds() - cpu0) / double(state.iterations());
}

// The picture at the painter's analysis size (pictures above 2.2 MP are analysed reduced).
TOPImage AnalysisImage(const TOPImage& src) {
    if (int64_t(src.W) * src.H <= kFullAnalysisPixels) return src;
    int sw, sh;
    double f;
    ReducedAnalysisSize(src.W, src.H, sw, sh, f);
    return DownsampleImage(src, sw, sh);
}

// The worker count of the engine's own teams for one benchmark.
struct TWorkers {
    explicit TWorkers(int n) { SetEffectThreadCount(n); }
    ~TWorkers() { SetEffectThreadCount(0); }
};

// Mode 0: the whole composition; 1: the analysis alone (a one-pixel window); 2: a first preview
// (the whole picture analysed, the cut rendered); 3: a later preview of the same picture and
// sliders, which reuses the analysis. Modes 0 to 2 alternate the shadow slider between 50 and 51,
// so every iteration analyses afresh.
void BM_Tazmere(benchmark::State& state) {
    const int mode = int(state.range(0));
    TWorkers w(int(state.range(1)));
    const TOPImage& img = Image(0);
    const QRect r = mode >= 2 ? bench::kPreviewCut : mode == 1 ? QRect(0, 0, 1, 1) : QRect(0, 0, 0, 0);
    int flip = 0;
    if (mode == 3) {
        TOPImage warm;
        CPTazmere(img, warm, 50, 50, 50, 50, 50, r.x(), r.y(), r.width(), r.height(), nullptr);
    }
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        TOPImage out;
        const int p3 = mode == 3 ? 50 : 50 + (flip ^= 1);
        CPTazmere(img, out, 50, 50, p3, 50, 50, r.x(), r.y(), r.width(), r.height(), nullptr);
        benchmark::DoNotOptimize(out.Px.data());
    }
    Cpu(state, cpu0);
}
BENCHMARK(BM_Tazmere)->ArgsProduct({{0, 1, 2, 3}, {2, 4, 8}})->ArgNames({"mode", "workers"})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VedutaMap(benchmark::State& state) {
    const TOPImage& img = Image(int(state.range(0)));
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) benchmark::DoNotOptimize(TVedutaMap::CreateV2(img, false));
    Cpu(state, cpu0);
}
BENCHMARK(BM_VedutaMap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// An analysis painter at the painter's analysis size of the picture (the 12 MP photo is analysed
// at 2 MP) with the city-view style and its map.
struct TCityRig {
    std::unique_ptr<TVedutaMap> Map;
    std::unique_ptr<TOPTeam> Team;
    std::unique_ptr<TPainter> P;
    TCityRig(int which, int workers) {
        TWorkers w(workers);
        const TOPImage& src = Image(which);
        Map = TVedutaMap::CreateV2(src, false);
        const TOPImage img = AnalysisImage(src);
        Team = std::make_unique<TOPTeam>(0);
        TCPStyle st = CPStyleByKey("ombrevo");
        st.VMap = Map.get();
        P = TPainter::Create(img, st, 0, true, 0, 0, 0, 0, Team.get(), false);
        for (int c = 0; c < 3; ++c) {
            P->Src[c].resize(size_t(P->N));
            for (size_t j = 0; j < size_t(P->N); ++j) P->Src[c][j] = float(img.Px[3 * j + 2 - size_t(c)]) / 255.0f;
        }
    }
};

void BM_VedutaGrade(benchmark::State& state) {
    TCityRig rig(int(state.range(0)), int(state.range(1)));
    TWorkers w(int(state.range(1)));
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        state.PauseTiming();
        for (int c = 0; c < 3; ++c) rig.P->Scene[c] = rig.P->Src[c];
        state.ResumeTiming();
        rig.P->Veduta2Grade();
    }
    Cpu(state, cpu0);
}
BENCHMARK(BM_VedutaGrade)->Args({0, 2})->Args({0, 8})->Args({1, 2})->Args({1, 8})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VedutaSalience(benchmark::State& state) {
    TCityRig rig(int(state.range(0)), int(state.range(1)));
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) rig.P->Veduta2Regions();
    Cpu(state, cpu0);
}
BENCHMARK(BM_VedutaSalience)->Args({0, 2})->Args({0, 8})->Args({1, 2})->Args({1, 8})->Unit(benchmark::kMillisecond)->UseRealTime();

// A full painter of the picture with ruled lines, for the finishing pass.
std::unique_ptr<TPainter> RulingPainter(int which, int workers) {
    TCPStyle st = CPStyleByKey("ombrevo");
    st.Veduta = 0;  // the lines need no map
    return TPainter::Create(Image(which), st, 0, false, 0, 0, 0, 0, nullptr, false, workers);
}

void BM_VeduteSegments(benchmark::State& state) {
    auto p = RulingPainter(int(state.range(0)), int(state.range(1)));
    std::vector<TVeduteSeg> segs;
    TCPPlane arch;
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) p->VeduteSegments(segs, arch);
    Cpu(state, cpu0);
    state.counters["segments"] = double(segs.size());
}
BENCHMARK(BM_VeduteSegments)->Args({0, 2})->Args({0, 8})->Args({1, 2})->Args({1, 8})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VeduteLines(benchmark::State& state) {
    auto p = RulingPainter(int(state.range(0)), 8);
    std::vector<TVeduteSeg> segs;
    TCPPlane arch;
    p->VeduteSegments(segs, arch);
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) p->VeduteLines(segs, arch);
    Cpu(state, cpu0);
}
BENCHMARK(BM_VeduteLines)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cubist facets of the abstract preset on the plane map of the analysis-size picture.
void BM_CubistFacets(benchmark::State& state) {
    TWorkers w(int(state.range(1)));
    const TOPImage& src = Image(int(state.range(0)));
    const TOPImage img = AnalysisImage(src);
    TOPTeam team(0);
    TCPStyle st = CPStyleByKey("abstract");
    st.Cubist = 0;  // the painter's own analysis stops before the facets
    auto p = TPainter::Create(img, st, std::max(src.W, src.H), true, 0, 0, 0, 0, &team, true);
    p->St = CPStyleByKey("abstract");
    for (int c = 0; c < 3; ++c) {
        p->Src[c].resize(size_t(p->N));
        for (size_t j = 0; j < size_t(p->N); ++j) p->Src[c][j] = float(img.Px[3 * j + 2 - size_t(c)]) / 255.0f;
    }
    const float* pl[3] = {p->Src[0].data(), p->Src[1].data(), p->Src[2].data()};
    TPlaneMap map;
    const float cell = p->St.PlaneCell * p->U, minSide = p->St.PlaneMin * p->U;
    BuildPlaneMap(pl, p->W, p->H, cell, p->St.Planes, minSide * minSide, 6 * p->U, p->St.PlaneSoft * p->U, &team, map,
                  p->W / 2.0f, p->H / 2.0f, 0.5f * std::hypot(float(p->W), float(p->H)), p->St.PlaneGrow);
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) p->BuildCubist(map.Labels, map.Count, TPlane<int32_t>());
    Cpu(state, cpu0);
    state.counters["shapes"] = double(p->Shapes.size());
}
BENCHMARK(BM_CubistFacets)->Args({0, 2})->Args({0, 8})->Args({1, 2})->Args({1, 8})->Unit(benchmark::kMillisecond)->UseRealTime();

// Whole runs at slider defaults, seed 1. Args: picture (0: 12 MP, 1: the cut as a preview), effect
// (507, 508, 611), workers. 507 is the analysis run with its shapes (a full run keeps them for the
// vector twin; a preview without the vector switch does not ask for them); 508 and 611 paint, 611's
// preview with its map from the whole photo.
void BM_FullRun(benchmark::State& state) {
    const bool cut = state.range(0) == 1;
    const int effect = int(state.range(1)), workers = int(state.range(2));
    TWorkers w(workers);
    const TOPImage& img = Image(cut ? 1 : 0);
    const TOPImage& whole = Image(0);
    const int refLong = cut ? std::max(whole.W, whole.H) : 0, offX = cut ? bench::kPreviewCut.x() : 0,
              offY = cut ? bench::kPreviewCut.y() : 0, fullW = cut ? whole.W : 0, fullH = cut ? whole.H : 0;
    TCPRunStats s;
    size_t shapes = 0;
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        TOPImage out;
        s = TCPRunStats();
        if (effect == 507) {
            std::vector<TCPShape> sh;
            CPAnalyse(img, out, CPAbstractStyle(50, 50, 50, 50, 50, 1), refLong, offX, offY, fullW, fullH, nullptr,
                      cut ? nullptr : &sh, &s);
            shapes = sh.size();
        } else {
            TCPStyle st = CPStyleForEffect(effect, 50, 50, 50, 50, 50);
            st.Seed = 1;
            // A progress callback as the program's: the painter then renders its throttled pictures.
            CPPaintImage(img, out, st, [](int, const TOPImage&) {}, refLong, offX, offY, fullW, fullH,
                         effect == 611 && cut ? &whole : nullptr, workers, &s);
        }
        benchmark::DoNotOptimize(out.Px.data());
    }
    Cpu(state, cpu0);
    if (effect == 507) {
        state.counters["analysis_ms"] = s.CreateMs;
        state.counters["upsample_ms"] = s.RenderMs;
        state.counters["shapes"] = double(shapes);
        return;
    }
    double layers = 0;
    for (double v : s.LayerMs) layers += v;
    state.counters["map_ms"] = s.MapMs;
    state.counters["analysis_ms"] = s.CreateMs - s.MapMs;
    state.counters["layers_ms"] = layers;
    state.counters["layers"] = double(s.LayerMs.size());
    state.counters["fine_ms"] = s.FineMs;
    state.counters["highlights_ms"] = s.HighlightsMs;
    state.counters["lines_ms"] = s.LinesMs;
    state.counters["relief_wait_ms"] = s.ReliefWaitMs;
    state.counters["render_ms"] = s.RenderMs;
    state.counters["kept"] = double(s.Kept);
}
BENCHMARK(BM_FullRun)
    ->ArgsProduct({{1, 0}, {507, 508, 611}, {2, 8}})
    ->ArgNames({"picture", "effect", "workers"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
