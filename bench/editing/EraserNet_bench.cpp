// Our own time around the network runtime's Run on a 512 x 512 window, at 1, 4 and 8 threads:
// the tensor buffers and result assembly of EraserInpaint (through the stand-in runtime of the
// tests, whose Run only inverts the colours) and RefineWithNetwork on a window whose fill drew a
// false edge across a 300 x 300 hole (every step runs). The add-on's own network is not part of
// these figures: it is not on the build machine.
#include "../support/BenchPhoto.h"
#include "core/U_Workers.h"
#include "editing/U_EraserNet.h"
#include "platform/ThreadPool.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <benchmark/benchmark.h>

namespace {

constexpr int kW = 512, kH = 512;

bool InHole(int x, int y) { return x >= 106 && x < 406 && y >= 106 && y < 406; }

TPixels PhotoWindow() {
    const gfx::ImagePtr cut = bench::SharedPhoto12MP()->subset(QRect(1900, 1100, kW, kH));
    TPixels p(size_t(kW) * kH);
    for (int y = 0; y < kH; ++y) std::memcpy(&p[size_t(y) * kW], cut->row(y), size_t(kW) * 4);
    for (uint32_t& v : p) v |= 0xFF000000u;
    return p;
}

TBytes HoleMask() {
    TBytes h(size_t(kW) * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) h[size_t(y) * kW + x] = InHole(x, y);
    return h;
}

// The stand-in runtime installed as a per-user add-on, once per process. QL_ERASER_BENCH_RUNTIME
// and QL_ERASER_BENCH_MODEL, when both are set, put a real runtime library and model in its place
// (npm's onnxruntime-node and the runtime test's invert.onnx, say), so the figures include the
// real runtime's own work around a trivial network.
bool InstallStandIn() {
    static QTemporaryDir dir;
    static const bool ok = [] {
        const QString user = dir.filePath("EraserNN/");
        QDir().mkpath(user);
        const QString runtime = qEnvironmentVariable("QL_ERASER_BENCH_RUNTIME");
        const QString model = qEnvironmentVariable("QL_ERASER_BENCH_MODEL");
        const bool real = !runtime.isEmpty() && !model.isEmpty();
        if (real) {
            if (!QFile::copy(model, user + EraserModelName())) return false;
        } else {
            QFile m(user + EraserModelName());
            if (!m.open(QIODevice::WriteOnly)) return false;
            m.write("invert");
        }
        if (!QFile::link(real ? runtime : QStringLiteral(QL_FAKE_ORT), user + EraserRuntimeNames().first()))
            return false;
        SetEraserFoldersForTesting(dir.filePath("prog/"), user, dir.filePath("sys/"));
        return true;
    }();
    return ok;
}

void BM_NetBuffers(benchmark::State& state) {
    if (!InstallStandIn()) return state.SkipWithError("the stand-in runtime cannot be installed");
    const int threads = int(state.range(0));
    platform::PoolLimitScope limit(threads);
    SetEffectThreadCount(threads);
    UnloadEraserRuntime();  // the session takes the thread count when it opens
    const TPixels px = PhotoWindow();
    const TBytes hole = HoleMask();
    if (EraserInpaint(px, hole, kW, kH).empty()) return state.SkipWithError("no network result");
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) benchmark::DoNotOptimize(EraserInpaint(px, hole, kW, kH));
    state.counters["cpu_s"] = (bench::ProcessCpuSeconds() - cpu0) / double(state.iterations());
    SetEffectThreadCount(0);
}

void BM_Refine(benchmark::State& state) {
    platform::PoolLimitScope limit(int(state.range(0)));
    const TBytes hole = HoleMask();
    TPixels fill(size_t(kW) * kH), net(fill.size());
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint32_t g = !InHole(x, y) ? 128u : x - y < 0 ? 100u : 160u;
            fill[size_t(y) * kW + x] = 0xFF000000u | g * 0x010101u;
            net[size_t(y) * kW + x] = 0xFF808080u;
        }
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        TPixels out = fill;
        RefineWithNetwork(out, net, hole, kW, kH, 100);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["cpu_s"] = (bench::ProcessCpuSeconds() - cpu0) / double(state.iterations());
}

}  // namespace

BENCHMARK(BM_NetBuffers)->Arg(1)->Arg(4)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Refine)->Arg(1)->Arg(4)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
