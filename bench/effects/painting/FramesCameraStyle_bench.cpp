// Brushstroke frames on the 12-megapixel photo and a 2000 x 1500 copy of it (brush 40, border 150),
// in the fast form and in the plain form it must equal; and the camera-style engine at 1138 x 1138
// (F = 1) and 4552 x 3414 (F = 4) in both modes, with the wall time of every stage as counters.
#include "assets/U_repository.h"
#include "bench/support/BenchPhoto.h"
#include "core/U_RunRandom.h"
#include "effects/painting/U_BrushstrokesFrame.h"
#include "effects/painting/U_CameraStyle.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <map>

namespace {

// Returns a reference into the static map. It stays valid when other sizes are added, since
// std::map doesn't move its entries; BM_Frame depends on this when it asks for the 400 x 300
// picture while holding src.
const gfx::ImagePtr& PhotoAt(int w, int h) {
    static std::map<std::pair<int, int>, gfx::ImagePtr> cache;
    // For a new size, operator[] adds an empty pointer, which the block below fills once; later
    // calls find it set and skip both the resizing and the dump.
    gfx::ImagePtr& p = cache[{w, h}];
    if (!p) {
        // 4384 x 2740 is handed out as the shared photo itself, without resampling or a second
        // copy. Other sizes are resized from it.
        p = (w == 4384 && h == 2740) ? bench::SharedPhoto12MP() : gfx::Resize(*bench::SharedPhoto12MP(), w, h);
        // QL_BENCH_DUMP_DIR=<folder> writes each size as photo_<w>x<h>.png for the peer tools.
        if (const char* dir = std::getenv("QL_BENCH_DUMP_DIR"))
            gfx::EncodeToFile(*p, QStringLiteral("%1/photo_%2x%3.png").arg(QString::fromLocal8Bit(dir)).arg(w).arg(h),
                              gfx::ImageFormat::Png);
    }
    return p;
}

void BM_Frame(benchmark::State& state, int w, int h, TFrameForm form) {
    const gfx::ImagePtr& src = PhotoAt(w, h);
    const gfx::ImagePtr atlas = CreateForm3()->TemplateMatchingBrushes;
    {
        // Warm up: the repository finishes its pictures, the pool its threads.
        TRandom rng(1);
        // Uses its own generator and a small picture, and its result is dropped, so neither the
        // measured random sequence nor the CPU figure is touched.
        RenderBrushstrokesFrame(PhotoAt(400, 300), atlas, 0xFFFFFFFFu, 150, 40, rng, form);
    }
    const double cpu0 = bench::ProcessCpuSeconds();
    using Clock = std::chrono::steady_clock;
    double setup = 0, strokes = 0, compose = 0;
    for (auto _ : state) {
        // A new generator with the same seed in each pass gives the fast and the plain form the
        // same random start, so their times compare the same job.
        TRandom rng(12345);
        const Clock::time_point t0 = Clock::now();
        // Both marks start at t0 so that they hold a valid time before the callback sets them.
        Clock::time_point t10 = t0, t90 = t0;
        TBrushstrokesFrameOutput out;
        // The progress callback splits the pass at exactly 10 and 90. With marks at 40 and 340 ms
        // and the end at 400 ms, set-up gets 40, strokes 300 and compose 60, which add up to the
        // whole pass. If the border code reports other steps, these two numbers must follow.
        RenderBrushstrokesBorder(src, atlas, 0xFFFFFFFFu, 150, 40, rng, out,
                                 [&](int p) {
                                     if (p == 10) t10 = Clock::now();
                                     if (p == 90) t90 = Clock::now();
                                 },
                                 form);
        const Clock::time_point t1 = Clock::now();
        benchmark::DoNotOptimize(out.Framed);
        auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
        setup += ms(t10 - t0);
        strokes += ms(t90 - t10);
        compose += ms(t1 - t90);
    }
    const double n = double(state.iterations());
    state.counters["ms_setup"] = setup / n;
    state.counters["ms_strokes"] = strokes / n;
    state.counters["ms_compose"] = compose / n;
    state.counters["proc_cpu_ms"] = 1e3 * (bench::ProcessCpuSeconds() - cpu0) / n;
    state.counters["peak_rss_mib"] = bench::PeakRssMiB();
}

// Repacks 4-byte pixels into 3-byte ones, keeping the order of the first three bytes and dropping
// the fourth. Rows are fetched one by one on both sides, so neither row length is assumed. Pixel 2
// goes from bytes 8 to 10 into bytes 6 to 8.
TOPImage ToOP(const gfx::Image& img) {
    TOPImage o;
    InitOPImage(o, img.width(), img.height());
    for (int y = 0; y < img.height(); ++y) {
        const uint8_t* s = img.row(y);
        uint8_t* d = OPImageRow(o, y);
        for (int x = 0; x < img.width(); ++x)
            for (int c = 0; c < 3; ++c) d[x * 3 + c] = s[x * 4 + c];
    }
    return o;
}

void BM_CameraStyle(benchmark::State& state, int w, int h, bool illustration) {
    const TOPImage src = ToOP(*PhotoAt(w, h));
    const TCameraStyleParams p = CameraStyleParamsFromUI(illustration, 50, 50, 50, 50, 50);
    // Lives outside the loop because the counters below divide its times by the number of passes,
    // which takes them as sums over all of them.
    TCameraStyleTimes times;
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        // A new output in each pass, so the cost of allocating it is part of the measured time.
        TOPImage dst;
        CameraStyleEffect(src, dst, illustration, p, 0, 0, 0, {}, &times);
        benchmark::DoNotOptimize(dst.Px.data());
    }
    const double n = double(state.iterations());
    state.counters["proc_cpu_ms"] = 1e3 * (bench::ProcessCpuSeconds() - cpu0) / n;
    // Counter names come from the engine's own stage table, so the loop follows when a stage is
    // added there.
    for (int i = 0; i < TCameraStyleTimes::kStages; ++i)
        state.counters[std::string("ms_") + TCameraStyleTimes::kNames[i]] = times.Ms[i] / n;
    state.counters["peak_rss_mib"] = bench::PeakRssMiB();
}

void BM_Frame2000Fast(benchmark::State& s) { BM_Frame(s, 2000, 1500, TFrameForm::Fast); }
void BM_Frame2000Plain(benchmark::State& s) { BM_Frame(s, 2000, 1500, TFrameForm::Plain); }
void BM_Frame12MPFast(benchmark::State& s) { BM_Frame(s, 4384, 2740, TFrameForm::Fast); }
void BM_Frame12MPPlain(benchmark::State& s) { BM_Frame(s, 4384, 2740, TFrameForm::Plain); }
void BM_CameraWatercolor1138(benchmark::State& s) { BM_CameraStyle(s, 1138, 1138, false); }
void BM_CameraIllustration1138(benchmark::State& s) { BM_CameraStyle(s, 1138, 1138, true); }
void BM_CameraWatercolor4552(benchmark::State& s) { BM_CameraStyle(s, 4552, 3414, false); }
void BM_CameraIllustration4552(benchmark::State& s) { BM_CameraStyle(s, 4552, 3414, true); }

}  // namespace

// The pass counts are fixed: three for the fast form, a single one for the plain form, whose
// figures are therefore one sample and not a mean.
BENCHMARK(BM_Frame2000Fast)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Frame2000Plain)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Frame12MPFast)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Frame12MPPlain)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CameraWatercolor1138)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CameraIllustration1138)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CameraWatercolor4552)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CameraIllustration4552)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
