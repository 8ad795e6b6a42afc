// Brush import speed: the real ABR file of 31 tips (21 shrunk to 256 px) and a hand-built brush
// archive of 120 brushes with Zstandard tiles, the archive at 1 and at all pool threads.
#include "assets/U_ABRReader.h"
#include "assets/U_AFBrushReader.h"
#include "core/U_ParallelFor.h"
#include "tests/assets/BrushFixtures.h"

#include <QFile>
#include <benchmark/benchmark.h>

namespace {

void BM_AbrRealFile(benchmark::State& state) {
    QFile f(QStringLiteral(QL_TESTDATA_DIR "/brushes/krita_brushes_by_mar_ka_d338ela.abr"));
    if (!f.open(QIODevice::ReadOnly)) {
        state.SkipWithError("cannot read the brush file");
        return;
    }
    const QByteArray data = f.readAll();
    for (auto _ : state) {
        std::vector<gfx::ImagePtr> tips;
        benchmark::DoNotOptimize(LoadABRBrushes(data, tips, 256, 150, {}));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * data.size());
}
BENCHMARK(BM_AbrRealFile)->Unit(benchmark::kMillisecond);

void BM_AfArchive(benchmark::State& state) {
    std::vector<brushfix::TAFBrush> brushes;
    for (int i = 0; i < 120; ++i) brushes.push_back(brushfix::AFDisc(200 + (i * 37) % 400, 150 + (i * 53) % 500));
    const QByteArray archive = brushfix::AFArchive(brushfix::AFBrushEntries(brushes, true));
    const int before = PoolThreadLimit();
    SetPoolThreadLimit(int(state.range(0)));
    for (auto _ : state) {
        std::vector<gfx::ImagePtr> tips;
        benchmark::DoNotOptimize(LoadAFBrushes(archive, tips, 256, 150, {}));
    }
    SetPoolThreadLimit(before);
    state.counters["threads"] = double(state.range(0));
}
BENCHMARK(BM_AfArchive)->Arg(1)->Arg(12)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
