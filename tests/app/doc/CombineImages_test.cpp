/*
 * Checks how two pictures are laid over each other and mixed. A layout comes first: the size of
 * the union, where each picture lands in it, and the content rectangle of a framed base. The
 * renderer then takes both pictures, that layout, a mode and an amount from 0 to 1. Previews made
 * from reduced copies and renderings of a single region are compared with the full rendering.
 * Picture rectangles are remembered outside the images, so the test that sets one clears them
 * before and after.
 */
#include "app/doc/U_CombineImages.h"
#include "core/U_ImageHelpers.h"
#include "gfx/Sampling.h"
#include <QImage>
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace {

using namespace combine;

// Calls px once for each pixel and stores its value unconverted, so the colour channels must not
// exceed alpha. 0xC8646464 is valid, for instance: alpha 200 with channels of 100.
gfx::ImagePtr Picture(int w, int h, const std::function<QRgb(int, int)>& px) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) row[x] = px(x, y);  // already premultiplied
    }
    return gfx::Image::FromQImage(std::move(img));
}
gfx::ImagePtr Solid(int w, int h, QRgb premultiplied) {
    return Picture(w, h, [=](int, int) { return premultiplied; });
}
// Reads the stored premultiplied value without conversion. The coordinates are not checked here.
QRgb Px(const gfx::ImagePtr& img, int x, int y) { return reinterpret_cast<const QRgb*>(img->row(y))[x]; }

TEST(CombineImages, UnionLayoutsCentreThePicturesOnEachOther) {
    struct TCase {
        QSize base, blend;
        QSize size;
        QPoint baseAt, blendAt;
    };
    // The union takes the larger width and the larger height. In the third row 400 x 300 and 100 x
    // 900 give 400 x 900, so the base moves down by (900 - 300) / 2 = 300 and the blend moves
    // right by (400 - 100) / 2 = 150.
    const TCase cases[] = {
        {{800, 600}, {400, 300}, {800, 600}, {0, 0}, {200, 150}},
        {{400, 300}, {800, 600}, {800, 600}, {200, 150}, {0, 0}},
        {{400, 300}, {100, 900}, {400, 900}, {0, 300}, {150, 0}},
        {{401, 301}, {400, 300}, {401, 301}, {0, 0}, {0, 0}},  // centres by div: 200 and 150 both
    };
    for (const TCase& c : cases) {
        // Both picture rectangles cover their whole image here, meaning that neither is framed,
        // and Content then stays empty.
        const TCombineLayout l = CombineLayout(c.base, QRect(QPoint(), c.base), c.blend, QRect(QPoint(), c.blend));
        EXPECT_EQ(l.Size, c.size);
        EXPECT_EQ(l.BaseAt, c.baseAt);
        EXPECT_EQ(l.BlendAt, c.blendAt);
        EXPECT_TRUE(l.Content.isEmpty());
    }
}

TEST(CombineImages, AFramedBaseCentresTheBlendOnThePictureInsideTheFrame) {
    ClearPictureRectsForTesting();
    const gfx::ImagePtr framed = Solid(1000, 800, 0xFF808080);
    RememberPictureRect(framed, QRect(100, 80, 600, 400));  // centre (400, 280), not the frame's (500, 400)
    const gfx::ImagePtr other = Solid(200, 100, 0xFF000000);
    const TCombineLayout l = CombineLayoutFor(framed, other);
    EXPECT_EQ(l.Size, QSize(1000, 800));
    // Half the blend's size is taken from the picture's centre: 400 - 100 = 300 and 280 - 50 =
    // 230.
    EXPECT_EQ(l.BlendAt, QPoint(300, 230));
    EXPECT_EQ(l.Content, QRect(100, 80, 600, 400));
    // A blend picture sticking out to the left and top moves both the base and its content.
    const gfx::ImagePtr wide = Solid(1400, 1000, 0xFF000000);
    // Centred on (400, 280), the blend would start at (400 - 700, 280 - 500) = (-300, -220).
    // Everything is shifted by (300, 220) to bring that corner to the origin, so the content moves
    // from (100, 80) to (400, 300).
    const TCombineLayout w = CombineLayoutFor(framed, wide);
    EXPECT_EQ(w.BlendAt, QPoint(0, 0));
    EXPECT_EQ(w.BaseAt, QPoint(300, 220));
    EXPECT_EQ(w.Content, QRect(400, 300, 600, 400));
    EXPECT_EQ(w.Size, QSize(1400, 1020));  // the frame reaches 20 rows below the blend
    ClearPictureRectsForTesting();
}

TEST(CombineImages, PixelRulesOfTheFourModes) {
    struct TCase {
        const char* name;
        QRgb base, blend;
        TCombineMode mode;
        float amount;
        QRgb expect;
    };
    // Darken and Lighten pick one whole pixel by luma, and the amount then mixes the base towards
    // the pick: from 200 to 100 at 50 % is 150, or 0x96. When the base itself is picked, the
    // amount changes nothing. The tie rows differ in alpha alone, which shows whose pixel was
    // taken. Multiply gives 128 x 128 / 255 = 64, or 0x40.
    const TCase cases[] = {
        {"darken keeps the darker", 0xFFC8C8C8, 0xFF646464, TCombineMode::Darken, 1, 0xFF646464},
        {"darken keeps the darker base", 0xFF646464, 0xFFC8C8C8, TCombineMode::Darken, 1, 0xFF646464},
        {"lighten keeps the lighter", 0xFF646464, 0xFFC8C8C8, TCombineMode::Lighten, 1, 0xFFC8C8C8},
        // Equal luma, different pixels: the blend picture wins in both modes.
        {"darken tie", 0xFF646464, 0xC8646464, TCombineMode::Darken, 1, 0xC8646464},
        {"lighten tie", 0xFF646464, 0xC8646464, TCombineMode::Lighten, 1, 0xC8646464},
        {"darken 50 % halfway", 0xFFC8C8C8, 0xFF646464, TCombineMode::Darken, 0.5f, 0xFF969696},
        {"darken 50 % of a darker base", 0xFF646464, 0xFFC8C8C8, TCombineMode::Darken, 0.5f, 0xFF646464},
        {"lighten 50 % halfway", 0xFF646464, 0xFFC8C8C8, TCombineMode::Lighten, 0.5f, 0xFF969696},
        {"normal 0 % is the base", 0xFF123456, 0xFFFFFFFF, TCombineMode::Normal, 0, 0xFF123456},
        {"normal 100 % is the blend", 0xFF123456, 0xFFABCDEF, TCombineMode::Normal, 1, 0xFFABCDEF},
        {"multiply 100 %", 0xFF808080, 0xFF808080, TCombineMode::Multiply, 1, 0xFF404040},
        {"multiply 0 % is the base", 0xFF808080, 0xFF000000, TCombineMode::Multiply, 0, 0xFF808080},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Flat pictures of equal size coincide completely, so one pixel inside stands for the
        // whole result.
        const gfx::ImagePtr base = Solid(8, 6, c.base), blend = Solid(8, 6, c.blend);
        const gfx::ImagePtr out = RenderCombined(base, blend, CombineLayoutFor(base, blend), c.mode, c.amount);
        ASSERT_TRUE(out);
        const QRgb got = Px(out, 3, 2);
        // The shifts go through blue, green, red and alpha; one level of difference is left for
        // rounding.
        for (int shift : {0, 8, 16, 24}) EXPECT_NEAR(int((got >> shift) & 255), int((c.expect >> shift) & 255), 1);
    }
}

TEST(CombineImages, NormalAtZeroIsTheBaseEnlargedToTheUnion) {
    const gfx::ImagePtr base = Picture(40, 30, [](int x, int y) { return qRgb(x * 5, y * 7, 90); });
    const gfx::ImagePtr blend = Solid(60, 20, 0xFFFFFFFF);
    const TCombineLayout l = CombineLayoutFor(base, blend);
    ASSERT_EQ(l.Size, QSize(60, 30));
    const gfx::ImagePtr out = RenderCombined(base, blend, l, TCombineMode::Normal, 0);
    // The base is 40 wide in a union of 60, so it starts at column (60 - 40) / 2 = 10. The
    // comparison is exact, as an amount of 0 must not alter the base at all.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(Px(out, x + 10, y), Px(base, x, y));
    EXPECT_EQ(Px(out, 0, 0), 0u);  // outside the base: transparent
}

// Smooth pictures with some texture, as photographs are at preview scale.
gfx::ImagePtr Photo(int w, int h, int seed) {
    return Picture(w, h, [=](int x, int y) {
        const int r = int(127 + 100 * std::sin((x + seed * 37) / 97.0)), g = int(127 + 100 * std::cos((y + seed) / 61.0));
        // Red and green swing gently between 27 and 227, but blue wraps from 255 to 0 about every
        // 85 columns. The seed shifts the pattern so that the two pictures differ.
        const int b = (x * 3 + y * 5 + seed) % 256;
        return qRgb(r, g, b);
    });
}

TEST(CombineImages, PreviewFromReducedCopiesMatchesTheReducedApply) {
    // The union is 3000 x 2400, so a limit of 750 for the longer side asks for a quarter of the
    // size.
    const gfx::ImagePtr base = Photo(3000, 2000, 1), blend = Photo(1800, 2400, 2);
    const TCombineLayout full = CombineLayoutFor(base, blend);
    const TPreviewCopies copies = MakePreviewCopies(base, blend, full, 750);
    // Without a real reduction the comparison below would prove nothing.
    ASSERT_LT(copies.Scale, 1);
    EXPECT_EQ(std::max(copies.Layout.Size.width(), copies.Layout.Size.height()), 750);
    for (TCombineMode mode : {TCombineMode::Normal, TCombineMode::Multiply, TCombineMode::Darken, TCombineMode::Lighten}) {
        SCOPED_TRACE(int(mode));
        const gfx::ImagePtr preview = RenderCombined(copies.Base, copies.Blend, copies.Layout, mode, 0.6f);
        // The preview reduces and then combines; this path combines and then reduces. Darken and
        // Lighten choose pixel by pixel, so the order matters slightly and an exact match cannot
        // be expected.
        const gfx::ImagePtr applied = RenderCombined(base, blend, full, mode, 0.6f);
        ASSERT_TRUE(preview && applied);
        const gfx::ImagePtr reduced = gfx::Resize(*applied, preview->width(), preview->height());
        // Stated tolerance: a mean difference below 2 levels per channel; edges where the two
        // pictures meet may differ by a pixel's shift.
        double sum = 0;
        // n counts channel values, four to a pixel. far counts those more than 48 levels off,
        // because a low mean alone could hide a few badly wrong places.
        int64_t n = 0, far = 0;
        for (int y = 0; y < preview->height(); ++y)
            for (int x = 0; x < preview->width(); ++x) {
                const QRgb a = Px(preview, x, y), b = Px(reduced, x, y);
                for (int shift : {0, 8, 16, 24}) {
                    const int d = std::abs(int((a >> shift) & 255) - int((b >> shift) & 255));
                    sum += d;
                    ++n;
                    if (d > 48) ++far;
                }
            }
        EXPECT_LT(sum / double(n), 2.0);
        EXPECT_LT(double(far) / double(n), 0.01);
    }
}

// The last check asks for 100 x 100 at (250, 200). The result is 300 x 240, so only 50 x 40 of
// that remains.
TEST(CombineImages, ARegionIsPixelForPixelThatPartOfTheWhole) {
    const gfx::ImagePtr base = Photo(300, 200, 3), blend = Photo(180, 240, 4);
    const TCombineLayout l = CombineLayoutFor(base, blend);
    // The base lies at (0, 20) and the blend at (60, 0), so this region crosses the base's top
    // edge and the blend's left edge. An offset applied wrongly to either picture would show.
    const QRect region(37, 11, 120, 90);
    for (TCombineMode mode : {TCombineMode::Normal, TCombineMode::Multiply, TCombineMode::Darken, TCombineMode::Lighten}) {
        const gfx::ImagePtr whole = RenderCombined(base, blend, l, mode, 0.35f);
        const gfx::ImagePtr part = RenderCombinedRegion(base, blend, l, mode, 0.35f, region);
        ASSERT_EQ(part->size(), region.size());
        for (int y = 0; y < region.height(); ++y)
            for (int x = 0; x < region.width(); ++x)
                ASSERT_EQ(Px(part, x, y), Px(whole, x + region.left(), y + region.top())) << int(mode);
    }
    // Cut to the result.
    EXPECT_EQ(RenderCombinedRegion(base, blend, l, TCombineMode::Normal, 1, QRect(250, 200, 100, 100))->size(),
              QSize(50, 40));
}

}  // namespace
