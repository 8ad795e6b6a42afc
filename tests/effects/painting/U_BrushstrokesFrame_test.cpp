/*
 * Checks the painted border at three levels: strip geometry as plain numbers, rendered pixels
 * against a flat composite, and the fast painting form against the plain one. The rendering tests
 * share one generated atlas, apart from one that takes the atlas CreateForm3 supplies. Painting
 * draws its randomness from a TRandom, so two runs are comparable only when each gets its own
 * generator with the same seed. The last test fixes what comes back for translucent, borderless
 * and missing input.
 */
#include "effects/painting/U_BrushstrokesFrame.h"
#include "assets/U_repository.h"
#include "core/U_RunRandom.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using phototest::MakeImage;
using phototest::MakeScene;
using phototest::Px;

// Copies the four bytes out with memcpy, so the read needs no aligned pointer. x and y are not
// range-checked.
uint32_t At(const gfx::ImagePtr& img, int x, int y) {
    uint32_t v;
    std::memcpy(&v, img->row(y) + size_t(x) * 4, 4);
    return v;
}

// Compares width * 4 bytes of each row, so padding between rows cannot matter. A null on either
// side counts as a difference, even when both are null, so two failed renders do not pass for a
// match.
bool SamePixels(const gfx::ImagePtr& a, const gfx::ImagePtr& b) {
    if (!a || !b || a->width() != b->width() || a->height() != b->height()) return false;
    for (int y = 0; y < a->height(); ++y)
        if (std::memcmp(a->row(y), b->row(y), size_t(a->width()) * 4) != 0) return false;
    return true;
}

// A 1250 x 2000 atlas of dark bars on white, each cell's bar turned its own way.
gfx::ImagePtr BarAtlas() {
    return MakeImage(1250, 2000, [](int x, int y) {
        // Five cells of 250 pixels to a row make k run from 0 to 39; pixel (300, 600) falls in
        // cell 2 * 5 + 1 = 11.
        const int k = (y / 250) * 5 + x / 250;
        const double a = k * 0.37, dx = x % 250 - 125.0, dy = y % 250 - 125.0;
        const double u = dx * std::cos(a) + dy * std::sin(a), v = -dx * std::sin(a) + dy * std::cos(a);
        // Half the bar's length is 100 and half its thickness cycles through 25, 35 and 45. Its
        // farthest corner is about 110 pixels from the cell's centre, under the 125 to the cell's
        // edge, so no angle carries a bar into a neighbouring cell.
        const bool bar = std::fabs(u) < 100 && std::fabs(v) < 25 + k % 3 * 10;
        return bar ? Px(20, 20, 20) : Px(255, 255, 255);
    });
}

const gfx::ImagePtr& Atlas() {
    static const gfx::ImagePtr a = BarAtlas();
    return a;
}

TEST(BrushstrokesFrameGeometry, SizesAndStripsFollowTheBrush) {
    struct Case { int atlasW, brush, cell, thickness; float stroke; };
    // The expected cell is a fifth of the atlas width, rounded down and capped at 250: 2000 gives
    // 250, not 400, and 999 gives 199. Brush 3 is raised to a stroke of 5, and a strip is 1.2
    // strokes thick.
    for (const Case& c : {Case{2000, 40, 250, 48, 40.0f}, Case{1250, 3, 250, 6, 5.0f}, Case{1000, 10, 200, 12, 10.0f},
                          Case{999, 200, 199, 240, 200.0f}}) {
        SCOPED_TRACE(c.brush);
        EXPECT_EQ(FrameCellSize(c.atlasW), c.cell);
        EXPECT_EQ(FrameStrokeSize(c.brush), c.stroke);
        EXPECT_EQ(FrameStripThickness(FrameStrokeSize(c.brush)), c.thickness);
    }
    // Both counts fit 3.5 strokes per pixel of width plus height: 3.5 * 150 = 525.
    EXPECT_EQ(FrameStrokeCount(100, 50), 525);
    EXPECT_EQ(FrameStrokeCount(3, 0), 10);  // 10.5 rounds to even

    // Brush 40 on a 300 x 200 picture with a 100-pixel border: the top strip spans 30 pixels above
    // the top edge to 18 below it, the bottom 14 above to 34 below; left and right likewise.
    const int W = 300, H = 200, B = 100, T = 48;
    const TFrameStrip top = FrameStrip(TFrameSide::Top, W, H, B, T);
    EXPECT_EQ(top.X, B);
    EXPECT_EQ(top.Y, B - 30);
    EXPECT_EQ(top.Y + top.H, B + 18);
    EXPECT_EQ(top.W, W);
    // OX and OY count from the picture's corner, not the framed image's, so this is Y less the
    // border.
    EXPECT_EQ(top.OY, -30);
    const TFrameStrip bottom = FrameStrip(TFrameSide::Bottom, W, H, B, T);
    EXPECT_EQ(bottom.Y, B + H - 14);
    EXPECT_EQ(bottom.Y + bottom.H, B + H + 34);
    const TFrameStrip left = FrameStrip(TFrameSide::Left, W, H, B, T);
    EXPECT_EQ(left.X, B - 30);
    EXPECT_EQ(left.Y, B);
    EXPECT_EQ(left.W, T);
    EXPECT_EQ(left.H, H);
    EXPECT_DOUBLE_EQ(left.BaseAngle, M_PI / 2);
    const TFrameStrip right = FrameStrip(TFrameSide::Right, W, H, B, T);
    EXPECT_EQ(right.X, B + W - 14);
    EXPECT_EQ(right.OX, W - 14);
    // The fades run from the outer edge of each strip inwards.
    EXPECT_EQ(top.G1y, T);
    // The bottom and right strips have their outer edge at local T, so T is where their fade
    // starts (G0); for top and left it is where the fade ends (G1).
    EXPECT_EQ(bottom.G0y, T);
    EXPECT_EQ(left.G1x, T);
    EXPECT_EQ(right.G0x, T);
}

// Strokes land only in the strips; the corners, the rest of the border and the picture's middle
// keep the flat composite.
TEST(BrushstrokesFrame, StrokesStayInTheStrips) {
    // T must be the thickness that the renderer derives from the brush, here 12 * 1.2 = 14.4 cut
    // to 14, or the strips rebuilt below would not be the painted ones.
    const int W = 120, H = 80, B = 60, brush = 12, T = 14;
    const gfx::ImagePtr src = MakeScene(W, H);
    TRandom rng(5);
    TBrushstrokesFrameOutput out;
    ASSERT_TRUE(RenderBrushstrokesBorder(src, Atlas(), 0xFF336699u, B, brush, rng, out));
    ASSERT_EQ(out.Framed->width(), W + 2 * B);
    ASSERT_EQ(out.Framed->height(), H + 2 * B);
    EXPECT_FALSE(out.HasAlpha);
    const gfx::ImagePtr flat = ComposeOverBorder(*src, *out.FlatBorder, B, false);
    std::vector<TFrameStrip> strips;
    for (int k = 0; k < 4; ++k) strips.push_back(FrameStrip(TFrameSide(k), W, H, B, T));
    int changed = 0, changedPerSide[4] = {0, 0, 0, 0};
    for (int y = 0; y < out.Framed->height(); ++y)
        for (int x = 0; x < out.Framed->width(); ++x) {
            if (At(out.Framed, x, y) == At(flat, x, y)) continue;
            ++changed;
            bool inside = false;
            // No break on a hit: strips overlap inside the picture's corners, so one pixel may
            // count for two sides.
            for (int k = 0; k < 4; ++k) {
                const TFrameStrip& s = strips[size_t(k)];
                if (x >= s.X && x < s.X + s.W && y >= s.Y && y < s.Y + s.H) {
                    inside = true;
                    ++changedPerSide[k];
                }
            }
            ASSERT_TRUE(inside) << x << "," << y;
        }
    EXPECT_GT(changed, 0);
    for (int k = 0; k < 4; ++k) EXPECT_GT(changedPerSide[k], 0) << k;
    // Flat border colour in the corners and far out; the rim keeps it too; the middle is the picture.
    EXPECT_EQ(At(out.Framed, 0, 0), 0xFF336699u);
    EXPECT_EQ(At(out.Framed, W + 2 * B - 1, H + 2 * B - 1), 0xFF336699u);
    // The flat border covers the picture's outermost pixel as a rim; one pixel further in it is
    // fully clear.
    EXPECT_EQ(At(out.FlatBorder, B, B + H / 2), 0xFF336699u);
    EXPECT_EQ(At(out.FlatBorder, B + 1, B + H / 2), 0u);
    EXPECT_EQ(At(out.Framed, B + W / 2, B + H / 2), At(src, W / 2, H / 2));
}

// The fast form (box copies, incremental difference) makes the same pixels as the plain one.
TEST(BrushstrokesFrame, FastFormEqualsPlainForm) {
    struct Case { int w, h, border, brush; uint32_t seed; bool translucent; };
    for (const Case& c : {Case{90, 60, 30, 10, 1, false}, Case{64, 96, 0, 4, 77, false}, Case{70, 50, 20, 16, 9, true}}) {
        SCOPED_TRACE(c.seed);
        gfx::ImagePtr src = MakeScene(c.w, c.h);
        // One half-transparent pixel is enough to send the whole picture down the translucent
        // path.
        if (c.translucent)
            src = MakeImage(c.w, c.h, [&](int x, int y) { return x == 3 && y == 3 ? Px(10, 20, 30, 128) : At(src, x, y); });
        TRandom a(c.seed), b(c.seed);
        const gfx::ImagePtr fast = RenderBrushstrokesFrame(src, Atlas(), 0xFFEEDDCCu, c.border, c.brush, a, TFrameForm::Fast);
        const gfx::ImagePtr plain = RenderBrushstrokesFrame(src, Atlas(), 0xFFEEDDCCu, c.border, c.brush, b, TFrameForm::Plain);
        // Getting the source itself back would mean nothing was painted, and the comparison would
        // then prove nothing.
        ASSERT_NE(fast, src);
        EXPECT_TRUE(SamePixels(fast, plain));
        // Equal end states show that both forms use up the generator alike, so whatever is drawn
        // from it next does not depend on the form.
        EXPECT_EQ(a.Seed(), b.Seed());
    }
}

TEST(BrushstrokesFrame, RealAtlasFastFormEqualsPlainForm) {
    const gfx::ImagePtr atlas = CreateForm3()->TemplateMatchingBrushes;
    // With a null atlas both calls would hand back src and compare equal.
    ASSERT_TRUE(atlas);
    const gfx::ImagePtr src = MakeScene(100, 70);
    TRandom a(3), b(3);
    EXPECT_TRUE(SamePixels(RenderBrushstrokesFrame(src, atlas, 0xFF202020u, 40, 20, a, TFrameForm::Fast),
                           RenderBrushstrokesFrame(src, atlas, 0xFF202020u, 40, 20, b, TFrameForm::Plain)));
}

// The gallery worker's pictures: the shown one equals the synchronous renderer's at the same
// seed, the source one has the flat border only.
TEST(BrushstrokesFrame, WorkerPicturesMatchTheSynchronousRenderer) {
    const int W = 80, H = 60, B = 25;
    const gfx::ImagePtr shown = MakeScene(W, H);
    const gfx::ImagePtr source = MakeImage(W, H, [](int, int) { return Px(90, 90, 90); });
    TRandom a(42), b(42);
    std::vector<int> reports;
    const TFramedPictures pics =
        FrameShownAndSource(shown, source, Atlas(), 0xFFFFFFFFu, B, 40, a, [&](int v) { reports.push_back(v); });
    EXPECT_TRUE(SamePixels(pics.Display, RenderBrushstrokesFrame(shown, Atlas(), 0xFFFFFFFFu, B, 40, b)));
    ASSERT_TRUE(pics.Source);
    EXPECT_EQ(At(pics.Source, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(At(pics.Source, B, B), 0xFFFFFFFFu);  // the rim
    // Starts and stops one pixel inside the picture, because the rim carries the border colour.
    for (int y = B + 1; y < B + H - 1; ++y)
        for (int x = B + 1; x < B + W - 1; ++x) ASSERT_EQ(At(pics.Source, x, y), Px(90, 90, 90));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), 5);
    EXPECT_EQ(reports.back(), 95);
    for (size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i], reports[i - 1]);
    // Two renders without a caller's generator differ.
    EXPECT_FALSE(SamePixels(RenderBrushstrokesFrame(shown, Atlas(), 0xFFFFFFFFu, B, 40),
                            RenderBrushstrokesFrame(shown, Atlas(), 0xFFFFFFFFu, B, 40)));
}

TEST(BrushstrokesFrame, TransparencyClearsTheBorderAndMissingInputsKeepTheSource) {
    // Alpha 254 in the very last pixel is the least possible transparency, found only by a scan
    // that reaches the end.
    const gfx::ImagePtr src = MakeImage(50, 40, [](int x, int y) { return x == 49 && y == 39 ? Px(0, 0, 0, 254) : Px(200, 100, 50); });
    TRandom rng(1);
    TBrushstrokesFrameOutput out;
    ASSERT_TRUE(RenderBrushstrokesBorder(src, Atlas(), 0xFF00FF00u, 20, 10, rng, out));
    EXPECT_TRUE(out.HasAlpha);
    EXPECT_EQ(At(out.Framed, 0, 0), 0u);
    // Beside the picture, well left of the 12-pixel strip at its edge (x = 20), where an opaque
    // source would show the border colour.
    EXPECT_EQ(At(out.Framed, 5, 45), 0u);
    // Border 0 keeps the size.
    TRandom r0(1);
    EXPECT_EQ(RenderBrushstrokesFrame(src, Atlas(), 0xFF00FF00u, 0, 10, r0)->size(), src->size());
    TRandom r1(1);
    // Pointer equality: without an atlas the caller gets its own picture back, not a copy.
    EXPECT_EQ(RenderBrushstrokesFrame(src, nullptr, 0xFF00FF00u, 20, 10, r1), src);
    EXPECT_EQ(RenderBrushstrokesFrame(nullptr, Atlas(), 0xFF00FF00u, 20, 10, r1), nullptr);
    // Unlike the single render, the paired call reports a missing atlas by throwing.
    EXPECT_THROW(FrameShownAndSource(src, src, nullptr, 0, 20, 10, r1), std::runtime_error);
}

}  // namespace
