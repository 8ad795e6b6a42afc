#include "effects/painting/U_Watercolor2.h"
#include "assets/U_repository.h"
#include "core/U_EffectHost.h"
#include "core/U_ParallelFor.h"
#include "core/U_RunContext.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "effects/painting/U_PaintingFrame.h"
#include "gfx/Canvas.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include <gtest/gtest.h>
#include <cstring>

using namespace phototest;

namespace {

constexpr uint32_t kCreated = 0xFF102030;  // what the runner's surface holds before the routine

// The repository (and with it the paper grain) exists for every test of this file.
class RepositoryEnv : public ::testing::Environment {
public:
    void SetUp() override {
        SetUiThread();
        ASSERT_NE(CreateForm3(), nullptr);
        ASSERT_TRUE(LoadWatercolorPaperTable().PaperTableLoaded);
    }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new RepositoryEnv);

// Runs the routine on Dest as a run at a fixed seed would.
void RunInto(const gfx::ImagePtr& src, gfx::Surface& dest, std::array<int, 5> p, bool preview, uint32_t seed) {
    TRandom rng(seed);
    TRunRandomScope rs(rng);
    auto ctx = std::make_shared<TRunContext>();
    ctx->IsPreview = preview;
    ctx->Options = SnapshotEffectOptions();
    TRunContextScope cs(ctx);
    RegionGrowing(src, dest, p[0], p[1], p[2], p[3], p[4], preview);
}

gfx::SurfacePtr Paint(const gfx::ImagePtr& src, std::array<int, 5> p, bool preview = false, uint32_t seed = 7) {
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(src->width(), src->height());
    s->canvas().clear(kCreated);
    s->canvas().flush();
    RunInto(src, *s, p, preview, seed);
    return s;
}

bool SameSurface(gfx::Surface& a, gfx::Surface& b) {
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.row(y), b.row(y), size_t(a.width()) * 4) != 0) return false;
    return true;
}

// Grain of the paper at (x, y), as a region with no offset or the empty-canvas fill sees it.
int Grain(int x, int y) {
    const TPaperTable& t = LoadWatercolorPaperTable();
    return (t.PaperTableMean - t.At(x % 1023, y % 767)) * 75 / 255;
}

// A picture with flat patches, soft gradients and hard edges, so regions of every size form.
gfx::ImagePtr Patches(int w, int h) {
    return MakeImage(w, h, [](int x, int y) {
        const int cell = (x / 23 + 3 * (y / 17)) % 5;
        const int r = 60 + cell * 35 + x % 7, g = 200 - cell * 30 + y % 5, b = 90 + (x + y) % 40;
        return Px(r, g, b);
    });
}

TEST(Watercolor2Settings, DerivedValues) {
    struct Case {
        std::array<int, 5> p;
        int coverage, bright, edgeMax, satStep;
        float edge, sat;
    };
    const Case cases[] = {
        {{90, 20, 60, 20, 55}, 126, 153, 26, 10, 0.4f, 1.1f},  // defaults
        {{0, 0, 50, 0, 50}, 0, 127, 0, 0, 0.0f, 1.0f},          // brightness, edges, saturation off
        {{100, 100, 100, 100, 100}, 140, 255, 130, 100, 2.0f, 2.0f},
        {{1, 5, 0, 5, 0}, 1, 0, 6, -100, 0.1f, 0.0f},           // 6.5 rounds to even
    };
    for (const Case& c : cases) {
        const TRegionGrowingSettings s = RegionGrowingSettings(c.p[0], c.p[1], c.p[2], c.p[3], c.p[4]);
        SCOPED_TRACE(c.p[0]);
        EXPECT_EQ(s.CoverageLimit, c.coverage);
        EXPECT_EQ(s.Threshold, c.p[1]);
        EXPECT_EQ(s.Bright, c.bright);
        EXPECT_EQ(s.EdgeMax, c.edgeMax);
        EXPECT_EQ(s.SaturationStep, c.satStep);
        EXPECT_FLOAT_EQ(s.EdgeFactor, c.edge);
        EXPECT_FLOAT_EQ(s.Saturation, c.sat);
    }
}

// Below 4 pixels on a side nothing is drawn.
TEST(Watercolor2, TooSmallSourceDrawsNothing) {
    for (const QSize sz : {QSize(3, 40), QSize(40, 3)}) {
        gfx::SurfacePtr s = Paint(Patches(sz.width(), sz.height()), {90, 20, 60, 20, 55});
        for (int y = 0; y < s->height(); ++y)
            for (int x = 0; x < s->width(); ++x) ASSERT_EQ(At(*s, x, y), kCreated);
    }
}

// Near-white everywhere gives no seed: the empty canvas shows the source with paper grain only.
TEST(Watercolor2, NoSeedFillsEmptyCanvasWithGrainedSource) {
    const gfx::ImagePtr white = MakeImage(40, 30, [](int, int) { return Px(250, 252, 254); });
    gfx::SurfacePtr s = Paint(white, {90, 20, 50, 0, 50});
    int grained = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const int g = Grain(x, y);
            grained += g != 0;
            auto c = [g](int v) { return std::clamp(v + g, 0, 254); };
            ASSERT_EQ(At(*s, x, y), Px(c(250), c(252), c(254))) << x << "," << y;
        }
    EXPECT_GT(grained, 100);
}

// A picture too small for a ring of radius 8 never grows a region: painting over leaves the
// previous picture exactly as it was, even with every finishing step on.
TEST(Watercolor2, PaintingOverKeepsUnpaintedPixelsUntouched) {
    RecordingHost host;
    Work().FEraseBdChecked = false;
    const gfx::ImagePtr previous = MakeImage(8, 8, [](int x, int y) { return Px(x * 30, 100, y * 30); });
    Work().VAzImage = previous;
    gfx::SurfacePtr s = Paint(Patches(8, 8), {100, 100, 100, 100, 100});
    Work().VAzImage = nullptr;
    Work().FEraseBdChecked = true;
    EXPECT_LT(MaxDiff(*s, *previous), 1);
}

// Over a shown picture, translucent source pixels keep it; solid ones are painted with the source's
// alpha, and nothing breaks premultiplication.
TEST(Watercolor2, PaintingOverPaintsOnlySolidPixels) {
    RecordingHost host;
    Work().FEraseBdChecked = false;
    const gfx::ImagePtr previous = MakeImage(120, 90, [](int, int) { return Px(10, 200, 30); });
    Work().VAzImage = previous;
    const gfx::ImagePtr src = MakeImage(120, 90, [](int x, int y) {
        if (x < 40) return Px(200, 40, 40, 100);  // translucent: never joins a region
        return Px(60 + (y / 30) * 60, 80, 160 + (x / 40) * 30);
    });
    gfx::SurfacePtr s = Paint(src, {100, 20, 60, 20, 55});
    Work().VAzImage = nullptr;
    Work().FEraseBdChecked = true;
    int changed = 0;
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 120; ++x) {
            const uint32_t p = At(*s, x, y);
            if (x < 40) {
                ASSERT_EQ(p, At(*previous, x, y)) << x << "," << y;
            } else {
                changed += p != At(*previous, x, y);
            }
            ASSERT_EQ(A(p), 255);
        }
    EXPECT_GT(changed, 80 * 90 * 8 / 10);
}

// Sources with transparent and translucent areas, with sliders that push colours up: no colour
// byte above alpha, solid pixels keep the source alpha, transparent ones stay empty.
TEST(Watercolor2, OutputStaysPremultipliedOnTransparentSources) {
    const gfx::ImagePtr src = MakeImage(160, 120, [](int x, int y) -> uint32_t {
        if (y < 30) return 0;
        if (y < 60) return Px(240, 230 - x, 200, 60 + (x * 3) % 190);
        if (x < 80) return Px(255, 250, 252, 200);  // colours at the alpha: shade and grain push past it
        return Px(200 + x % 50, 180, 170 + y % 60);
    });
    const std::array<int, 5> sliders[] = {{90, 20, 50, 0, 50}, {90, 20, 60, 20, 55}, {100, 80, 100, 0, 100}, {60, 10, 0, 100, 0}};
    for (const auto& p : sliders) {
        for (bool preview : {false, true}) {
            gfx::SurfacePtr s = Paint(src, p, preview);
            EXPECT_TRUE(PremulValid(*s));
            for (int y = 0; y < 120; ++y)
                for (int x = 0; x < 160; ++x) {
                    const uint32_t sp = At(*src, x, y), dp = At(*s, x, y);
                    if (A(sp) >= 128) {
                        ASSERT_EQ(A(dp), A(sp)) << x << "," << y;
                    }
                    if (A(sp) == 0) {
                        ASSERT_EQ(dp, 0u) << x << "," << y;
                    }
                }
        }
    }
}

TEST(Watercolor2, PaintsRegionsAndRepeatsAtAFixedSeed) {
    const gfx::ImagePtr src = Patches(200, 150);
    gfx::SurfacePtr a = Paint(src, {90, 20, 60, 20, 55}, false, 11);
    gfx::SurfacePtr b = Paint(src, {90, 20, 60, 20, 55}, false, 11);
    gfx::SurfacePtr c = Paint(src, {90, 20, 60, 20, 55}, false, 12);
    EXPECT_TRUE(SameSurface(*a, *b));
    EXPECT_FALSE(SameSurface(*a, *c));
    EXPECT_GT(MaxDiff(*a, *src), 10);  // painted, not a copy
}

// The per-pixel steps run in parallel; the picture must not depend on how many threads ran them.
TEST(Watercolor2, SameResultForOneAndFourWorkers) {
    const gfx::ImagePtr src = Patches(300, 200);
    const int before = PoolThreadLimit();
    SetPoolThreadLimit(1);
    gfx::SurfacePtr one = Paint(src, {90, 20, 70, 60, 70}, false, 5);
    SetPoolThreadLimit(4);
    gfx::SurfacePtr four = Paint(src, {90, 20, 70, 60, 70}, false, 5);
    SetPoolThreadLimit(before);
    EXPECT_TRUE(SameSurface(*one, *four));
}

// A host whose canvas redraw (the feedback picture) presses cancel.
class CancelOnFeedbackHost : public RecordingHost {
public:
    void RedrawCanvas() override {
        ++redraws;
        Work().FCancel = true;
    }
    int redraws = 0;
};

// Cancelling a full run: EAbort, Dest as the runner made it, the shown picture a valid feedback
// picture of the whole size, progress ended with 101.
TEST(Watercolor2, CancelledFullRunKeepsValidPicture) {
    CancelOnFeedbackHost host;
    Work().FEraseBdChecked = true;
    const gfx::ImagePtr src = Patches(200, 150);
    gfx::SurfacePtr dest = gfx::Surface::MakeRaster(200, 150);
    dest->canvas().clear(kCreated);
    dest->canvas().flush();
    EXPECT_THROW(RunInto(src, *dest, {90, 20, 60, 20, 55}, false, 7), EAbort);
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x) ASSERT_EQ(At(*dest, x, y), kCreated);
    EXPECT_EQ(host.redraws, 1);
    ASSERT_TRUE(Work().VAzImage);
    EXPECT_EQ(Work().VAzImage->size(), src->size());
    gfx::SurfacePtr shown = gfx::Surface::MakeFromImage(*Work().VAzImage);
    EXPECT_TRUE(PremulValid(*shown));
    const std::vector<int> progress = host.Drain();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 101);
    Work().VAzImage = nullptr;
}

TEST(Watercolor2, FinishedFullRunEndsProgressWith101) {
    RecordingHost host;
    gfx::SurfacePtr s = Paint(Patches(120, 80), {90, 20, 60, 20, 55});
    const std::vector<int> progress = host.Drain();
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.back(), 101);
    EXPECT_NE(std::find(progress.begin(), progress.end(), 85), progress.end());
    EXPECT_NE(std::find(progress.begin(), progress.end(), 90), progress.end());
    EXPECT_NE(At(*s, 5, 5), kCreated);
}

}  // namespace
