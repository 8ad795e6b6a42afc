/*
 * Checks the builder of edge line masks, which turns a picture into one byte per pixel, zero where
 * no line runs. Settings derived from the sliders and picture size are compared with tables first;
 * then synthetic steps and dots go through BuildEdgeLineMask to show where lines land, which edges
 * survive and what comes back for degenerate input. Tests that expect an empty mask also start
 * from stale buffers, since the caller's vector is reused and must be resized and overwritten.
 */
#include "effects/drawing/U_EdgeLineMask.h"
#include "platform/Numeric.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include <algorithm>

using namespace phototest;

namespace {

// An empty mask counts as 0, because max_element would return the end iterator, which must not be
// dereferenced. A result of 0 therefore says nothing about the size, which is why some tests check
// that separately.
int MaskMax(const std::vector<uint8_t>& m) { return m.empty() ? 0 : *std::max_element(m.begin(), m.end()); }

// Grey picture from a luma function.
gfx::ImagePtr GreyImage(int w, int h, const std::function<int(int, int)>& f) {
    return MakeImage(w, h, [&](int x, int y) {
        const int v = std::clamp(f(x, y), 0, 255);
        return Px(v, v, v);
    });
}

}  // namespace

// The high threshold falls in two straight pieces: by 12 per Detail step up to 50 (800 - 25 x 12 =
// 500), then by 3.6 (200 - 25 x 3.6 = 110). The low one is 0.3 of it, so 110 gives 33.
TEST(EdgeLineMask, SettingsFollowDetailAndThickness) {
    struct Case { int detail, hi, lo; };
    for (const Case c : {Case{0, 800, 240}, Case{25, 500, 150}, Case{50, 200, 60}, Case{75, 110, 33}, Case{100, 20, 6}}) {
        const TEdgeLineMaskSettings s = EdgeLineMaskSettings(c.detail, 0, 600, 400);
        EXPECT_EQ(s.HighThreshold, c.hi) << c.detail;
        EXPECT_EQ(s.LowThreshold, c.lo) << c.detail;
    }
    EXPECT_FLOAT_EQ(EdgeLineMaskSettings(100, 0, 600, 400).StrongFactor, 1.5f);
    EXPECT_FLOAT_EQ(EdgeLineMaskSettings(100, 0, 600, 400).WeakFactor, 0.75f);
    struct RCase { int thickness, r; };
    // Pairs on both sides of each switch: the radius becomes 1 at thickness 17 and 2 at 50, and is
    // still 2 at 100.
    for (const RCase c : {RCase{0, 0}, RCase{16, 0}, RCase{17, 1}, RCase{49, 1}, RCase{50, 2}, RCase{100, 2}}) {
        const TEdgeLineMaskSettings s = EdgeLineMaskSettings(50, c.thickness, 600, 400);
        EXPECT_EQ(s.Radius, c.r) << c.thickness;
        EXPECT_EQ(s.MaxRadius, c.r + 1) << c.thickness;
    }
    // Chain length and mean window from the smaller side.
    EXPECT_EQ(EdgeLineMaskSettings(50, 0, 4000, 3000).MinChain, 10);
    EXPECT_EQ(EdgeLineMaskSettings(50, 0, 4000, 3000).MeanRadius, 14);
    EXPECT_EQ(EdgeLineMaskSettings(50, 0, 200, 100).MinChain, 4);
    EXPECT_EQ(EdgeLineMaskSettings(50, 0, 200, 100).MeanRadius, 6);
}

// The same step is run at both ends of the Detail slider, so a difference between the masks can
// come from Detail alone.
TEST(EdgeLineMask, HigherDetailFindsWeakerEdges) {
    // A step of contrast 40 lies between the thresholds of Detail 0 and Detail 100.
    const gfx::ImagePtr img = GreyImage(60, 60, [](int x, int) { return x < 30 ? 100 : 140; });
    std::vector<uint8_t> lo, hi;
    BuildEdgeLineMask(img, 60, 60, 0, 0, lo);
    BuildEdgeLineMask(img, 60, 60, 100, 0, hi);
    EXPECT_EQ(MaskMax(lo), 0);
    EXPECT_GT(MaskMax(hi), 0);
}

TEST(EdgeLineMask, StepIsStampedOnItsDarkSide) {
    const int W = 40, H = 40;
    for (const bool darkLeft : {true, false}) {
        const gfx::ImagePtr img = GreyImage(W, H, [&](int x, int) { return (x < 20) == darkLeft ? 0 : 255; });
        std::vector<uint8_t> m;
        BuildEdgeLineMask(img, W, H, 50, 0, m);
        ASSERT_EQ(m.size(), size_t(W * H));
        // The four rows at the top and bottom are left out, so behaviour at the border does not
        // enter the check.
        for (int y = 4; y < H - 4; ++y) {
            const uint8_t* r = m.data() + size_t(y) * W;
            // The line pixels sit at 19 and 20; each stamp lies one pixel towards the dark side.
            const int full = darkLeft ? 18 : 21, outer = darkLeft ? 17 : 22, light = darkLeft ? 20 : 19;
            // Must hold first: on an empty mask the equalities below would be satisfied by zeros.
            ASSERT_GT(r[full], 0) << y;
            EXPECT_EQ(r[full + (darkLeft ? 1 : -1)], r[full]) << y;
            EXPECT_EQ(r[outer], platform::RoundI(0.4 * r[full])) << y;
            EXPECT_EQ(r[light], platform::RoundI(0.4 * r[full])) << y;
            for (int x = 0; x < W; ++x)
                if (x < std::min(outer, light) || x > std::max(outer, light)) EXPECT_EQ(r[x], 0) << x << "," << y;
        }
    }
}

// Thickness 0 gives radius 0 and 60 gives radius 2. Pixels above zero are counted whatever their
// strength, so this measures the covered area and not the darkness.
TEST(EdgeLineMask, ThickerLinesCoverMore) {
    const gfx::ImagePtr img = GreyImage(40, 40, [](int x, int) { return x < 20 ? 0 : 255; });
    std::vector<uint8_t> thin, thick;
    BuildEdgeLineMask(img, 40, 40, 50, 0, thin);
    BuildEdgeLineMask(img, 40, 40, 50, 60, thick);
    const auto inked = [](const std::vector<uint8_t>& m) { return std::count_if(m.begin(), m.end(), [](uint8_t v) { return v > 0; }); };
    EXPECT_GT(inked(thick), inked(thin));
}

TEST(EdgeLineMask, ShortChainsVanish) {
    // The ring around one dark pixel is a chain of a few pixels: kept where chains of 4 count
    // (smaller side below 1500), dropped where they must reach 10 (smaller side 3000).
    auto dot = [](int w, int h) {
        return GreyImage(w, h, [w, h](int x, int y) { return x == w / 2 && y == h / 2 ? 0 : 200; });
    };
    // Both runs use the same dot and the highest Detail, so the picture's size decides the
    // outcome. The large picture really has to be 3000 on its smaller side to reach the longer
    // minimum.
    std::vector<uint8_t> small, large;
    BuildEdgeLineMask(dot(64, 64), 64, 64, 100, 0, small);
    EXPECT_GT(MaskMax(small), 0);
    BuildEdgeLineMask(dot(3000, 3000), 3000, 3000, 100, 0, large);
    EXPECT_EQ(MaskMax(large), 0);
}

TEST(EdgeLineMask, WeakChainJoinedToOneStrongPartIsKeptWhole) {
    // A long vertical step too weak to start a line, strong only in a few rows near the top (the
    // contrast eases off gradually, so the edge stays one chain).
    const int W = 40, H = 120;
    auto picture = [&](bool strongPart) {
        return GreyImage(W, H, [&](int x, int y) {
            // The contrast is 150 at row 12 and drops by 8 per row until the floor of 45 takes
            // over at row 26 (150 - 8 x 14 = 38). An abrupt drop could break the chain and leave
            // the lower part with nothing strong to hold on to.
            const int c = strongPart ? std::max(45, 150 - 8 * std::abs(y - 12)) : 45;
            return x < 20 ? 100 : 100 + c;
        });
    };
    std::vector<uint8_t> weakOnly, joined;
    BuildEdgeLineMask(picture(false), W, H, 50, 0, weakOnly);
    BuildEdgeLineMask(picture(true), W, H, 50, 0, joined);
    // The weak picture must give nothing by itself; otherwise the rows below would prove nothing
    // about joining.
    EXPECT_EQ(MaskMax(weakOnly), 0);
    // Far below the strong rows the weak edge is still drawn.
    for (int y = 60; y < 110; ++y) EXPECT_GT(joined[size_t(y) * W + 18], 0) << y;
}

TEST(EdgeLineMask, FlatOrTransparentPicturesGiveNoLines) {
    // Starts with the wrong size and non-zero content, so the call has to both resize and clear;
    // the second call then reuses the same vector.
    std::vector<uint8_t> m(5, 77);
    BuildEdgeLineMask(GreyImage(30, 20, [](int, int) { return 90; }), 30, 20, 100, 100, m);
    EXPECT_EQ(m.size(), 600u);
    EXPECT_EQ(MaskMax(m), 0);
    // Both halves have alpha 0, so the boundary at x = 15 must not be drawn even at full Detail.
    BuildEdgeLineMask(MakeImage(30, 20, [](int x, int) { return x < 15 ? 0u : Px(255, 255, 255, 0); }), 30, 20, 100, 100, m);
    EXPECT_EQ(MaskMax(m), 0);
}

// A side below 3 leaves no pixel with neighbours on both sides. The mask still takes its size from
// the width and height passed in, not from the 8 x 8 picture; 0 x 5 yields an empty vector.
TEST(EdgeLineMask, TinyPicturesGiveAnAllZeroMask) {
    const gfx::ImagePtr img = GreyImage(8, 8, [](int x, int) { return x < 4 ? 0 : 255; });
    struct Case { int w, h; };
    for (const Case c : {Case{2, 8}, Case{8, 2}, Case{1, 1}, Case{0, 5}}) {
        std::vector<uint8_t> m(100, 255);  // stale content must not survive
        BuildEdgeLineMask(img, c.w, c.h, 100, 0, m);
        EXPECT_EQ(m.size(), size_t(c.w * c.h)) << c.w << "x" << c.h;
        EXPECT_EQ(MaskMax(m), 0) << c.w << "x" << c.h;
    }
}

// Both overloads must agree, the raw one being told the row stride explicitly. The non-zero check
// keeps two blank masks from counting as agreement.
TEST(EdgeLineMask, PixelBufferAndPictureGiveTheSameMask) {
    const gfx::ImagePtr img = MakeScene(50, 40);
    std::vector<uint8_t> a, b;
    BuildEdgeLineMask(img, 50, 40, 70, 40, a);
    BuildEdgeLineMask(img->pixels(), img->rowBytes(), 50, 40, 70, 40, b);
    EXPECT_GT(MaskMax(a), 0);
    EXPECT_EQ(a, b);
}

// The flag is set before the call, which then leaves by exception. The vector must nevertheless
// come back resized to 40 x 30 = 1200 zeros, so a caller that catches EAbort finds neither old
// content nor a half-drawn mask.
TEST(EdgeLineMask, CancelLeavesAZeroMask) {
    RecordingHost host;
    Work().FCancel = true;
    std::vector<uint8_t> m(10, 200);
    EXPECT_THROW(BuildEdgeLineMask(MakeScene(40, 30), 40, 30, 80, 0, m), EAbort);
    EXPECT_EQ(m.size(), 1200u);
    EXPECT_EQ(MaskMax(m), 0);
}
