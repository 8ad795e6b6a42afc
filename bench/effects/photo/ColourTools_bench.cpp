// The colour tools on a 12-megapixel photo (4384 x 2740): the look-up-table effect, the palette
// transfer (table build and application), auto-enhance, texture overlay, vibrance pop and skew
// detection. QL_BENCH_DUMP_RGB=<file> writes the photo as raw RGB24 so that ffmpeg can be timed on
// the same pixels:
//   ffmpeg -benchmark -f rawvideo -pix_fmt rgb24 -s 4384x2740 -i <file> \
//     -vf lut3d=file=TEAL_ORANGE.cube:interp=tetrahedral -f null -
#include "core/U_EffectRunner.h"
#include "core/U_ParallelFor.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "effects/EffectTable.h"
#include "effects/photo/U_ApplyLUT.h"
#include "effects/photo/U_AutoEnhance.h"
#include "effects/photo/U_CustomTexture.h"
#include "effects/photo/U_PaletteTransferEffect.h"
#include "effects/photo/U_Rotation.h"
#include "effects/photo/U_VibrancePop.h"
#include "bench/support/BenchPhoto.h"
#include "gfx/Codec.h"
#include "gfx/Sampling.h"
#include <QFile>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>

namespace {

// Times the colour tools on one shared photo, which is loaded on first use and kept for the
// process. The numbered effects run through ProcessEffectOnSurface and take their table text,
// palette reference and source picture from Work(), so Setup has to fill it before they start. The
// remaining cases call their routines directly with the photo as an argument. Cases that change
// the thread limit put the old one back, because the limit would otherwise carry over into later
// cases.
const gfx::ImagePtr& Photo12MP() {
    static const gfx::ImagePtr photo = [] {
        gfx::ImagePtr big = bench::LoadPhoto12MP();
        // This sits inside the static initialiser, so the raw file is written at most once per
        // process, however many cases ask for the photo.
        if (const char* dump = std::getenv("QL_BENCH_DUMP_RGB")) {
            QFile f(QString::fromLocal8Bit(dump));
            if (f.open(QIODevice::WriteOnly))
                for (int y = 0; y < big->height(); ++y)
                    for (int x = 0; x < big->width(); ++x) {
                        const uint8_t* p = big->row(y) + 4 * x;
                        // Pixels are stored blue first, so the bytes are turned round for RGB24: a
                        // stored 10, 20, 30, 255 is written as 30, 20, 10 and the fourth byte is
                        // dropped.
                        const char rgb[3] = {char(p[2]), char(p[1]), char(p[0])};
                        f.write(rgb, 3);
                    }
        }
        return big;
    }();
    return photo;
}

gfx::ImagePtr Load(const char* name) {
    return gfx::DecodeFile(QString(QL_TESTDATA_DIR "/photos/") + name).image;
}

// The static local makes the body run on the first call only; later calls leave Work() as it
// stands.
void Setup() {
    static bool done = [] {
        SetUiThread();
        InstallEffectTable();
        QFile f(QStringLiteral(QL_TESTDATA_DIR "/luts/TEAL_ORANGE.cube"));
        f.open(QIODevice::ReadOnly);
        Work().FLUTData = f.readAll();
        Work().FPaletteRefImage = Load("coffee.png");
        // This is the same image object that RunEffect passes as the source.
        Work().VAzSourceImage = Photo12MP();
        return true;
    }();
    (void)done;
}

// Only the first slider varies between cases; the other four stay at 50. With threads at 0 the
// pool keeps its current limit.
void RunEffect(benchmark::State& state, int number, int p1, int threads = 0) {
    Setup();
    const int before = PoolThreadLimit();
    if (threads > 0) SetPoolThreadLimit(threads);
    const gfx::ImagePtr& src = Photo12MP();
    gfx::SurfacePtr dest = gfx::Surface::MakeRaster(src->width(), src->height());
    for (auto _ : state) {
        ProcessEffectOnSurface(src, *dest, number, p1, 50, 50, 50, 50, true);
        // Setup made this the user-interface thread, so it must run the calls the effect queues.
        // Draining on every pass stops them piling up, and its cost is part of the measured time.
        ProcessQueuedUiCalls();
        benchmark::DoNotOptimize(dest->peekPixels());
    }
    // Items are pixels, so the report shows pixels per second. At 12,012,160 pixels a pass, a
    // 32-bit total would overflow by the 179th pass, hence the 64-bit product.
    state.SetItemsProcessed(state.iterations() * int64_t(src->width()) * src->height());
    SetPoolThreadLimit(before);
}

// Effect 404 at its defaults: the table is parsed once and then taken from the cache.
void BM_LUT404_12MP(benchmark::State& s) { RunEffect(s, 404, 100); }
void BM_LUT404_12MP_OneThread(benchmark::State& s) { RunEffect(s, 404, 100, 1); }
void BM_LUT404_Intensity60_12MP(benchmark::State& s) { RunEffect(s, 404, 60); }
// Effect 406 with its table cached: sampling and lookup only.
void BM_PaletteTransfer406_12MP(benchmark::State& s) { RunEffect(s, 406, 100); }

// The table from the 200-pixel samples of the photo and the reference; threads 1 gives the build's
// whole processor time.
void TableBuild(benchmark::State& state, int colors, int threads) {
    Setup();
    // Both samples are taken before the loop, so only the table build is timed. The reference
    // comes from Work(), which is why Setup runs first.
    const auto src = GetPaletteSample(Photo12MP(), 0), ref = GetPaletteSample(Work().FPaletteRefImage, 1);
    std::vector<uint32_t> pal;
    const int before = PoolThreadLimit();
    if (threads > 0) SetPoolThreadLimit(threads);
    for (auto _ : state) benchmark::DoNotOptimize(BuildPaletteTransferLUT(*src, *ref, colors, 50, 50, 50, pal));
    SetPoolThreadLimit(before);
}
void BM_PaletteTableBuild(benchmark::State& s) { TableBuild(s, 50, 0); }
void BM_PaletteTableBuild_OneThread(benchmark::State& s) { TableBuild(s, 50, 1); }
// The 100 is a slider value, against 50 in the two cases above.
void BM_PaletteTableBuild16Colours(benchmark::State& s) { TableBuild(s, 100, 0); }

void BM_AutoEnhance_12MP(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(AutoEnhanceImage(Photo12MP()));
}

void BM_TextureOverlay_12MP(benchmark::State& state) {
    // The texture is decoded outside the loop, which keeps file reading out of the result.
    const gfx::ImagePtr tex = Load("brick.png");
    for (auto _ : state) {
        // Each pass starts from a new handle to the photo, so a picture stored in img by one pass
        // does not become the input of the next.
        gfx::ImagePtr img = Photo12MP();
        ApplyCustomTextureAt(img, tex, 50, 1.0f, 7);
        benchmark::DoNotOptimize(img);
    }
}

void BM_VibrancePop_12MP(benchmark::State& state) {
    Setup();
    // One destination serves all passes, so its allocation is not timed.
    gfx::SurfacePtr dest = gfx::Surface::MakeRaster(Photo12MP()->width(), Photo12MP()->height());
    for (auto _ : state) VibrancePop(Photo12MP(), *dest, 12, 0, 0, 40, 100, false);
}

void BM_DetectSkew_12MP(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(DetectSkewAngle(Photo12MP()));
}

void BM_RotateImage_12MP(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(RotateImage(Photo12MP(), 2.5f, false, true));
}

}  // namespace

// Wall time is used because the work is spread over pool threads, whose processor time the calling
// thread's own clock would miss.
BENCHMARK(BM_LUT404_12MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LUT404_12MP_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LUT404_Intensity60_12MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaletteTransfer406_12MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaletteTableBuild)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaletteTableBuild_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaletteTableBuild16Colours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AutoEnhance_12MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TextureOverlay_12MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VibrancePop_12MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DetectSkew_12MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RotateImage_12MP)->Unit(benchmark::kMillisecond)->UseRealTime();
