/*
 * Checks how a picture is set into a frame image with a transparent opening. The opening gives the
 * width of the four borders, and the result is built from borders, margin and picture, so it need
 * not have the frame's own size. FramePair does this for the displayed picture and its source,
 * framing once when both are the same image, and the place of the picture is remembered for each
 * result. Failures arrive as std::runtime_error with the message that the tests compare.
 */
#include "app/doc/U_FrameTool.h"
#include "core/U_ImageHelpers.h"
#include <QImage>
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <stdexcept>

namespace {

using namespace frametool;

gfx::ImagePtr Picture(int w, int h, const std::function<QRgb(int, int)>& px) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, px(x, y));
    return gfx::Image::FromQImage(std::move(img));
}

// An opaque border of the given widths around a transparent opening.
gfx::ImagePtr FramePicture(int w, int h, int l, int t, int r, int b, int alpha = 255) {
    return Picture(w, h, [=](int x, int y) {
        const bool border = x < l || y < t || x >= w - r || y >= h - b;
        // The colour is scaled by alpha because Picture stores premultiplied pixels.
        return border ? qRgba(alpha * 120 / 255, 0, alpha * 40 / 255, alpha) : qRgba(0, 0, 0, 0);
    });
}

// Returns the message, or an empty string when nothing was thrown. Only std::runtime_error is
// caught; a std::bad_alloc would pass through, so even the lack of memory has to be reported as a
// runtime_error.
QString Failure(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::runtime_error& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

QRgb Px(const gfx::ImagePtr& img, int x, int y) { return img->qimage().pixel(x, y); }

struct TFrameCase {
    const char* name;
    gfx::ImagePtr frame;
    int margin;
    QSize picture;
    QSize expectSize;     // empty when a failure is expected
    QPoint expectOrigin;  // where the picture lands
    const char* expectError;
};

TEST(FrameTool, FramesAsATable) {
    // With alpha 251 the width is 30 + 5 + 50 + 5 + 30 = 120; with 250 no border is found and only
    // 50 + 2 x 5 = 60 remains. A margin of 1100000000 doubles to more than a 32-bit int can hold,
    // so the sum needs a wider type. A margin of 100000 gives 200070 x 200060 pixels, about 160 GB
    // at four bytes each.
    const std::vector<TFrameCase> cases = {
        // Borders 100, 80, 100, 80: 600 + 2 x 20 + 200 by 400 + 2 x 20 + 160.
        {"issue frame", FramePicture(1000, 800, 100, 80, 100, 80), 20, {600, 400}, {840, 600}, {120, 100}, ""},
        {"margin 0", FramePicture(1000, 800, 100, 80, 100, 80), 0, {600, 400}, {800, 560}, {100, 80}, ""},
        // Alpha 250 is not frame: the walk goes on to the edge (and the frame covers it all); 251 is frame.
        {"alpha 250 is open", FramePicture(300, 300, 30, 30, 30, 30, 250), 5, {50, 40}, {60, 50}, {5, 5}, ""},
        {"alpha 251 is frame", FramePicture(300, 300, 30, 30, 30, 30, 251), 5, {50, 40}, {120, 110}, {35, 35}, ""},
        {"fully transparent", FramePicture(300, 200, 0, 0, 0, 0), 7, {50, 40}, {64, 54}, {7, 7}, ""},
        {"opaque centre", FramePicture(300, 200, 150, 100, 150, 100), 5, {50, 40}, {}, {},
         "The selected frame has no transparent opening at its center."},
        {"oversized", FramePicture(300, 200, 10, 10, 10, 10), 1100000000, {50, 40}, {}, {},
         "Invalid framed image dimensions."},
        {"negative margin", FramePicture(300, 200, 10, 10, 10, 10), -1, {50, 40}, {}, {},
         "Invalid framed image dimensions."},
        // Fits in 32 bits, but far past what may be allocated.
        {"too large for memory", FramePicture(300, 200, 10, 10, 10, 10), 100000, {50, 40}, {}, {},
         "Not enough memory for the framed image."},
    };
    for (const TFrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The colour encodes the position, so a picture that is shifted or scaled shows up in the
        // two pixel checks below.
        const gfx::ImagePtr pic = Picture(c.picture.width(), c.picture.height(),
                                          [](int x, int y) { return qRgb(x % 256, y % 256, 200); });
        TFramedPair out;
        // When FramePair throws, out is never assigned and keeps its empty state, which the
        // failure rows check.
        const QString error = Failure([&] { out = FramePair(pic, pic, c.frame, c.margin, 0xFF00FF00, nullptr); });
        EXPECT_EQ(error, QString::fromUtf8(c.expectError));
        if (c.expectSize.isEmpty()) {
            EXPECT_FALSE(out.Display);
            continue;
        }
        ASSERT_TRUE(out.Display);
        EXPECT_EQ(out.Display->size(), c.expectSize);
        EXPECT_EQ(out.Source, out.Display);  // one picture is framed once
        EXPECT_EQ(PictureRectFor(out.Display), QRect(c.expectOrigin, c.picture));
        // Here the nearly opaque frame lies over the whole picture and tints it, so the original
        // colours cannot be found.
        if (std::string(c.name) == "alpha 250 is open") continue;
        const QPoint o = c.expectOrigin;
        EXPECT_EQ(Px(out.Display, o.x(), o.y()), qRgb(0, 0, 200));
        EXPECT_EQ(Px(out.Display, o.x() + 49, o.y() + 39), qRgb(49, 39, 200));
        if (c.margin > 0) {
            // One column left of the picture lies in the margin and must have the plain margin
            // colour.
            EXPECT_EQ(Px(out.Display, o.x() - 1, o.y() + 10), qRgb(0, 255, 0));
        }
    }
}

TEST(FrameTool, MarginZeroFillsOnlyTheSeamUnderTheFramesInnerEdge) {
    // A frame border of alpha 251 lets the margin colour show through a little: the seam row under the
    // frame's inner edge is tinted green, the row beyond it is not.
    const gfx::ImagePtr frame = FramePicture(100, 100, 10, 10, 10, 10, 251);
    const gfx::ImagePtr pic = Picture(20, 20, [](int, int) { return qRgb(0, 0, 255); });
    const gfx::ImagePtr out = RenderFramedImage(*pic, *frame, FindFrameOpening(*frame), 0, 0xFF00FF00);
    ASSERT_EQ(out->size(), QSize(40, 40));
    // The picture starts at column 10, so column 9 is the innermost one of the border. Alpha 251
    // lets 4 of 255 levels of green through there.
    EXPECT_GT(qGreen(Px(out, 9, 20)), 0);  // the seam
    EXPECT_EQ(qGreen(Px(out, 8, 20)), 0);
    EXPECT_EQ(Px(out, 10, 20), qRgb(0, 0, 255));
}

TEST(FrameTool, SourceAndDisplayOfDifferentSizesAreFramedEachInItsOwnPlace) {
    const gfx::ImagePtr frame = FramePicture(200, 200, 20, 30, 20, 30);
    const gfx::ImagePtr display = Picture(120, 90, [](int, int) { return qRgb(10, 20, 30); });
    const gfx::ImagePtr source = Picture(100, 80, [](int, int) { return qRgb(40, 50, 60); });
    int copies = 0;
    // The callback counts its calls and returns the image unchanged, which is why PreviewSource
    // turns out to be the very same object as Source.
    const TFramedPair out = FramePair(display, source, frame, 4, 0xFFFFFFFF, [&](const gfx::ImagePtr& img) {
        ++copies;
        return img;
    });
    ASSERT_TRUE(out.Display && out.Source);
    // Borders of 20 and 30 with a margin of 4 add 48 to the width and 68 to the height: 120 x 90
    // becomes 168 x 158, and 100 x 80 becomes 148 x 148.
    EXPECT_EQ(out.Display->size(), QSize(168, 158));
    EXPECT_EQ(out.Source->size(), QSize(148, 148));
    EXPECT_EQ(PictureRectFor(out.Source), QRect(24, 34, 100, 80));
    EXPECT_EQ(copies, 2);
    EXPECT_EQ(out.PreviewSource, out.Source);
}

}  // namespace
