// The picture tools at 24 megapixels: resize to 50 % and 200 % (cubic Mitchell), fine rotation at
// full resolution, one live-drag frame (the downscaled copy drawn rotated, as the canvas does) and
// the overlay backdrop at 3840 x 2160 (blur alone, and grab of a window showing the photo plus
// blur, as opening a panel does). QL_BENCH_DUMP_24MP=<file.png> writes the photo for
// bench/app/compare_picture_tools.sh. The CPU column is the whole process's (all worker threads),
// which stays meaningful on a loaded machine where wall time is inflated.
#include "app/U_Canvas.h"
#include "app/U_CanvasCopies.h"
#include "app/doc/U_OverlayBackdrop.h"
#include "bench/support/BenchPhoto.h"
#include "effects/photo/U_Rotation.h"
#include <QApplication>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

namespace {

const gfx::ImagePtr& Photo24MP() {
    static const gfx::ImagePtr photo = [] {
        gfx::ImagePtr big = gfx::Resize(*bench::SharedPhoto12MP(), 6000, 4000);
        if (const char* dump = std::getenv("QL_BENCH_DUMP_24MP"))
            gfx::EncodeToFile(*big, QString::fromLocal8Bit(dump), gfx::ImageFormat::Png);
        return big;
    }();
    return photo;
}

void BM_Resize(benchmark::State& state) {
    const gfx::ImagePtr& p = Photo24MP();
    const int pc = int(state.range(0));
    for (auto _ : state) {
        gfx::ImagePtr out = gfx::Resize(*p, p->width() * pc / 100, p->height() * pc / 100, gfx::SamplingOptions::Mitchell());
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Resize)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_FineRotationFull(benchmark::State& state) {
    const gfx::ImagePtr& p = Photo24MP();
    const bool crop = state.range(0) != 0;
    for (auto _ : state) {
        gfx::ImagePtr out = RotateImage(p, 7.3f, false, crop);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_FineRotationFull)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Built once per base picture (the first live frame pays it).
void BM_LiveProxyBuild(benchmark::State& state) {
    const gfx::ImagePtr& p = Photo24MP();
    for (auto _ : state) benchmark::DoNotOptimize(canvas::DownscaleToMaxSide(p, 2048));
}
BENCHMARK(BM_LiveProxyBuild)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Every later drag frame: the proxy drawn rotated over a 1600 x 1000 canvas.
void BM_LiveDragFrame(benchmark::State& state) {
    const gfx::ImagePtr proxy = canvas::DownscaleToMaxSide(Photo24MP(), 2048);
    QImage frame(1600, 1000, QImage::Format_ARGB32_Premultiplied);
    const double zoom = 1600.0 / 6000 * 0.9;
    float angle = 0;
    for (auto _ : state) {
        QPainter p(&frame);
        p.fillRect(frame.rect(), QColor(0x11, 0x18, 0x27));
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.translate(800, 500);
        p.rotate(angle += 0.1f);
        const QSizeF s(6000 * zoom, 4000 * zoom);
        p.drawImage(QRectF(QPointF(-s.width() / 2, -s.height() / 2), s), proxy->qimage());
        p.end();
        benchmark::DoNotOptimize(frame.bits());
    }
}
BENCHMARK(BM_LiveDragFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_OverlayBackdrop4K(benchmark::State& state) {
    const QImage shot = gfx::Resize(*Photo24MP(), 3840, 2160)->qimage();
    for (auto _ : state) benchmark::DoNotOptimize(tools::MakeOverlayBackdrop(shot, 1.0));
}
BENCHMARK(BM_OverlayBackdrop4K)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

QApplication& App() {
    static int argc = 1;
    static char name[] = "picture_tools_bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

// A 3840 x 2160 window: a column of buttons beside the canvas showing the photo fitted, its
// display copy landed; each iteration grabs the window and makes the backdrop from the grab.
void BM_OverlayGrabAndBlur4K(benchmark::State& state) {
    App();
    QWidget window;
    window.resize(3840, 2160);
    auto* row = new QHBoxLayout(&window);
    auto* column = new QVBoxLayout;
    for (int i = 0; i < 12; ++i) column->addWidget(new QPushButton(QStringLiteral("Entry %1").arg(i)));
    column->addStretch(1);
    row->addLayout(column);
    auto* view = new TCanvasView;
    view->Workers().RunWorker = [](std::function<void()> job) { job(); };
    row->addWidget(view, 1);
    window.show();
    view->SetPictures(Photo24MP(), Photo24MP());
    view->Controller().CalculateBestFitAndCenter();
    // Laid out first, then the display copy for the final size landed: as on screen when a panel opens.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, 0);
        window.grab();
    }
    QCoreApplication::sendPostedEvents(nullptr, 0);
    const bool blur = state.range(0) != 0;
    for (auto _ : state) {
        const QPixmap shot = window.grab();
        // As the window does: the backdrop handed to a pixmap.
        if (blur) benchmark::DoNotOptimize(QPixmap::fromImage(tools::MakeOverlayBackdrop(shot.toImage(), shot.devicePixelRatio())));
        else benchmark::DoNotOptimize(shot);
    }
}
// 0: the grab alone; 1: grab and backdrop.
BENCHMARK(BM_OverlayGrabAndBlur4K)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
