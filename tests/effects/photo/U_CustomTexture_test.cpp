/*
 * Checks the texture overlay, which shifts a picture's lightness by how far each texel lies from
 * the texture's mean. BitmapToLumaGrid is tested first, as the source of texel values and mean.
 * The overlay tests then use flat grey pictures, so any change comes from the texture alone. They
 * cover neutral input, strength, tiling, bad arguments and transparent pixels.
 */
#include "effects/photo/U_CustomTexture.h"
#include <QImage>
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace {

gfx::ImagePtr Flat(int w, int h, QRgb c) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(c);
    return gfx::Image::FromQImage(img);
}

// A texture whose lightness varies in both directions.
gfx::ImagePtr Texture(int w = 8, int h = 6) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(100 + 12 * x, 100 + 9 * y, 128));
    return gfx::Image::FromQImage(img);
}

// Reads green unless told otherwise, which is enough on grey pictures.
int Px(const gfx::ImagePtr& img, int x, int y, int c = 1) { return img->row(y)[4 * x + c]; }

TEST(LumaGrid, ValuesAndMean) {
    int32_t mean = 0;
    EXPECT_EQ(BitmapToLumaGrid(nullptr, mean).Rows, 0);
    // Without a picture the grid is empty and the mean falls back to 128, so mean is set in this
    // case too.
    EXPECT_EQ(mean, 128);
    const TLumaGrid g = BitmapToLumaGrid(Flat(3, 2, qRgb(10, 200, 30)), mean);
    ASSERT_EQ(g.Rows, 2);
    ASSERT_EQ(g.Cols, 3);
    EXPECT_EQ(g.at(1, 2), 124);  // round(2.99 + 117.4 + 3.42)
    EXPECT_EQ(mean, 124);
}

TEST(Texture, UniformTextureOrZeroStrengthChangesNothing) {
    const gfx::ImagePtr src = Flat(30, 20, qRgb(90, 120, 150));
    gfx::ImagePtr a = src, b = src;
    // In a uniform texture each texel equals the mean, so its shift is zero even at strength 100.
    ApplyCustomTextureAt(a, Flat(5, 5, qRgb(80, 80, 80)), 100, 1, 0);
    ApplyCustomTextureAt(b, Texture(), 0, 1, 0);
    for (const gfx::ImagePtr& r : {a, b})
        for (int y = 0; y < 20; ++y) ASSERT_EQ(0, std::memcmp(r->row(y), src->row(y), 30 * 4));
}

TEST(Texture, DarkerTexelsLightenAndStrengthScales) {
    const gfx::ImagePtr src = Flat(16, 12, qRgb(128, 128, 128));
    // Both pointers start at the same image. Each call has to put a new picture behind its
    // pointer, as writing into the shared one would mix the two results.
    gfx::ImagePtr s100 = src, s200 = src;
    ApplyCustomTextureAt(s100, Texture(), 100, 1, 0);
    ApplyCustomTextureAt(s200, Texture(), 200, 1, 0);
    EXPECT_GT(Px(s100, 0, 0), 128);  // the darkest texel lightens
    EXPECT_LT(Px(s100, 7, 5), 128);  // the lightest darkens
    // Shifts are measured from 128, and doubling the strength must double them, give or take one
    // level of rounding.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_LE(std::abs((Px(s200, x, y) - 128) - 2 * (Px(s100, x, y) - 128)), 1);
}

TEST(Texture, TilePeriodFollowsScale) {
    const gfx::ImagePtr src = Flat(40, 30, qRgb(128, 128, 128));
    gfx::ImagePtr one = src, half = src;
    ApplyCustomTextureAt(one, Texture(), 100, 1, 3);
    ApplyCustomTextureAt(half, Texture(), 100, 0.5f, 3);
    // The limits keep the shifted reads inside the picture: 31 + 8 = 39 and 23 + 6 = 29. At scale
    // 0.5 the 8 x 6 tile repeats every 4 x 3 pixels.
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) {
            ASSERT_EQ(Px(one, x, y), Px(one, x + 8, y));
            ASSERT_EQ(Px(one, x, y), Px(one, x, y + 6));
            ASSERT_EQ(Px(half, x, y), Px(half, x + 4, y));
            ASSERT_EQ(Px(half, x, y), Px(half, x, y + 3));
        }
}

TEST(Texture, BadScaleAppliesNoOverlay) {
    const gfx::ImagePtr src = Flat(10, 10, qRgb(128, 128, 128));
    for (float s : {0.f, -1.f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        gfx::ImagePtr img = src;
        ApplyCustomTexture(img, Texture(), 100, s);
        // Compares pointers, not pixels: a rejected scale must leave the very same image in place.
        EXPECT_EQ(img, src) << s;
    }
    gfx::ImagePtr img = src;
    ApplyCustomTexture(img, nullptr, 100, 1);
    EXPECT_EQ(img, src);
    ApplyCustomTexture(img, Texture(), 100, 1e30f);  // absurd but finite: one stretched texel
    EXPECT_EQ(img->width(), 10);
}

TEST(Texture, TransparentPixelsKeptAndPremultipliedStaysValid) {
    QImage pic(8, 6, QImage::Format_ARGB32_Premultiplied);
    pic.fill(Qt::transparent);
    // Colour 60 under alpha 64 leaves room for only 4 levels, so the lightening at strength 400
    // must be limited by alpha.
    for (int x = 0; x < 8; ++x) pic.setPixel(x, 0, qRgba(60, 60, 60, 64));
    pic.setPixel(3, 3, 0x00050607);  // not a valid colour, but must come back unchanged
    gfx::ImagePtr img = gfx::Image::FromQImage(pic);
    ApplyCustomTextureAt(img, Texture(), 400, 1, 0);
    for (int x = 0; x < 8; ++x) {
        const uint8_t* p = img->row(0) + 4 * x;
        EXPECT_LE(std::max({p[0], p[1], p[2]}), p[3]);
    }
    uint32_t v;
    // Byte 12 is pixel 3 of the row. Copying the whole word checks alpha and colour together.
    std::memcpy(&v, img->row(3) + 12, 4);
    EXPECT_EQ(v, 0x00050607u);
}

}  // namespace
