// The smart eraser on the 12-megapixel photo: a 480 x 480 blob (0.23 MP) and strokes 20, 60 and
// 150 px wide and about 800 px long, at 1, 2 and 8 threads, with the seconds of each stage as
// counters. QL_BENCH_DUMP_MASKS=<folder> writes the masks (grey PNG) so that
// bench/editing/compare_eraser.sh can time other tools on the same holes; QL_BENCH_DIGEST=1 prints
// the digest of each hole's filled photo.
#include "../support/BenchPhoto.h"
#include "editing/U_PatchFill.h"
#include "editing/U_SmartEraser.h"
#include "platform/AtomicFile.h"
#include "platform/ThreadPool.h"
#include <QBuffer>
#include <QPainter>
#include <cstdio>
#include <benchmark/benchmark.h>

namespace {

struct THole {
    const char* name;
    gfx::ImagePtr mask;
    QRect rect;
};

THole MakeHole(int kind) {
    const gfx::ImagePtr& photo = bench::SharedPhoto12MP();
    QImage m(photo->width(), photo->height(), QImage::Format_ARGB32_Premultiplied);
    m.fill(Qt::transparent);
    QPainter p(&m);
    const char* name = "blob480";
    if (kind == 0) {
        p.fillRect(QRect(1900, 1100, 480, 480), Qt::white);
    } else {
        const int width = kind == 1 ? 20 : kind == 2 ? 60 : 150;
        name = kind == 1 ? "stroke20" : kind == 2 ? "stroke60" : "stroke150";
        p.setPen(QPen(Qt::white, width, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(1500 + 300 * kind, 900), QPointF(1700 + 300 * kind, 1675));
    }
    p.end();
    QRect r;
    for (int y = 0; y < m.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(m.constScanLine(y));
        for (int x = 0; x < m.width(); ++x)
            if (qAlpha(row[x])) r = r.united(QRect(x, y, 1, 1));
    }
    if (const char* dir = std::getenv("QL_BENCH_DUMP_MASKS")) {
        QByteArray png;
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        m.convertToFormat(QImage::Format_Grayscale8).save(&buf, "PNG");
        const QString failed = platform::WriteFileAtomically(QString::fromLocal8Bit(dir) + "/" + name + ".png", png);
        if (!failed.isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(failed));
    }
    return {name, gfx::Image::FromQImage(m), r};
}

const THole& Hole(int kind) {
    static const THole holes[4] = {MakeHole(0), MakeHole(1), MakeHole(2), MakeHole(3)};
    return holes[kind];
}

void BM_SmartErase(benchmark::State& state) {
    const THole& h = Hole(int(state.range(0)));
    platform::PoolLimitScope limit(int(state.range(1)));
    state.SetLabel(h.name);
    TEraserTimes times;
    TEraserTimes* before = SetEraserTimes(&times);
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        gfx::ImagePtr erased;
        benchmark::DoNotOptimize(SmartErase(bench::SharedPhoto12MP(), h.mask, nullptr, h.rect, erased));
    }
    SetEraserTimes(before);
    const double n = double(state.iterations());
    state.counters["cpu_s"] = (bench::ProcessCpuSeconds() - cpu0) / n;
    state.counters["seam_s"] = times.Seam / n;
    state.counters["lines_s"] = times.Lines / n;
    state.counters["guide_s"] = times.Guidance / n;
    state.counters["levels_s"] = times.Levels / n;
    state.counters["vote_s"] = times.Vote / n;
    state.counters["smooth_s"] = times.Smoothing / n;
    state.counters["rss_MiB"] = bench::PeakRssMiB();
    // One more fill outside the timed runs, so that the timed ones let their pictures go as before.
    if (std::getenv("QL_BENCH_DIGEST")) {
        gfx::ImagePtr erased;
        const gfx::ImagePtr filled = SmartErase(bench::SharedPhoto12MP(), h.mask, nullptr, h.rect, erased);
        if (filled) bench::PrintDigestIfAsked(h.name, filled->row(0), filled->rowBytes(), filled->width(), filled->height());
    }
}

}  // namespace

BENCHMARK(BM_SmartErase)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 2, 8}})
    ->ArgNames({"hole", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
