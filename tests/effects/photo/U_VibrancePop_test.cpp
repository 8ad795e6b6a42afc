/*
 * Checks the vibrance and saturation effect both on whole pictures and on single pixels through
 * its row function. Whole pictures cover neutral settings, transparency and a missing source;
 * single pixels allow the saturation gain of chosen colours to be compared. The fixture makes the
 * test's own thread the interface thread before each test.
 */
#include "effects/photo/U_VibrancePop.h"
#include "core/U_UiThread.h"
#include <QImage>
#include <gtest/gtest.h>
#include <cmath>

namespace {

gfx::ImagePtr Colours() {
    QImage img(64, 16, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x)
            img.setPixel(x, y, qPremultiply(qRgba(40 + 3 * x, 200 - 2 * x, 90 + 5 * y, y == 0 ? 0 : (y < 4 ? 100 : 255))));
    return gfx::Image::FromQImage(img);
}

gfx::ImagePtr Pop(const gfx::ImagePtr& src, int v, int s, int c, int p, int m) {
    gfx::SurfacePtr d = gfx::Surface::MakeRaster(src->width(), src->height());
    VibrancePop(src, *d, v, s, c, p, m, false);
    return d->snapshot();
}

// The spread between the largest and smallest channel, as a double so that the ratios below are
// not truncated.
double Saturation(QRgb c) { return std::max({qRed(c), qGreen(c), qBlue(c)}) - std::min({qRed(c), qGreen(c), qBlue(c)}); }

QRgb PopOne(QRgb c, int v, int s, int p) {
    // The row function takes bytes in blue, green, red, alpha order.
    const uint8_t px[4] = {uint8_t(qBlue(c)), uint8_t(qGreen(c)), uint8_t(qRed(c)), 255};
    uint8_t o[4];
    VibrancePopRow(px, o, 1, v, s, 0, p, 100);
    return qRgb(o[2], o[1], o[0]);
}

class Vibrance : public ::testing::Test {
protected:
    void SetUp() override {
        ResetUiThreadForTesting();
        SetUiThread();
    }
};

TEST_F(Vibrance, NeutralControlsAndAmountZeroKeepColours) {
    const gfx::ImagePtr src = Colours();
    // The first run has full amount but neutral controls, the second strong controls but amount 0.
    // One step of difference is allowed for rounding.
    for (const gfx::ImagePtr& out : {Pop(src, 0, 0, 0, 0, 100), Pop(src, 80, 50, 40, 0, 0)})
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 64 * 4; ++x) ASSERT_LE(std::abs(out->row(y)[x] - src->row(y)[x]), 1) << x << "," << y;
}

TEST_F(Vibrance, SaturationMinus100GivesGreysAndTransparentStaysZero) {
    const gfx::ImagePtr out = Pop(Colours(), 0, -100, 0, 0, 100);
    for (int x = 0; x < 64; ++x) {
        const uint8_t* p = out->row(10) + 4 * x;
        EXPECT_EQ(p[0], p[1]);
        EXPECT_EQ(p[1], p[2]);
        for (int c = 0; c < 4; ++c) EXPECT_EQ(out->row(0)[4 * x + c], 0);
        const uint8_t* q = out->row(2) + 4 * x;
        EXPECT_EQ(q[3], 100);
        // A premultiplied channel may not exceed its alpha.
        EXPECT_LE(std::max({q[0], q[1], q[2]}), q[3]);
    }
}

TEST_F(Vibrance, FavoursMutedColoursAndSparesSkin) {
    const QRgb muted = qRgb(120, 130, 150), vivid = qRgb(20, 60, 230);
    // Compares relative gains, since the vivid colour starts with a spread of 210 against 30 for
    // the muted one.
    EXPECT_GT(Saturation(PopOne(muted, 60, 0, 0)) / Saturation(muted),
              Saturation(PopOne(vivid, 60, 0, 0)) / Saturation(vivid));
    const QRgb skin = qRgb(200, 150, 110);  // hue about 27 degrees
    // Full protection must weaken the boost, yet the next check requires that some of it remains.
    EXPECT_LT(Saturation(PopOne(skin, 0, 50, 100)), Saturation(PopOne(skin, 0, 50, 0)));
    EXPECT_GT(Saturation(PopOne(skin, 0, 50, 100)), Saturation(skin));
}

TEST_F(Vibrance, NullSourceLeavesDestAlone) {
    gfx::SurfacePtr d = gfx::Surface::MakeRaster(4, 4);
    // A marker byte that would be lost if the call cleared or painted the surface.
    d->pixels()[0] = 77;
    VibrancePop(nullptr, *d, 50, 50, 50, 50, 50, false);
    EXPECT_EQ(d->peekPixels()[0], 77);
}

}  // namespace
