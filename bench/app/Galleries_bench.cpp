// The galleries' per-redraw work: the texture gallery's preview at its smallest zoom (a 200-pixel
// preview over 2000 x 2000 picture pixels, on the interface thread), and the table library's
// mapping of a 540 x 405 preview and of the 12-megapixel picture through a 33-point table.
// QL_BENCH_CUBE=<file> writes the table used, QL_BENCH_DUMP_12MP and QL_BENCH_DUMP_540=<file.png> the pictures, so
// bench/app/compare_lut_tools.sh can time ffmpeg's lut3d on the same pixels.
#include "app/U_TextureSelector.h"
#include "assets/U_repository.h"
#include "bench/support/BenchPhoto.h"
#include "core/U_WorkState.h"
#include "effects/photo/U_CubeReader.h"
#include "platform/ThreadPool.h"
#include <QApplication>
#include <QFile>
#include <benchmark/benchmark.h>
#include <cmath>

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "galleries_bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

// A 33-point look: warm highlights, cool shadows, a little more saturation.
QByteArray Cube33() {
    QByteArray t("TITLE \"bench\"\nLUT_3D_SIZE 33\n");
    for (int b = 0; b < 33; ++b)
        for (int g = 0; g < 33; ++g)
            for (int r = 0; r < 33; ++r) {
                const double R = r / 32.0, G = g / 32.0, B = b / 32.0, Y = 0.299 * R + 0.587 * G + 0.114 * B;
                auto c = [&](double v, double tint) { return std::clamp(Y + (v - Y) * 1.25 + tint, 0.0, 1.0); };
                t += QByteArray::number(c(R, 0.04 * Y), 'f', 6) + ' ' + QByteArray::number(c(G, 0.0), 'f', 6) + ' ' +
                     QByteArray::number(c(B, 0.05 * (1 - Y)), 'f', 6) + '\n';
            }
    return t;
}

std::shared_ptr<const TCubeTable> Table() {
    static const std::shared_ptr<const TCubeTable> t = [] {
        const QByteArray text = Cube33();
        if (const char* out = std::getenv("QL_BENCH_CUBE")) {
            QFile f(QString::fromLocal8Bit(out));
            if (f.open(QIODevice::WriteOnly)) f.write(text);
        }
        return std::make_shared<const TCubeTable>(ParseCube(text));
    }();
    return t;
}

void BM_TextureGalleryRedrawZoom01(benchmark::State& state) {
    App();
    CreateForm3();
    Work().VAzImage = Work().VAzSourceImage = bench::SharedPhoto12MP();
    TFrameTextureSelector g(nullptr);
    g.LoadTextures(Form3->TextureList);
    g.FPreviewZoom = 0.1f;
    g.FFirstDraw = false;
    g.FPanOffsetX = g.FPanOffsetY = 0;
    g.show();
    QWidget* preview = g.Preview();
    // Arg: the pool's thread limit (1 gives the whole cost on the interface thread alone).
    const int before = platform::PoolThreadLimit();
    if (state.range(0) > 0) platform::SetPoolThreadLimit(int(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(preview->grab());
        benchmark::ClobberMemory();
    }
    platform::SetPoolThreadLimit(before);
    gallery::TPreviewView v;
    g.RenderPreviewCrop(&v);
    state.counters["picture_px"] = double(v.CropW) * v.CropH;
}
BENCHMARK(BM_TextureGalleryRedrawZoom01)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MapLUTToImage(benchmark::State& state) {
    const gfx::ImagePtr& big = bench::SharedPhoto12MP();
    const gfx::ImagePtr src = state.range(0) ? big : gfx::Resize(*big, 540, 405);
    if (const char* dump = std::getenv("QL_BENCH_DUMP_540"); dump && !state.range(0))
        gfx::EncodeToFile(*src, QString::fromLocal8Bit(dump), gfx::ImageFormat::Png);
    const auto table = Table();
    for (auto _ : state) benchmark::DoNotOptimize(MapLUTToImage(src, table, 100));
    state.counters["px"] = double(src->width()) * src->height();
}
BENCHMARK(BM_MapLUTToImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {
// The overlay pass alone, over the same 2000 x 2000 part.
void BM_TexturedCrop2000(benchmark::State& state) {
    App();
    CreateForm3();
    const gfx::ImagePtr& pic = bench::SharedPhoto12MP();
    const TTextureOverlay t = MakeTextureOverlay(TForm3::ListPicture(Form3->TextureList, "Paper"), 50, 1);
    const gallery::TPreviewView v = gallery::TexturePreviewView(0, 0, 0.1, 200, 200, pic->width(), pic->height());
    for (auto _ : state) benchmark::DoNotOptimize(gallery::TexturedCrop(pic, v, t));
}
BENCHMARK(BM_TexturedCrop2000)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace
