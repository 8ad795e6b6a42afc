/*
 * Tests the arithmetic behind the crop, resize and rotation tools, without a window. Crop
 * selections live in canvas units and are turned into picture pixels through pan and zoom, then
 * clipped against the displayed picture and its source. The resize calculator holds size and
 * percentages together and recomputes them from the box that was edited. Rotation values are whole
 * tenths of a degree, from -1800 to 1800, shared by the slider and the dial.
 */
#include "app/doc/U_ToolGeometry.h"
#include <gtest/gtest.h>

using namespace tools;

TEST(CropGeometry, FirstSelectionOfAPictureAtZoomOneReadsTwoLessEachWay) {
    // The selection starts one unit inside the picture on each side: 50 + 1 = 51 and 1000 - 2 =
    // 998.
    const QRectF sel = FirstCropSelection(QPointF(50, 30), 1.0, QSize(1000, 800));
    EXPECT_EQ(sel, QRectF(51, 31, 998, 798));
    EXPECT_EQ(CropSizeText(sel, 1.0), "998 x 798");
    // At zoom 0.5 the label counts picture pixels, truncated.
    EXPECT_EQ(CropSizeText(QRectF(0, 0, 99, 51), 0.5), "198 x 102");
}

// For unequal sizes the selection is clipped to the display, moved by the centring offset and
// clipped again. So (450, 300, 200, 200) becomes 150 x 100 on the 600 x 400 display, moves by
// (100, 50) to (350, 250) and keeps 50 x 50 of the 400 x 300 source.
TEST(CropGeometry, RectanglesOfEqualAndUnequalPairs) {
    struct Case {
        QRect sel;
        QSize display, source;
        QRect wantDisplay, wantSource;
        bool ok;
    } cases[] = {
        // Equal sizes: one rectangle, clipped, cuts both.
        {{10, 20, 100, 50}, {400, 300}, {400, 300}, {10, 20, 100, 50}, {10, 20, 100, 50}, true},
        {{-30, 250, 100, 100}, {400, 300}, {400, 300}, {0, 250, 70, 50}, {0, 250, 70, 50}, true},
        // A combine left a 600 x 400 result over a centred 400 x 300 source (offset 100, 50).
        {{0, 0, 600, 400}, {600, 400}, {400, 300}, {0, 0, 600, 400}, {0, 0, 400, 300}, true},
        {{150, 100, 200, 100}, {600, 400}, {400, 300}, {150, 100, 200, 100}, {50, 50, 200, 100}, true},
        {{450, 300, 200, 200}, {600, 400}, {400, 300}, {450, 300, 150, 100}, {350, 250, 50, 50}, true},
        // Odd difference: the offset is truncated ((601 - 400) div 2 = 100).
        {{100, 0, 10, 10}, {601, 300}, {400, 300}, {100, 0, 10, 10}, {0, 0, 10, 10}, true},
        // Inside the displayed picture but beside the source: refused.
        {{0, 0, 80, 40}, {600, 400}, {400, 300}, {0, 0, 80, 40}, {}, false},
        // Beside the displayed picture: refused.
        {{700, 0, 50, 50}, {600, 400}, {400, 300}, {}, {}, false},
    };
    for (const Case& c : cases) {
        const TCropRects r = CropRectsForPair(c.sel, c.display, c.source);
        EXPECT_EQ(r.Ok, c.ok) << c.sel.x() << "," << c.sel.y();
        // Rectangles of a refused pair are not compared, so the values in those rows carry no
        // promise.
        if (!c.ok) continue;
        EXPECT_EQ(r.Display, c.wantDisplay) << c.sel.x() << "," << c.sel.y();
        EXPECT_EQ(r.Source, c.wantSource) << c.sel.x() << "," << c.sel.y();
    }
}

TEST(CropGeometry, SelectionInPicturePixelsTruncates) {
    // Pan (20, 10), zoom 0.5: canvas (45, 35) is picture (50, 50); 101 units are 202 pixels.
    EXPECT_EQ(SelectionToPicture(QRectF(45, 35, 101, 51.9), QPointF(20, 10), 0.5), QRect(50, 50, 202, 103));
    // A zoom of zero gives an empty rectangle instead of a division by zero.
    EXPECT_EQ(SelectionToPicture(QRectF(45, 35, 101, 51), QPointF(20, 10), 0), QRect());
}

TEST(CropGeometry, AnEdgeStopsAtTwentyUnits) {
    const QRectF sel(100, 100, 200, 60);
    // The bottom edge is at 160, so a top at 140 leaves exactly 20 and is accepted. At 141 it
    // would leave 19, and then the selection stays as it was rather than stopping at the limit.
    // The pointer's other coordinate has no effect.
    EXPECT_EQ(DragCropEdge(sel, TCropEdge::Top, QPointF(0, 140)), QRectF(100, 140, 200, 20));
    EXPECT_EQ(DragCropEdge(sel, TCropEdge::Top, QPointF(0, 141)), sel);
    EXPECT_EQ(DragCropEdge(sel, TCropEdge::Right, QPointF(119, 0)), sel);
    EXPECT_EQ(DragCropEdge(sel, TCropEdge::Left, QPointF(50, 0)), QRectF(50, 100, 250, 60));
    EXPECT_EQ(DragCropEdge(sel, TCropEdge::Bottom, QPointF(0, 300)), QRectF(100, 100, 200, 200));
}

TEST(CropGeometry, ToolbarAndSizeLabelStayOnTheCanvas) {
    const QSizeF bar(100, 36);
    // The bar is centred at 200 - 50 = 150 and ends 6 units above the selection: 200 - 36 - 6 =
    // 158.
    EXPECT_EQ(CropToolbarPos(QRectF(50, 200, 300, 100), bar), QPointF(150, 158));
    EXPECT_EQ(CropToolbarPos(QRectF(50, 20, 300, 100), bar), QPointF(150, 12));  // near the top
    EXPECT_EQ(CropToolbarPos(QRectF(50, 4, 300, 100), bar), QPointF(150, 8));    // twice the top
    // Below the selection, or 42 above its bottom edge when the canvas ends.
    EXPECT_EQ(SizeLabelPos(QRectF(50, 100, 300, 100), 100, 600), QPointF(150, 206));
    // The bottom edge is 590, so 6 below would be 596 and the label would run off a canvas 600
    // high; 590 - 42 = 548 is used.
    EXPECT_EQ(SizeLabelPos(QRectF(50, 100, 300, 490), 100, 600), QPointF(150, 548));
}

TEST(ResizeCalc, RecalculationTable) {
    struct Case {
        int w, h;
        bool lock;
        TResizeCalc::TBox box;
        double x;
        double W, H, WPc, HPc;
        bool clamped;
    } cases[] = {
        {4000, 3000, true, TResizeCalc::WidthPc, 50, 2000, 1500, 50, 50, false},
        {4000, 3000, true, TResizeCalc::HeightPc, 50, 2000, 1500, 50, 50, false},
        {4000, 3000, true, TResizeCalc::Height, 600, 800, 600, 20, 20, false},
        {4000, 3000, true, TResizeCalc::Width, 25000, 20000, 15000, 500, 500, true},
        {4000, 3000, true, TResizeCalc::Height, 25000, 20000, 15000, 500, 500, true},
        // Portrait: the height box's maximum lowers the width limit to 20000 x 0.75.
        {3000, 4000, true, TResizeCalc::Width, 19000, 15000, 20000, 500, 500, true},
        // Lock off: the other axis stays.
        {4000, 3000, false, TResizeCalc::Width, 1000, 1000, 3000, 25, 100, false},
        {4000, 3000, false, TResizeCalc::HeightPc, 10, 4000, 300, 100, 10, false},
    };
    for (const Case& c : cases) {
        TResizeCalc r;
        // The size set here is the 100 percent base. In the locked portrait row a width of 19000
        // would need a height of 25333, so the height limit of 20000 wins and the width becomes
        // 15000, which is 500 percent on both axes.
        r.SetInitial(c.w, c.h);
        r.Lock = c.lock;
        // The return value tells whether the typed number had to be cut to a limit.
        EXPECT_EQ(r.Recalculate(c.box, c.x), c.clamped) << c.x;
        EXPECT_DOUBLE_EQ(r.W, c.W) << c.x;
        EXPECT_DOUBLE_EQ(r.H, c.H) << c.x;
        EXPECT_NEAR(r.WPc, c.WPc, 1e-3) << c.x;
        EXPECT_NEAR(r.HPc, c.HPc, 1e-3) << c.x;
    }
}

TEST(RotationWindowGeometry, SliderDragClickAndFineMode) {
    // Hit area 380 wide, thumb 20: the value runs from local x 10 to 370.
    EXPECT_EQ(TrackValueAtMouse(false, 0, 0, 0, 10, 20, 380), -1800);
    EXPECT_EQ(TrackValueAtMouse(false, 0, 0, 0, 190, 20, 380), 0);
    EXPECT_EQ(TrackValueAtMouse(false, 0, 0, 0, 500, 20, 380), 1800);
    // Fine mode: a tenth per screen unit from where Shift was first held.
    EXPECT_EQ(TrackValueAtMouse(true, 250, 437, 400, 0, 20, 380), 287);
    // The distance 900 - 400 = 500 is added to 1790 and cut to 1800. In this mode the local x,
    // here 0, plays no part.
    EXPECT_EQ(TrackValueAtMouse(true, 1790, 900, 400, 0, 20, 380), 1800);
    // A click steps towards the release point.
    EXPECT_EQ(StepTrackValue(0, 200, 20, 380), 1);
    EXPECT_EQ(StepTrackValue(0, 150, 20, 380), -1);
    EXPECT_EQ(StepTrackValue(1800, 500, 20, 380), 1800);
}

TEST(RotationWindowGeometry, BoxAngleWinsWhileItAgreesWithTheSlider) {
    // 12.34 degrees is 123.4 tenths, which rounds to the slider's 123, so the finer typed value is
    // kept. At 130 the slider has moved on, and its 13.0 is used.
    EXPECT_DOUBLE_EQ(RequestedAngle(12.34, 123), 12.34);
    EXPECT_DOUBLE_EQ(RequestedAngle(12.34, 130), 13.0);
    EXPECT_DOUBLE_EQ(RequestedAngle(-2.5, -25), -2.5);
}

TEST(RotationWindowGeometry, DialAngleRadiusAndHandle) {
    const QPointF c(400, 300);
    // Screen y grows downwards, so positive angles run clockwise and straight below is +90
    // degrees.
    EXPECT_EQ(DialTrackValue(QPointF(400, 500), c), 900);    // straight below
    EXPECT_EQ(DialTrackValue(QPointF(400, 100), c), -900);   // straight above
    EXPECT_EQ(DialTrackValue(QPointF(600, 300), c), 0);
    // A hair above the horizontal on the left is about -179.994 degrees, which rounds to -1800 and
    // not to +1800.
    EXPECT_EQ(DialTrackValue(QPointF(300, 299.99), c), -1800);
    QPointF centre;
    double radius = 0;
    // The dial is centred on the visible rectangle, not on the canvas. The radius shrinks with the
    // zoom, as 573 / 2 = 286.5 shows below.
    EXPECT_TRUE(DialGeometry(QSizeF(2000, 1500), QRectF(100, 100, 800, 600), 1, centre, radius));
    EXPECT_EQ(centre, QPointF(500, 400));
    EXPECT_DOUBLE_EQ(radius, 573);
    EXPECT_TRUE(DialGeometry(QSizeF(2000, 1500), QRectF(100, 100, 800, 600), 2, centre, radius));
    EXPECT_DOUBLE_EQ(radius, 286.5);
    EXPECT_TRUE(DialGeometry(QSizeF(800, 128), QRectF(), 1, centre, radius));
    EXPECT_DOUBLE_EQ(radius, 40);
    // A canvas height of 128 is the smallest that gets a dial; one less and the function reports
    // false.
    EXPECT_FALSE(DialGeometry(QSizeF(800, 127), QRectF(), 1, centre, radius));
    const QPointF h = DialHandlePos(QPointF(0, 0), 100, 900);
    // The cosine of 90 degrees is not exactly 0 in floating point, hence the small tolerance.
    EXPECT_NEAR(h.x(), 0, 1e-9);
    EXPECT_NEAR(h.y(), 100, 1e-9);
}

TEST(RotationWindowGeometry, GridKeepsFortyFourPixelsWithTheCentreLineMarked) {
    // Lines go out from 100 in steps of 44: 12, 56, 100, 144 and 188. The next ones, -32 and 232,
    // fall outside, and a range without length gives no lines.
    const std::vector<TGridLine> g = GridLines(0, 201);  // origin floor(100.5) = 100
    ASSERT_EQ(g.size(), 5u);
    EXPECT_DOUBLE_EQ(g.front().Pos, 12);
    EXPECT_DOUBLE_EQ(g[2].Pos, 100);
    EXPECT_TRUE(g[2].Centre);
    EXPECT_FALSE(g[1].Centre);
    EXPECT_DOUBLE_EQ(g.back().Pos, 188);
    EXPECT_TRUE(GridLines(5, 5).empty());
}
