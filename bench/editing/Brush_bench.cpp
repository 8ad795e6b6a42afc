// The effect brush on the 12-megapixel photo with the standard stroke of the "-brushbench" mode
// (brush 207 px, softness 0.5, across the picture): for 401 (P5 = 60) and 404 the four stages of
// a stroke, the first stroke (empty cache), the same stroke again (from the cache), the block
// plan without cache and the plain render of the whole crop. Then the overlay's stamping at brush
// size 500: time per stamp and per pointer move of one stamp (the frame budget is 16 ms).
#include "../support/BenchPhoto.h"
#include "core/U_EffectDispatch.h"
#include "core/U_WorkState.h"
#include "editing/U_BrushBench.h"
#include "editing/U_BrushEngine.h"
#include "editing/U_ManualBrush.h"
#include "effects/EffectTable.h"
#include <QElapsedTimer>
#include <QFile>
#include <cmath>
#include <benchmark/benchmark.h>

namespace {

struct TSetup {
    gfx::ImagePtr stroke;
    QRect pr, sr;
    TSetup() {
        InstallEffectTable();
        QFile cube(QStringLiteral(QL_TESTDATA_DIR "/luts/TEAL_ORANGE.cube"));
        if (cube.open(QIODevice::ReadOnly)) Work().FLUTData = cube.readAll();
        Work().FLUTName = QStringLiteral("TEAL_ORANGE");
        const gfx::ImagePtr& p = bench::SharedPhoto12MP();
        Work().VAzImage = Work().VAzSourceImage = p;
        const int w = p->width(), h = p->height();
        const float brush = float(std::lround(std::sqrt(double(w) * w + double(h) * h) * 0.04));
        stroke = MakeBenchStroke(w, h, brush, 0.5f, {QPointF(0.15 * w, 0.25 * h), QPointF(0.85 * w, 0.75 * h)});
        BrushCropRects(p, p, MaskBoundsOf(stroke), pr, sr);
    }
};
const TSetup& Setup() {
    static const TSetup s;
    return s;
}

double Ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

// range(0): effect; range(1): 0 first stroke, 1 cached second stroke, 2 block plan uncached,
// 3 whole crop in one run.
void BM_BrushStroke(benchmark::State& state) {
    const TSetup& s = Setup();
    const gfx::ImagePtr& pic = bench::SharedPhoto12MP();
    const int effect = int(state.range(0)), mode = int(state.range(1));
    const int p[5] = {effect == 401 ? 52 : 100, effect == 401 ? 52 : 50, effect == 401 ? 55 : 50,
                      effect == 401 ? 15 : 50, effect == 401 ? 60 : 50};
    int reach = 0;
    const QString key = BrushCachePolicy(effect, p[0], p[1], p[2], p[3], p[4], reach);
    static const char* const names[] = {"first", "cached", "plan", "whole"};
    state.SetLabel(QStringLiteral("%1 %2 crop %3x%4").arg(effect).arg(names[mode]).arg(s.pr.width())
                       .arg(s.pr.height()).toStdString());
    ResetBrushCache();
    int64_t area = 0;
    if (mode == 1) RenderBrushEffect(pic, pic, s.stroke, s.pr, s.sr, effect, p[0], p[1], p[2], p[3], p[4], reach, key, area);
    double tb = 0, te = 0, tm = 0, tc = 0, mpx = 0;
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        if (mode == 0) {
            state.PauseTiming();
            ResetBrushCache();
            state.ResumeTiming();
        }
        QElapsedTimer t;
        t.start();
        QRect pr, sr;
        BrushCropRects(pic, pic, MaskBoundsOf(s.stroke), pr, sr);
        tb += Ms(t);
        t.restart();
        gfx::ImagePtr rendered;
        if (mode == 3)
            rendered = RenderBrushRect(pic, pic, pr, sr, effect, p[0], p[1], p[2], p[3], p[4], s.stroke);
        else
            rendered = RenderBrushEffect(pic, pic, s.stroke, pr, sr, effect, p[0], p[1], p[2], p[3], p[4], reach,
                                         mode == 2 ? QString() : key, area);
        te += Ms(t);
        mpx += mode == 3 ? double(pr.width()) * pr.height() / 1e6 : double(area) / 1e6;
        t.restart();
        const gfx::ImagePtr masked = ApplyBrushMask(rendered, s.stroke->subset(pr));
        tm += Ms(t);
        t.restart();
        benchmark::DoNotOptimize(CompositeBrushResult(pic, masked, pr.left(), pr.top(), 1.0f));
        tc += Ms(t);
    }
    const double n = double(state.iterations());
    state.counters["t_bounds_ms"] = tb / n;
    state.counters["t_effect_ms"] = te / n;
    state.counters["t_mask_ms"] = tm / n;
    state.counters["t_composite_ms"] = tc / n;
    state.counters["effect_mpx"] = mpx / n;
    state.counters["cpu_s"] = (bench::ProcessCpuSeconds() - cpu0) / n;
    ResetBrushCache();
}

// Stamping at brush size 500 over the 12-megapixel picture shown 1:1: each iteration is one
// pointer move of one stamp spacing (100 px), so its time is the stroke's work per frame.
void BM_BrushStamps(benchmark::State& state) {
    const gfx::ImagePtr& pic = bench::SharedPhoto12MP();
    TBrushStrokeModel m;
    m.BrushSize = 500;
    m.Softness = float(state.range(0)) / 100.0f;
    m.SyncPictureSize(pic->width(), pic->height());
    m.BuildStamp();
    const QRectF rect(0, 0, pic->width(), pic->height());
    QPointF at(300, 300);
    m.BeginStroke(at, rect);
    const int before = m.StampCount();
    double dir = 1;
    for (auto _ : state) {
        at.rx() += 100 * dir;
        if (at.x() > pic->width() - 300 || at.x() < 300) {
            dir = -dir;
            at.ry() += 100;
            if (at.y() > pic->height() - 300) at.setY(300);
        }
        m.StrokeTo(at, rect);
    }
    state.counters["stamps_per_s"] =
        benchmark::Counter(double(m.StampCount() - before), benchmark::Counter::kIsRate);
    state.SetLabel(QStringLiteral("softness %1").arg(state.range(0)).toStdString());
}

}  // namespace

BENCHMARK(BM_BrushStroke)
    ->ArgsProduct({{401, 404}, {0, 1, 2, 3}})
    ->ArgNames({"effect", "mode"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_BrushStamps)->Arg(0)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
