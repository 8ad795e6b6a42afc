// The gallery strip's drawing: a repaint of 50 thumbnails of 24-megapixel pictures, resampled from
// the full picture on every paint (as before the thumbnail cache) and from the cached 102-pixel
// thumbnails; the magnifier's lens at 440 x 440 with a moving focus; the full-screen view's first
// paint of a 6000 x 4000 picture into 1920 x 1080 (halving steps, then the last step) and a repaint.
#include "app/doc/U_GalleryRules.h"
#include "app/doc/U_GalleryStrip.h"
#include "bench/support/BenchPhoto.h"
#include "platform/ThreadPool.h"
#include <QGuiApplication>
#include <QPainter>
#include <benchmark/benchmark.h>

namespace {

QGuiApplication& App() {
    static int argc = 1;
    static char name[] = "gallery_strip_bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(argc, argv);
    return app;
}

// The 12-megapixel photo enlarged to 6000 x 4000.
const gfx::ImagePtr& Photo24MP() {
    static const gfx::ImagePtr p = gfx::Resize(*bench::SharedPhoto12MP(), 6000, 4000, gfx::SamplingOptions::Bilinear());
    return p;
}

constexpr int kThumbs = 50;

// Before the cache: every thumbnail resampled (cubic) from its full picture on every repaint.
// One 24 MP picture stands for all 50 (the cost per cell is the same; 50 would need 4.8 GB).
void BM_StripRepaint50_FromFullPicture(benchmark::State& state) {
    App();
    const gfx::ImagePtr& photo = Photo24MP();
    for (auto _ : state) {
        for (int i = 0; i < kThumbs; ++i) benchmark::DoNotOptimize(gallery::MakeScaledThumb(photo, gallery::kThumbSide));
    }
    state.counters["cpu_s"] = bench::ProcessCpuSeconds();
}
BENCHMARK(BM_StripRepaint50_FromFullPicture)->Unit(benchmark::kMillisecond)->Iterations(2);

// After: the 50 cached thumbnails drawn into their cells of a 5300 x 110 strip.
void BM_StripRepaint50_Cached(benchmark::State& state) {
    App();
    std::vector<gfx::ImagePtr> thumbs;
    const gfx::ImagePtr one = gallery::MakeThumbnail(Photo24MP());
    for (int i = 0; i < kThumbs; ++i) thumbs.push_back(one);
    QImage strip(kThumbs * 106, 110, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&strip);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        for (int i = 0; i < kThumbs; ++i) {
            const QImage& t = thumbs[size_t(i)]->qimage();
            p.drawImage(QPointF(i * 106 + 2 + (102 - t.width()) / 2.0, 4 + (102 - t.height()) / 2.0), t);
        }
    }
}
BENCHMARK(BM_StripRepaint50_Cached)->Unit(benchmark::kMillisecond);

// Making the thumbnail once, when a picture enters the strip.
void BM_ThumbnailOf24MP(benchmark::State& state) {
    App();
    const gfx::ImagePtr& photo = Photo24MP();
    for (auto _ : state) benchmark::DoNotOptimize(gallery::MakeThumbnail(photo));
}
BENCHMARK(BM_ThumbnailOf24MP)->Unit(benchmark::kMillisecond);

// The lens of a 24 MP picture at 440 x 440, the focus moving every redraw (a rebuild each time), on
// the pool's own worker count (0) or on the calling thread alone (1).
void BM_MagnifierRedraw440(benchmark::State& state) {
    App();
    const gfx::ImagePtr& photo = Photo24MP();
    const int before = platform::PoolThreadLimit();
    if (state.range(0) > 0) platform::SetPoolThreadLimit(int(state.range(0)));
    gallery::TLens lens;
    int i = 0;
    for (auto _ : state) {
        const double f = 0.2 + 0.6 * ((i++ % 97) / 97.0);
        benchmark::DoNotOptimize(lens.Build(photo, QPointF(f, 1 - f), 440, 440));
    }
    state.counters["builds"] = lens.Builds();
    platform::SetPoolThreadLimit(before);
}
BENCHMARK(BM_MagnifierRedraw440)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void DrawFullScreen(gallery::TScaledPicture& view, QImage& screen) {
    QPainter p(&screen);
    p.fillRect(screen.rect(), Qt::white);
    const QRectF r = gallery::FullScreenPictureRect(QSizeF(screen.size()), view.Picture()->size());
    const gfx::ImagePtr pic = view.Get(int(r.width() + 0.5), int(r.height() + 0.5));
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(r, pic->qimage());
}

void BM_FullScreenFirstPaint6000x4000(benchmark::State& state) {
    App();
    QImage screen(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        gallery::TScaledPicture view(Photo24MP());
        DrawFullScreen(view, screen);
    }
}
BENCHMARK(BM_FullScreenFirstPaint6000x4000)->Unit(benchmark::kMillisecond);

// Without the halving steps: the painter scales the whole picture on every paint.
void BM_FullScreenPaintUnscaled6000x4000(benchmark::State& state) {
    App();
    QImage screen(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&screen);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(gallery::FullScreenPictureRect(QSizeF(1920, 1080), QSize(6000, 4000)), Photo24MP()->qimage());
    }
}
BENCHMARK(BM_FullScreenPaintUnscaled6000x4000)->Unit(benchmark::kMillisecond);

void BM_FullScreenRepaint6000x4000(benchmark::State& state) {
    App();
    QImage screen(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    gallery::TScaledPicture view(Photo24MP());
    DrawFullScreen(view, screen);
    for (auto _ : state) DrawFullScreen(view, screen);
}
BENCHMARK(BM_FullScreenRepaint6000x4000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
