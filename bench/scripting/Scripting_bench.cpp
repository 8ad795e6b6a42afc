// Script commands at full size: RESIZE of a 6000 x 4000 picture to 50 % and 200 %, BLEND of two
// 24-megapixel pictures at 50 % in each mode, and the engine's own cost of one EFFECT command
// over a routine that paints nothing (and over one that writes a pixel, paying for the picture's
// copy), beside a real effect (401) run through the engine and alone, at 12 MP.
// QL_BENCH_DUMP_24MP=<file.png> writes the 6000 x 4000 picture for the tools.
#include "bench/support/BenchPhoto.h"
#include "core/U_EffectDispatch.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "effects/photo/U_AdjustmentsEffect.h"
#include "scripting/U_ScriptEngine.h"
#include "scripting/U_ScriptImageOps.h"
#include <benchmark/benchmark.h>
#include <cstdlib>

namespace {

const gfx::ImagePtr& Photo24MP() {
    static const gfx::ImagePtr p = [] {
        gfx::ImagePtr img = gfx::Resize(*bench::SharedPhoto12MP(), 6000, 4000);
        if (const char* dump = std::getenv("QL_BENCH_DUMP_24MP"))
            gfx::EncodeToFile(*img, QString::fromLocal8Bit(dump), gfx::ImageFormat::Png);
        return img;
    }();
    return p;
}
// The second layer of the blends: the same picture turned upside down.
const gfx::ImagePtr& Overlay24MP() {
    static const gfx::ImagePtr p = gfx::Image::FromQImage(Photo24MP()->qimage().mirrored(false, true));
    return p;
}

const gfx::ImagePtr& OnePixel() {
    static const gfx::ImagePtr p = gfx::Resize(*bench::SharedPhoto12MP(), 1, 1);
    return p;
}

std::vector<TScriptCommand> Parse(const char* line) {
    std::vector<TScriptCommand> cmds;
    QStringList errors;
    ParseScript({QString::fromUtf8(line)}, cmds, errors);
    if (!errors.isEmpty()) std::abort();
    return cmds;
}

// The working picture is the big one; the source is one pixel, so only the result is resized.
void BM_Resize(benchmark::State& state) {
    SetUiThread();
    const auto script = Parse(state.range(0) == 50 ? "RESIZE 50% 50%" : "RESIZE 200% 200%");
    TScriptEngine engine;
    for (auto _ : state) {
        QString error;
        gfx::ImagePtr r = engine.Run(script, OnePixel(), Photo24MP(), TScriptContext{}, error);
        if (!r) std::abort();
        benchmark::DoNotOptimize(r->pixels());
    }
}
BENCHMARK(BM_Resize)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_Blend(benchmark::State& state) {
    const auto mode = gfx::BlendMode(state.range(0));
    for (auto _ : state) {
        gfx::ImagePtr r = BlendImages(Photo24MP(), Overlay24MP(), 0.5f, mode);
        benchmark::DoNotOptimize(r->pixels());
    }
}
BENCHMARK(BM_Blend)
    ->ArgName("mode")
    ->Arg(int(gfx::BlendMode::SrcOver))
    ->Arg(int(gfx::BlendMode::Multiply))
    ->Arg(int(gfx::BlendMode::Screen))
    ->Arg(int(gfx::BlendMode::Overlay))
    ->Arg(int(gfx::BlendMode::Darken))
    ->Arg(int(gfx::BlendMode::Lighten))
    ->Arg(int(gfx::BlendMode::SoftLight))
    ->Arg(int(gfx::BlendMode::HardLight))
    ->Arg(int(gfx::BlendMode::Difference))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

void PaintsNothing(const gfx::ImagePtr&, gfx::Surface&, int, int, int, int, int, bool) {}
// Writes one pixel, so the surface takes its own copy of the picture as a real effect's does.
void WritesOnePixel(const gfx::ImagePtr&, gfx::Surface& Dest, int, int, int, int, int, bool) { Dest.pixels()[0] ^= 0; }

// One EFFECT line through the engine on the 12 MP photo, with Proc registered under Code.
void RunEffectScript(benchmark::State& state, int Code, TEffectProc Proc, const char* Line) {
    SetUiThread();
    RegisterEffect(Code, Proc);
    const auto script = Parse(Line);
    const gfx::ImagePtr& photo = bench::SharedPhoto12MP();
    TScriptEngine engine;
    for (auto _ : state) {
        QString error;
        gfx::ImagePtr r = engine.Run(script, photo, photo, TScriptContext{}, error);
        benchmark::DoNotOptimize(r->pixels());
    }
}

// One EFFECT command over a routine that does nothing: surface, copy, show, dispatch, snapshot.
void BM_EngineEffectOverhead(benchmark::State& state) {
    RunEffectScript(state, 300, PaintsNothing, "EFFECT 300 0 0 0 0 0");
}
BENCHMARK(BM_EngineEffectOverhead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The same with the picture's copy that any effect writing its surface pays for.
void BM_EngineEffectOverheadWritten(benchmark::State& state) {
    RunEffectScript(state, 300, WritesOnePixel, "EFFECT 300 0 0 0 0 0");
}
BENCHMARK(BM_EngineEffectOverheadWritten)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_EngineAdjustments401(benchmark::State& state) {
    RunEffectScript(state, 401, AdjustmentsEffect, "EFFECT 401 52 52 55 15 52");
}
BENCHMARK(BM_EngineAdjustments401)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_Adjustments401Alone(benchmark::State& state) {
    const gfx::ImagePtr& photo = bench::SharedPhoto12MP();
    gfx::SurfacePtr dest = gfx::Surface::MakeRaster(photo->width(), photo->height());
    for (auto _ : state) {
        AdjustmentsEffect(photo, *dest, 52, 52, 55, 15, 52, false);
        benchmark::DoNotOptimize(dest->peekPixels());
    }
}
BENCHMARK(BM_Adjustments401Alone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
