/*
 * Tests the watercolour painted by CentralSpokeEffect, from the numbers behind it to finished
 * pictures. The settings tests call WatercolorSettings and its helper functions directly and need
 * no fixture. The painting tests use the Watercolor fixture, which fixes the seed and the
 * user-interface thread; most go through Paint, which gives the effect a fresh surface, and then
 * measure the result against the source, another run or a pinned digest. FEraseBdChecked and
 * VAzImage in Work() decide whether a run paints over a shown picture, so they must be set before
 * the effect is called.
 */
#include "effects/painting/U_Watercolor.h"
#include "core/U_EffectSeed.h"
#include "core/U_WorkState.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include "tests/support/TestPictures.h"
#include <gtest/gtest.h>

using namespace phototest;

namespace {

// Fixes the seed at 1234 so that two runs with equal arguments can be compared byte for byte.
// TearDown also runs after a failed ASSERT_, so a test may change the seed, the erase flag, the
// shown picture or the cancel flag without restoring them.
class Watercolor : public ::testing::Test {
protected:
    void SetUp() override {
        ResetUiThreadForTesting();
        SetUiThread();
        SetFixedSeed(true, 1234);
    }
    void TearDown() override {
        SetFixedSeed(false, 0);
        Work().FEraseBdChecked = true;
        Work().VAzImage = nullptr;
        Work().FCancel = false;
    }
};

gfx::SurfacePtr Paint(const gfx::ImagePtr& src, std::array<int, 5> p = {30, 40, 40, 100, 20}, bool preview = false) {
    return RunEffect(CentralSpokeEffect, src, p[0], p[1], p[2], p[3], p[4], preview);
}

bool Same(gfx::Surface& a, gfx::Surface& b) { return MaxDiff(a, *b.snapshot()) == 0; }

// Mean difference per colour byte, on premultiplied values. The shifts 0, 8 and 16 leave alpha
// out: a single pixel that is off by 30 in red alone counts 10. The image sets the area, so it
// must not be empty or larger than the surface.
double MeanDiff(gfx::Surface& s, const gfx::Image& img) {
    double sum = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const uint32_t a = At(s, x, y), b = At(img, x, y);
            for (int sh = 0; sh < 24; sh += 8) sum += std::abs(Ch(a, sh) - Ch(b, sh));
        }
    return sum / (3.0 * img.width() * img.height());
}

}  // namespace

TEST(WatercolorSettings, DefaultsOnAPreviewAndOnA12MegapixelRun) {
    const TWatercolorSettings p = WatercolorSettings(1200, 800, 30, 40, 40, 100, true, false);
    EXPECT_EQ(p.Shapes, 6075);  // round(sqrt(960000) * 0.2 * 31)
    // These follow from P2 = 40: half of it as spokes, 140 - 0.8 * 40 = 108 as threshold and 0.8 -
    // 0.5 * 0.4 = 0.6 as sigma.
    EXPECT_EQ(p.Spokes, 20);
    EXPECT_EQ(p.ColorThreshold, 108);
    EXPECT_FLOAT_EQ(p.Sigma, 0.6f);
    EXPECT_EQ(p.WalkThreshold, 108);
    EXPECT_FLOAT_EQ(p.SizeFactor, 1.0f);
    EXPECT_FLOAT_EQ(p.SpokeScale, 40.0f);
    EXPECT_FLOAT_EQ(p.Opacity, 1.0f);

    const TWatercolorSettings f = WatercolorSettings(4000, 3000, 30, 40, 40, 100, false, true);
    EXPECT_FLOAT_EQ(f.SizeFactor, 12e6f / 4194304.0f);
    EXPECT_EQ(f.Shapes, 44346);  // round(15500 * 2.861)
    EXPECT_EQ(f.WalkThreshold, 54);
    EXPECT_NEAR(f.SpokeScale, 40.0 * 2.86102294921875, 1e-3);
}

TEST(WatercolorSettings, SliderAndSizeEdges) {
    struct Case { int w, h, p1, p2; bool preview, over; int shapes, spokes, threshold, walk; float sigma; };
    // Without a preview the shape count is 500 * (P1 + 1) times the size factor, so P1 = 30 gives
    // 15500 and P1 = 0 gives 500 at factor 1. The factor is width * height / 4194304; 5000 x 5000
    // would give 5.96 and is cut to 5. Spokes are P2 div 2 but at least 3, so 0 and 7 both give 3.
    // Painting over halves only the walk threshold, 140 to 70.
    const Case cases[] = {
        {800, 600, 30, 0, false, false, 15500, 3, 140, 140, 0.8f},
        {800, 600, 30, 7, false, false, 15500, 3, 134, 134, 0.8f - 0.5f * 0.07f},
        {800, 600, 30, 10, false, false, 15500, 5, 132, 132, 0.75f},
        {800, 600, 30, 100, false, false, 15500, 50, 60, 60, 0.3f},
        {800, 600, 30, 0, false, true, 15500, 3, 140, 70, 0.8f},
        {800, 600, 30, 100, false, true, 15500, 50, 60, 30, 0.3f},
        {800, 600, 0, 40, false, false, 500, 20, 108, 108, 0.6f},
        {20, 20, 0, 40, true, false, 50, 20, 108, 108, 0.6f},       // a preview paints at least 50
        {4096, 4096, 0, 40, false, false, 2000, 20, 108, 108, 0.6f}, // f = 4
        {5000, 5000, 0, 40, false, false, 2500, 20, 108, 108, 0.6f}, // f capped at 5
        {4000, 2000, 0, 40, false, false, 500, 20, 108, 108, 0.6f},  // both sides must exceed 2048
    };
    for (const Case& c : cases) {
        const TWatercolorSettings s = WatercolorSettings(c.w, c.h, c.p1, c.p2, 40, 100, c.preview, c.over);
        EXPECT_EQ(s.Shapes, c.shapes) << c.w << "x" << c.h << " P2=" << c.p2;
        EXPECT_EQ(s.Spokes, c.spokes) << c.p2;
        EXPECT_EQ(s.ColorThreshold, c.threshold) << c.p2;
        EXPECT_EQ(s.WalkThreshold, c.walk) << c.p2 << " over=" << c.over;
        EXPECT_FLOAT_EQ(s.Sigma, c.sigma) << c.p2;
    }
    EXPECT_FLOAT_EQ(WatercolorSettings(4096, 4096, 0, 40, 40, 100, false, false).SpokeScale, 40.0f * 4);
}

TEST(WatercolorSettings, PatchesAndBudgetsShrinkOverTheRun) {
    const int N = 1000;
    // The result counts the paths a shape gets beyond its first, with shapes numbered from 1: none
    // up to the middle of the run, four for the last shape.
    EXPECT_EQ(WatercolorPathsOfShape(1, N), 0);
    EXPECT_EQ(WatercolorPathsOfShape(N / 2, N), 0);
    EXPECT_EQ(WatercolorPathsOfShape(N, N), 4);
    // P3 = 0: budgets from 5 at the start down to 1.
    EXPECT_EQ(WatercolorSpokeBudget(1, N, 0.0f), 5);
    // P3 = 0 fits the formula noted below: round(0.5 * 8 * 0.999) + 1 = 5 for the first shape, and
    // 0 + 1 = 1 for the last, so the budget does not run down to 0.
    EXPECT_EQ(WatercolorSpokeBudget(N, N, 0.0f), 1);
    EXPECT_EQ(WatercolorSpokeBudget(1, N, 40.0f), 325);  // round(40.5 * 8 * 0.999) + 1
    // Planned paths: one per shape in the first half, up to five in the second.
    const TWatercolorSettings s = WatercolorSettings(800, 600, 0, 40, 40, 100, false, false);
    int64_t sum = 0;
    for (int k = 1; k <= 500; ++k) sum += WatercolorPathsOfShape(k, 500) + 1;
    EXPECT_EQ(s.PlannedPaths, sum);
    // A loose floor: 500 first paths, about 2 more for each of the 250 later shapes (the middle of
    // 0 to 4), less 50 for rounding.
    EXPECT_GT(s.PlannedPaths, 500 + 2 * 250 - 50);
}

TEST(WatercolorSettings, RedmeanDistance) {
    struct Case { uint32_t a, b; int d; };
    // The weights depend on the mean red of the pair: at mean 127, red alone gives sqrt(2 + 127 /
    // 256) * 255 = 403, while green with its fixed weight of 4 gives 2 * 255 = 510.
    const Case cases[] = {
        {0x05FFFFFF, 0x00000000, 0},    // both below the alpha threshold
        {0x09000000, 0xFF000000, 255},  // one below it
        {0xFF102030, 0xFF102030, 0},
        {0xFF000000, 0xFFFFFFFF, 765},
        {0xFFFF0000, 0xFF000000, 403},
        {0xFF00FF00, 0xFF000000, 510},
        {0xFF800000, 0x80400000, 124},  // 99 raised by the alpha difference
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RedmeanDistance(c.a, c.b), c.d) << std::hex << c.a << " " << c.b;
        EXPECT_EQ(RedmeanDistance(c.b, c.a), c.d);
    }
}

TEST_F(Watercolor, FixedSeedRepeatsThePaintingAndAnotherSeedDiffers) {
    const gfx::ImagePtr src = MakeScene(96, 72);
    gfx::SurfacePtr a = Paint(src), b = Paint(src);
    EXPECT_TRUE(Same(*a, *b));
    EXPECT_GT(MaxDiff(*a, *src), 0);
    SetFixedSeed(true, 99);
    EXPECT_FALSE(Same(*a, *Paint(src)));
}

TEST_F(Watercolor, PaintsCloseToThePhotoNotAWhitePage) {
    const gfx::ImagePtr src = MakeScene(120, 90);
    for (bool preview : {false, true}) {
        gfx::SurfacePtr out = Paint(src, {30, 40, 40, 100, 20}, preview);
        EXPECT_LT(MeanDiff(*out, *src), 30.0) << preview;
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 120; ++x) ASSERT_EQ(A(At(*out, x, y)), 255);
    }
}

TEST_F(Watercolor, TransparentSourceGivesValidPremultipliedOutput) {
    const gfx::ImagePtr src = MakeSceneWithAlpha(96, 80);
    for (bool preview : {false, true}) {
        gfx::SurfacePtr out = Paint(src, {30, 40, 40, 100, 20}, preview);
        EXPECT_TRUE(PremulValid(*out)) << preview;
        // The fully transparent band stays essentially empty, the opaque part is painted.
        EXPECT_LT(A(At(*out, 48, 2)), 40) << preview;
        // At a height of 80, rows 0 to 19 are transparent, 20 to 39 semi-transparent and the rest
        // opaque, so row 2 tests the empty band and row 70 the painted part.
        EXPECT_EQ(A(At(*out, 48, 70)), 255) << preview;
    }
}

TEST_F(Watercolor, OpacityZeroLeavesTheCanvasToTheFinishAlone) {
    // With transparent patches the shape count cannot matter.
    const gfx::ImagePtr src = MakeScene(80, 60);
    // P1 = 0 and P1 = 20 ask for 500 and 10500 shapes; at opacity 0 both must leave the same
    // pixels.
    EXPECT_TRUE(Same(*Paint(src, {0, 40, 40, 0, 20}), *Paint(src, {20, 40, 40, 0, 20})));
}

TEST_F(Watercolor, TransparencyNeedsMoreThanOnePixelInAThousand) {
    // 100 x 100: ten pixels below 255 still count as opaque (white canvas), eleven do not.
    for (int holes : {10, 11}) {
        const gfx::ImagePtr src =
            MakeImage(100, 100, [holes](int x, int y) { return (y == 0 && x < holes) ? 0u : Px(90, 120, 60); });
        // P4 = 0 keeps the patches transparent, so the alpha at (60, 60) tells which canvas the
        // run started on: 255 for white, 0 for empty. The source is opaque there in both cases.
        gfx::SurfacePtr out = Paint(src, {0, 40, 40, 0, 0});
        EXPECT_EQ(A(At(*out, 60, 60)), holes == 10 ? 255 : 0) << holes;
    }
}

TEST_F(Watercolor, PaintingOverThePhotoKeepsOnlyPatchesCloseToIt) {
    // Over the photo itself a patch stays only where it keeps the picture near the photo, so the
    // painting stays near the finish of the untouched photo (what transparent patches give).
    const gfx::ImagePtr src = MakeScene(96, 72);
    Work().FEraseBdChecked = false;
    Work().VAzImage = src;
    gfx::SurfacePtr over = Paint(src);
    // Has to run while painting over is still switched on: with the erase flag back at true it
    // would not start from the shown photo.
    gfx::SurfacePtr finishOnly = Paint(src, {30, 40, 40, 0, 20});
    Work().FEraseBdChecked = true;
    gfx::SurfacePtr fresh = Paint(src);
    EXPECT_TRUE(PremulValid(*over));
    const gfx::ImagePtr reference = finishOnly->snapshot();
    EXPECT_LT(MeanDiff(*over, *reference), MeanDiff(*fresh, *reference));
}

TEST_F(Watercolor, PaintingOverAnotherPictureBringsItTowardsThePhoto) {
    const gfx::ImagePtr src = MakeScene(96, 72);
    const gfx::ImagePtr grey = MakeImage(96, 72, [](int, int) { return Px(128, 128, 128); });
    Work().FEraseBdChecked = false;
    Work().VAzImage = grey;
    gfx::SurfacePtr over = Paint(src);
    gfx::SurfacePtr start = gfx::Surface::MakeFromImage(*grey);
    EXPECT_LT(MeanDiff(*over, *src), 0.5 * MeanDiff(*start, *src));
}

TEST_F(Watercolor, PaintingOverWithoutAPictureStartsEmpty) {
    const gfx::ImagePtr src = MakeScene(64, 48);
    Work().FEraseBdChecked = false;
    gfx::SurfacePtr out = Paint(src);
    EXPECT_TRUE(PremulValid(*out));
    EXPECT_GT(A(At(*out, 32, 24)), 0);
}

namespace {

// Cancels the full run once the painting has reported a little progress.
class CancellingHost : public RecordingHost {
public:
    void UpdateProgressBar(int percent) override {
        RecordingHost::UpdateProgressBar(percent);
        // The lower bound lets the run paint a little before it is stopped; the upper one keeps
        // the closing report of 101 from raising the flag.
        if (percent >= 5 && percent <= 100) Work().FCancel = true;
    }
    void RedrawCanvas() override { ++redraws; }
    int redraws = 0;
};

}  // namespace

TEST_F(Watercolor, CancelMidRunKeepsAValidPicture) {
    const gfx::ImagePtr src = MakeSceneWithAlpha(200, 150);
    for (bool erase : {true, false}) {
        CancellingHost host;
        Work().FEraseBdChecked = erase;
        Work().VAzImage = nullptr;
        gfx::SurfacePtr out = gfx::Surface::MakeRaster(200, 150);
        EXPECT_THROW(CentralSpokeEffect(src, *out, 30, 40, 40, 100, 20, false), EAbort);
        const std::vector<int> progress = host.Drain();
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), 101);
        EXPECT_GT(host.redraws, 0);
        // VAzImage was null before the call, so a picture found here was put there by the
        // cancelled run. ASSERT_ ends the test before the dereference below.
        ASSERT_TRUE(Work().VAzImage);  // the feedback picture the run keeps
        gfx::SurfacePtr shown = gfx::Surface::MakeFromImage(*Work().VAzImage);
        EXPECT_TRUE(PremulValid(*shown));
        EXPECT_TRUE(PremulValid(*out));
        if (!erase) {
            EXPECT_EQ(MaxDiff(*out, *gfx::Surface::MakeRaster(200, 150)->snapshot()), 0);
        }
        Work().FCancel = false;
    }
}

TEST_F(Watercolor, NilSourceDrawsNothing) {
    gfx::SurfacePtr out = gfx::Surface::MakeRaster(8, 8);
    CentralSpokeEffect(nullptr, *out, 30, 40, 40, 100, 20, false);
    EXPECT_EQ(At(*out, 3, 3), 0u);
}

namespace {

// Hashes the bytes in row order, so a moved pixel shows up as well as a changed one. Stopping at
// width * 4 leaves out padding after a row. The product wraps at 64 bits, which is well defined
// for unsigned values.
uint64_t PixelDigest(gfx::Surface& s) {
    const gfx::ImagePtr img = s.snapshot();
    uint64_t h = 1469598103934665603ull;  // FNV-1a over the rows' pixel bytes
    for (int y = 0; y < img->height(); ++y) {
        const uint8_t* row = img->row(y);
        for (size_t i = 0; i < size_t(img->width()) * 4; ++i) h = (h ^ row[i]) * 1099511628211ull;
    }
    return h;
}

}  // namespace

// A real photo large enough for big patches, the parallel fill and many seeds per shape: any
// speed work on the shape loop must leave every byte of these pictures as it is.
TEST_F(Watercolor, PinnedOnAPhotoCrop) {
    const gfx::ImagePtr src = qltest::LoadTestPicture(QStringLiteral(QL_TESTDATA_DIR "/photos/chelsea.png"),
                                                      QRect(20, 0, 400, 300));
    const gfx::ImagePtr grey = MakeImage(400, 300, [](int x, int y) { return Px(128, 100 + x % 50, 90 + y % 70); });
    // The same crop with its left third transparent and a soft ramp between.
    const gfx::ImagePtr holed = MakeImage(400, 300, [&](int x, int y) {
        const uint8_t* p = src->row(y) + size_t(x) * 4;
        // Columns 0 to 120 are fully transparent, then alpha climbs by 4 a column: 4 at x = 121,
        // 252 at 183, and 255 from 184 on.
        const int a = std::clamp((x - 120) * 4, 0, 255);
        return Px(p[2], p[1], p[0], a);
    });
    // Complexity 0 and 100 set the walk's colour threshold to its ends (140 and 60; 70 and 30
    // painting over).
    struct Case { bool preview, over, transparent; std::array<int, 5> p; uint64_t digest; };
    // The first and third rows share a digest because a preview ignores the picture to paint over.
    // In a full run the same sliders give two different pictures, as the second and fourth rows
    // show.
    const Case cases[] = {
        {true, false, false, {30, 40, 40, 100, 20}, 0x351d68277007f860ull},
        {false, false, false, {30, 40, 40, 100, 20}, 0xab682df332093d9bull},
        {true, true, false, {30, 40, 40, 100, 20}, 0x351d68277007f860ull},
        {false, true, false, {30, 40, 40, 100, 20}, 0xfbd55c6de03df07bull},
        {true, false, false, {30, 0, 40, 100, 20}, 0xbd2878973ad4fa80ull},
        {true, false, false, {30, 100, 60, 100, 20}, 0x171f0ed8bdbba9edull},
        {false, true, false, {10, 0, 40, 70, 20}, 0x599895592250f4caull},
        {false, true, false, {10, 100, 40, 70, 20}, 0xc0e4ab88cea768f0ull},
        {true, false, true, {30, 40, 40, 100, 20}, 0xd171300f3482cee0ull},
        {false, false, true, {10, 70, 40, 100, 20}, 0xd3f1d5d158aa7840ull},
    };
    for (const Case& c : cases) {
        // Both fields are set anew for each case, since a run can leave its own picture in
        // VAzImage, as the cancelled run above does.
        Work().FEraseBdChecked = !c.over;
        Work().VAzImage = c.over ? grey : nullptr;
        gfx::SurfacePtr out = Paint(c.transparent ? holed : src, c.p, c.preview);
        EXPECT_EQ(PixelDigest(*out), c.digest) << std::hex << "preview=" << c.preview << " over=" << c.over
                                               << " transparent=" << c.transparent << " P2=" << std::dec << c.p[1]
                                               << " digest 0x" << std::hex << PixelDigest(*out);
    }
}
