// The impressionist stroke painter (310): tiny pictures, progress, the cut search's two ways, the
// seed and cancellation.
#include "painters/U_OPImpressionist.h"
#include "painters/U_OldPaintings.h"
#include "tests/painters/OPRunChecks.h"
#include "tests/painters/PainterTestPictures.h"
#include <random>
#include <gtest/gtest.h>

namespace {

// Keeps the percentages only; the pictures passed along with them are ignored.
void Paint(const TOPImage& src, TOPImage& out, std::vector<int>& progress, int V2 = 50) {
    OldPaintingStrokes(src, out, 50, V2, 20, 130, 130, [&](int p, const TOPImage&) { progress.push_back(p); });
}

}  // namespace

TEST(OldPaintingStrokes, PicturesUnderThreePixelsComeBackAsCopies) {
    // One side under three pixels is enough, whichever it is.
    for (auto [w, h] : {std::pair{2, 9}, {9, 2}, {1, 1}}) {
        const TOPImage src = PainterScene(w, h);
        TOPImage out;
        std::vector<int> p;
        Paint(src, out, p);
        EXPECT_EQ(out.W, w);
        EXPECT_EQ(out.H, h);
        EXPECT_EQ(out.Px, src.Px);
    }
}

TEST(OldPaintingStrokes, ProgressStartsAtZeroAndNeverReachesAHundred) {
    const TOPImage src = PainterScene(80, 60);
    TOPImage out;
    std::vector<int> p;
    Paint(src, out, p, 10);
    // Stops the test when there are too few reports, so front() below has an element to read.
    ASSERT_GT(p.size(), 10u);
    EXPECT_EQ(p.front(), 0);
    for (size_t i = 1; i < p.size(); ++i) {
        EXPECT_GE(p[i], p[i - 1]);
        EXPECT_LT(p[i], 100);
    }
    // A result of nothing but 255 would be a blank white canvas.
    EXPECT_NE(out.Px, std::vector<uint8_t>(out.Px.size(), 255)) << "strokes were painted";
}

TEST(OldPaintingStrokes, CandidateScanCutsWhereTheFullWalkCuts) {
    // The P10 functions are called directly here, not through OldPaintingStrokes, so the test
    // loads the brushes itself.
    LoadOldBrushes();
    // Sharp colour blocks, so many strokes run over wrong colours.
    TOPImage src;
    InitOPImage(src, 160, 120);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            uint8_t* p = OPImageRow(src, y) + x * 3;
            const bool a = ((x / 13) + (y / 9)) % 2 == 0;
            p[0] = a ? 250 : 5, p[1] = a ? 240 : 10, p[2] = (x * 3) % 256;
        }
    TOPImage dst;
    InitOPImage(dst, 160, 120);
    const TP10Env env = P10MakeEnv(src, dst, 200);
    // The fixed seed repeats the same strokes in each run with the same standard library, so a
    // failing n can be looked at again.
    std::mt19937 gen(7);
    auto r = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
    int cuts = 0;
    for (int n = 0; n < 400; ++n) {
        TP10Stroke s;
        s.x0 = r(0, 159), s.y0 = r(0, 119);
        // The end may lie up to 60 pixels outside the picture, so strokes that leave the canvas
        // are covered too.
        s.x1 = s.x0 + r(-60, 60), s.y1 = s.y0 + r(-60, 60);
        s.w = r(1, 40);
        // The half width is 1.43 times the width in whole numbers, so a width of 40 gives 57,
        // limited by the environment's own value.
        s.wx2 = std::min(env.BWdiv2, s.w * 143 / 100);
        s.wy2 = std::min(env.BHdiv2, s.w * 143 / 100);
        const uint8_t* c = OPImageRow(src, std::clamp(s.y0, 0, 119)) + std::clamp(s.x0, 0, 159) * 3;
        // The bytes are stored as blue, green, red, so red is the third one.
        s.R = c[2], s.G = c[1], s.B = c[0];
        s.r2 = std::min(255, 2 * s.R), s.g2 = std::min(255, 2 * s.G), s.b2 = std::min(255, 2 * s.B);
        s.RowBreak = n % 3 == 0;
        s.BailT = r(200, 500);
        const int dx = s.x1 - s.x0, dy = s.y1 - s.y0;
        s.steps = int(std::floor(std::sqrt(double(dx * dx + dy * dy))));
        // The rows the stroke can touch, limited to the picture. With both ends at row 30 and a
        // half height of 8 they run from 22 to 37.
        s.YLo = std::max(0, std::min(s.y0, s.y1) - s.wy2);
        s.YHi = std::min(119, std::max(s.y0, s.y1) + s.wy2 - 1);
        const int budget = r(0, 300);
        // Each search writes its cut into the stroke it is given, so each one needs its own copy.
        TP10Stroke full = s, cand = s, chosen = s;
        P10FindCutFull(full, env, budget);
        P10FindCutCandidates(cand, env, budget);
        P10FindCut(chosen, env, budget);
        ASSERT_EQ(cand.CutJ, full.CutJ) << n;
        ASSERT_EQ(chosen.CutJ, full.CutJ) << n;
        // INT_MAX means that no cut was found; the cut position is then not compared.
        if (full.CutJ == INT_MAX) continue;
        ++cuts;
        EXPECT_EQ(cand.CutY, full.CutY) << n;
        EXPECT_EQ(cand.CutX, full.CutX) << n;
        EXPECT_EQ(chosen.CutY, full.CutY) << n;
        EXPECT_EQ(chosen.CutX, full.CutX) << n;
    }
    // Without enough real cuts the comparisons above would prove little.
    EXPECT_GT(cuts, 50);
}

TEST(OldPaintingStrokes, ACutStrokeStopsBeforeTheWrongColour) {
    LoadOldBrushes();
    // Light left half, black right half; a light stroke running right is cut at the border.
    TOPImage src;
    InitOPImage(src, 120, 60);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 120; ++x) std::fill_n(OPImageRow(src, y) + x * 3, 3, x < 60 ? 200 : 0);
    TOPImage dst;
    InitOPImage(dst, 120, 60);
    // Grey 128 is neither the light nor the black of the source, so painted pixels stand out from
    // untouched ones.
    FillOPImage(dst, 128);
    const TP10Env env = P10MakeEnv(src, dst, 255);
    TP10Stroke s;
    // Filled in by hand with the rules of the test above: 110 - 20 gives 90 steps, and a width of
    // 6 gives 6 * 143 / 100 = 8 for both half sizes.
    s.x0 = 20, s.y0 = 30, s.x1 = 110, s.y1 = 30, s.steps = 90, s.w = 6, s.wx2 = 8, s.wy2 = 8;
    s.R = s.G = s.B = 200;
    s.r2 = s.g2 = s.b2 = 255;
    s.YLo = 22, s.YHi = 37;
    P10FindCut(s, env, 0);
    ASSERT_NE(s.CutJ, INT_MAX);
    P10PaintStroke(s, env, 0, 60);
    // The border is at column 60. Starting at 70 leaves room for the brush, which reaches 8
    // columns past its centre.
    for (int y = 0; y < 60; ++y)
        for (int x = 70; x < 120; ++x) EXPECT_EQ(OPImageRow(dst, y)[x * 3], 128) << x << "," << y;
    EXPECT_NE(OPImageRow(dst, 30)[40 * 3], 128);
}

TEST(OldPaintingStrokes, TheSeedDecidesThePixels) {
    const TOPImage src = PainterScene(70, 50);
    op_test::ExpectSeedDecidesThePixels([&](TOPImage& out, std::vector<int>& p) { Paint(src, out, p, 10); });
}

TEST(OldPaintingStrokes, CancelEndsAtTheNextPausePoint) {
    const TOPImage src = PainterScene(400, 300);
    // exchange returns the old team size, which is put back at the end because other tests share
    // the setting.
    const int saved = OPThreadCount.exchange(1);  // pause points of this thread only
    op_test::ExpectCancelEndsAtThePausePoint([&](TOPImage& out, std::vector<int>& p) { Paint(src, out, p); }, 3);
    OPThreadCount = saved;
}
