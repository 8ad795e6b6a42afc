// The watercolour 3 painter (311): the HLS 240 conversion, the edge layer switch, brightness,
// tiny pictures, the seed and cancellation.
#include "painters/U_OPWatercolor3.h"
#include "tests/painters/OPRunChecks.h"
#include "tests/painters/PainterTestPictures.h"
#include <gtest/gtest.h>

namespace {

// The helper takes V4 before V3, the painter V3 before V4. Reports are appended to p and never
// cleared, so a test that compares them needs a fresh vector for each run.
void Paint(const TOPImage& src, TOPImage& out, std::vector<int>& p, int V2 = 110, int V4 = 140, int V3 = 2) {
    OldPaintingWatercolor(src, out, 90, V2, V3, V4, 50, 120, 110, 100,
                          [&](int pc, const TOPImage&) { p.push_back(pc); });
}

}  // namespace

TEST(HLS240, GreysPrimariesAndRoundTrip) {
    struct Case {
        int R, G, B, H, L, S;
    };
    // Red, green and blue lie 80 apart on the hue scale, with yellow halfway between red and green
    // at 40. Greys have no hue of their own and get 160. The middle grey shows the rounding: 128 *
    // 240 / 255 is 120.47, stored as 120.
    const Case cases[] = {
        {0, 0, 0, 160, 0, 0},     {255, 255, 255, 160, 240, 0}, {128, 128, 128, 160, 120, 0},
        {255, 0, 0, 0, 120, 240}, {0, 255, 0, 80, 120, 240},    {0, 0, 255, 160, 120, 240},
        {255, 255, 0, 40, 120, 240},
    };
    for (const Case& c : cases) {
        int h, l, s, r, g, b;
        ToHLS240(c.R, c.G, c.B, h, l, s);
        EXPECT_EQ(h, c.H) << c.R << "," << c.G << "," << c.B;
        EXPECT_EQ(l, c.L) << c.R << "," << c.G << "," << c.B;
        EXPECT_EQ(s, c.S) << c.R << "," << c.G << "," << c.B;
        FromHLS240(h, l, s, r, g, b);
        EXPECT_EQ(r, c.R);
        EXPECT_EQ(g, c.G);
        EXPECT_EQ(b, c.B);
    }
    // Any colour comes back within the 240 scale's rounding.
    int worst = 0;
    // The steps of 15, 17 and 13 give 18 * 16 * 20 = 5760 colours. Red and green reach 255, blue
    // stops at 247.
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 13) {
                int h, l, s, r2, g2, b2;
                ToHLS240(r, g, b, h, l, s);
                FromHLS240(h, l, s, r2, g2, b2);
                worst = std::max({worst, std::abs(r2 - r), std::abs(g2 - g), std::abs(b2 - b)});
            }
    // The bound holds for each channel on its own, not for the sum of the three errors.
    EXPECT_LE(worst, 6);
}

TEST(OldPaintingWatercolor, EdgeIntensityUpToTenMakesNoEdgeLayerAndNoFirstReport) {
    const TOPImage src = PainterScene(60, 40);
    TOPImage a, b, c;
    std::vector<int> pa, pb, pc;
    // 10 is the last value without the edge layer and 11 the first with it. The equal pixels for 0
    // and 10 also need the painter to repeat itself exactly from run to run.
    Paint(src, a, pa, 0);
    Paint(src, b, pb, 10);
    Paint(src, c, pc, 11);
    EXPECT_EQ(a.Px, b.Px);
    EXPECT_NE(b.Px, c.Px);
    // One report per walk pass (0, 33, 66); the edge layer adds its own 0 before them.
    EXPECT_EQ(pb, (std::vector<int>{0, 33, 66}));
    EXPECT_EQ(pc, (std::vector<int>{0, 0, 33, 66}));
}

TEST(OldPaintingWatercolor, BrightnessFrom125To129KeepsTheBrightness) {
    const TOPImage src = PainterScene(50, 40);
    std::vector<int> p;
    TOPImage ref;
    // The reference uses 127, the middle of the neutral range. The loop paints 127 once more,
    // which also shows that two equal runs agree.
    Paint(src, ref, p, 110, 127);
    for (int v4 = 125; v4 <= 129; ++v4) {
        TOPImage out;
        Paint(src, out, p, 110, v4);
        EXPECT_EQ(out.Px, ref.Px) << v4;
    }
    // The nearest values on both sides of the range must already change pixels, so the range can
    // be neither wider nor narrower.
    for (int v4 : {124, 130}) {
        TOPImage out;
        Paint(src, out, p, 110, v4);
        EXPECT_NE(out.Px, ref.Px) << v4;
    }
}

TEST(OldPaintingWatercolor, PicturesUnderThreePixelsComeBackAsCopies) {
    // Each side is tried as the short one, because a check of the width alone would let the 9 x 2
    // picture through.
    for (auto [w, h] : {std::pair{2, 9}, {9, 2}}) {
        const TOPImage src = PainterScene(w, h);
        TOPImage out;
        std::vector<int> p;
        Paint(src, out, p);
        EXPECT_EQ(out.Px, src.Px);
        EXPECT_TRUE(p.empty());
    }
}

TEST(OldPaintingWatercolor, TheSeedDecidesThePixels) {
    const TOPImage src = PainterScene(60, 40);
    op_test::ExpectSeedDecidesThePixels([&](TOPImage& out, std::vector<int>& p) { Paint(src, out, p); });
}

TEST(OldPaintingWatercolor, CancelEndsAtTheNextPausePoint) {
    // The picture is larger than in the other tests so that the painting is still running at the
    // highest count, 600.
    const TOPImage src = PainterScene(200, 150);
    // In the edge drawing, in the stamp layer, and among the walk steps.
    for (int n : {5, 200, 450, 600})
        op_test::ExpectCancelEndsAtThePausePoint([&](TOPImage& out, std::vector<int>& p) { Paint(src, out, p); }, n);
}
