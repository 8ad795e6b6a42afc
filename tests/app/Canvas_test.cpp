// The canvas view: layout, pan glide, zoom gestures, divider, display copies and rendered frames.
#include "app/U_Canvas.h"
#include "app/U_CanvasCopies.h"
#include "app/U_Timer.h"
#include "core/U_WorkState.h"
#include "platform/Numeric.h"
#include "tests/app/UiServicesTestSupport.h"
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>
#include <gtest/gtest.h>
#include <cmath>
#include <memory>

using canvas::TCanvasController;

namespace {

// The callers in this document pass opaque colours (alpha FF), which premultiplying leaves
// unchanged, so a test can compare a drawn pixel with the same constant it passed in.
gfx::ImagePtr Solid(int w, int h, QRgb argb) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor::fromRgba(argb));
    return gfx::Image::FromQImage(std::move(img));
}

class CanvasTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qltest::UiServicesApp(); }
    void SetUp() override {
        // The work state is global, so it is reset before each test; otherwise a zoom or picture
        // left by one test would leak into the next.
        ResetWorkStateForTesting();
        // The fake clock must exist before the controller, whose timers run on it. Time then moves
        // only when a test calls Advance, so delays are exact and no test has to sleep.
        clock_ = std::make_unique<TFakeTimerClock>();
        clock_->Advance(1000);
        c_ = std::make_unique<TCanvasController>();
        c_->Viewport = QSizeF(1000, 600);
        c_->PaintBox = QSizeF(1000, 600);
    }
    void TearDown() override {
        // The controller goes first because its timers depend on the clock. The order of the two
        // members below gives the same result if TearDown is not reached.
        c_.reset();
        clock_.reset();
    }
    void Picture(int w, int h) {
        c_->ImageSize = QSize(w, h);
        c_->SourceSize = QSize(w, h);
    }
    // The picture pixel under widget point p.
    QPointF PixelAt(QPointF p) const { return (p + c_->ViewportPos - c_->ImageOrigin()) / double(c_->FZoomFactor); }

    std::unique_ptr<TFakeTimerClock> clock_;
    std::unique_ptr<TCanvasController> c_;
};

TEST_F(CanvasTest, FitAndCentreLayOutThePicture) {
    Picture(4000, 3000);
    c_->CalculateBestFitAndCenter();
    EXPECT_FLOAT_EQ(c_->FZoomFactor, 0.2f);
    EXPECT_NEAR(c_->FPanOffset.x(), 100, 1e-3);
    EXPECT_NEAR(c_->FPanOffset.y(), 0, 1e-3);
    EXPECT_EQ(c_->ZoomLabelText(), "20%");
    EXPECT_EQ(c_->PaintBox, QSizeF(1000, 600));
    EXPECT_NEAR(c_->ImageScreenRect().width(), 800, 1e-2);

    // The ratios are 50 and 30, but the zoom stops at 10, so the picture fills 200 x 200 and is
    // centred at (400, 200).
    Picture(20, 20);
    c_->CalculateBestFitAndCenter();
    EXPECT_FLOAT_EQ(c_->FZoomFactor, 10.0f);
    EXPECT_EQ(c_->ZoomLabelText(), "1000%");
    EXPECT_EQ(c_->ImageScreenRect(), QRectF(400, 200, 200, 200));

    // A true fit would need 0.01. The lower limit of 0.1 wins, so the picture is 10000 px wide and
    // overflows the viewport even though a fit was asked for.
    Picture(100000, 10);
    c_->CalculateBestFitAndCenter();
    EXPECT_FLOAT_EQ(c_->FZoomFactor, 0.1f);
    EXPECT_GT(c_->ImageScreenRect().width(), 1000);
}

TEST_F(CanvasTest, FullSizeOfALargePictureClampsTheViewport) {
    Picture(4000, 3000);
    c_->ViewportPos = QPointF(5000, 5000);
    c_->FullSizeAndCenter();
    EXPECT_EQ(c_->FZoomFactor, 1.0f);
    // Centring a picture larger than the viewport gives negative offsets: (1000 - 4000) / 2 =
    // -1500 and (600 - 3000) / 2 = -1200.
    EXPECT_EQ(c_->FPanOffset, QPointF(-1500, -1200));
    EXPECT_EQ(c_->PaintBox, QSizeF(4000, 3000));
    // The furthest scroll position is the content size less the viewport: 4000 - 1000 and 3000 -
    // 600. The 5000 set above is pulled back to that.
    EXPECT_EQ(c_->ViewportPos, QPointF(3000, 2400));
    // Zooming out shrinks the content: the viewport position comes back inside it.
    c_->FZoomFactor = 0.2f;
    // FZoomFactor is a plain field, so writing it changes no layout; this call recomputes the
    // content size. At 0.2 the picture is 800 x 600, but the paint box does not go below the
    // viewport's 1000 x 600, which leaves no room to scroll.
    c_->UpdatePaintBoxSize();
    EXPECT_EQ(c_->ViewportPos, QPointF(0, 0));
    EXPECT_EQ(c_->PaintBox, QSizeF(1000, 600));
}

// Before any layout call the rectangle is still usable: at zoom 1 the spare space is halved, (1000
// - 100) / 2 = 450 and (600 - 50) / 2 = 275. An empty image size gives an empty rectangle.
TEST_F(CanvasTest, NotLaidOutPictureIsCentredInTheViewport) {
    Picture(100, 50);
    EXPECT_EQ(c_->ImageScreenRect(), QRectF(450, 275, 100, 50));
    c_->ImageSize = QSize();
    EXPECT_EQ(c_->ImageScreenRect(), QRectF());
}

// The pan of (-250, 80) must leave no trace: 400 x 300 returns to ((1000 - 400) / 2, (600 - 300) /
// 2) = (300, 150), with the zoom unchanged.
TEST_F(CanvasTest, RecentreAfterPan) {
    Picture(400, 300);
    c_->FullSizeAndCenter();
    c_->PanBy({-250, 80});
    c_->RecenterView();
    EXPECT_EQ(c_->ImageScreenRect(), QRectF(300, 150, 400, 300));
}

// Moves of step px every 10 ms from a press at the current time, then a release at once.
QPointF Flick(TCanvasController& c, TFakeTimerClock& clock, QPointF step, int moves, int restMs = 0) {
    QPointF p(500, 300);
    c.BeginPan(p);
    for (int i = 0; i < moves; ++i) {
        clock.Advance(10);
        p += step;
        c.MovePan(p);
    }
    // Time passes here without a move, so the pointer counts as resting before the release. With
    // restMs at 0 the release comes at the instant of the last move.
    clock.Advance(restMs);
    c.EndPan(p);
    // The offset is read right after the release, before the clock moves again, so a caller can
    // subtract it later to get the distance covered by the glide alone.
    return c.FPanOffset;
}

// The expected distance is the release speed times 1000 / 3 ms: 1.0 px/ms gives 333.333 px, and
// 5.0 is first capped to 1.5 and gives 500 px. At 0.04 px/ms the drag is too slow to start a
// glide.
TEST_F(CanvasTest, GlideCoversAThirdOfASecondAtTheReleaseSpeed) {
    struct Case {
        double pxPerMs, glide;
    } cases[] = {{1.0, 333.333}, {0.5, 166.667}, {5.0, 500.0} /* capped at 1.5 px/ms */, {0.04, 0}};
    for (const Case& k : cases) {
        Picture(40000, 30000);  // large: the glide never leaves the canvas
        c_->FullSizeAndCenter();
        // Moves are 10 ms apart, so a speed in px/ms becomes a step of ten times as many pixels.
        const QPointF atRelease = Flick(*c_, *clock_, QPointF(k.pxPerMs * 10, 0), 8);
        EXPECT_EQ(c_->FPanInertiaTimer->Enabled(), k.glide > 0) << k.pxPerMs;
        clock_->Advance(500);
        EXPECT_TRUE(k.glide == 0 || c_->FPanInertiaTimer->Enabled()) << "still gliding at half a second";
        // This brings the time since the release to 1100 ms, by when the glide must have ended by
        // itself and its distance can be measured.
        clock_->Advance(600);
        EXPECT_FALSE(c_->FPanInertiaTimer->Enabled());
        EXPECT_NEAR(c_->FPanOffset.x() - atRelease.x(), k.glide, 0.05) << k.pxPerMs;
        // The drag is horizontal, so the glide must not drift vertically.
        EXPECT_NEAR(c_->FPanOffset.y(), atRelease.y(), 1e-9);
    }
}

// A glide needs recent movement. After 351 ms of rest the release counts as a plain stop, while
// after 200 ms some speed is left, but less than half of the drag's own 1 px/ms.
TEST_F(CanvasTest, RestingBeforeReleaseGivesNoGlide) {
    Picture(40000, 30000);
    c_->FullSizeAndCenter();
    Flick(*c_, *clock_, QPointF(10, 0), 8, 351);
    EXPECT_FALSE(c_->FPanInertiaTimer->Enabled());
    // Resting 200 ms halves the estimate's window: the glide is slower but runs.
    Flick(*c_, *clock_, QPointF(10, 0), 8, 200);
    EXPECT_TRUE(c_->FPanInertiaTimer->Enabled());
    EXPECT_LT(std::hypot(c_->Glide.FPanGlideV0.x(), c_->Glide.FPanGlideV0.y()), 0.5);
}

// The picture starts at x 450, the pan takes it to 800 and the drag adds 8 x 15 = 120, so it is
// released at 920, still visible. It needs only 80 px more to pass the right edge at 1000, where
// the glide must stop.
TEST_F(CanvasTest, GlideStopsOnceThePictureLeavesTheCanvas) {
    Picture(100, 100);
    c_->FullSizeAndCenter();
    c_->PanBy({350, 0});  // picture at x 800..900
    Flick(*c_, *clock_, QPointF(15, 0), 8);
    ASSERT_TRUE(c_->FPanInertiaTimer->Enabled());
    const double atRelease = c_->FPanOffset.x();
    clock_->Advance(200);
    EXPECT_FALSE(c_->FPanInertiaTimer->Enabled());
    EXPECT_GE(c_->ImageScreenRect().left(), 1000);
    EXPECT_LT(c_->FPanOffset.x() - atRelease, 250) << "stopped well before the full glide of 500 px";
}

// Pan, glide and zoom exclude one another: a wheel step cancels a running glide, and a press
// closes an open zoom gesture at once, stopping the debounce timer instead of waiting for it.
TEST_F(CanvasTest, PressDuringGlideStopsItAndEndsTheZoomGesture) {
    Picture(40000, 30000);
    c_->FullSizeAndCenter();
    Flick(*c_, *clock_, QPointF(10, 0), 8);
    c_->Wheel(120, {500, 300});
    EXPECT_FALSE(c_->FPanInertiaTimer->Enabled()) << "a zoom step stops the glide";
    EXPECT_TRUE(c_->FZooming);
    c_->BeginPan({10, 10});
    EXPECT_FALSE(c_->FZooming);
    EXPECT_FALSE(c_->FZoomDebounceTimer->Enabled());
}

// ZoomStep returns the new zoom for a given one, and the streak is kept in the controller. Passing
// the same z0 of 1 each time therefore makes the result equal to the step's factor.
TEST_F(CanvasTest, ZoomStreakSteps) {
    Picture(400, 300);
    const float z0 = 1.0f;
    const float expected[] = {1.12f, 1.15f, 1.18f, 1.20f, 1.20f};
    for (float f : expected) {
        // Steps 500 ms apart still belong to one streak, so the factor grows from 1.12 to 1.20 and
        // stays there; the 701 ms below is long enough to end it.
        clock_->Advance(500);
        EXPECT_FLOAT_EQ(c_->ZoomStep(z0, +1), z0 * f);
    }
    clock_->Advance(701);
    EXPECT_FLOAT_EQ(c_->ZoomStep(z0, +1), 1.12f) << "a pause restarts the streak";
    clock_->Advance(100);
    EXPECT_FLOAT_EQ(c_->ZoomStep(z0, -1), 1 / 1.12f) << "a change of direction restarts it";
    clock_->Advance(100);
    // The step before went out, so the inner call restarts the streak and gives 0.7 x 1.12 =
    // 0.784. The outer call turns round again, restarts too and divides by the same 1.12. Without
    // the restart the two factors would differ and the zoom would drift.
    EXPECT_FLOAT_EQ(c_->ZoomStep(c_->ZoomStep(0.7f, +1), -1), 0.7f) << "in and out steps cancel";
}

// Requests outside 0.1 to 10 are clamped, and those very near 1 snap to exactly 1. The window has
// to stay narrow: 0.996 and 1.004 snap, but 1.006 and a normal step from 0.9 to 1.008 must come
// through unchanged.
TEST_F(CanvasTest, ZoomRangeAndSnapWindow) {
    Picture(400, 300);
    c_->FullSizeAndCenter();
    struct Case {
        float asked, got;
    } cases[] = {{11.f, 10.f}, {0.05f, 0.1f}, {1.004f, 1.f}, {0.996f, 1.f}, {1.006f, 1.006f}, {0.9f * 1.12f, 1.008f}};
    for (const Case& k : cases) {
        c_->ZoomAt(k.asked, {500, 300}, 0.5f);
        EXPECT_FLOAT_EQ(c_->FZoomFactor, k.got) << k.asked;
    }
    // The counts leave ample room: at a factor of 1.12 a step, going from 1.008 to 10 takes 21
    // steps and going from 10 down to 0.1 takes 41.
    for (int i = 0; i < 40; ++i) c_->ZoomIn();
    EXPECT_FLOAT_EQ(c_->FZoomFactor, 10.f);
    for (int i = 0; i < 80; ++i) c_->ZoomOut();
    EXPECT_FLOAT_EQ(c_->FZoomFactor, 0.1f);
}

// During a gesture the content size is frozen, and its end resizes the content and moves the
// scroll position. Both changes have to cancel out, so that the pixel under the pointer stays put
// to within a hundredth of a picture pixel.
TEST_F(CanvasTest, AnchorStaysFixedThroughTheEndOfAGesture) {
    Picture(4000, 3000);
    c_->CalculateBestFitAndCenter();
    const QPointF p(300, 200);
    const QPointF pixel = PixelAt(p);
    int redraws = 0;
    c_->Redraw = [&] { ++redraws; };
    for (int i = 0; i < 12; ++i) {
        // Wheel takes its anchor in content coordinates, so the scroll position is added to the
        // widget point, and read afresh for each step.
        c_->Wheel(120, p + c_->ViewportPos);
        clock_->Advance(5);
    }
    // The steps are 5 ms apart, so the gesture must still be open 60 ms after the first one. It
    // must be closed 65 ms after the last.
    EXPECT_TRUE(c_->FZooming);
    EXPECT_LT(redraws, 12) << "redraws are coalesced";
    EXPECT_EQ(c_->PaintBox, QSizeF(1000, 600)) << "no resize during the gesture";
    EXPECT_NEAR(PixelAt(p).x(), pixel.x(), 1e-2);
    clock_->Advance(60);
    EXPECT_FALSE(c_->FZooming);
    EXPECT_GT(c_->PaintBox.width(), 1000);
    EXPECT_NEAR(PixelAt(p).x(), pixel.x(), 1e-2);
    EXPECT_NEAR(PixelAt(p).y(), pixel.y(), 1e-2);
}

// A held button zooms by exp(0.9 x seconds). The first repeat accounts for the initial wait of
// 0.25 s, hence exp(0.225), about 1.252; ten ticks of 24 ms then add exp(0.216).
TEST_F(CanvasTest, HeldZoomButtonRepeatsAfter250Ms) {
    Picture(400, 300);
    c_->FullSizeAndCenter();
    c_->ZoomButtonPress(+1);
    clock_->Advance(249);
    EXPECT_EQ(c_->FZoomFactor, 1.0f);
    clock_->Advance(1);
    EXPECT_NEAR(c_->FZoomFactor, std::exp(0.225), 1e-4);
    const float afterFirst = c_->FZoomFactor;
    clock_->Advance(240);  // ten ticks of 24 ms
    EXPECT_NEAR(c_->FZoomFactor / afterFirst, std::exp(0.9 * 0.24), 1e-3);
    c_->ZoomButtonRelease(+1);
    const float held = c_->FZoomFactor;
    // A button reports its click after the release, so a long hold ends with a click too. That
    // click must be swallowed, or letting go would make the zoom jump by one more step.
    c_->ZoomButtonClick(+1);
    EXPECT_EQ(c_->FZoomFactor, held) << "the click after a repeat adds no step";
    // The timer has to be back at the long first delay, or the next press would start repeating at
    // the short tick.
    EXPECT_EQ(c_->ZoomInTimer->Interval(), 250);
}

// The divider belongs to a column of the picture, not of the screen. The picture spans x 100 to
// 900, so a divider at 300 has the fraction (300 - 100) / 800 = 0.25, and zooming must keep that
// fraction.
TEST_F(CanvasTest, DividerFollowsPanAndZoom) {
    Picture(800, 400);
    c_->SplitOn = true;
    c_->FullSizeAndCenter();
    c_->CenterDivider();
    EXPECT_FLOAT_EQ(c_->FDividerX, 500);
    c_->SetDividerX(300);
    EXPECT_FLOAT_EQ(c_->CaptureDividerFrac(), 0.25f);
    c_->Wheel(120, {700, 100});
    clock_->Advance(100);
    EXPECT_NEAR(c_->CaptureDividerFrac(), 0.25, 1e-4);
    c_->SetDividerX(5000);
    EXPECT_FLOAT_EQ(c_->FDividerX, float(c_->DividerTrack().right())) << "stops at the visible edge";
    c_->FinishZoom();
    c_->FZoomFactor = 1;
    c_->FullSizeAndCenter();
    c_->SetDividerX(400);
    c_->PanBy({50, 0});
    EXPECT_FLOAT_EQ(c_->FDividerX, 450);
    // The picture moves from x 150..950 to 2150..2950, wholly outside the viewport, so there is
    // nothing to divide. Panning back must show the divider again without another call.
    c_->PanBy({2000, 0});
    EXPECT_FALSE(c_->SplitterVisible);
    c_->PanBy({-2000, 0});
    EXPECT_TRUE(c_->SplitterVisible);
}

// ---- Display copies ----

TEST(DisplayCopies, WorkingSideAndSizeRules) {
    // The side is 1.25 times the longer viewport side, held between 1024 and 2048: 800 gives 1000
    // and is raised, 1200 gives 1500, and 2000 gives 2500 and is cut.
    EXPECT_EQ(canvas::WorkPreviewMaxSide({800, 600}), 1024);
    EXPECT_EQ(canvas::WorkPreviewMaxSide({1200, 900}), 1500);
    EXPECT_EQ(canvas::WorkPreviewMaxSide({2000, 1000}), 2048);

    // Here w and h are the size on screen of a 1000 x 500 picture, cw and ch the size of the copy
    // to build, and box the enlargement the plan carries, such as 1200 / 1000 = 1.2. When direct
    // is set no copy is planned, so the loop skips the other fields.
    struct Case {
        int w, h;
        bool direct;
        int cw, ch;
        double box;
    } cases[] = {
        {500, 250, false, 500, 250, 0},     // reduced view: a copy of that size
        {1005, 502, true, 0, 0, 0},         // under 1 % magnification: the picture itself
        {1200, 600, false, 1000, 500, 1.2}, // 1..30 %: a copy at the picture's own size
        {1400, 700, true, 0, 0, 0},         // over 30 %
        {0, 10, true, 0, 0, 0},
    };
    for (const Case& k : cases) {
        const canvas::THqPlan p = canvas::PlanHqDownscale({1000, 500}, k.w, k.h);
        EXPECT_EQ(p.direct, k.direct) << k.w;
        if (k.direct) continue;
        EXPECT_EQ(p.w, k.cw);
        EXPECT_EQ(p.h, k.ch);
        EXPECT_DOUBLE_EQ(p.box, k.box);
    }
    // A copy can be reused for a nearby view if it is at least as large as needed and at most
    // about a tenth larger. For a width of 500, 551 still passes and 552 does not, while 499 fails
    // because it would have to be enlarged.
    EXPECT_TRUE(canvas::HqFits({500, 250}, 500, 250));
    EXPECT_TRUE(canvas::HqFits({551, 276}, 500, 250));
    EXPECT_FALSE(canvas::HqFits({552, 250}, 500, 250));
    EXPECT_FALSE(canvas::HqFits({499, 250}, 500, 250));

    const gfx::ImagePtr big = Solid(6000, 4000, 0xFF336699);
    const gfx::ImagePtr red = canvas::DownscaleToMaxSide(big, 1024);
    // The shorter side keeps the proportion and is rounded: 4000 x 1024 / 6000 = 682.67, so 683.
    EXPECT_EQ(red->size(), QSize(1024, 683));
    // A picture already within the limit comes back as the same object, with no new copy made.
    EXPECT_EQ(canvas::DownscaleToMaxSide(red, 1024), red);
    const gfx::ImagePtr copy = canvas::BuildHqDownscale(big, 750, 500, 0);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->size(), QSize(750, 500));
    EXPECT_EQ(copy->qimage().pixel(300, 200), 0xFF336699u);
}

gfx::ImagePtr Checker(int w, int h, int cell) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    // The colour follows the parity of the cell's column plus its row, so neighbouring cells
    // differ, and a cell of 1 alternates at every pixel.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, ((x / cell + y / cell) & 1) ? 0xFFFFFFFF : 0xFF000000);
    return gfx::Image::FromQImage(std::move(img));
}

TEST(DisplayCopies, FineDetailTest) {
    EXPECT_TRUE(canvas::HasFineDetail(*Checker(600, 400, 1), 0.6)) << "one-pixel checks alias when shrunk";
    EXPECT_FALSE(canvas::HasFineDetail(*Solid(600, 400, 0xFF808080), 0.6));
    EXPECT_FALSE(canvas::HasFineDetail(*Checker(600, 400, 64), 0.6)) << "coarse structure is no fine detail";
    EXPECT_FALSE(canvas::HasFineDetail(*Checker(600, 15, 1), 0.6)) << "a shorter side of 15 never counts";
    // A detailed picture shrunk is box-smoothed first: no black-white moiré survives.
    const gfx::ImagePtr small = canvas::BuildHqDownscale(Checker(600, 400, 1), 450, 300, 0);
    ASSERT_TRUE(small);
    // Smoothing black and white in equal parts gives about 127, so a mid grey is expected. Picking
    // single source pixels would give 0 or 255 and fall outside the bounds.
    const int g = qGreen(small->qimage().pixel(200, 150));
    EXPECT_GT(g, 90);
    EXPECT_LT(g, 165);
}

// The base fixture is needed for its fake clock, which drives the delay timer of the workers.
class ViewWorkersTest : public CanvasTest {};

TEST_F(ViewWorkersTest, StaleDisplayCopyIsNeverDrawnForANewPicture) {
    canvas::TViewWorkers w;
    gfx::ImagePtr current = Solid(2000, 1000, 0xFF102030);
    w.CurrentImage = [&] { return current; };
    w.CurrentSource = [&] { return current; };
    w.ViewportSize = [] { return QSize(800, 600); };
    int redraws = 0, running = 0;
    w.Redraw = [&] { ++redraws; };
    w.WorkerStarted = [&] { ++running; };
    w.WorkerEnded = [&] { --running; };
    std::vector<std::function<void()>> jobs;
    // Jobs are only collected, so the test decides when a build runs and can change the picture
    // between its request and its landing.
    w.RunWorker = [&](std::function<void()> job) { jobs.push_back(std::move(job)); };

    const gfx::ImagePtr old = current;
    EXPECT_EQ(w.HqDownscaleFor(old, 500, 250), old) << "the picture itself until the copy lands";
    // The second size is asked for while the first build is still pending, so it queues nothing
    // and the picture itself is returned for now.
    EXPECT_EQ(w.HqDownscaleFor(old, 400, 200), old);
    ASSERT_EQ(jobs.size(), 1u) << "one build per slot at a time";
    EXPECT_EQ(running, 1);
    current = Solid(2000, 1000, 0xFF405060);  // the picture changes while the copy builds
    jobs[0]();
    // The result of a job reaches the workers through a posted event. Without this call it would
    // not land, and the counters below would not change.
    QCoreApplication::sendPostedEvents(nullptr, 0);
    EXPECT_EQ(running, 0);
    EXPECT_EQ(redraws, 1);
    const gfx::ImagePtr forNew = w.HqDownscaleFor(current, 500, 250);
    EXPECT_EQ(forNew, current) << "the landed copy belongs to the old picture";
    ASSERT_EQ(jobs.size(), 2u);
    // The second build is for the new picture, so once it lands the same request returns the copy,
    // and its colour proves which picture it was made from.
    jobs[1]();
    QCoreApplication::sendPostedEvents(nullptr, 0);
    const gfx::ImagePtr copy = w.HqDownscaleFor(current, 500, 250);
    EXPECT_EQ(copy->size(), QSize(500, 250));
    EXPECT_EQ(copy->qimage().pixel(10, 10), 0xFF405060u);
}

TEST_F(ViewWorkersTest, ReducedCopiesLandOnlyForTheCapturedPictures) {
    canvas::TViewWorkers w;
    gfx::ImagePtr img = Solid(4000, 2000, 0xFF000080), src = Solid(4000, 2000, 0xFF008000);
    bool zooming = false;
    w.CurrentImage = [&] { return img; };
    w.CurrentSource = [&] { return src; };
    w.ViewportSize = [] { return QSize(800, 600); };
    w.Zooming = [&] { return zooming; };
    // The job runs inline, but its landing is still posted. FZoomPreviewBuilding therefore stays
    // set until the posted events are sent, which lets the test look at the state in between.
    w.RunWorker = [](std::function<void()> job) { job(); };

    zooming = true;
    w.ScheduleZoomPreview();
    // The timer runs out during the gesture, so the workers must arm it again rather than drop the
    // request; the build then starts 250 ms later with no further call.
    clock_->Advance(250);
    EXPECT_FALSE(w.FZoomPreviewBuilding) << "no build during a gesture";
    EXPECT_TRUE(w.FZoomPreviewTimer->Enabled());
    zooming = false;
    clock_->Advance(250);
    EXPECT_TRUE(w.FZoomPreviewBuilding);
    QCoreApplication::sendPostedEvents(nullptr, 0);
    ASSERT_TRUE(w.ZoomPreviewCurrent());
    // A viewport of 800 x 600 gives a working side of 1024, so 4000 x 2000 is reduced to 1024 x
    // 512.
    EXPECT_EQ(w.ZoomPreviewFor(img)->size(), QSize(1024, 512));
    EXPECT_EQ(w.ZoomPreviewFor(src)->qimage().pixel(5, 5), 0xFF008000u);

    w.ScheduleZoomPreview();
    EXPECT_FALSE(w.FZoomPreviewTimer->Enabled()) << "current copies are not rebuilt";
    img = Solid(3000, 2000, 0xFF800000);
    EXPECT_FALSE(w.ZoomPreviewCurrent());
    w.ScheduleZoomPreview();
    clock_->Advance(250);
    // The build has already run for this picture, but its result has not landed yet. Replacing the
    // picture now makes that result stale on arrival.
    const gfx::ImagePtr captured = img;
    img = Solid(10, 10, 0xFFFFFFFF);  // changed again before the landing
    QCoreApplication::sendPostedEvents(nullptr, 0);
    // With no matching copy the function hands back its argument, so getting the same pointer
    // shows that the late result was not stored.
    EXPECT_EQ(w.ZoomPreviewFor(captured), captured) << "the stale copy is dropped";
}

// ---- Rendered frames ----

class CanvasFrameTest : public CanvasTest {
protected:
    void SetUp() override {
        // The base goes first because the view creates timers, which must find the fake clock in
        // place; TearDown runs in the opposite order for the same reason.
        CanvasTest::SetUp();
        view_ = std::make_unique<TCanvasView>();
        view_->resize(400, 300);
        view_->SetBackground(QColor(0, 0, 0));
        // Set before the view is shown, so that no paint can start a build on another thread and
        // make the frames depend on timing.
        view_->Workers().RunWorker = [](std::function<void()> job) { job(); };
        view_->show();
    }
    void TearDown() override {
        view_.reset();
        CanvasTest::TearDown();
    }
    QImage Frame() {
        QCoreApplication::sendPostedEvents(nullptr, 0);
        // This grab is made for its side effect: painting is what asks for the display copies that
        // the next grab is to use.
        QImage f = view_->grab().toImage();
        QCoreApplication::sendPostedEvents(nullptr, 0);  // land display copies, then draw again
        // RGB32 reads back with an alpha of FF, so pixels can be compared with plain 0xFFrrggbb
        // constants.
        return view_->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    std::unique_ptr<TCanvasView> view_;
};

// A picture with a red left half and a blue right half.
gfx::ImagePtr Halves(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::red);
    // The temporary painter is destroyed at the end of this statement, so painting has ended
    // before the image is moved away. Using w - w / 2 gives the odd column to the blue half: a
    // width of 5 has blue from 2, three columns wide.
    QPainter(&img).fillRect(w / 2, 0, w - w / 2, h, Qt::blue);
    return gfx::Image::FromQImage(std::move(img));
}

TEST_F(CanvasFrameTest, NothingIsDrawnWithoutAPicture) {
    // The background was set to black, so any other colour here means that the paint stopped
    // before the fill.
    QImage f = view_->grab().toImage();
    EXPECT_NE(f.pixel(200, 150), 0xFF000000u) << "not even the canvas fill";
}

TEST_F(CanvasFrameTest, FrameShowsThePictureAtZoomAndOffset) {
    view_->SetPictures(Halves(200, 100), Solid(200, 100, 0xFF00FF00));
    canvas::TCanvasController& c = view_->Controller();
    c.FullSizeAndCenter();  // 200 x 100 at (100, 100)
    QImage f = Frame();
    EXPECT_EQ(f.pixel(150, 150), 0xFFFF0000u);
    EXPECT_EQ(f.pixel(250, 150), 0xFF0000FFu);
    EXPECT_EQ(f.pixel(90, 150), 0xFF000000u) << "the canvas colour outside the picture";
    // The anchor is the picture's corner, so it now covers x 100..500; the pan below brings it to
    // 0..400 with the colours meeting at 200. That is why x 150 is still red and 250 blue.
    c.ZoomAt(2.0f, {100, 100}, 0.5f);  // top-left corner fixed, now 400 x 200
    clock_->Advance(100);
    c.PanBy({-100, 0});
    f = Frame();
    EXPECT_EQ(f.pixel(50, 150), 0xFFFF0000u);
    EXPECT_EQ(f.pixel(150, 150), 0xFFFF0000u);
    EXPECT_EQ(f.pixel(250, 150), 0xFF0000FFu);
    EXPECT_EQ(f.pixel(150, 90), 0xFF000000u);
    EXPECT_NE(f.pixel(1, 1), 0xFF000000u) << "the rounded corner stays unfilled";
}

// SetPictures takes the result first and the source second: red is the result here and green the
// source. The picture lies at x 100..300, so the divider starts at its middle, 200.
TEST_F(CanvasFrameTest, SplitHalvesAndTheHeldRightButton) {
    view_->SetPictures(Solid(200, 100, 0xFFFF0000), Solid(200, 100, 0xFF00FF00));
    view_->Controller().FullSizeAndCenter();
    view_->SetSplitView(true);
    EXPECT_FLOAT_EQ(view_->Controller().FDividerX, 200);
    view_->Controller().SetDividerX(150);
    QImage f = Frame();
    EXPECT_EQ(f.pixel(120, 150), 0xFF00FF00u) << "source left of the divider";
    EXPECT_EQ(f.pixel(250, 150), 0xFFFF0000u) << "result right of it";
    EXPECT_EQ(f.pixel(150, 150), 0xFFFFFFFFu) << "the divider bar";

    QMouseEvent press(QEvent::MouseButtonPress, QPointF(250, 150), QPointF(250, 150), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(view_.get(), &press);
    f = Frame();
    EXPECT_EQ(f.pixel(250, 150), 0xFF00FF00u) << "only the source while the right button is held";
    EXPECT_EQ(f.pixel(150, 150), 0xFF00FF00u) << "no divider";
    // Qt passes the buttons still held after the event, so a release carries NoButton where the
    // press carried RightButton.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(250, 150), QPointF(250, 150), Qt::RightButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view_.get(), &release);
    f = Frame();
    EXPECT_EQ(f.pixel(250, 150), 0xFFFF0000u);
}

// The source of 100 x 50 is centred on the 200 x 100 result and covers x 150..250. With the
// divider at 290 both probes lie on the source side, so x 120 must show the canvas colour and not
// the red result beneath it.
TEST_F(CanvasFrameTest, SmallerSourceIsCentredOnTheResult) {
    view_->SetPictures(Solid(200, 100, 0xFFFF0000), Solid(100, 50, 0xFF00FF00));
    view_->Controller().FullSizeAndCenter();
    view_->Controller().SplitOn = true;
    view_->Controller().SetDividerX(290);
    QImage f = Frame();
    EXPECT_EQ(f.pixel(160, 150), 0xFF00FF00u);
    EXPECT_EQ(f.pixel(120, 150), 0xFF000000u) << "outside the smaller source";
}

// Fitting 4000 x 3000 into 400 x 300 gives a zoom of 0.1, a reduced view, so the copy must have
// exactly the size on screen. Frame grabs twice, and the second grab is the one that can draw from
// it.
TEST_F(CanvasFrameTest, LargePictureAtRestIsDrawnFromItsDisplayCopy) {
    view_->SetPictures(Halves(4000, 3000), Halves(4000, 3000));
    view_->Controller().CalculateBestFitAndCenter();
    QImage f = Frame();
    const gfx::ImagePtr copy = view_->Workers().FHq[0].copy;
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->size(), QSize(400, 300));
    EXPECT_EQ(f.pixel(100, 150), 0xFFFF0000u);
    EXPECT_EQ(f.pixel(300, 150), 0xFF0000FFu);
}

}  // namespace

namespace {

// A photo zoomed in and then split: zoomed, the canvas is covered by the picture (no canvas
// colour at the corners); split, the coloured source shows left of the divider and the grey
// result right of it. With QL_CANVAS_SHOTS=<folder> the frames are also saved for a look by eye
// (under Xvfb with QT_QPA_PLATFORM=xcb for the real display).
TEST(CanvasScreenshots, ZoomedAndSplit) {
    // An unset variable gives an empty string, and the test then runs its checks without writing
    // files.
    const QString dir = QString::fromLocal8Bit(qgetenv("QL_CANVAS_SHOTS"));
    qltest::UiServicesApp();
    QImage photo(QStringLiteral(QL_TESTDATA_DIR "/photos/plasma_ColorfulCups_2560x1600.jpg"));
    ASSERT_FALSE(photo.isNull());
    const gfx::ImagePtr src = gfx::Image::FromQImage(photo);
    // The trip through Grayscale8 drops the colour and leaves red, green and blue equal in each
    // pixel, which the exact grey check at the end relies on.
    QImage gray = photo.convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const gfx::ImagePtr result = gfx::Image::FromQImage(gray);
    TCanvasView v;
    v.resize(1200, 800);
    // Magenta stands out against the photo, so finding it at a corner means that the canvas shows
    // through.
    v.SetBackground(QColor(255, 0, 255));
    v.show();
    v.SetPictures(result, src);
    // This test has no fake clock, so real time has to pass for the timers and worker threads. The
    // sleeps alone add up to one second, and the events handled in between let finished copies
    // land.
    auto settle = [] {
        for (int i = 0; i < 50; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(20);
        }
    };
    v.Controller().CalculateBestFitAndCenter();
    settle();
    for (int i = 0; i < 6; ++i) v.Controller().Wheel(120, QPointF(700, 350));
    settle();  // the gesture ends, the display copies land
    const QImage zoomed = v.grab().toImage();
    for (QPoint p : {QPoint(2, 2), QPoint(1197, 2), QPoint(2, 797), QPoint(1197, 797)}) {
        EXPECT_NE(zoomed.pixel(p), qRgb(255, 0, 255)) << p.x() << "," << p.y();
    }
    if (!dir.isEmpty()) {
        ASSERT_TRUE(zoomed.save(dir + QStringLiteral("/canvas_zoomed.png")));
    }
    v.Controller().CalculateBestFitAndCenter();
    v.SetSplitView(true);
    settle();
    const QImage split = v.grab().toImage();
    const QRectF r = v.ImageScreenRect();
    const float div = v.Controller().FDividerX;
    int colourLeft = 0, greyRight = 0, n = 0;
    // Rows are sampled every 37 px, 20 px clear of the picture's top and bottom edges, halfway
    // between the divider and the picture's edge on either side.
    for (int y = int(r.top()) + 20; y < int(r.bottom()) - 20; y += 37) {
        const QRgb l = split.pixel(int(r.left() + (div - r.left()) / 2), y);
        const QRgb rr = split.pixel(int(div + (r.right() - div) / 2), y);
        // A photo has some nearly grey spots, so a channel must differ from blue by more than 12
        // to count as colour, and just over half of the rows must do so. The grey side has to
        // match exactly in every row. With no rows sampled, the colour check fails.
        colourLeft += std::abs(qRed(l) - qBlue(l)) > 12 || std::abs(qGreen(l) - qBlue(l)) > 12;
        greyRight += qRed(rr) == qGreen(rr) && qGreen(rr) == qBlue(rr);
        ++n;
    }
    EXPECT_GT(colourLeft, n / 2) << "the source left of the divider";
    EXPECT_EQ(greyRight, n) << "the result right of it";
    if (!dir.isEmpty()) {
        ASSERT_TRUE(split.save(dir + QStringLiteral("/canvas_split.png")));
    }
}

}  // namespace

#include "app/U_PreviewPanel.h"
#include <QLabel>

namespace {

// The base fixture supplies the reset work state, which holds the preview's zoom and position, and
// the fake clock for the debounce timer.
class PreviewPanelTest : public CanvasTest {};

TEST_F(PreviewPanelTest, ZoomIconsStepAndStopAtTheLimits) {
    TPreviewImage panel;
    panel.resize(225, 225);
    for (int i = 0; i < 5; ++i) panel.ZoomInClick();
    // A click multiplies the zoom by 1.2, and 1.2 to the fifth is 2.48832, shown rounded as 249%.
    // The ninth click would give 5.16 and is cut to 5.
    EXPECT_NEAR(Work().FPreviewZoomFactor, 2.48832, 1e-5);
    EXPECT_EQ(panel.Label22->text(), "249%");
    for (int i = 0; i < 4; ++i) panel.ZoomInClick();
    EXPECT_FLOAT_EQ(Work().FPreviewZoomFactor, 5.0f) << "the ninth click reaches the cap";
    panel.ZoomInClick();
    EXPECT_FLOAT_EQ(Work().FPreviewZoomFactor, 5.0f);
    for (int i = 0; i < 30; ++i) panel.ZoomOutClick();
    EXPECT_FLOAT_EQ(Work().FPreviewZoomFactor, 0.25f);
    EXPECT_TRUE(panel.PreviewDebounceTimer->Enabled()) << "a zoom asks for a new preview later";
}

TEST_F(PreviewPanelTest, RegionIsClampedIntoThePictureAndShowsTheSource) {
    TPreviewImage panel;
    panel.resize(225, 225);
    Work().VAzImage = Solid(300, 200, 0xFFFF0000);
    Work().VAzSourceImage = Solid(300, 200, 0xFF00FF00);
    Work().FPreviewZoomFactor = 2.0f;  // 112.5 picture pixels visible
    Work().PreviewStartX = 5000;
    Work().PreviewStartY = 150;
    panel.DrawZoomedPreview();
    // A panel of 225 px at zoom 2 shows 112.5 picture pixels, so the region can start no further
    // than 187.5 across and 87.5 down; both requested starts lie beyond that. The expected values
    // go through the shared rounding function because they end in a half.
    EXPECT_EQ(Work().PreviewStartX, platform::RoundI(300 - 112.5));
    EXPECT_EQ(Work().PreviewStartY, platform::RoundI(200 - 112.5));
    ASSERT_EQ(panel.Bitmap.size(), QSize(225, 225));
    EXPECT_EQ(panel.Bitmap.pixel(100, 100), 0xFF00FF00u) << "the untouched source region";
    Work().FPreviewZoomFactor = 0.5f;  // the region (450) is larger than the picture
    panel.DrawZoomedPreview();
    // At zoom 0.5 the region is larger than both sides of the picture, so picture size less region
    // is negative; the start must stop at 0.
    EXPECT_EQ(Work().PreviewStartX, 0);
    EXPECT_EQ(Work().PreviewStartY, 0);
}

}  // namespace
