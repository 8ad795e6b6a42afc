// Crosshatch 103, crosshatch 2 104 and comic print 203 give the same picture for any worker count.
#include "core/U_ParallelFor.h"
#include "effects/drawing/U_ComicPrint.h"
#include "effects/drawing/U_Crosshatch.h"
#include "effects/drawing/U_PenHatch.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include <functional>

using namespace phototest;

namespace {

class PoolLimit {
public:
    // The old limit is read in the initialiser, before the body replaces it. The destructor puts
    // it back on each way out of the scope, so a limit of 1 cannot slow or hide threading in later
    // tests.
    explicit PoolLimit(int n) : before_(PoolThreadLimit()) { SetPoolThreadLimit(n); }
    ~PoolLimit() { SetPoolThreadLimit(before_); }

private:
    int before_;
};

using TEffectRun = std::function<void(const gfx::ImagePtr&, gfx::Surface&)>;

std::vector<uint8_t> Pixels(const TEffectRun& run, const gfx::ImagePtr& src, int workers) {
    // Stays in force until the pixels have been copied out, then the former limit returns.
    PoolLimit limit(workers);
    gfx::SurfacePtr out = gfx::Surface::MakeRaster(src->width(), src->height());
    run(src, *out);
    const gfx::ImagePtr snap = out->snapshot();
    return std::vector<uint8_t>(snap->pixels(), snap->pixels() + size_t(src->width()) * src->height() * 4);
}

}  // namespace

TEST(HatchAndPrintMT, SamePictureForAnyWorkerCount) {
    // Tall enough for many row bands; a transparent strip checks the alpha paths too.
    const gfx::ImagePtr src = MakeSceneWithAlpha(330, 420);
    // The lambdas below capture this frame by reference, so it must outlive the table. Its size
    // equals the source's, which makes the run a whole picture and not a crop.
    TPenFrame frame;
    frame.FullW = 330;
    frame.FullH = 420;
    const struct {
        const char* name;
        TEffectRun run;
    } effects[] = {
        {"crosshatch", [&](const gfx::ImagePtr& s, gfx::Surface& d) { CrosshatchWith(s, d, 90, 50, 60, 40, 50, false, frame); }},
        {"crosshatch 2", [&](const gfx::ImagePtr& s, gfx::Surface& d) { PenHatchWith(s, d, 60, 50, 80, 20, 45, false, frame); }},
        {"comic print", [](const gfx::ImagePtr& s, gfx::Surface& d) { ComicPrintHalftone(s, d, 30, 10, 100, 60, 80, false); }},
    };
    for (const auto& e : effects) {
        // The single-worker picture is the reference; larger counts are compared with it byte by
        // byte.
        const std::vector<uint8_t> one = Pixels(e.run, src, 1);
        for (int workers : {2, 3, 8}) EXPECT_TRUE(one == Pixels(e.run, src, workers)) << e.name << " " << workers;
    }
}
