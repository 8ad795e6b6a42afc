// Graphics layer speed on a 12-megapixel photo made by upscaling a sample photo at start.
// The photo is also written to $TMPDIR (or /tmp) as ql_bench_12mp.{jpg,png} for side-by-side runs
// of other tools.
#include "gfx/Canvas.h"
#include "gfx/Codec.h"
#include "gfx/Surface.h"
#include "gfx/Filters.h"
#include "gfx/Sampling.h"
#include <QDir>
#include <QFile>
#include <benchmark/benchmark.h>
#include <cmath>

using namespace gfx;

namespace {

// Times blurs, scaling, colour filters, codecs and canvas drawing on one large photo. The photo
// and its JPEG bytes are prepared once, when P() is first called, and the cases that need them
// fetch them before their loops, so preparation stays out of the timings. The filter and codec
// cases make a new result on each pass, while the drawing cases keep one surface and flush it
// every pass.
struct Photo {
    ImagePtr img;
    QByteArray jpeg;
    Photo() {
        const DecodeResult d = DecodeFile(QStringLiteral(QL_TESTDATA_DIR "/photos/plasma_ColorfulCups_2560x1600.jpg"));
        if (!d.ok()) return;
        // The size keeps the source's 1.6 proportion: 4382 / 1.6 is 2738.75, rounded to 2739.
        img = Resize(*d.image, 4382, 2739, SamplingOptions::Mitchell());  // 12.0 megapixels
        // The encoded bytes stay in memory, so the decode case measures no file reading.
        jpeg = EncodeImage(*img, ImageFormat::Jpeg, {90, 0}).data;
        const QString dir = QDir::tempPath();
        QFile f(dir + "/ql_bench_12mp.jpg");
        // If the file cannot be opened it is skipped, and the benchmarks still run from memory.
        if (f.open(QIODevice::WriteOnly)) f.write(jpeg);
        QFile p(dir + "/ql_bench_12mp.png");
        if (p.open(QIODevice::WriteOnly)) p.write(EncodeImage(*img, ImageFormat::Png).data);
    }
};

const Photo& P() {
    static Photo p;
    return p;
}

void BM_GaussianBlurSigma40(benchmark::State& st) {
    const Image& img = *P().img;
    for (auto _ : st) benchmark::DoNotOptimize(GaussianBlur(img, 40, 40, TileMode::Clamp));
}
BENCHMARK(BM_GaussianBlurSigma40)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GaussianBlurSigma2(benchmark::State& st) {
    const Image& img = *P().img;
    // This case uses Decal where the other two blurs use Clamp, so its time differs by edge
    // handling as well as by sigma.
    for (auto _ : st) benchmark::DoNotOptimize(GaussianBlur(img, 2, 2, TileMode::Decal));
}
BENCHMARK(BM_GaussianBlurSigma2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GaussianBlurSigma20(benchmark::State& st) {
    const Image& img = *P().img;
    for (auto _ : st) benchmark::DoNotOptimize(GaussianBlur(img, 20, 20, TileMode::Clamp));
}
BENCHMARK(BM_GaussianBlurSigma20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MitchellDownscaleTo1500(benchmark::State& st) {
    const Image& img = *P().img;
    // Adding 0.5 before the cut rounds to the nearest row: 1500 * 2739 / 4382 is about 937.59,
    // which gives 938.
    const int h = int(1500.0 * img.height() / img.width() + 0.5);
    for (auto _ : st) benchmark::DoNotOptimize(Resize(img, 1500, h, SamplingOptions::Mitchell()));
}
BENCHMARK(BM_MitchellDownscaleTo1500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ColorMatrix(benchmark::State& st) {
    const Image& img = *P().img;
    const ColorMatrix m = ColorMatrix::Saturation(1.4f);
    for (auto _ : st) benchmark::DoNotOptimize(ApplyColorMatrix(img, m));
}
BENCHMARK(BM_ColorMatrix)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JpegDecode(benchmark::State& st) {
    const QByteArray& data = P().jpeg;
    for (auto _ : st) benchmark::DoNotOptimize(DecodeImage(data));
}
BENCHMARK(BM_JpegDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JpegEncodeQ90(benchmark::State& st) {
    const Image& img = *P().img;
    for (auto _ : st) benchmark::DoNotOptimize(EncodeImage(img, ImageFormat::Jpeg, {90, 0}));
}
BENCHMARK(BM_JpegEncodeQ90)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WebpEncodeQ90(benchmark::State& st) {
    const Image& img = *P().img;
    for (auto _ : st) benchmark::DoNotOptimize(EncodeImage(img, ImageFormat::Webp, {90, 0}));
}
// The count is fixed at two passes instead of being left to the library to choose.
BENCHMARK(BM_WebpEncodeQ90)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The file size matters as much as the time: compare with ImageMagick on $TMPDIR/ql_bench_12mp.png.
void BM_PngEncode(benchmark::State& st) {
    const Image& img = *P().img;
    qsizetype bytes = 0;
    // Only the size of the last pass is kept; it is reported below in units of 1,000,000 bytes.
    for (auto _ : st) bytes = EncodeImage(img, ImageFormat::Png).data.size();
    st.counters["MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_PngEncode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

namespace {

void BM_DrawImageBlend(benchmark::State& st) {
    const Image& img = *P().img;
    SurfacePtr s = Surface::MakeFromImage(img);
    Paint p;
    // The blend mode travels as the integer given to Arg below and is cast back here.
    p.blendMode = BlendMode(st.range(0));
    for (auto _ : st) {
        // The surface is not reset, so each pass blends the photo onto the result of the one
        // before.
        s->canvas().drawImage(img, 0, 0, {}, &p);
        // Flushing inside the loop keeps any drawing the canvas has deferred within the measured
        // time.
        s->canvas().flush();
    }
}
BENCHMARK(BM_DrawImageBlend)->Arg(int(BlendMode::Multiply))->Arg(int(BlendMode::Modulate))->Arg(int(BlendMode::Color))
    ->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StarPath200Spikes(benchmark::State& st) {
    SurfacePtr s = Surface::MakeRaster(1000, 1000);
    Path star;
    for (int i = 0; i < 200; ++i) {
        // Stepping by 99 of 200 points goes almost half way round each time: 0, 99, 198, 97 and so
        // on. As 99 and 200 share no factor, every point is visited once, and the long edges cross
        // near the centre.
        const double a = 2 * M_PI * ((i * 99) % 200) / 200;
        // A radius of 480 around (500, 500) keeps the star between 20 and 980, inside the surface.
        const QPointF q(500 + 480 * std::cos(a), 500 + 480 * std::sin(a));
        i == 0 ? star.moveTo(q) : star.lineTo(q);
    }
    star.close();
    Paint p(0xFF204080);
    p.antiAlias = true;
    for (auto _ : st) {
        s->canvas().drawPath(star, p);
        s->canvas().flush();
    }
}
BENCHMARK(BM_StarPath200Spikes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {
void BM_Convolve3x3Sharpen(benchmark::State& st) {
    const Image& img = *P().img;
    Kernel3x3 k;
    // The weights add up to 1 (3 - 4 * 0.5), so flat areas keep their value. A pixel of 120 among
    // neighbours of 100 becomes 360 - 200 = 160.
    k.k = {0, -0.5f, 0, -0.5f, 3, -0.5f, 0, -0.5f, 0};
    for (auto _ : st) benchmark::DoNotOptimize(Convolve3x3(img, k));
}
BENCHMARK(BM_Convolve3x3Sharpen)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace
