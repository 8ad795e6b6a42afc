/*
 * Tests the Orton effect on small generated pictures whose results can be worked out by hand. Some
 * tests set sliders to 0 to isolate one stage, while the uniform picture repeats the integer
 * arithmetic of the whole chain. The fifth slider is neutral at 50, turns colours black at 0 and
 * adds 100 levels at 100.
 */
#include "effects/photo/U_OrtonFilterEffect.h"
#include "PhotoTestSupport.h"
#include <gtest/gtest.h>

using namespace phototest;

TEST(Orton, NoStrengthNoVibranceNoShiftEqualsTheSource) {
    const gfx::ImagePtr src = MakeSceneWithAlpha(40, 32);
    gfx::SurfacePtr out = RunEffect(OrtonFilterEffect, src, 40, 25, 0, 0, 50);
    EXPECT_EQ(MaxDiff(*out, *src), 0);
}

TEST(Orton, FullDarkeningGivesBlackWithAlphaKept) {
    const gfx::ImagePtr src = MakeSceneWithAlpha(40, 32);
    gfx::SurfacePtr out = RunEffect(OrtonFilterEffect, src, 40, 25, 50, 50, 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 40; ++x) {
            const uint32_t s = At(*src, x, y), d = At(*out, x, y);
            // Pixels with alpha up to 5 come back untouched; above that the colour goes to zero
            // under the same alpha.
            if (A(s) <= 5) ASSERT_EQ(d, s);
            else ASSERT_EQ(d, s & 0xFF000000u) << x << "," << y;
        }
}

TEST(Orton, FullLighteningAddsToTheSharpCopyOnly) {
    const gfx::ImagePtr src = MakeImage(20, 20, [](int x, int) { return Px(10 * x, 100, 200); });
    gfx::SurfacePtr out = RunEffect(OrtonFilterEffect, src, 3, 0, 0, 0, 100);
    for (int x = 0; x < 20; ++x) {
        const uint32_t s = At(*src, x, 7), d = At(*out, x, 7);
        // Red is 10 * x + 100, which first hits the clamp at x = 16 (260 becomes 255).
        EXPECT_EQ(R(d), std::min(R(s) + 100, 255));
        EXPECT_EQ(G(d), 200);
        EXPECT_EQ(B(d), 255);
    }
}

TEST(Orton, DefaultsOnAUniformPicture) {
    // Uniform, so the glow copy equals the source: S = B = round(0.8 c), B exposed by 1/8,
    // screened, half mixed in, then saturation raised by half around the luma.
    const gfx::ImagePtr src = MakeImage(30, 30, [](int, int) { return Px(200, 100, 50); });
    // For 200 the steps give s = 160, b = 180, scr = 228 and 194 after mixing; 100 and 50 end at
    // 111 and 59. The luma J is then 130, and the vibrance step gives (226, 102, 24).
    gfx::SurfacePtr out = RunEffect(OrtonFilterEffect, src, 40, 25, 50, 50, 40);
    auto channel = [](int c) {
        const int s = int(std::lrint(c * 0.8f));
        const int b = std::min(s + s * 25 / 200, 255);
        const int scr = 255 - (255 - s) * (255 - b) / 255;
        return s + (scr - s) * 50 / 100;
    };
    const int r = channel(200), g = channel(100), b = channel(50);
    const int J = (77 * r + 150 * g + 29 * b) >> 8;
    auto vib = [J](int c) { return std::clamp(J + (c - J) * 150 / 100, 0, 255); };
    EXPECT_EQ(At(*out, 15, 15), Px(vib(r), vib(g), vib(b)));
}

TEST(Orton, SemiTransparentEdgesStayValidAndFaintPixelsStay) {
    const gfx::ImagePtr src = MakeImage(40, 40, [](int x, int y) -> uint32_t {
        // Alpha 5 sits right beside pixels of alpha 38 and up, so colour spreading from the blur
        // must not reach these columns.
        if (x < 4) return 0x05040302u;
        return Px(250, 240, 230, std::min(255, 6 + x * 8));
    });
    for (int p5 : {0, 40, 50, 100}) {
        gfx::SurfacePtr out = RunEffect(OrtonFilterEffect, src, 10, 100, 100, 100, p5);
        EXPECT_TRUE(PremulValid(*out)) << p5;
        EXPECT_EQ(At(*out, 1, 20), 0x05040302u);
    }
}
