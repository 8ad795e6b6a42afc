// Picture operations of scripts, checked on pixels: blend modes at three opacities, anchored
// text read back from its alpha bounds, watermark sizing and halving, frame geometry.
#include "gfx/Canvas.h"
#include "gfx/Surface.h"
#include "scripting/U_ScriptImageOps.h"
#include "tests/support/GuiApplication.h"
#include "tests/support/TestPictures.h"
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>

namespace {

gfx::ImagePtr Solid(int w, int h, uint32_t argb) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor::fromRgba(argb));
    return gfx::Image::FromQImage(std::move(img));
}

const uint8_t* Px(const gfx::ImagePtr& img, int x, int y) { return img->row(y) + size_t(x) * 4; }

// Bounds of the pixels with alpha above the threshold.
QRect AlphaBounds(const gfx::ImagePtr& img, int threshold = 0) {
    int x0 = img->width(), y0 = img->height(), x1 = -1, y1 = -1;
    for (int y = 0; y < img->height(); ++y)
        for (int x = 0; x < img->width(); ++x)
            if (Px(img, x, y)[3] > threshold) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    return x1 < 0 ? QRect() : QRect(QPoint(x0, y0), QPoint(x1, y1));
}

TEST(ScriptImageOps, BlendModesAtThreeOpacities) {
    const gfx::ImagePtr base = Solid(8, 8, 0xFFC86432);   // r 200, g 100, b 50
    const gfx::ImagePtr over = Solid(8, 8, 0xFF3C96DC);   // r 60, g 150, b 220
    using M = gfx::BlendMode;
    for (M mode : {M::SrcOver, M::Multiply, M::Screen, M::Overlay, M::Darken, M::Lighten, M::SoftLight,
                   M::HardLight, M::Difference}) {
        uint8_t full[4];
        std::copy(Px(base, 0, 0), Px(base, 0, 0) + 4, full);
        gfx::BlendPixel(mode, Px(over, 0, 0), full);
        for (float opacity : {0.0f, 0.25f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " opacity " << opacity);
            const gfx::ImagePtr r = BlendImages(base, over, opacity, mode);
            ASSERT_EQ(r->size(), base->size());
            for (int ch = 0; ch < 4; ++ch) {
                const double want = Px(base, 3, 3)[ch] + opacity * (full[ch] - Px(base, 3, 3)[ch]);
                EXPECT_NEAR(Px(r, 3, 3)[ch], want, 1.01) << "channel " << ch;
            }
        }
    }
    // Source-over at 0.25: a quarter of the overlay over three quarters of the base.
    const gfx::ImagePtr q = BlendImages(base, over, 0.25f, M::SrcOver);
    EXPECT_NEAR(Px(q, 0, 0)[2], 0.75 * 200 + 0.25 * 60, 1.01);
    EXPECT_NEAR(Px(q, 0, 0)[0], 0.75 * 50 + 0.25 * 220, 1.01);
}

TEST(ScriptImageOps, BlendStretchesAnOverlayOfAnotherSize) {
    const gfx::ImagePtr r = BlendImages(Solid(200, 200, 0xFF000000), Solid(100, 50, 0xFF00FF00), 1.0f,
                                        gfx::BlendMode::SrcOver);
    ASSERT_EQ(r->size(), QSize(200, 200));
    for (QPoint p : {QPoint(0, 0), QPoint(199, 199), QPoint(100, 190)}) EXPECT_EQ(Px(r, p.x(), p.y())[1], 255);
    EXPECT_EQ(BlendImages(nullptr, Solid(2, 2, 0), 1, gfx::BlendMode::SrcOver), nullptr);
}

TEST(ScriptImageOps, TextIsAnchoredByItsBox) {
    qltest::EnsureGuiApplication();
    const gfx::ImagePtr blank = Solid(400, 200, 0x00000000);
    const TScriptFontStyle regular;
    auto bounds = [&](double x, double y, bool pct) {
        return AlphaBounds(DrawScriptText(blank, x, y, pct, pct, "Quillory", "Arial", 40, regular, 0xFFFFFFFF, false));
    };
    const QRect tl = bounds(10, 10, false);
    ASSERT_FALSE(tl.isEmpty());
    EXPECT_NEAR(tl.left(), 10, 1);
    EXPECT_NEAR(tl.top(), 10, 1);
    const QRect mid = bounds(50, 50, true);
    EXPECT_NEAR((mid.left() + mid.right() + 1) / 2.0, 200, 1.5);
    EXPECT_NEAR((mid.top() + mid.bottom() + 1) / 2.0, 100, 1.5);
    const QRect br = bounds(99, 99, true);
    EXPECT_NEAR(br.right() + 1, 396, 1);
    EXPECT_NEAR(br.bottom() + 1, 198, 1);
    // The shadow falls below and to the right of the text.
    const QRect sh = AlphaBounds(
        DrawScriptText(blank, 10, 10, false, false, "Quillory", "Arial", 40, regular, 0xFFFFFFFF, true), 8);
    EXPECT_GT(sh.right(), tl.right());
    EXPECT_GT(sh.bottom(), tl.bottom());
    EXPECT_EQ(DrawScriptText(blank, 0, 0, false, false, "", "Arial", 40, regular, 0xFFFFFFFF, false), blank);
    // A size from script text far beyond any picture still gives a picture, quickly.
    EXPECT_EQ(DrawScriptText(blank, 0, 0, false, false, "Q", "Arial", 1e9f, regular, 0xFFFFFFFF, true)->size(),
              blank->size());
}

// A mark of w x h, opaque red inside a transparent border of the given width.
QString WriteMark(const QTemporaryDir& dir, int w, int h, int border) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    for (int y = border; y < h - border; ++y)
        for (int x = border; x < w - border; ++x) img.setPixel(x, y, 0xFFFF0000);
    const QString path = dir.filePath(QStringLiteral("mark_%1.png").arg(w));
    EXPECT_TRUE(img.save(path));
    return path;
}

TEST(ScriptImageOps, WatermarkSizeCropAndHalving) {
    qltest::EnsureGuiApplication();
    QTemporaryDir dir;
    const QString path = WriteMark(dir, 2000, 1000, 100);
    const gfx::ImagePtr cropped = CropToOpaqueBounds(qltest::LoadTestPicture(path));
    ASSERT_EQ(cropped->size(), QSize(1800, 800));
    // 1800 wide towards 1000: half of 1800 is below 1000, so no halving at all.
    EXPECT_EQ(DownscaleByHalving(cropped, 1000), cropped);

    const gfx::ImagePtr wm = DrawWatermark(Solid(4000, 2000, 0), 0, 0, false, false, path, 0, false, 100);
    const QRect b = AlphaBounds(wm, 128);
    EXPECT_EQ(b.left(), 0);
    EXPECT_NEAR(b.width(), 1000, 1);
    EXPECT_NEAR(b.height(), 444.4, 1);

    // 4000 x 2000 towards 500: 2000, 1000, 500.
    const gfx::ImagePtr big = Solid(4000, 2000, 0xFFFFFFFF);
    EXPECT_EQ(DownscaleByHalving(big, 500)->size(), QSize(500, 250));
    // The default never enlarges a small mark; width=50% does.
    const QString small = WriteMark(dir, 300, 100, 0);
    EXPECT_NEAR(AlphaBounds(DrawWatermark(Solid(4000, 400, 0), 0, 0, false, false, small, 0, false, 100), 128).width(),
                300, 1);
    EXPECT_NEAR(AlphaBounds(DrawWatermark(Solid(4000, 800, 0), 0, 0, false, false, small, 50, true, 100), 128).width(),
                2000, 1);
    // Alpha 0 draws nothing; a folder or a missing file gives the picture back.
    const gfx::ImagePtr pic = Solid(400, 200, 0);
    EXPECT_TRUE(AlphaBounds(DrawWatermark(pic, 0, 0, false, false, small, 0, false, 0)).isEmpty());
    EXPECT_EQ(DrawWatermark(pic, 0, 0, false, false, dir.path(), 0, false, 100), pic);
    EXPECT_EQ(DrawWatermark(pic, 0, 0, false, false, small, 1e30f, false, 100)->size(), pic->size());
    EXPECT_EQ(DrawWatermark(pic, 0, 0, false, false, dir.filePath("none.png"), 0, false, 100), pic);
}

TEST(ScriptImageOps, FrameGeometry) {
    // A 1000 x 800 frame, opaque blue outside the window x 100..899, y 80..719.
    QImage f(1000, 800, QImage::Format_ARGB32_Premultiplied);
    f.fill(0xFF0000FF);
    for (int y = 80; y < 720; ++y)
        for (int x = 100; x < 900; ++x) f.setPixel(x, y, 0);
    const gfx::ImagePtr frame = gfx::Image::FromQImage(f);
    const QRect win = ScriptFrameWindow(*frame);
    EXPECT_EQ(win.left(), 100);
    EXPECT_EQ(win.top(), 80);
    EXPECT_EQ(win.right(), 900);
    EXPECT_EQ(win.bottom(), 720);

    const gfx::ImagePtr r = ApplyScriptFrame(Solid(640, 480, 0xFF00FF00), frame, 20, 0xFFFF0000);
    ASSERT_EQ(r->size(), QSize(880, 680));
    EXPECT_EQ(Px(r, 120, 100)[1], 255);  // the picture's top-left corner
    EXPECT_EQ(Px(r, 119, 99)[2], 255);   // the margin just outside it
    EXPECT_EQ(Px(r, 759, 579)[1], 255);  // the picture's bottom-right corner
    EXPECT_EQ(Px(r, 50, 340)[0], 255);   // the frame's left border
    EXPECT_EQ(Px(r, 850, 340)[0], 255);  // and its right border

    // A fully transparent frame has no borders: only the margin.
    const gfx::ImagePtr none = ApplyScriptFrame(Solid(64, 48, 0xFF00FF00), Solid(100, 100, 0), 5, 0xFFFF0000);
    EXPECT_EQ(none->size(), QSize(74, 58));
    EXPECT_EQ(Px(none, 0, 0)[2], 255);
    EXPECT_EQ(Px(none, 5, 5)[1], 255);

    // A margin no surface can hold gives the picture back instead of a wrapped size.
    int64_t w = 0, h = 0;
    ScriptFrameSize(640, 480, *frame, 2'000'000'000, w, h);
    EXPECT_EQ(w, 640 + 4'000'000'000LL + 200);
    const gfx::ImagePtr pic = Solid(64, 48, 0xFF00FF00);
    EXPECT_EQ(ApplyScriptFrame(pic, frame, 2'000'000'000, 0xFFFF0000), pic);
}

}  // namespace
