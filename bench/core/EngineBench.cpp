// What the effect engine itself costs: a preview of a no-op effect on a 1200 x 800 view (worker
// start, the user-interface round trips, cut-out, destination, publication), the synchronous entry,
// and an empty parallel loop over picture rows.
#include "core/U_EffectDispatch.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectRunner.h"
#include "core/U_ParallelFor.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include <QColor>
#include <QImage>
#include <benchmark/benchmark.h>
#include <atomic>

namespace {

// Times the effect engine around an effect that does nothing, so what is left is the engine's own
// work. The preview case goes through shared state: it installs a host that counts results,
// registers the effect as number 300 and puts a picture in Work(), then starts one run per
// iteration and waits for it. The synchronous case needs only the registered effect and hands over
// its pictures directly. Both clear the effect table at the end, so each registers the effect
// anew.
struct TBenchHost : IEffectHost {
    int published = 0;
    QSize view{1200, 800};
    QSize PreviewViewSize() override { return view; }
    void ShowPreviewResult(const gfx::ImagePtr&, int, int) override { ++published; }
};

void NoOp(const gfx::ImagePtr&, gfx::Surface&, int, int, int, int, int, bool) {}

gfx::ImagePtr Picture(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(90, 120, 150));
    return gfx::Image::FromQImage(img);
}

void BM_PreviewOverhead(benchmark::State& state) {
    SetUiThread();
    TBenchHost host;
    host.view = QSize(int(state.range(0)), int(state.range(1)));
    SetEffectHost(&host);
    RegisterEffect(300, NoOp);
    Work().VAzSourceImage = Picture(4000, 3000);
    Work().VAzImage = Work().VAzSourceImage;
    // A 1200 x 800 view starting here ends at (1700, 1200), well inside the 4000 x 3000 picture.
    Work().PreviewStartX = 500;
    Work().PreviewStartY = 400;
    for (auto _ : state) {
        ProcessEffect(300, 50, 50, 50, 50, 50, true);
        // Without the wait the loop would time little more than the start of a run.
        WaitForEffectRuns(10000);
    }
    // Exactly one result per iteration is expected; a lost or doubled one marks the benchmark as
    // failed.
    if (host.published != int(state.iterations())) state.SkipWithError("preview not published");
    // The host is a local, so the pointer to it is withdrawn before it goes out of scope.
    SetEffectHost(nullptr);
    ClearEffectTableForTesting();
}
BENCHMARK(BM_PreviewOverhead)->Args({1200, 800})->Args({16, 16})->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SyncEntryOverhead(benchmark::State& state) {
    SetUiThread();
    RegisterEffect(300, NoOp);
    const gfx::ImagePtr src = Picture(1200, 800);
    gfx::SurfacePtr dest = gfx::Surface::MakeRaster(1200, 800);
    for (auto _ : state) ProcessEffectOnSurface(src, *dest, 300, 50, 50, 50, 50, 50, true);
    ClearEffectTableForTesting();
}
BENCHMARK(BM_SyncEntryOverhead)->Unit(benchmark::kMicrosecond);

void BM_EmptyRowLoop(benchmark::State& state) {
    std::atomic<int> sink{0};
    for (auto _ : state) ParallelFor(0, 3000, [&](int y) { benchmark::DoNotOptimize(y); });
    benchmark::DoNotOptimize(sink.load());
}
BENCHMARK(BM_EmptyRowLoop)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
