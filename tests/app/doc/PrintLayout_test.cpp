/*
 * Checks where a picture lands on a printed page and in the on-screen preview. PrintPictureRect
 * works in printer dots; PrintPreviewLayout scales the sheet in millimetres to fit a window and
 * places paper, printable area and picture with one factor. Both must agree on the three scale
 * modes, of which original size alone ignores the margin.
 */
#include "app/doc/U_PrintLayout.h"
#include <gtest/gtest.h>

namespace {

// A4 at 300 dpi: 2480 x 3508 dots.
const QSizeF kA4Dots(2480, 3508);

TEST(PrintLayout, OriginalSizeIsDotForDotAndCentredIgnoringTheMargin) {
    const QRectF r = PrintPictureRect(TPrintScale::OriginalSize, kA4Dots, 300, 300, 10, 300, {3000, 2000});
    EXPECT_DOUBLE_EQ(r.width(), 3000);
    EXPECT_DOUBLE_EQ(r.height(), 2000);
    EXPECT_DOUBLE_EQ(r.center().x(), 1240);
    EXPECT_DOUBLE_EQ(r.center().y(), 1754);
    // Below 1 dpi counts as 96.
    const QRectF r96 = PrintPictureRect(TPrintScale::OriginalSize, kA4Dots, 300, 300, 10, 0, {96, 96});
    // 96 pixels at the assumed 96 dpi are one inch, which is 300 dots on this printer.
    EXPECT_DOUBLE_EQ(r96.width(), 300);
}

TEST(PrintLayout, BestFitKeepsProportionsBetweenTheMargins) {
    const QRectF r = PrintPictureRect(TPrintScale::BestFit, kA4Dots, 300, 300, 10, 300, {4000, 1000});
    // 10 mm are 118.11 dots, so the printable width is 2480 - 236.22 = 2243.78.
    const double m = 300 / 25.4 * 10;
    EXPECT_NEAR(r.width(), 2480 - 2 * m, 1e-9);
    EXPECT_NEAR(r.width() / r.height(), 4.0, 1e-9);
    // Half the size is rounded before it is taken from the centre, so the edge may be up to half a
    // dot off exact centring.
    EXPECT_NEAR(r.left(), 1240 - std::round(r.width() / 2), 1e-9);
    EXPECT_NEAR(r.top(), 1754 - std::round(r.height() / 2), 1e-9);
}

TEST(PrintLayout, StretchWithZeroMarginCoversThePage) {
    EXPECT_EQ(PrintPictureRect(TPrintScale::StretchToFill, kA4Dots, 300, 300, 0, 300, {10, 10}), QRectF(0, 0, 2480, 3508));
}

TEST(PrintLayout, PreviewMatchesThePrintedPlacement) {
    const QSize pic(4000, 1000);
    const TPrintPreview p = PrintPreviewLayout(TPrintScale::BestFit, {309, 323}, {210, 297}, 10, 300, pic);
    // The window gives up 20 units on either side: 269 / 210 = 1.28 and 283 / 297 = 0.95, so the
    // height decides.
    EXPECT_NEAR(p.pixelsPerMm, std::min(269.0 / 210, 283.0 / 297), 1e-12);
    EXPECT_NEAR(p.paper.center().x(), 154.5, 1e-9);
    EXPECT_NEAR(p.printable.width(), (210 - 20) * p.pixelsPerMm, 1e-9);
    EXPECT_NEAR(p.picture.width(), p.printable.width(), 1e-9);
    EXPECT_NEAR(p.picture.width() / p.picture.height(), 4.0, 1e-9);
    // Original size: 25.4 mm per inch at the picture's dpi, larger than the sheet is allowed.
    const TPrintPreview o = PrintPreviewLayout(TPrintScale::OriginalSize, {309, 323}, {210, 297}, 10, 100, {1000, 100});
    // 1000 pixels at 100 dpi are 10 inches or 254 mm, more than the 190 mm between the margins.
    EXPECT_NEAR(o.picture.width(), 254 * o.pixelsPerMm, 1e-9);
    EXPECT_GT(o.picture.width(), o.printable.width());
    const TPrintPreview s = PrintPreviewLayout(TPrintScale::StretchToFill, {309, 323}, {297, 210}, 0, 300, pic);
    EXPECT_EQ(s.picture, s.paper);
}

}  // namespace
