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

// A window grab comes as opaque RGB, other pictures in other formats: all give the same backdrop,
// and sizes that are no multiple of the reduction keep the veiled colour up to the last row and
// column (a part block averaged as a whole one would darken them).
TEST(OverlayBackdrop, SameBackdropForEveryFormatAndSize) {
    for (const QSize size : {QSize(200, 120), QSize(203, 121), QSize(41, 35)}) {
        QImage grey(size, QImage::Format_ARGB32_Premultiplied);
        grey.fill(qRgb(128, 128, 128));
        const QImage ref = tools::MakeOverlayBackdrop(grey, 1.0);
        ASSERT_EQ(ref.size(), size);
        const int cx = size.width() / 2, cy = size.height() / 2;
        for (const QPoint p : {QPoint(cx, cy), QPoint(size.width() - 1, cy), QPoint(cx, size.height() - 1)}) {
            EXPECT_EQ(qAlpha(ref.pixel(p)), 255) << size.width() << " at " << p.x() << "," << p.y();
            EXPECT_NEAR(qRed(ref.pixel(p)), 78, 1) << size.width() << " at " << p.x() << "," << p.y();  // 128 x 155 / 255
        }
        for (const QImage::Format f : {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_RGB888}) {
            const QImage b = tools::MakeOverlayBackdrop(grey.convertToFormat(f), 1.0);
            ASSERT_EQ(b.format(), QImage::Format_ARGB32_Premultiplied);
            EXPECT_TRUE(b == ref) << "format " << int(f) << " size " << size.width();
        }
    }
}
