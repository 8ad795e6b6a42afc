// Decode speed of our Zstandard decoder on a whole file held in memory, in decoded bytes per
// second. The file (a 64 MiB corpus compressed by Debian's zstd) is made by zstd_compare.sh,
// which also times `zstd -d` on it; point QL_ZSTD_BENCH_FILES at one or more .zst files
// (separated by ':').
#include "assets/U_Zstd.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <benchmark/benchmark.h>

namespace {

void BM_ZstdDecode(benchmark::State& state, const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        state.SkipWithError("cannot read the compressed corpus");
        return;
    }
    const QByteArray packed = f.readAll();
    int64_t decoded = 0;
    for (auto _ : state) {
        const QByteArray out = assets::ZstdDecompress(packed);
        decoded = out.size();
        benchmark::DoNotOptimize(out.constData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * decoded);
    state.counters["ratio"] = double(decoded) / double(packed.size());
}

const bool kRegistered = [] {
    const QString files = qEnvironmentVariable("QL_ZSTD_BENCH_FILES", QDir::tempPath() + QStringLiteral("/ql_zstd_corpus.l3.zst"));
    for (const QString& p : files.split(':', Qt::SkipEmptyParts))
        benchmark::RegisterBenchmark(("ZstdDecode/" + p.section('/', -1)).toStdString().c_str(),
                                     [p](benchmark::State& s) { BM_ZstdDecode(s, p); })
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);
    return true;
}();

}  // namespace
