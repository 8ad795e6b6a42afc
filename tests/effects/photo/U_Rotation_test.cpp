/*
 * Checks the geometry of picture rotation and the detection of a slightly tilted picture. Output
 * sizes come from a table, quarter turns are compared pixel by pixel, and free rotation is probed
 * at a few telling pixels. For detection, lines are drawn at a known tilt and the angle found must
 * match it in size and sign, while pictures without usable lines must give exactly 0. The robust
 * fit is also tested directly on hand-made segments.
 */
#include "effects/photo/U_Rotation.h"
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>
#include <cmath>

namespace {

// One row of the size table: the input size, the angle in degrees and the crop flag, then the
// expected width and height.
struct SizeCase {
    int w, h;
    float angle;
    bool crop;
    int ew, eh;
};

class RotatedSizeTable : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RotatedSizeTable, Matches) {
    const SizeCase& c = GetParam();
    int w = 0, h = 0;
    RotatedSize(c.w, c.h, c.angle, c.crop, w, h);
    EXPECT_EQ(w, c.ew);
    EXPECT_EQ(h, c.eh);
}

// Without crop the bounding box is rounded up: 400 x 300 at 30 degrees needs 400 cos 30 + 300 sin
// 30 = 496.4, so 497. With crop the largest upright rectangle inside is rounded down: 100 x 100 at
// 45 degrees gives 70.7, so 70. For a long narrow picture the short side alone limits it: 1000 x
// 100 at 30 degrees gives 50 / sin 30 = 100 by 50 / cos 30 = 57.7. An empty input still yields 1 x
// 1.
INSTANTIATE_TEST_SUITE_P(Rows, RotatedSizeTable,
                         ::testing::Values(SizeCase{400, 300, 90, false, 300, 400}, SizeCase{400, 300, 0, false, 400, 300},
                                           SizeCase{400, 300, 30, false, 497, 460}, SizeCase{400, 300, -30, false, 497, 460},
                                           SizeCase{640, 480, 180, false, 640, 480}, SizeCase{100, 100, 45, true, 70, 70},
                                           SizeCase{400, 300, 10, true, 363, 240}, SizeCase{300, 400, 10, true, 240, 363},
                                           SizeCase{400, 300, 90, true, 300, 400}, SizeCase{400, 300, 60, true, 173, 300},
                                           SizeCase{1000, 100, 30, true, 100, 57}, SizeCase{640, 480, 2, true, 624, 458},
                                           SizeCase{1, 1, 33, true, 1, 1}, SizeCase{0, 0, 10, false, 1, 1}));

// Red holds x and green holds y, so each pixel is unique and a misplaced one is caught. Full alpha
// keeps the values unchanged by premultiplication.
gfx::ImagePtr Numbered(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgba(x, y, x + y, 255));
    return gfx::Image::FromQImage(img);
}

uint32_t At(const gfx::ImagePtr& img, int x, int y) {
    uint32_t v;
    std::memcpy(&v, img->row(y) + 4 * x, 4);
    return v;
}

TEST(Rotate, QuarterTurns) {
    const gfx::ImagePtr src = Numbered(5, 3);
    const gfx::ImagePtr cw = RotateImage90(src, true), ccw = RotateImage90(src, false);
    ASSERT_EQ(cw->width(), 3);
    ASSERT_EQ(cw->height(), 5);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            // Clockwise, the source's top row becomes the right column: (0, 0) lands on (2, 0).
            // The other way it lands on (0, 4).
            EXPECT_EQ(At(cw, 3 - 1 - y, x), At(src, x, y));
            EXPECT_EQ(At(ccw, y, 5 - 1 - x), At(src, x, y));
        }
    EXPECT_EQ(RotateImage90(nullptr, true), nullptr);
}

TEST(Rotate, TinyAngleReturnsInputAndTurnsAreClockwise) {
    const gfx::ImagePtr src = Numbered(40, 20);
    // Compares the pointers, not the pixels: a negligible angle must hand back the same image
    // object.
    EXPECT_EQ(RotateImage(src, 0.0005f, false, false), src);
    EXPECT_EQ(RotateImage(nullptr, 10, false, false), nullptr);
    // A dot right of the centre goes below it after a clockwise quarter turn.
    QImage dot(41, 41, QImage::Format_ARGB32_Premultiplied);
    dot.fill(Qt::black);
    dot.setPixel(35, 20, qRgb(255, 255, 255));
    // The centre is (20, 20), so the dot 15 pixels to its right must end up 15 below, at (20, 35).
    // The loose limits leave room for resampling.
    const gfx::ImagePtr r = RotateImage(gfx::Image::FromQImage(dot), 90, false, false);
    ASSERT_EQ(r->width(), 41);
    EXPECT_GT(r->row(35)[4 * 20 + 1], 200);
    EXPECT_LT(r->row(20)[4 * 35 + 1], 50);
    // Corners outside a rotated picture stay transparent; a crop has none.
    const gfx::ImagePtr box = RotateImage(src, 30, false, false), cropped = RotateImage(src, 10, false, true);
    EXPECT_EQ(box->row(0)[3], 0);
    EXPECT_EQ(cropped->row(0)[3], 255);
}

// White picture with dark lines tilted by tiltDeg (clockwise) from vertical, or from horizontal.
gfx::ImagePtr Lines(float tiltDeg, bool vertical, int w = 900, int h = 700) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(30, 30, 30), 3));
    const double t = tiltDeg * M_PI / 180;
    for (int i = 0; i < 6; ++i) {
        if (vertical) {
            const double cx = 100 + i * 140, cy = h / 2.0, half = h * 0.4;
            // With y pointing down, a clockwise tilt moves the top end right and the bottom end
            // left. At 2 degrees and h = 700 each end shifts by 280 sin 2 = 9.8 pixels.
            p.drawLine(QPointF(cx + std::sin(t) * half, cy - std::cos(t) * half),
                       QPointF(cx - std::sin(t) * half, cy + std::cos(t) * half));
        } else {
            const double cx = w / 2.0, cy = 80 + i * 105, half = w * 0.4;
            p.drawLine(QPointF(cx - std::cos(t) * half, cy - std::sin(t) * half),
                       QPointF(cx + std::cos(t) * half, cy + std::sin(t) * half));
        }
    }
    p.end();
    return gfx::Image::FromQImage(img);
}

TEST(Skew, FindsSmallTiltsIgnoresLargeOnes) {
    for (bool vertical : {true, false})
        for (float tilt : {2.f, -2.f, 0.7f}) {
            // Vertical and horizontal lines must report the same sign for the same turn.
            const float a = DetectSkewAngle(Lines(tilt, vertical));
            EXPECT_NEAR(a, tilt, 0.1) << (vertical ? "vertical " : "horizontal ") << tilt;
        }
    // Tilts this large must give exactly 0, not a value clamped to some limit.
    EXPECT_EQ(DetectSkewAngle(Lines(20, true)), 0.f);
    EXPECT_EQ(DetectSkewAngle(Lines(-20, false)), 0.f);
}

TEST(Skew, LargePictureIsReducedFirst) {
    EXPECT_NEAR(DetectSkewAngle(Lines(-1.5f, true, 2400, 1800)), -1.5f, 0.1);
}

TEST(Skew, NothingReliable) {
    EXPECT_EQ(DetectSkewAngle(nullptr), 0.f);
    EXPECT_EQ(DetectSkewAngle(Lines(2, true, 31, 1000)), 0.f);
    QImage flat(200, 200, QImage::Format_ARGB32_Premultiplied);
    flat.fill(Qt::gray);
    EXPECT_EQ(DetectSkewAngle(gfx::Image::FromQImage(flat)), 0.f);
    // Only short strokes (below 2 % of the long side).
    QImage dots(600, 600, QImage::Format_ARGB32_Premultiplied);
    dots.fill(Qt::white);
    QPainter p(&dots);
    p.setPen(QPen(Qt::black, 2));
    // Each stroke runs 8 pixels, below the 12 that 2 % of 600 makes; having twenty of them must
    // not make up for it.
    for (int i = 0; i < 20; ++i) p.drawLine(30 * i + 10, 100, 30 * i + 10, 108);
    p.end();
    EXPECT_EQ(DetectSkewAngle(gfx::Image::FromQImage(dots)), 0.f);
}

TEST(FitSkewLine, RobustToAnOutlier) {
    float a, w, s;
    EXPECT_FALSE(FitSkewLine(nullptr, 0, a, w, s));
    // Both segments have a third value of 0, the weight, so there is nothing to average and the
    // fit must refuse.
    const TSeg zero[2] = {{1, 0, 0}, {2, 0, 0}};
    EXPECT_FALSE(FitSkewLine(zero, 2, a, w, s));
    const TSeg one[1] = {{1.5f, 10, 50}};
    ASSERT_TRUE(FitSkewLine(one, 1, a, w, s));
    EXPECT_FLOAT_EQ(a, 1.5f);
    EXPECT_FLOAT_EQ(s, 5.f);
    std::vector<TSeg> segs;
    for (int i = 0; i < 10; ++i) segs.push_back({1.0f, float(i * 40 - 200), 100});
    // The outlier weighs as much as each of the ten others, so the plain mean is (10 * 1 + 9) /
    // 11.
    segs.push_back({9.0f, 0, 100});
    ASSERT_TRUE(FitSkewLine(segs.data(), int(segs.size()), a, w, s));
    EXPECT_LT(a, 1.2f);  // the plain weighted mean is 1.73
    EXPECT_GT(a, 1.0f);
    // The total weight still counts the outlier: 11 segments of 100.
    EXPECT_FLOAT_EQ(w, 1100.f);
}

}  // namespace
