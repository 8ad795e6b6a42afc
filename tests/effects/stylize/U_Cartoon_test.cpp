#include "effects/stylize/U_Cartoon.h"
#include "core/U_KeptPicture.h"
#include "core/U_RunContext.h"
#include "core/U_WorkState.h"
#include "gfx/Canvas.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include <gtest/gtest.h>
#include <array>

using namespace phototest;

namespace {

constexpr int kW = 64, kH = 48, kEdge = 32;

// Dark left, light right, and one mid-grey column between them, so that the edge's gradient
// peaks on that column alone; the top rows are transparent.
gfx::ImagePtr Step(bool transparentTop = false) {
    return MakeImage(kW, kH, [transparentTop](int x, int y) -> uint32_t {
        if (transparentTop && y < 8) return 0;
        const int v = x < kEdge ? 40 : x == kEdge ? 130 : 220;
        return Px(v, v, v);
    });
}

struct Cartoon : ::testing::Test {
    RecordingHost host;
    void TearDown() override {
        Work().FEraseBdChecked = true;
        Work().VAzImage = nullptr;
    }
    // A run as the runner starts it: the preview covers the whole picture at (0, 0).
    gfx::SurfacePtr Run(const gfx::ImagePtr& src, std::array<int, 5> p, bool preview = false) {
        auto ctx = std::make_shared<TRunContext>();
        ctx->IsPreview = preview;
        if (preview) ctx->PreviewRect = QRect(0, 0, src->width(), src->height());
        ctx->Options = SnapshotEffectOptions();
        TRunContextScope scope(ctx);
        gfx::SurfacePtr d = gfx::Surface::MakeRaster(src->width(), src->height());
        CartoonEffect(src, *d, p[0], p[1], p[2], p[3], p[4], preview);
        host.Drain();
        return d;
    }
};

}  // namespace

TEST(CartoonSettings, DefaultsPreviewCapsAndRoundingEdges) {
    const TCartoonSettings f = CartoonSettings(30, 55, 85, 40, 20, false);
    EXPECT_FLOAT_EQ(f.PreBlurSigma, 1.34f);
    EXPECT_EQ(f.SmoothRadius, 8);
    EXPECT_EQ(f.SmoothPasses, 5);  // round(1.5) = 2
    EXPECT_FLOAT_EQ(f.RangeSigma, 64.0f);
    EXPECT_FLOAT_EQ(f.LumiBoost, 1.136f);
    EXPECT_FLOAT_EQ(f.SatBoost, 1.56f);
    EXPECT_EQ(f.Radius, 1);
    EXPECT_EQ(f.MaxRadius, 2);

    const TCartoonSettings p = CartoonSettings(30, 55, 85, 40, 20, true);
    EXPECT_EQ(p.SmoothRadius, 6);
    EXPECT_EQ(p.SmoothPasses, 2);

    struct Case { int P1, P5, radius, passes, lineRadius, maxRadius; };
    const Case cases[] = {
        {10, 10, 6, 3, 0, 1},    // round(0.5) is 0 for the passes and the line radius
        {50, 11, 10, 5, 1, 2},   // round(2.5) = 2 passes over 3; 0.55 rounds up
        {100, 100, 15, 8, 5, 7},
        {0, 0, 5, 3, 0, 1},
    };
    for (const Case& c : cases) {
        const TCartoonSettings s = CartoonSettings(c.P1, 55, 85, 40, c.P5, false);
        EXPECT_EQ(s.SmoothRadius, c.radius) << c.P1;
        EXPECT_EQ(s.SmoothPasses, c.passes) << c.P1;
        EXPECT_EQ(s.Radius, c.lineRadius) << c.P5;
        EXPECT_EQ(s.MaxRadius, c.maxRadius) << c.P5;
    }
}

TEST_F(Cartoon, ColourIntensityZeroGivesBlackOutlinesOnWhite) {
    const gfx::SurfacePtr out = Run(Step(true), {30, 55, 85, 0, 20});
    int dark = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint32_t p = At(*out, x, y);
            if (y < 8) {
                ASSERT_EQ(p, 0u) << x << "," << y;
                continue;
            }
            ASSERT_EQ(A(p), 255);
            ASSERT_TRUE(R(p) == G(p) && G(p) == B(p)) << x << "," << y;
            if (std::abs(x - kEdge) > 3) {
                EXPECT_EQ(R(p), 255) << x << "," << y;
            }
            if (R(p) < 64) ++dark;
        }
    EXPECT_GT(dark, kH / 2);  // the step's outline
}

TEST_F(Cartoon, EdgeDarknessZeroDrawsNoOutlinesButKeepsTheColourStep) {
    // Edge detail only shapes the outlines: without outlines it changes nothing.
    const gfx::SurfacePtr a = Run(Step(), {30, 0, 0, 40, 20});
    const gfx::SurfacePtr b = Run(Step(), {30, 100, 0, 40, 20});
    EXPECT_EQ(MaxDiff(*a, *b->snapshot()), 0);
    const gfx::SurfacePtr outlined = Run(Step(), {30, 55, 85, 40, 20});
    EXPECT_GT(MaxDiff(*a, *outlined->snapshot()), 100);

    // On an edgeless grey the colour step alone shows: brightness factor 1 at P3 = 0, and
    // 0.0016 * 85 + 1 at the default (100 becomes 113.6, rounded 114).
    const gfx::ImagePtr grey = MakeImage(kW, kH, [](int, int) { return Px(100, 100, 100); });
    for (auto [p3, want] : {std::pair{0, 100}, std::pair{85, 114}}) {
        const gfx::SurfacePtr g = Run(grey, {30, 55, p3, 40, 20});
        EXPECT_EQ(At(*g, 20, 20), Px(want, want, want)) << p3;
    }
}

TEST_F(Cartoon, ThinOutlinesUseTheThreeByThreePatternUpToThicknessTen) {
    // The strong edge gives full strength 255 on its column. Radius 0 (P5 up to 10) puts 0.65 of
    // it on the side columns and nothing further; P5 = 11 gives radius 1, full strength beside.
    struct Case { int P5, side, further; };
    const Case cases[] = {{0, 166, 0}, {10, 166, 0}, {11, 255, -1}};
    for (const Case& c : cases) {
        const gfx::SurfacePtr out = Run(Step(), {30, 55, 85, 0, c.P5});
        const int y = kH / 2;
        auto ink = [&](int x) { return 255 - R(At(*out, x, y)); };
        EXPECT_EQ(ink(kEdge), 255) << c.P5;
        EXPECT_EQ(ink(kEdge - 1), c.side) << c.P5;
        EXPECT_EQ(ink(kEdge + 1), c.side) << c.P5;
        if (c.further >= 0) {
            EXPECT_EQ(ink(kEdge - 2), c.further) << c.P5;
            EXPECT_EQ(ink(kEdge + 2), c.further) << c.P5;
        }
    }
}

TEST_F(Cartoon, PreviewOverTheShownPictureChangesOnlyOutlinePixels) {
    const gfx::ImagePtr shown = MakeImage(kW, kH, [](int x, int y) { return Px(20, 60 + x, 200 - y); });
    Work().FEraseBdChecked = false;
    Work().VAzImage = shown;
    const gfx::SurfacePtr out = Run(Step(), {30, 55, 85, 40, 20}, true);
    int changed = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool same = At(*out, x, y) == At(*shown, x, y);
            if (std::abs(x - kEdge) > 3) {
                EXPECT_TRUE(same) << x << "," << y;
            }
            changed += !same;
        }
    EXPECT_GT(changed, kH);

    // A full run also takes the cartoon where it lies nearer to the photo than the shown picture.
    const gfx::SurfacePtr full = Run(Step(), {30, 55, 85, 40, 20});
    EXPECT_NE(At(*full, 5, kH / 2), At(*shown, 5, kH / 2));
}

TEST_F(Cartoon, ShownPictureOfAnotherSizeGivesATransparentBase) {
    Work().FEraseBdChecked = false;
    Work().VAzImage = MakeImage(10, 10, [](int, int) { return Px(0, 0, 255); });
    const gfx::SurfacePtr out = Run(Step(), {30, 55, 85, 40, 20}, true);
    EXPECT_EQ(At(*out, 5, kH / 2), 0u);             // no outline there: the empty base
    EXPECT_EQ(A(At(*out, kEdge, kH / 2)), 255);     // the outline, from the cartoon
}

TEST_F(Cartoon, TransparentSourcePixelsShowTheSmoothedPictureUnoutlined) {
    // The pre-blur spreads a little colour into the transparent rows; they take no outline.
    const gfx::SurfacePtr out = Run(Step(true), {30, 55, 85, 40, 100});
    EXPECT_TRUE(PremulValid(*out));
    EXPECT_EQ(At(*out, 5, 0), 0u);
    EXPECT_GT(A(At(*out, 5, 7)), 0);
    const uint32_t p = At(*out, kEdge + 6, 7);
    EXPECT_GT(A(p), 0);
    EXPECT_GT(R(p) * 255 / A(p), 150);  // the light side's colour, not ink
}

TEST_F(Cartoon, TooSmallOrMissingPicturesLeaveDestAlone) {
    for (int w : {1, 2}) {
        const gfx::ImagePtr src = MakeImage(w, 5, [](int, int) { return Px(10, 200, 30); });
        gfx::SurfacePtr d = gfx::Surface::MakeRaster(w, 5);
        d->canvas().clear(0xFF112233u);
        d->canvas().flush();
        CartoonEffect(src, *d, 30, 55, 85, 40, 20, false);
        if (w == 1)
            EXPECT_EQ(At(*d, 0, 0), 0xFF112233u);
        else
            EXPECT_EQ(A(At(*d, 0, 0)), 255);  // 2 x 5 is painted (no outline can form)
    }
    gfx::SurfacePtr d = gfx::Surface::MakeRaster(4, 4);
    d->canvas().clear(0xFF112233u);
    d->canvas().flush();
    CartoonEffect(nullptr, *d, 30, 55, 85, 40, 20, false);
    EXPECT_EQ(At(*d, 1, 1), 0xFF112233u);
}
