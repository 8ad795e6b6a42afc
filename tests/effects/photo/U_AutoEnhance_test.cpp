/*
 * Checks automatic enhancement on synthetic pictures, each built to isolate one property: neutral
 * greys, contrast stretch, black and clear pixels, valid premultiplied colour, kept brightness and
 * selective smoothing. Make turns a pixel function into an image, and MeanLuma and Spread reduce a
 * result to one number where exact pixels are not fixed. Most expectations are therefore bounds
 * rather than exact values.
 */
#include "effects/photo/U_AutoEnhance.h"
#include <QImage>
#include <gtest/gtest.h>
#include <cmath>
#include <random>

namespace {

using PixelFn = QRgb (*)(int x, int y);

gfx::ImagePtr Make(int w, int h, PixelFn f) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, f(x, y));
    return gfx::Image::FromQImage(img);
}

// Averages the stored premultiplied bytes and ignores alpha, so the figure is a brightness only
// for opaque pictures.
double MeanLuma(const gfx::ImagePtr& img) {
    double s = 0;
    for (int y = 0; y < img->height(); ++y)
        for (int x = 0; x < img->width(); ++x) {
            const uint8_t* p = img->row(y) + 4 * x;
            s += 0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0];
        }
    return s / (double(img->width()) * img->height());
}

// Standard deviation of one channel over a rectangle.
double Spread(const gfx::ImagePtr& img, int c, int x0, int x1) {
    double s = 0, s2 = 0;
    int n = 0;
    for (int y = 10; y < img->height() - 10; ++y)
        for (int x = x0; x < x1; ++x) {
            const double v = img->row(y)[4 * x + c];
            s += v;
            s2 += v * v;
            ++n;
        }
    // Variance is the mean square minus the squared mean. Rounding can push it just below zero for
    // a flat area, hence the clamp before the root. The ten-row margins mean the picture must be
    // taller than 20 rows.
    return std::sqrt(std::max(0.0, s2 / n - (s / n) * (s / n)));
}

TEST(AutoEnhance, EmptyPictureIsReturnedAsIs) {
    EXPECT_EQ(AutoEnhanceImage(nullptr), nullptr);
}

TEST(AutoEnhance, FlatGreyStaysFlatAndGrey) {
    // A single level leaves no range to stretch. The resulting grey is left open; only neutrality
    // and uniformity are required.
    const gfx::ImagePtr src = Make(40, 30, [](int, int) { return qRgb(128, 128, 128); });
    const gfx::ImagePtr out = AutoEnhanceImage(src);
    ASSERT_NE(out, src);
    const uint8_t* p0 = out->row(0);
    EXPECT_EQ(p0[0], p0[1]);
    EXPECT_EQ(p0[1], p0[2]);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(0, std::memcmp(out->row(y) + 4 * x, p0, 4));
}

TEST(AutoEnhance, StretchesALowContrastPicture) {
    const gfx::ImagePtr out = AutoEnhanceImage(Make(256, 64, [](int x, int) {
        // Levels run from 100 at x = 0 to 150 at x = 255, so 50 steps have to spread over nearly
        // the whole range.
        const int v = 100 + x * 50 / 255;
        return qRgb(v, v, v);
    }));
    int lo = 255, hi = 0;
    for (int x = 0; x < 256; ++x) {
        lo = std::min<int>(lo, out->row(32)[4 * x + 1]);
        hi = std::max<int>(hi, out->row(32)[4 * x + 1]);
    }
    EXPECT_LT(lo, 15);
    EXPECT_GT(hi, 240);
}

TEST(AutoEnhance, BlackStaysBlackAndTransparentStaysTransparent) {
    const gfx::ImagePtr out = AutoEnhanceImage(Make(32, 32, [](int x, int y) {
        return x < 16 ? qRgb(0, 0, 0) : qRgb(x * 8, y * 8, 90);
    }));
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 12; ++x) ASSERT_EQ(out->row(y)[4 * x + 0] | out->row(y)[4 * x + 1] | out->row(y)[4 * x + 2], 0);
    const gfx::ImagePtr clear = Make(20, 20, [](int, int) { return qRgba(0, 0, 0, 0); });
    const gfx::ImagePtr c2 = AutoEnhanceImage(clear);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 80; ++x) ASSERT_EQ(c2->row(y)[x], 0);
}

TEST(AutoEnhance, PremultipliedPixelsStayValid) {
    const gfx::ImagePtr out = AutoEnhanceImage(Make(64, 64, [](int x, int y) {
        // Alpha runs from 60 at x = 0 to 249 at x = 63, so no pixel is opaque and each has a limit
        // its colours could exceed.
        return qPremultiply(qRgba(40 + x * 3, 200 - y * 2, 60 + x + y, 60 + (x * 3) % 190));
    }));
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const uint8_t* p = out->row(y) + 4 * x;
            ASSERT_LE(std::max({p[0], p[1], p[2]}), p[3]) << x << "," << y;
        }
}

TEST(AutoEnhance, BrightPictureKeepsItsBrightness) {
    // Full range already (black and white columns), so only the curve acts, and it would brighten.
    const gfx::ImagePtr src = Make(200, 100, [](int x, int) {
        // Two columns of each extreme take up 1% of the width apiece. The source mean is (2 * 255
        // + 196 * 200) / 200 = 198.55.
        const int v = x < 2 ? 0 : (x >= 198 ? 255 : 200);
        return qRgb(v, v, v);
    });
    const gfx::ImagePtr out = AutoEnhanceImage(src);
    EXPECT_NEAR(MeanLuma(out), MeanLuma(src), 2.0);
    EXPECT_NEAR(out->row(50)[4 * 100], 200, 2);
}

TEST(AutoEnhance, SmoothsNoiseInBlueSkyOnly) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> n(-6, 6);
    QImage img(200, 80, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 200; ++x) {
            // Drawn one by one: the order of a call's arguments differs between compilers.
            const int b = n(rng), g = n(rng), r = n(rng);
            img.setPixel(x, y, x < 100 ? qRgb(70 + r, 120 + g, 200 + b)     // sky
                                       : qRgb(200 + r, 120 + g, 70 + b));  // not blue
        }
    const gfx::ImagePtr src = gfx::Image::FromQImage(img), out = AutoEnhanceImage(src);
    // The two channels compared are both 70 plus noise of at most 6, so the halves start with like
    // spread. Columns within 10 of the border at x = 100 are left out.
    EXPECT_LT(Spread(out, 2, 10, 90), 0.6 * Spread(src, 2, 10, 90));    // sky red channel smoothed
    EXPECT_GT(Spread(out, 0, 110, 190), 0.9 * Spread(src, 0, 110, 190)); // orange area keeps its grain
}

}  // namespace
