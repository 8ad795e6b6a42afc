/*
 * Covers the text and watermark overlays from font names to the final drawing. The overlay helpers
 * take an unturned box plus an angle and turn points about the box centre, which is why the tests
 * build screen positions with RotatePointAround. A resize starts with a Begin call that captures
 * the state, and Apply calls then measure from that start. CommitText draws into a new picture and
 * returns null when there is nothing to draw; the last test compares its result with a simpler
 * drawing made here.
 */
#include "app/doc/U_TextTool.h"
#include "gfx/Canvas.h"
#include "gfx/Surface.h"
#include "tests/support/GuiApplication.h"
#include <QFontDatabase>
#include <QImage>
#include <gtest/gtest.h>
#include <cmath>

namespace {

using namespace texttool;

// Passing a QColor lets Qt convert the colour to the premultiplied format; filling with the raw
// number would store the bits unchanged, which is wrong for a translucent colour.
gfx::ImagePtr Solid(int w, int h, QRgb c) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor::fromRgba(c));
    return gfx::Image::FromQImage(std::move(img));
}

TEST(TextTool, FontFamilyNamesAreFoldedIntoOne) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Arial Narrow Bold", "Arial"},          // chained: " Bold", then " Narrow"
        {"  Arial  ", "Arial"},
        {"Segoe UI Variable Display", "Segoe UI Variable"},
        {"segoe ui variable text semibold", "Segoe UI Variable"},
        {"Roboto Condensed Light Cond", "Roboto"},  // " Light Cond" first, then " Condensed"
        {"Bahnschrift SemiBold SemiConden", "Bahnschrift SemiBold SemiConden"},
        {"Noto Sans Extra Condensed ExtraBold Italic", "Noto Sans"},
        {"Source Sans Pro Black", "Source Sans Pro"},
        {"Franklin Gothic Book", "Franklin Gothic"},
        {"Bold", "Bold"},  // a suffix alone is the whole name: kept
        {"Calibri Light", "Calibri Light"},  // " Light" is no suffix of the table
        {"Verdana Pro Cond Black", "Verdana Pro Cond"},
    };
    // Suffixes are stripped repeatedly and without regard to case, but a name is not emptied:
    // "Bold" stays. The rows with leftovers show that just listed endings count, and that
    // stripping stops at the first ending not in the table.
    for (const auto& c : cases) EXPECT_EQ(NormalizeFontFamily(c.in), QString::fromUtf8(c.out)) << c.in;
    // "Arial Narrow Bold" and "arial bold" both fold into the Arial already listed, the empty name
    // and the one starting with @ are dropped, and the rest comes back sorted.
    const QStringList list =
        FontListFamilies({"Arial", "Arial Narrow Bold", "@MS Gothic", "", "arial bold", "Zapf", "Courier New"});
    EXPECT_EQ(list, QStringList({"Arial", "Courier New", "Zapf"}));
}

TEST(TextTool, HandlesAreHitWithin12UnitsAtAnyAngle) {
    const QRectF box(100, 200, 160, 50);
    for (double angle : {0.0, 30.0, -75.0, 180.0, 133.3}) {
        for (QPointF h : {OverlayRotHandle(box), OverlayCloseHandle(box), OverlayApplyHandle(box)}) {
            // The handle is computed on the unturned box, so it has to be turned about the box
            // centre to get the point where the user sees it.
            const QPointF onScreen = RotatePointAround(h, box.center(), angle);
            EXPECT_TRUE(OverlayHandleHit(onScreen + QPointF(8, 8), h, box, angle)) << angle;    // 11.3 away
            EXPECT_FALSE(OverlayHandleHit(onScreen + QPointF(9, 9), h, box, angle)) << angle;   // 12.7 away
        }
        // Corners in their order, turned with the box.
        EXPECT_EQ(OverlayCornerAt(RotatePointAround(box.topLeft(), box.center(), angle), box, angle), 1);
        EXPECT_EQ(OverlayCornerAt(RotatePointAround(box.topRight(), box.center(), angle), box, angle), 2);
        EXPECT_EQ(OverlayCornerAt(RotatePointAround(box.bottomLeft(), box.center(), angle), box, angle), 3);
        EXPECT_EQ(OverlayCornerAt(RotatePointAround(box.bottomRight(), box.center(), angle), box, angle), 4);
        // The centre is far from the corners, at least 80 units across, so it must report 0,
        // meaning no corner.
        EXPECT_EQ(OverlayCornerAt(box.center(), box, angle), 0);
    }
    // The box ends at x = 260 and y runs from 200 to 250: the rotation handle is 26 to the right
    // at mid-height, the other two sit 16 above the top edge. These two are 276 - 252 = 24 apart,
    // so their hit circles of radius 12 just touch.
    EXPECT_EQ(OverlayRotHandle(box), QPointF(286, 225));
    EXPECT_EQ(OverlayCloseHandle(box), QPointF(252, 184));
    EXPECT_EQ(OverlayApplyHandle(box), QPointF(276, 184));
}

TEST(TextTool, CornerCursorFollowsTheAngle) {
    using C = TResizeCursor;
    const struct {
        int corner;
        double angle;
        C cursor;
    } cases[] = {
        {1, 0, C::DiagonalNWSE}, {4, 0, C::DiagonalNWSE}, {2, 0, C::DiagonalNESW}, {3, 0, C::DiagonalNESW},
        {1, 45, C::Vertical},    {1, -45, C::Horizontal}, {2, 45, C::Horizontal},  {1, 90, C::DiagonalNESW},
        {1, 22.4, C::DiagonalNWSE}, {1, 23, C::Vertical}, {3, 180, C::DiagonalNESW}, {4, -180, C::DiagonalNWSE},
    };
    // The angle is rounded to the nearest 45 degrees, as 22.4 still counts as 0 and 23 as 45. Each
    // such step turns the cursor by one direction, and a half turn brings back the same one, so
    // corner 3 at 180 looks as it does at 0.
    for (const auto& c : cases)
        EXPECT_EQ(OverlayCornerCursor(CornerCursorBase(c.corner), c.angle), c.cursor) << c.corner << " " << c.angle;
}

TEST(TextTool, OpacityBarSitsBelowOrAboveAndTurnsWithTheOverlay) {
    const QRectF vp(0, 0, 1000, 700);
    // Room below: 10 under the box, width clamped to 190..300.
    EXPECT_EQ(OverlayAlphaBarRect(QRectF(400, 100, 100, 40), 0, vp), QRectF(355, 150, 190, 30));
    // The bar follows the box width within its limits: 500 is cut to 300, while the 100 above was
    // raised to 190. It is centred on the box, hence 450 - 95 = 355.
    EXPECT_EQ(OverlayAlphaBarRect(QRectF(100, 100, 500, 40), 0, vp).width(), 300);
    // No room below: above the box; pushed inside the viewport on the left.
    EXPECT_EQ(OverlayAlphaBarRect(QRectF(400, 640, 100, 40), 0, vp), QRectF(355, 600, 190, 30));
    // Centred on the box, the bar would start at 0 - 95 = -95, so it is moved to 6 units inside
    // the left edge.
    EXPECT_EQ(OverlayAlphaBarRect(QRectF(-50, 100, 100, 40), 0, vp).left(), 6);
    // Turned by 180 degrees the bar's spot below lands above the box on screen, so it stays below.
    EXPECT_EQ(OverlayAlphaBarRect(QRectF(400, 640, 100, 40), 180, vp).top(), 690);
    EXPECT_EQ(OverlayAlphaBarRect(QRectF(400, 100, 100, 40), 90, vp).top(), 150);
    // The track is the bar less 9 units on each side: 355 + 9 = 364, and 190 - 18 = 172 wide.
    const QRectF track = OverlayAlphaTrackRect(QRectF(400, 100, 100, 40), 0, vp);
    EXPECT_EQ(track, QRectF(364, 159, 172, 12));
    // 43 of 172 units is a quarter. Positions left or right of the track give 0 and 1, as the next
    // two checks show.
    EXPECT_FLOAT_EQ(OverlayAlphaAt(QRectF(400, 100, 100, 40), 0, vp, 364 + 43), 0.25f);
    EXPECT_FLOAT_EQ(OverlayAlphaAt(QRectF(400, 100, 100, 40), 0, vp, 0), 0.0f);
    EXPECT_FLOAT_EQ(OverlayAlphaAt(QRectF(400, 100, 100, 40), 0, vp, 999), 1.0f);
}

TEST(TextTool, RotationSnapsWithShiftAndWraps) {
    // The new angle is the starting angle plus the pointer's turn, rounded to a tenth: 57.33 - 10
    // = 47.33 becomes 47.3. With Shift, -37 - 10 = -47 snaps to -45.
    EXPECT_FLOAT_EQ(RotationAngle(0, 10, 57.33, false), 47.3f);
    EXPECT_FLOAT_EQ(RotationAngle(0, 10, -37, true), -45.0f);
    // 170 + 20 = 190 lies outside the range and wraps to 190 - 360 = -170.
    EXPECT_FLOAT_EQ(RotationAngle(170, 0, 20, false), -170.0f);
    EXPECT_FLOAT_EQ(RotationAngle(-170, 0, -10, false), 180.0f);
    EXPECT_FLOAT_EQ(RotationAngle(0, 0, 178, true), 180.0f);
    EXPECT_FLOAT_EQ(RotationAngle(0, 0, -179, true), 180.0f);  // -180 is not in (-180, 180]
}

TEST(TextTool, NudgeStepsAreOnePicturePixelOnScreen) {
    const struct {
        double zoom;
        bool fast;
        int step;
    } cases[] = {{1, false, 1}, {1, true, 10}, {0.25, false, 4}, {0.4, false, 2}, {0.4, true, 20},
                 {3, false, 1}, {0.1, true, 100}, {1 / 2.5, false, 2}};
    // The step is 1 / zoom brought to a whole number and at least 1, and the fast factor of 10
    // comes last: zoom 0.4 gives 2.5, then 2, then 20 and not 25. At zoom 3 the third of a pixel
    // is raised to 1.
    for (const auto& c : cases) EXPECT_EQ(NudgeStep(c.zoom, c.fast), c.step) << c.zoom;
}

class TextToolFonts : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qltest::EnsureGuiApplication(); }
    // A common starting state for the font tests; they change single fields of the copy they get.
    static TTextState Text(float angle) {
        TTextState t;
        t.Text = QStringLiteral("Quillory");
        t.Family = QStringLiteral("DejaVu Sans");
        t.Size = 40;
        t.Angle = angle;
        t.Pos = QPointF(300, 200);
        return t;
    }
};

TEST_F(TextToolFonts, ResizingClampsTheSizeAndKeepsTheOppositeCornerInPlace) {
    for (float angle : {0.0f, 35.0f, -120.0f}) {
        for (int corner = 1; corner <= 4; ++corner) {
            SCOPED_TRACE(testing::Message() << "angle " << angle << " corner " << corner);
            TTextState t = Text(angle);
            // Taken once and reused for the three drags below, which works because sizes are
            // computed from this start and not from the previous drag.
            const TTextResize r = BeginTextResize(t, corner);
            const QRectF box0 = TextImageRect(t);
            // The opposite corner (4 for 1, 3 for 2, ...) on screen before.
            const int opposite = 5 - corner;
            // Turns the corner about the centre of the box it is given. That centre moves as the
            // text grows, so the corner holds still on screen just when Pos is corrected along
            // with the size.
            auto cornerOf = [&](const QRectF& b) {
                const QPointF c[4] = {b.topLeft(), b.topRight(), b.bottomLeft(), b.bottomRight()};
                return RotatePointAround(c[opposite - 1], b.center(), t.Angle);
            };
            const QPointF before = cornerOf(box0);
            // Dragging the corner outwards by 60 units along the diagonal at zoom 0.5.
            const QPointF out[4] = {{-60, -60}, {60, -60}, {-60, 60}, {60, 60}};
            // The drag is a direction and not a place, so it is turned about the origin to point
            // along the turned box's diagonal.
            ApplyTextResize(t, r, RotatePointAround(out[corner - 1], QPointF(), angle), 0.5);
            // 60 units at zoom 0.5 with a factor of 0.3 add 36, making the size 76.
            EXPECT_NEAR(t.Size, 40 + 60 * 0.3 / 0.5, 1e-3);
            const QPointF after = cornerOf(TextImageRect(t));
            EXPECT_NEAR(after.x(), before.x(), 0.01);
            EXPECT_NEAR(after.y(), before.y(), 0.01);
            // Dragged 6000 units the wrong way, the sum would be 40 - 3600, so the lower limit of
            // 8 applies. The opposite pull further down would reach 3640 and stops at 500.
            ApplyTextResize(t, r, RotatePointAround(out[corner - 1] * -100, QPointF(), angle), 0.5);
            EXPECT_EQ(t.Size, 8.0f);
            ApplyTextResize(t, r, RotatePointAround(out[corner - 1] * 100, QPointF(), angle), 0.5);
            EXPECT_EQ(t.Size, 500.0f);
        }
    }
}

TEST_F(TextToolFonts, WatermarkResizeStopsAt12PixelsAndTwiceThePicture) {
    TWatermarkState wm;
    wm.Image = Solid(200, 100, 0xFFFF0000);
    wm.Pos = QPointF(50, 60);
    wm.Scale = 0.5f;
    wm.Angle = 30;
    const TWmResize r = BeginWmResize(wm, 4);
    // Corner 4 is dragged, so the top left one must stay. Pos describes the unturned box and has
    // to be turned about its centre to give the visible corner.
    const QPointF anchor = RotatePointAround(wm.Pos, QRectF(wm.Pos, wm.DrawnSize()).center(), 30);
    ApplyWmResize(wm, r, QPointF(-5000, -5000), 1, 400);
    EXPECT_NEAR(wm.DrawnSize().width(), 12, 1e-4);
    const QPointF a2 = RotatePointAround(wm.Pos, QRectF(wm.Pos, wm.DrawnSize()).center(), 30);
    EXPECT_NEAR(a2.x(), anchor.x(), 0.01);
    EXPECT_NEAR(a2.y(), anchor.y(), 0.01);
    // The last argument is the picture width: twice 400 is the 800 expected next.
    ApplyWmResize(wm, r, QPointF(5000, 5000), 1, 400);
    EXPECT_NEAR(wm.DrawnSize().width(), 800, 1e-3);
}

TEST_F(TextToolFonts, TheFirstWatermarkIsAtMostAQuarterOfThePictureAndComesBackInPlace) {
    TWatermarkState wm;
    wm.Image = Solid(1000, 500, 0xFF00FF00);
    // A quarter of the width 2000 is 500, so the scale is 0.5 and the size 500 x 250. Centred on
    // (1000, 500), that puts the top left at (750, 375).
    PlaceNewWatermark(wm, QSize(2000, 1000), QPointF(1000, 500));
    EXPECT_NEAR(wm.DrawnSize().width(), 500, 1e-3);
    EXPECT_EQ(wm.Pos, QPointF(750, 375));
    TWatermarkState small;
    small.Image = Solid(100, 50, 0xFF00FF00);
    // At 100 pixels it is already below the 500 limit and is not enlarged.
    PlaceNewWatermark(small, QSize(2000, 1000), QPointF(1000, 500));
    EXPECT_FLOAT_EQ(small.Scale, 1.0f);
    // Remembered on one picture, put on one of another size at the same relative place and width.
    wm.Pos = QPointF(1400, 100);
    wm.Alpha = 0.4f;
    wm.Angle = -20;
    // What is kept is relative: the width 500 / 2000 = 0.25 and the centre (1650, 225), which is
    // 0.825 across and 0.225 down. On 1000 x 800 this gives width 250 and centre (825, 180).
    const TRememberedWatermark mem = RememberWatermark(wm, QSize(2000, 1000));
    const TWatermarkState back = RestoreWatermark(mem, QSize(1000, 800));
    EXPECT_NEAR(back.DrawnSize().width(), 250, 1e-3);
    const QPointF c = back.Pos + QPointF(back.DrawnSize().width() / 2, back.DrawnSize().height() / 2);
    EXPECT_NEAR(c.x(), 1650.0 / 2000 * 1000, 1e-3);
    EXPECT_NEAR(c.y(), 225.0 / 1000 * 800, 1e-3);
    EXPECT_FLOAT_EQ(back.Alpha, 0.4f);
    EXPECT_FLOAT_EQ(back.Angle, -20.0f);
}

TEST_F(TextToolFonts, CommitDrawsIntoACopyAndAMissingFamilyFallsBack) {
    const gfx::ImagePtr pic = Solid(400, 300, 0xFF202020);
    TTextState t = Text(0);
    t.Color = 0xFFFFFFFF;
    t.Shadow = false;
    t.Pos = QPointF(20, 150);
    const gfx::ImagePtr out = CommitText(pic, &t, nullptr);
    ASSERT_TRUE(out);
    EXPECT_NE(out, pic);
    EXPECT_EQ(pic->qimage().pixel(60, 140), 0xFF202020u);  // the picture itself is untouched
    // Counts pixels with red above 128. The background has 32, so what counts is the white text;
    // the shadow is switched off above to keep the picture simple.
    auto inked = [](const gfx::ImagePtr& img) {
        int n = 0;
        for (int y = 0; y < img->height(); ++y)
            for (int x = 0; x < img->width(); ++x) n += qRed(img->qimage().pixel(x, y)) > 128;
        return n;
    };
    EXPECT_GT(inked(out), 200);
    t.Family = QStringLiteral("No Such Family 1234");
    // The count of inked pixels below shows that text was really drawn with a substitute font, and
    // not merely that a picture came back.
    const gfx::ImagePtr fallback = CommitText(pic, &t, nullptr);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->size(), pic->size());
    EXPECT_GT(inked(fallback), 200);
    // Nothing to draw: no new picture.
    t.Text.clear();
    EXPECT_FALSE(CommitText(pic, &t, nullptr));
}

TEST_F(TextToolFonts, RotatedWatermarkAndFadedTextLandWhereTheOverlaysShowThem) {
    const gfx::ImagePtr pic = Solid(400, 300, 0xFF000000);
    TWatermarkState wm;
    wm.Image = Solid(100, 20, 0xFFFFFFFF);
    wm.Pos = QPointF(150, 140);
    wm.Angle = 90;  // stands upright about its centre (200, 150)
    const gfx::ImagePtr out = CommitText(pic, nullptr, &wm);
    ASSERT_TRUE(out);
    // Turned, the 100 x 20 bar covers x 190 to 210 and y 100 to 200; unturned it would cover x 150
    // to 250 and y 140 to 160.
    EXPECT_EQ(qRed(out->qimage().pixel(200, 110)), 255);  // inside the turned box
    EXPECT_EQ(qRed(out->qimage().pixel(160, 150)), 0);    // inside the unturned one only
    wm.Alpha = 0.5f;
    const gfx::ImagePtr half = CommitText(pic, nullptr, &wm);
    // White at half strength over black is 127.5; the tolerance leaves room for rounding.
    EXPECT_NEAR(qRed(half->qimage().pixel(200, 150)), 128, 2);
}

}  // namespace

namespace {

// The text drawn the plain way: a shadow layer over the whole picture.
gfx::ImagePtr WholeLayerReference(const gfx::ImagePtr& pic, const texttool::TTextState& t) {
    // Draws on a surface made from the picture, so the picture passed in is not changed.
    gfx::SurfacePtr s = gfx::Surface::MakeFromImage(*pic);
    gfx::Canvas& c = s->canvas();
    const gfx::Font font = texttool::MakeTextFont(t.Family, t.Bold, t.Italic, t.EffectiveSize());
    gfx::Paint paint(t.Color);
    paint.antiAlias = true;
    const QPointF centre = texttool::TextImageRect(t).center();
    // Must come before the text is drawn, and turns about the centre of the text box, as the
    // overlay does.
    c.rotate(t.Angle, centre.x(), centre.y());
    gfx::Paint layer;
    layer.imageFilter = gfx::MakeDropShadowFilter(5, 5, 3, 3, 0xBF000000u);
    // The text is collected on this layer first. The shadow filter belongs to the layer's paint
    // and takes effect when restore puts the layer onto the picture, so restore has to come before
    // the snapshot.
    c.saveLayer(&layer);
    c.drawText(t.Text, t.Pos.x(), t.Pos.y(), font, paint);
    c.restore();
    return s->snapshot();
}

TEST_F(TextToolFonts, TextOnItsOwnSmallLayerMatchesALayerOverTheWholePicture) {
    const gfx::ImagePtr pic = Solid(500, 400, 0xFF806040);
    TTextState t = Text(-35);
    t.Italic = true;
    t.Color = 0xFFFFFFFF;
    t.Pos = QPointF(120, 220);
    const gfx::ImagePtr ours = CommitText(pic, &t, nullptr), ref = WholeLayerReference(pic, t);
    int worst = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 500; ++x) {
            const QRgb a = ours->qimage().pixel(x, y), b = ref->qimage().pixel(x, y);
            // Keeps the largest difference over the three colour channels of the whole picture, so
            // a shadow cut off at the edge of the small layer would show up even at a single
            // pixel.
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
        }
    // One level of 255 is allowed for rounding, as the two ways blend through layers of different
    // size.
    EXPECT_LE(worst, 1);
}

}  // namespace
