// The classic painter object: creation (the whole analysis) of the 12 MP photo (reduced analysis)
// and of the 1200 x 800 preview cut for the presets of 600, 602 and 605, with its stage times;
// creation at 24 MP (peak memory); the lit render at 12 MP on teams of 1, 2 and 8; and relief
// jobs a second without relief threads and with three.
#include "bench/painters/BenchPlanes.h"
#include "bench/support/BenchPhoto.h"
#include "gfx/Sampling.h"
#include "painters/U_ClassicPainters.h"
#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>

namespace {

const TOPImage& Picture(int which) {
    static const TOPImage p12 = bench::OPImageOf(*bench::SharedPhoto12MP());
    static const TOPImage cut = bench::OPImageOf(*bench::SharedPreviewCut());
    if (which == 0) return p12;
    if (which == 1) return cut;
    static const TOPImage p24 = bench::OPImageOf(*gfx::Resize(*bench::SharedPhoto12MP(), int(std::lround(p12.W * std::sqrt(2.0))),
                                                       int(std::lround(p12.H * std::sqrt(2.0)))));
    return p24;
}

TOPTeam* TeamOf(int n) {
    static std::unique_ptr<TOPTeam> teams[17];
    if (!teams[n]) teams[n] = std::make_unique<TOPTeam>(WorkerCount() - n);
    return teams[n].get();
}

// Args: picture (0: 12 MP, 1: cut, 2: 24 MP), effect. The cut is framed in the whole photo, as a preview is.
void BM_PainterCreate(benchmark::State& state) {
    const TOPImage& img = Picture(int(state.range(0)));
    const TCPStyle st = CPStyleForEffect(int(state.range(1)), 50, 50, 50, 50, 50);
    const bool cut = state.range(0) == 1;
    const TOPImage& whole = Picture(0);
    TPainter::TStageTimes sum;
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        auto p = cut ? TPainter::Create(img, st, std::max(whole.W, whole.H), false, 1592, 970, float(whole.W),
                                        float(whole.H), nullptr, false)
                     : TPainter::Create(img, st, 0, false, 0, 0, 0, 0, nullptr, false);
        sum.Scene += p->Times.Scene, sum.Importance += p->Times.Importance, sum.Flow += p->Times.Flow;
        sum.Pack += p->Times.Pack, sum.Underpaint += p->Times.Underpaint;
        benchmark::DoNotOptimize(p->Dir->data());
    }
    const double n = double(state.iterations());
    state.counters["scene_ms"] = sum.Scene / n;
    state.counters["importance_ms"] = sum.Importance / n;
    state.counters["flow_ms"] = sum.Flow / n;
    state.counters["pack_or_upsample_ms"] = sum.Pack / n;
    state.counters["underpaint_ms"] = sum.Underpaint / n;
    state.counters["proc_cpu_ms"] = 1e3 * (bench::ProcessCpuSeconds() - cpu0) / n;
    state.counters["peak_rss_mib"] = bench::PeakRssMiB();
}
BENCHMARK(BM_PainterCreate)
    ->ArgsProduct({{0, 1}, {600, 602, 605}})
    ->Args({2, 600})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Lit render of 604's underpainted canvas with some relief, on a team of exactly n.
void BM_PainterRenderLit12MP(benchmark::State& state) {
    static std::unique_ptr<TPainter> p = [] {
        auto q = TPainter::Create(Picture(0), CPStyleForEffect(604, 50, 50, 50, 50, 50), 0, false, 0, 0, 0, 0, nullptr,
                                  false);
        for (size_t j = 0; j < size_t(q->N); ++j) (*q->HGv)[j] = 0.05f * std::sin(0.37f * float(j % 997));
        return q;
    }();
    TOPTeam* own = p->Team;
    p->Team = TeamOf(int(state.range(0)));
    TOPImage out;
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        p->Render(out, true);
        benchmark::DoNotOptimize(out.Px.data());
    }
    p->Team = own;
    state.counters["proc_cpu_ms"] = 1e3 * (bench::ProcessCpuSeconds() - cpu0) / double(state.iterations());
}
BENCHMARK(BM_PainterRenderLit12MP)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Strokes of radius 24 with blur radius 3 kept on a 2 MP canvas; workers 1 (no relief threads) or 12 (three).
void BM_ReliefJobs(benchmark::State& state) {
    const int workers = int(state.range(0));
    TOPImage img;
    InitOPImage(img, 1789, 1118);
    FillOPImage(img, 120);
    auto p = TPainter::Create(img, CPStyleByKey("oil"), 0, false, 0, 0, 0, 0, nullptr, false, workers);
    state.counters["relief_threads"] = p->ReliefThreads();
    // One stroke's box planes, copied in for every stroke (the keeper hands them to the job).
    const int r = 24, bw = 2 * r + 1;
    const size_t n = size_t(bw) * bw;
    std::vector<float> sa(n), sht(n, 0.5f), stmp(n, 0.1f), sgr(n), col(n, 0.5f), zero(n, 0.0f);
    std::vector<int32_t> half(static_cast<size_t>(bw));
    for (int y = 0; y < bw; ++y) {
        const int dy = y - r;
        half[size_t(y)] = int(std::sqrt(double(r * r - dy * dy)));
        for (int x = 0; x < bw; ++x) {
            const size_t k = size_t(y) * bw + x;
            sa[k] = std::abs(x - r) <= half[size_t(y)] ? 1.0f : 0.0f;
            sgr[k] = 0.2f * float((x * 5 + y * 3) % 7) / 7;
        }
    }
    int64_t jobs = 0;
    TPainter& s = *p;
    for (auto _ : state) {
        for (int i = 0; i < 256; ++i, ++jobs) {
            const int cx = 30 + int((jobs * 7919) % 1720), cy = 30 + int((jobs * 104729) % 1050);
            s.BX0 = cx - r, s.BY0 = cy - r, s.BW = bw, s.BH = bw;
            s.SA = sa, s.SCv = sa, s.SR = col, s.SG = col, s.SB = col;
            s.SHt = sht, s.STmp = stmp, s.SGr = sgr, s.SAh = zero;
            s.RowL.resize(size_t(bw));
            s.RowR.resize(size_t(bw));
            for (int y = 0; y < bw; ++y) s.RowL[size_t(y)] = cx - half[size_t(y)], s.RowR[size_t(y)] = cx + half[size_t(y)];
            s.SPixels = int64_t(n), s.SJobK = 3, s.SGvM = 0.1f, s.SKeep = 0.8f;
            p->KeepCommit(s);
        }
        p->WaitRelief();
    }
    state.counters["jobs_per_s"] = benchmark::Counter(double(jobs), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReliefJobs)->Arg(1)->Arg(12)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
