#include "assets/U_repository.h"
#include "core/U_RunContext.h"
#include "effects/photo/U_FilmLook.h"
#include "effects/photo/U_RetroFilmEffect.h"
#include "effects/photo/U_VintageSepiaEffect.h"
#include "PhotoTestSupport.h"
#include <gtest/gtest.h>

using namespace phototest;

TEST(FilmLook, DerivedValuesAtDefaults) {
    const TVintageSettings v = VintageSettings(0, 70, 50, 50, 25);
    EXPECT_EQ(v.ColorKeep, 0);
    EXPECT_EQ(v.SepiaMix, 179);
    EXPECT_EQ(v.GrainAmp, 15);  // round(15.3)
    EXPECT_FLOAT_EQ(v.BlurSigma, 0.9375f);

    const TRetroSettings r = RetroSettings(30, 35, 60, 20, 25);
    EXPECT_FLOAT_EQ(r.Saturation, 0.95f);
    EXPECT_NEAR(r.Warmth, -0.005f, 1e-7);
    EXPECT_FLOAT_EQ(r.Contrast, 1.28f);
    EXPECT_EQ(r.GrainAmp, 8);  // round(8.16)
}

TEST(FilmLook, VignetteRadiiDepthsAndCorners) {
    const float D = std::sqrt(100.0f * 100.0f + 50.0f * 50.0f);  // half-diagonal of 200 x 100
    struct Case { int slider; float r0; float depth; };
    for (const Case& c : {Case{50, 0.7f, 0.425f}, Case{25, 0.85f, 0.2125f}, Case{100, 0.4f, 0.85f}}) {
        const TVignette v = MakeVignette(c.slider, 0, 0, 200, 100);
        EXPECT_TRUE(v.On);
        EXPECT_NEAR(v.R0, c.r0 * D, 1e-3);
        EXPECT_NEAR(v.Depth, c.depth, 1e-6);
        EXPECT_NEAR(VignetteFactor(v, D * D), 1 - c.depth, 1e-5);  // the corner
        EXPECT_EQ(VignetteFactor(v, v.R0 * v.R0 * 0.99f), 1.0f);    // inside the inner radius
    }
    EXPECT_NEAR(VignetteFactor(MakeVignette(100, 0, 0, 200, 100), D * D), 0.15f, 1e-5);
    EXPECT_FALSE(MakeVignette(0, 0, 0, 200, 100).On);
    // A crop's centre lies where the whole picture's centre is, in the crop's own coordinates.
    const TVignette crop = MakeVignette(50, 60, 20, 200, 100);
    EXPECT_FLOAT_EQ(crop.Cx, 40.0f);
    EXPECT_FLOAT_EQ(crop.Cy, 30.0f);
}

TEST(FilmLook, GrainHashValues) {
    // Worked by hand from the hash: 32-bit wrapping products and logical shifts.
    EXPECT_EQ(GrainNoise(0, 0), -256);
    EXPECT_EQ(GrainNoise(1, 0), 208);
    EXPECT_EQ(GrainNoise(0, 1), -88);
    EXPECT_EQ(GrainNoise(17, 5), -149);
    EXPECT_EQ(GrainNoise(1000, 2000), -240);
    EXPECT_EQ(GrainValue(0, 0, 15), -15);
    EXPECT_EQ(GrainValue(17, 5, 15), -8);  // -8.73 truncated toward zero
    EXPECT_EQ(GrainValue(1, 0, 8), 6);     // 6.5 truncated
    long sum = 0;
    int lo = 0, hi = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) {
            const int n = GrainNoise(x, y);
            sum += n;
            lo = std::min(lo, n);
            hi = std::max(hi, n);
        }
    EXPECT_EQ(lo, -256);
    EXPECT_EQ(hi, 255);
    EXPECT_NEAR(double(sum) / 40000, -0.5, 3.0);
}

TEST(FilmLook, VintageNeutralSettingsReproduceTheSource) {
    const gfx::ImagePtr src = MakeSceneWithAlpha(30, 30);
    gfx::SurfacePtr out = RunEffect(VintageSepiaEffect, src, 100, 0, 0, 0, 0);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            const uint32_t a = At(*out, x, y), b = At(*src, x, y);
            if (A(b) == 255) ASSERT_EQ(a, b);
            else for (int sh = 0; sh < 32; sh += 8) ASSERT_LE(std::abs(Ch(a, sh) - Ch(b, sh)), 1);
        }
}

TEST(FilmLook, VintageAtDefaultsIsSepiaAndDarkerAtTheCorners) {
    const gfx::ImagePtr src = MakeImage(120, 80, [](int, int) { return Px(90, 160, 60); });
    gfx::SurfacePtr out = RunEffect(VintageSepiaEffect, src, 0, 70, 50, 0, 0);
    const uint32_t c = At(*out, 60, 40), k = At(*out, 0, 0);
    EXPECT_GT(R(c), G(c));
    EXPECT_GT(G(c), B(c));
    EXPECT_LT(R(k), R(c) * 0.65);  // corner of the whole picture: 1 - 0.425
    EXPECT_GT(R(k), R(c) * 0.5);
}

TEST(FilmLook, AlmostTransparentPixelsStayAndPremultipliedStaysValid) {
    const gfx::ImagePtr src = MakeImage(40, 40, [](int x, int y) -> uint32_t {
        if (y < 10) return 0x03020100u | uint32_t(x % 3);  // alpha 3
        return Px(200, 150, 50, 20 + 5 * x);
    });
    for (auto proc : {VintageSepiaEffect, RetroFilmEffect}) {
        gfx::SurfacePtr out = RunEffect(proc, src, 100, 100, 100, 100, 0);
        EXPECT_TRUE(PremulValid(*out));
        for (int y = 0; y < 9; ++y)  // the blur of 402 is off (P5 = 0): nothing reaches these rows
            for (int x = 0; x < 40; ++x) ASSERT_EQ(At(*out, x, y), At(*src, x, y));
    }
}

TEST(FilmLook, RetroDefaultsGiveWarmContrastAndGrainAnchoredToTheCrop) {
    const gfx::ImagePtr src = MakeImage(64, 64, [](int, int) { return Px(128, 128, 128); });
    gfx::SurfacePtr out = RunEffect(RetroFilmEffect, src, 30, 35, 60, 20, 0);
    // Mid grey: the cast lifts red (1.12 r + 0.03 + w) and blue (0.05 - 0.5 w) over green.
    const uint32_t p = At(*out, 0, 0);
    EXPECT_GT(R(p), G(p));
    EXPECT_GT(G(p), B(p));
    // Same pixel value wherever the grain is equal.
    for (int x = 1; x < 64; ++x) {
        const uint32_t q = At(*out, x, 5);
        EXPECT_EQ(R(q) - GrainValue(x, 5, 8), R(At(*out, 1, 0)) - GrainValue(1, 0, 8));
    }
}

TEST(FilmLook, PreviewCropInsideTheInnerRadiusHasNoVignette) {
    RecordingHost host;
    const gfx::ImagePtr whole = MakeImage(400, 300, [](int, int) { return Px(150, 120, 90); });
    // The run tells the routine where its crop lies in the whole picture.
    auto run = std::make_shared<TRunContext>();
    run->WholeSource = whole;
    run->PreviewOrigin = QPoint(150, 110);
    TRunContextScope scope(run);
    const gfx::ImagePtr crop = whole->subset(QRect(150, 110, 100, 80));
    gfx::SurfacePtr withVig = RunEffect(RetroFilmEffect, crop, 30, 35, 60, 0, 25, true);
    gfx::SurfacePtr noVig = RunEffect(RetroFilmEffect, crop, 30, 35, 60, 0, 0, true);
    EXPECT_EQ(MaxDiff(*withVig, *noVig->snapshot()), 0);
    // The whole picture as a full run is darker at its corners.
    gfx::SurfacePtr full = RunEffect(RetroFilmEffect, whole, 30, 35, 60, 0, 25, false);
    EXPECT_LT(R(At(*full, 0, 0)), R(At(*full, 200, 150)) - 20);
}

TEST(FilmLook, CancelledFullRunEndsQuietlyWithTheBaseDrawing) {
    RecordingHost host;
    Work().FCancel = true;
    const gfx::ImagePtr src = MakeScene(50, 50);
    gfx::SurfacePtr out = gfx::Surface::MakeRaster(50, 50);
    EXPECT_NO_THROW(RetroFilmEffect(src, *out, 30, 35, 60, 20, 25, false));
    EXPECT_EQ(MaxDiff(*out, *src), 0);
}

TEST(FilmLook, VintageGrainAddsTheFilmTextureContrast) {
    // A texture of two columns with lumas 20 and 180 (mean 100): with P4 = 50 the grain of the even
    // columns drops by 40 and that of the odd ones rises by 40.
    TForm3 repo(false);
    repo.OldFilmTexture = MakeImage(2, 1, [](int x, int) { return x == 0 ? Px(20, 20, 20) : Px(180, 180, 180); });
    Form3 = &repo;
    const gfx::ImagePtr src = MakeImage(16, 8, [](int, int) { return Px(120, 120, 120); });
    gfx::SurfacePtr with = RunEffect(VintageSepiaEffect, src, 0, 0, 0, 50, 0);
    Form3 = nullptr;
    gfx::SurfacePtr without = RunEffect(VintageSepiaEffect, src, 0, 0, 0, 50, 0);
    for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(R(At(*with, x, 3)) - R(At(*without, x, 3)), x % 2 == 0 ? -40 : 40) << x;
        EXPECT_EQ(R(At(*without, x, 3)), 120 + GrainValue(x, 3, 15));
    }
}
