#include "app/doc/U_OverlayBackdrop.h"
#include <gtest/gtest.h>

TEST(OverlayBackdrop, BlurredVeiledWithRoundCorners) {
    // Left half white, right half black.
    QImage shot(200, 120, QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::black);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 100; ++x) shot.setPixel(x, y, qRgb(255, 255, 255));
    const QImage b = tools::MakeOverlayBackdrop(shot, 1.0);
    ASSERT_EQ(b.size(), shot.size());
    EXPECT_EQ(qAlpha(b.pixel(0, 0)), 0);       // outside the rounded corner
    EXPECT_EQ(qAlpha(b.pixel(199, 119)), 0);
    EXPECT_EQ(qAlpha(b.pixel(100, 60)), 255);
    // Far from the edge: white under the veil of alpha 100 (255 x 155 / 255).
    EXPECT_NEAR(qRed(b.pixel(30, 60)), 155, 3);
    EXPECT_NEAR(qRed(b.pixel(170, 60)), 0, 2);
    // Across the edge the blur spreads (sigma 10): neither side stays sharp.
    const int left = qRed(b.pixel(95, 60)), right = qRed(b.pixel(104, 60));
    EXPECT_GT(left, 90);
    EXPECT_LT(left, 145);
    EXPECT_GT(right, 10);
    EXPECT_LT(right, 70);
    EXPECT_TRUE(tools::MakeOverlayBackdrop(QImage(), 1.0).isNull());
}
