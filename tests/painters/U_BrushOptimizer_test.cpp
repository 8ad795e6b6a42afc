// The brush optimiser's steps without a window: empty lists and masks, skipping, the fill text.
#include "painters/U_BrushOptimizer.h"
#include "painters/U_OldPaintings.h"
#include <cmath>
#include <gtest/gtest.h>

namespace {

// A 160 x 40 bar turned by Deg degrees about the centre.
std::vector<uint8_t> Bar(double Deg) {
    std::vector<uint8_t> m(65536, 0);
    const double t = Deg * 3.14159265358979 / 180, c = std::cos(t), s = std::sin(t);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const double u = (x - 128) * c + (y - 128) * s, v = -(x - 128) * s + (y - 128) * c;
            if (std::abs(u) < 80 && std::abs(v) < 20) m[size_t(y) * 256 + size_t(x)] = 255;
        }
    return m;
}

// Ticks every 16 ms until done; Skip at SkipAt (a tick number) when given. Counts shown frames.
std::vector<TOPBrush> Drive(TBrushOptimizer& o, int SkipAt = -1, int* Shown = nullptr) {
    TBrushOptimizer::TFrame f;
    uint32_t now = 1000;
    for (int tick = 0; tick < 10000; ++tick, now += 16) {
        if (tick == SkipAt) o.Skip();
        const bool more = o.Tick(now, f);
        if (f.Show && Shown) ++*Shown;
        if (!more) break;
    }
    EXPECT_TRUE(o.Done());
    return o.Result();
}

}  // namespace

TEST(BrushOptimizer, AnEmptyListEndsAtOnceWithNoBrushes) {
    TBrushOptimizer o({});
    TBrushOptimizer::TFrame f;
    EXPECT_FALSE(o.Tick(0, f));
    EXPECT_FALSE(f.Show);
    EXPECT_TRUE(o.Done());
    EXPECT_TRUE(o.Result().empty());
}

TEST(BrushOptimizer, MasksWithoutAValueAboveSevenGiveNoBrush) {
    std::vector<uint8_t> faint(65536, 7);
    TBrushOptimizer o({faint, Bar(30), std::vector<uint8_t>(65536, 0), std::vector<uint8_t>(10, 255)});
    const std::vector<TOPBrush> got = Drive(o);
    ASSERT_EQ(got.size(), 1u);
    // Turned to its tightest rectangle: the bar lies along the first axis, about 160 x 40.
    EXPECT_NEAR(got[0].W, 161, 3);
    EXPECT_NEAR(got[0].H, 41, 3);
}

TEST(BrushOptimizer, SkippingGivesTheSameBrushesAsWatchingTheAnimation) {
    const std::vector<std::vector<uint8_t>> masks = {Bar(30), Bar(-70), Bar(5)};
    TBrushOptimizer watched(masks), skippedFirst(masks), skippedLater(masks);
    int shownWatched = 0, shownSkipped = 0;
    const std::vector<TOPBrush> a = Drive(watched, -1, &shownWatched);
    const std::vector<TOPBrush> b = Drive(skippedFirst, 0, &shownSkipped);
    const std::vector<TOPBrush> c = Drive(skippedLater, 20);
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 3u);
    ASSERT_EQ(c.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(a[i].W, b[i].W);
        EXPECT_EQ(a[i].Px, b[i].Px) << i;
        EXPECT_EQ(a[i].Px, c[i].Px) << i;
    }
    // Half a turn of 200 ms at 16 ms a tick, then the finished brush, for each mask.
    EXPECT_GE(shownWatched, 3 * 13);
    EXPECT_EQ(shownSkipped, 0);
}

TEST(BrushOptimizer, FillTexts) {
    TOPBrush full;
    full.W = 20, full.H = 10;
    full.Px.assign(20 * 10 * 4, 255);
    TOPBrush nearlyEmpty = full;
    for (size_t i = 3; i < nearlyEmpty.Px.size(); i += 4) nearlyEmpty.Px[i] = 0;
    nearlyEmpty.Px[3] = 200;
    EXPECT_EQ(TBrushOptimizer::FillPercent(full), 100);
    EXPECT_EQ(TBrushOptimizer::FillPercent(nearlyEmpty), 0);
    EXPECT_EQ(TBrushOptimizer::InfoText(full, 0, 3), QStringLiteral("Brush 1 of 3: 100% filled (Esc to skip)"));
    EXPECT_EQ(TBrushOptimizer::InfoText(nearlyEmpty, 2, 3), QStringLiteral("Brush 3 of 3: 0% filled (Esc to skip)"));
}

TEST(SheetTipMasks, OpaqueTipsGiveTheirDarknessAndTranslucentOnesTheirAlpha) {
    // Cell 0: an opaque picture, black disc on white; cell 1: a soft alpha tip.
    std::vector<uint8_t> px(512 * 256 * 4, 0);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 512; ++x) {
            uint8_t* p = px.data() + (size_t(y) * 512 + x) * 4;
            if (x < 256) {
                const bool disc = (x - 128) * (x - 128) + (y - 128) * (y - 128) < 60 * 60;
                p[0] = p[1] = p[2] = disc ? 0 : 255;
                p[3] = 255;
            } else {
                p[3] = uint8_t(x - 256 < 128 ? 0 : 100);  // premultiplied black
            }
        }
    const gfx::ImagePtr sheet = gfx::Image::CopyPixels(512, 256, px.data(), 512 * 4);
    const auto masks = SheetTipMasks(sheet, 2);
    ASSERT_EQ(masks.size(), 2u);
    EXPECT_EQ(masks[0][128 * 256 + 128], 255) << "dark paint is the mask";
    EXPECT_EQ(masks[0][5 * 256 + 5], 0) << "white paper is not";
    EXPECT_EQ(masks[1][10 * 256 + 200], 100) << "a tip with its own alpha keeps it";
    EXPECT_EQ(masks[1][10 * 256 + 20], 0);
    const std::vector<TOPBrush> b = BrushesFromTipMasks(masks);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].Px[(128 * 256 + 128) * 4 + 2], 0);
    EXPECT_EQ(b[0].Px[(128 * 256 + 128) * 4 + 3], 255);
}
