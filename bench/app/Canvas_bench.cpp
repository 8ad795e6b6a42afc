// Canvas on a 24-megapixel picture: the first frame, frames while panning, and the display copies.
#include "app/U_Canvas.h"
#include "app/U_CanvasCopies.h"
#include <QApplication>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <cmath>

namespace {

// The platform variable is set before the application is constructed, because Qt picks its
// platform plugin at that point. argc and argv are static because QApplication keeps referring to
// them as long as it lives.
QApplication& App() {
    static int argc = 1;
    static char name[] = "canvas_bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

// 6000 x 4000 with smooth gradients and fine stripes, like a sharp photograph.
const gfx::ImagePtr& Picture24() {
    static const gfx::ImagePtr img = [] {
        QImage q(6000, 4000, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < q.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(q.scanLine(y));
            for (int x = 0; x < q.width(); ++x) {
                // A checkerboard of cells 2 pixels wide and 3 high, adding 0 or 40: at y = 0, x =
                // 0 and 1 give 0, x = 2 and 3 give 40. The sum with the gradient can pass 255 and
                // wraps: at x = 5999 red is 254 + 40 = 294, stored as 38.
                const int fine = ((x / 2 + y / 3) & 1) * 40;
                row[x] = qRgb((x * 255 / 6000 + fine) & 255, (y * 255 / 4000) & 255, ((x + y) / 40 + fine) & 255);
            }
        }
        return gfx::Image::FromQImage(std::move(q));
    }();
    return img;
}

// Runs each job on the calling thread, so it has finished when RunWorker returns and no background
// work overlaps the timed frames.
void InlineWorkers(TCanvasView& v) {
    v.Workers().RunWorker = [](std::function<void()> job) { job(); };
}

// The view is made anew in every pass, so nothing kept by an earlier one can shorten the frame.
// Creating, showing and fitting it are part of the time.
void BM_FirstFrame(benchmark::State& state) {
    App();
    const gfx::ImagePtr& img = Picture24();
    for (auto _ : state) {
        TCanvasView v;
        v.resize(1600, 1000);
        v.Workers().RunWorker = [](std::function<void()>) {};  // the copy is still building
        v.show();
        v.SetPictures(img, img);
        v.Controller().CalculateBestFitAndCenter();
        benchmark::DoNotOptimize(v.grab());
    }
}
BENCHMARK(BM_FirstFrame)->Unit(benchmark::kMillisecond);

void BM_PanFrame(benchmark::State& state) {
    App();
    TCanvasView v;
    v.resize(1600, 1000);
    InlineWorkers(v);
    v.show();
    v.SetPictures(Picture24(), Picture24());
    const bool zoomed = state.range(0) != 0;
    if (zoomed)
        v.Controller().FullSizeAndCenter();
    else
        v.Controller().CalculateBestFitAndCenter();
    v.grab();
    // Delivers pending posted events without an event loop. This and the paints on either side
    // come before the loop, so the timing starts with a settled view.
    QCoreApplication::sendPostedEvents(nullptr, 0);  // land the display copies
    v.grab();
    int i = 0;
    for (auto _ : state) {
        // Moves 3 right for 64 frames, then 3 left for 64, so x stays within 192 of its start
        // while y gains 1 per frame.
        v.Controller().PanBy(QPointF((i++ & 64) ? -3 : 3, 1));
        benchmark::DoNotOptimize(v.grab());
    }
}
BENCHMARK(BM_PanFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BuildDisplayCopy(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(canvas::BuildHqDownscale(Picture24(), 1500, 1000, 0));
}
BENCHMARK(BM_BuildDisplayCopy)->Unit(benchmark::kMillisecond);

void BM_BuildReducedCopy(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(canvas::DownscaleToMaxSide(Picture24(), 2048));
}
BENCHMARK(BM_BuildReducedCopy)->Unit(benchmark::kMillisecond);

// 0.25 is 1500 / 6000, the reduction used in BM_BuildDisplayCopy.
void BM_FineDetailTest(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(canvas::HasFineDetail(*Picture24(), 0.25));
}
BENCHMARK(BM_FineDetailTest)->Unit(benchmark::kMillisecond);

}  // namespace
