// Memory held by the undo history after 100 effect results on a 24-megapixel photo. The photo is a
// mirrored tiling of a sample photo at its full resolution, so the encoders see real photographic
// detail. Argument 1: each result is computed then saved (as effect runs do), default budgets;
// 0: the same without budgets; 2: a burst of 100 saves of four ready results with no pause between
// them (a script pipeline), which fills the queue of pictures waiting for an encoder.
//   history_MB   encoded bytes held by the ring (MemoryUsedBytes)
//   slots        snapshots kept
//   waiting_MB   the most raw picture bytes that waited for an encoder at once
//   rss_MB       growth of the process's resident memory from before the first save to the end
#include "core/ImageHistory.h"
#include "core/U_UiThread.h"
#include "gfx/Codec.h"
#include <QFile>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kW = 6000, kH = 4000;

gfx::ImagePtr Photo24() {
    static gfx::ImagePtr photo = [] {
        const gfx::DecodeResult d =
            gfx::DecodeFile(QStringLiteral(QL_TESTDATA_DIR "/photos/plasma_ColorfulCups_2560x1600.jpg"));
        if (!d.ok()) return gfx::ImagePtr();
        const gfx::Image& t = *d.image;
        QImage out(kW, kH, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < kH; ++y) {
            const int ty = (y / t.height()) % 2 ? t.height() - 1 - y % t.height() : y % t.height();
            auto* dst = reinterpret_cast<uint32_t*>(out.scanLine(y));
            const auto* src = reinterpret_cast<const uint32_t*>(t.row(ty));
            for (int x = 0; x < kW; ++x) {
                const int tx = (x / t.width()) % 2 ? t.width() - 1 - x % t.width() : x % t.width();
                dst[x] = src[tx];
            }
        }
        return gfx::Image::FromQImage(std::move(out));
    }();
    return photo;
}

// A stand-in effect result: a tone curve that changes with every apply.
gfx::ImagePtr Result(const gfx::Image& src, int k) {
    uint8_t lut[3][256];
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v)
            lut[c][v] = uint8_t(std::clamp(255.0 * std::pow(v / 255.0, 0.6 + 0.008 * k + 0.1 * c), 0.0, 255.0));
    QImage out(src.width(), src.height(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < src.height(); ++y) {
        const uint8_t* s = src.row(y);
        uint8_t* d = out.scanLine(y);
        for (int x = 0; x < src.width(); ++x, s += 4, d += 4) {
            d[0] = lut[0][s[0]];
            d[1] = lut[1][s[1]];
            d[2] = lut[2][s[2]];
            d[3] = 255;
        }
    }
    return gfx::Image::FromQImage(std::move(out));
}

double RssMB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

void HundredApplies(benchmark::State& state) {
    SetUiThread();
    const gfx::ImagePtr source = Photo24();
    if (!source) {
        state.SkipWithError("sample photo missing");
        return;
    }
    for (auto _ : state) {
        const double rss0 = RssMB();
        THistoryEnv env;
        if (state.range(0) == 0) env.encodedBudgetBytes = env.waitingBudgetBytes = uint64_t(1) << 40;
        TImageHistory h(env);
        uint64_t waitingPeak = 0;
        std::vector<gfx::ImagePtr> ready;
        if (state.range(0) == 2)
            for (int k = 0; k < 4; ++k) ready.push_back(Result(*source, k * 20));
        h.Save(source, source);  // the opened picture
        for (int k = 0; k < 100; ++k) {
            h.Save(ready.empty() ? Result(*source, k) : ready[size_t(k % 4)], source);
            waitingPeak = std::max(waitingPeak, h.WaitingBytes());
            ProcessQueuedUiCalls();
        }
        h.Flush();
        state.counters["history_MB"] = double(h.MemoryUsedBytes()) / (1 << 20);
        state.counters["slots"] = h.Count();
        state.counters["waiting_MB"] = double(waitingPeak) / (1 << 20);
        state.counters["snapshot_MB"] = double(h.SnapshotAt(h.Count() - 1).DisplayData.size()) / (1 << 20);
        ready.clear();
        state.counters["rss_MB"] = RssMB() - rss0;
    }
}
BENCHMARK(HundredApplies)->Arg(1)->Arg(0)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
