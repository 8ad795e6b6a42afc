/*
 * Checks the adjustments effect at three levels: the settings derived from five slider values, the
 * colour matrix and box means that serve them, and whole runs on small pictures. The neutral
 * position is 50 for each slider except the fourth, structure, which is neutral at 0. Whole runs
 * mostly go through RunEffect, and the tests then compare pixels or the progress values a
 * RecordingHost has collected. The cancel test calls the effect directly because it has to fill
 * the destination beforehand.
 */
#include "effects/photo/U_AdjustmentsEffect.h"
#include "PhotoTestSupport.h"
#include <gtest/gtest.h>
#include <random>

using namespace phototest;

TEST(Adjustments, DerivedValuesAtDefaultsAndFullStructure) {
    // The expected values fit brightness (52 - 50) / 200 = 0.01, contrast 52 / 50 = 1.04,
    // saturation 55 / 50 = 1.1 and gain 1 + 2 * 0.15 = 1.3.
    const TAdjustmentsSettings d = AdjustmentsSettings(52, 52, 55, 15, 52);
    EXPECT_FLOAT_EQ(d.Brightness, 0.01f);
    EXPECT_FLOAT_EQ(d.Contrast, 1.04f);
    EXPECT_FLOAT_EQ(d.Saturation, 1.1f);
    EXPECT_FLOAT_EQ(d.Structure, 0.15f);
    EXPECT_EQ(d.Radius, 6);
    EXPECT_FLOAT_EQ(d.Gain, 1.3f);
    EXPECT_FLOAT_EQ(d.Sharpen, 1.0f / 15);
    EXPECT_EQ(d.BlurSigma, 0.0f);

    // Blur and sharpen share the last slider: 0 gives sigma 10 and no sharpening, while 52 above
    // gives slight sharpening and no blur.
    const TAdjustmentsSettings m = AdjustmentsSettings(50, 50, 50, 100, 0);
    EXPECT_FLOAT_EQ(m.Structure, 1.0f);
    EXPECT_EQ(m.Radius, 15);
    EXPECT_FLOAT_EQ(m.Gain, 3.0f);
    EXPECT_FLOAT_EQ(m.BlurSigma, 10.0f);
    EXPECT_EQ(m.Sharpen, 0.0f);
}

TEST(Adjustments, MatrixOrderContrastBrightnessThenSaturation) {
    EXPECT_TRUE(AdjustmentsMatrix(AdjustmentsSettings(50, 50, 50, 0, 50)).isIdentity());
    const gfx::ColorMatrix m = AdjustmentsMatrix(AdjustmentsSettings(52, 52, 55, 15, 52));
    // Saturation acts after contrast and brightness: grey stays grey at (1 - c) / 2 + b + c * v.
    const float v = 0.3f, out = m.m[0] * v + m.m[1] * v + m.m[2] * v + m.m[4];
    // With v = 0.3 this is 0.312 - 0.02 + 0.01 = 0.302. Saturation drops out because its weights
    // add up to 1 for grey.
    EXPECT_NEAR(out, 1.04f * v + (1 - 1.04f) * 0.5f + 0.01f, 1e-5);
    EXPECT_NEAR(m.m[0], (0.213f * (1 - 1.1f) + 1.1f) * 1.04f, 1e-5);
}

TEST(Adjustments, IdentitySettingsLeaveThePictureUnchanged) {
    const gfx::ImagePtr src = MakeSceneWithAlpha(37, 29);
    gfx::SurfacePtr out = RunEffect(AdjustmentsEffect, src, 50, 50, 50, 0, 50);
    EXPECT_EQ(MaxDiff(*out, *src), 0);
}

TEST(Adjustments, ZeroContrastCollapsesToMidGreyPlusBrightness) {
    const gfx::ImagePtr src = MakeScene(16, 16);
    // Contrast 0 removes the input from the result, so every pixel must be the same whatever the
    // scene holds.
    gfx::SurfacePtr out = RunEffect(AdjustmentsEffect, src, 70, 0, 50, 0, 50);  // b = 0.1
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint32_t p = At(*out, x, y);
            EXPECT_EQ(R(p), 153);  // (0.5 + 0.1) * 255, rounded
            EXPECT_EQ(G(p), 153);
            EXPECT_EQ(B(p), 153);
        }
}

TEST(Adjustments, StructureKeepsFlatAreasAndBlackAndSteepensEdges) {
    // Structure 100 means radius 15. A window around column 61 spans 46 to 76 and so mixes both
    // greys, while one around column 99 sees only 170.
    const gfx::ImagePtr src = MakeImage(100, 20, [](int x, int) { return x < 30 ? Px(0, 0, 0) : x < 60 ? Px(90, 90, 90) : Px(170, 170, 170); });
    gfx::SurfacePtr out = RunEffect(AdjustmentsEffect, src, 50, 50, 50, 100, 50);
    EXPECT_EQ(At(*out, 10, 10), Px(0, 0, 0));        // luma 0 keeps its channels
    EXPECT_EQ(At(*out, 2, 10), Px(0, 0, 0));
    EXPECT_EQ(At(*out, 99, 10), Px(170, 170, 170));  // far from any edge: flat, unchanged
    EXPECT_GT(R(At(*out, 61, 10)), 170);             // bright side of the edge brighter
    EXPECT_LT(R(At(*out, 58, 10)), 90);              // dark side darker
}

TEST(Adjustments, TransparentPixelsStayAndPremultipliedStaysValid) {
    const gfx::ImagePtr src = MakeSceneWithAlpha(48, 40);
    for (auto p : {std::array<int, 5>{52, 52, 55, 15, 52}, std::array<int, 5>{100, 100, 100, 100, 100},
                   std::array<int, 5>{0, 100, 0, 60, 50}}) {
        gfx::SurfacePtr out = RunEffect(AdjustmentsEffect, src, p[0], p[1], p[2], p[3], p[4]);
        EXPECT_TRUE(PremulValid(*out));
        // The first nine rows must come out as all-zero pixels, so neither blur nor structure may
        // bleed colour into them.
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 48; ++x) ASSERT_EQ(At(*out, x, y), 0u) << x << "," << y;
    }
}

TEST(Adjustments, BoxMeansMatchDirectClampedWindows) {
    // The window has 13 samples. At x = 0 the first sample counts seven times and samples 1 to 6
    // once each; the sum is then divided with truncation, not rounding.
    const int w = 9, h = 4, r = 6;  // radius wider than the plane: clamped samples repeat the edge
    std::mt19937 rng(3);
    std::vector<int> src(w * h), rows(w * h), cols(w * h);
    for (int& v : src) v = int(rng() % 256);
    AdjustmentsBoxBlurRows(src.data(), rows.data(), r, w, h);
    AdjustmentsBoxBlurColumns(src.data(), cols.data(), r, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sr = 0, sc = 0;
            for (int j = -r; j <= r; ++j) {
                sr += src[y * w + std::clamp(x + j, 0, w - 1)];
                sc += src[std::clamp(y + j, 0, h - 1) * w + x];
            }
            EXPECT_EQ(rows[y * w + x], sr / (2 * r + 1));
            EXPECT_EQ(cols[y * w + x], sc / (2 * r + 1));
        }
}

TEST(Adjustments, CancelledFullRunLeavesTheDestinationUntouched) {
    RecordingHost host;
    Work().FCancel = true;
    const gfx::ImagePtr src = MakeScene(20, 20);
    gfx::SurfacePtr out = gfx::Surface::MakeRaster(20, 20);
    // The fill pattern makes a partial write visible: the pixel checked below must still hold it
    // after the abort.
    std::memset(out->pixels(), 0x11, out->rowBytes() * 20);
    EXPECT_THROW(AdjustmentsEffect(src, *out, 52, 52, 55, 15, 52, false), EAbort);
    EXPECT_EQ(At(*out, 5, 5), 0x11111111u);
    // Even a run that throws ends its progress reports, with 101 as the last value.
    EXPECT_EQ(host.Drain().back(), 101);
}

TEST(Adjustments, FullRunReportsRisingProgressTo92) {
    RecordingHost host;
    const gfx::ImagePtr src = MakeScene(300, 500);  // 150,000 pixels: several 65,536-pixel steps
    RunEffect(AdjustmentsEffect, src, 52, 52, 55, 15, 52);
    const std::vector<int> p = host.Drain();
    ASSERT_GE(p.size(), 6u);
    EXPECT_EQ(p.front(), 5);
    EXPECT_EQ(p.back(), 92);
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
    EXPECT_NE(std::find(p.begin(), p.end(), 40), p.end());

    // Cleared so that the second list holds only the second run. With structure at 0 the
    // intermediate steps vanish and 92 is the single report.
    host.progress.clear();
    RunEffect(AdjustmentsEffect, src, 52, 52, 55, 0, 52);
    EXPECT_EQ(host.Drain(), std::vector<int>{92});
}
