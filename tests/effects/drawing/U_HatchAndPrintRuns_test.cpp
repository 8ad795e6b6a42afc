// Run-level rules shared by crosshatch 103, crosshatch 2 104 and comic print 203: a fixed seed
// repeats a run, a cancelled run raises the silent abort before touching the destination, and the
// comic print's progress.
#include "core/U_EffectSeed.h"
#include "effects/drawing/U_ComicPrint.h"
#include "effects/drawing/U_Crosshatch.h"
#include "effects/drawing/U_PenHatch.h"
#include "gfx/Canvas.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include <functional>

using namespace phototest;

namespace {

using TRoutine = std::function<void(const gfx::ImagePtr&, gfx::Surface&)>;

struct TEffectCase {
    const char* name;
    TRoutine run;
    bool random;  // draws from the run's seed
};

// The table is built on the first call and then shared. Wrapping each routine with its sliders
// lets the tests run the three effects through one signature.
const std::vector<TEffectCase>& Effects() {
    static const std::vector<TEffectCase> e = {
        {"crosshatch", [](const gfx::ImagePtr& s, gfx::Surface& d) { Crosshatch(s, d, 75, 50, 35, 25, 20, false); }, true},
        {"crosshatch 2", [](const gfx::ImagePtr& s, gfx::Surface& d) { PenHatch(s, d, 60, 50, 60, 40, 45, false); }, true},
        {"comic print", [](const gfx::ImagePtr& s, gfx::Surface& d) { ComicPrintHalftone(s, d, 10, 0, 100, 50, 60, false); }, false},
    };
    return e;
}

std::vector<uint8_t> Pixels(const TEffectCase& e, const gfx::ImagePtr& src) {
    // Each run gets a surface of its own, so a comparison never sees pixels left by the run
    // before.
    gfx::SurfacePtr out = gfx::Surface::MakeRaster(src->width(), src->height());
    e.run(src, *out);
    const gfx::ImagePtr snap = out->snapshot();
    return std::vector<uint8_t>(snap->pixels(), snap->pixels() + size_t(src->width()) * src->height() * 4);
}

}  // namespace

TEST(HatchAndPrintRuns, FixedSeedRepeatsARunAndAnotherSeedChangesIt) {
    const gfx::ImagePtr src = MakeScene(150, 110);
    for (const TEffectCase& e : Effects()) {
        SetFixedSeed(true, 11);
        const std::vector<uint8_t> a = Pixels(e, src), b = Pixels(e, src);
        SetFixedSeed(true, 12);
        const std::vector<uint8_t> c = Pixels(e, src);
        // The fixed seed is global and would carry over into later tests, so it is released before
        // the results are judged.
        SetFixedSeed(false, 0);
        EXPECT_TRUE(a == b) << e.name;
        // Tests both directions: effects marked random must change with the seed, and the comic
        // print must give the same bytes under seeds 11 and 12.
        EXPECT_EQ(a != c, e.random) << e.name;
    }
}

TEST(HatchAndPrintRuns, CancelledRunRaisesTheSilentAbortAndLeavesDest) {
    for (const TEffectCase& e : Effects()) {
        RecordingHost host;
        Work().FCancel = true;
        gfx::SurfacePtr out = gfx::Surface::MakeRaster(40, 30);
        out->canvas().clear(0xFF102030u);
        // The marker colour has to reach the pixels before the run, otherwise the check below
        // could not tell an untouched surface from a pending clear.
        out->canvas().flush();
        EXPECT_THROW(e.run(MakeScene(40, 30), *out), EAbort) << e.name;
        EXPECT_EQ(At(*out, 5, 5), 0xFF102030u) << e.name;
    }
}

TEST(HatchAndPrintRuns, ComicPrintOfBlackOnlyScreensFrom66To88) {
    RecordingHost host;
    gfx::SurfacePtr out = gfx::Surface::MakeRaster(120, 600);
    ComicPrintHalftone(MakeScene(120, 600), *out, 10, 0, 100, 4, 60, false);
    const std::vector<int> p = host.Drain();
    // An assertion that ends the test, because back() below is undefined on an empty vector.
    ASSERT_FALSE(p.empty());
    bool saw95 = false;
    for (int v : p) {
        // Progress 0 and values from 95 up are exempt. What lies between must stay in 66 to 88, so
        // a report of 40 would fail here.
        if (v > 0 && v < 95) EXPECT_GE(v, 66) << v;
        if (v > 0 && v < 95) EXPECT_LE(v, 88) << v;
        saw95 |= v == 95;
    }
    EXPECT_TRUE(saw95);
    EXPECT_EQ(p.back(), 101);
}
