/*
 * Holds the zoom, pan and split divider of the picture canvas and paints the result. TCanvasView
 * turns mouse and wheel events into calls on TCanvasController, whose Redraw callback requests a
 * repaint, and DrawFrame then reads the controller's state. Positions are in paint box
 * coordinates, with ViewportPos as the corner of the visible part. FPanOffset counts only while
 * FLayoutImgW and FLayoutImgH match ImageSize; otherwise the picture is taken as centred. A zoom
 * gesture draws with quick previews until a debounce timer ends it, and TPanGlide carries a pan on
 * after the button is released.
 */
#include "app/U_Canvas.h"
#include "core/U_DebugLog.h"
#include "core/U_WorkState.h"
#include "platform/Numeric.h"
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace canvas {

// All timing here goes through this clock, so an active fake clock also drives glides and zoom
// streaks. The steady clock does not jump when the system time is changed.
double NowMs() {
    if (TFakeTimerClock* fake = TFakeTimerClock::Active()) return double(fake->Now());
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

namespace {
constexpr double kGlideWindowMs = 350;
double Len2(QPointF p) { return p.x() * p.x() + p.y() * p.y(); }
}  // namespace

// ---- Glide ----

void TPanGlide::RecordPanSample(QPointF d, double now) {
    // The first move after a reset has no earlier time to measure from, so it only sets the time
    // base. Later ones go into a ring of 64 where the oldest is overwritten.
    if (FPanMoveTick > 0) {
        FPanSampleD[FPanSampleNext] = d;
        FPanSampleT[FPanSampleNext] = now;
        FPanSampleDt[FPanSampleNext] = float(now - FPanMoveTick);
        FPanSampleNext = (FPanSampleNext + 1) % 64;
    }
    // Zero means "no move yet", so a fake clock at time 0 still records.
    FPanMoveTick = std::max(now, 1e-9);
}

// Clearing the times is enough: PanReleaseVelocity stops at the first slot whose time is zero, so
// old distances are not read.
void TPanGlide::ResetPanSamples() {
    FPanSampleT.fill(0);
    FPanSampleNext = 0;
    FPanMoveTick = 0;
}

// Walks back from the newest sample and, at each one, takes the average speed from there up to
// now, keeping the fastest. With no pause and 10 ms moves of 5 and, before that, 20 pixels, the
// averages are 0.5 and 25 / 20 = 1.25, so the result is 1.25 pixels per ms.
QPointF TPanGlide::PanReleaseVelocity(double now) const {
    if (FPanMoveTick <= 0) return {};
    double b = now - FPanMoveTick;
    // The pointer was held still for longer than the window, so the picture stays where it was
    // put.
    if (b > kGlideWindowMs) return {};
    QPointF sum, best;
    for (int i = 1; i <= 64; ++i) {
        const int slot = ((FPanSampleNext - i) % 64 + 64) % 64;
        if (FPanSampleT[slot] <= 0) break;
        // The newest sample counts even if it is longer than the window by itself; older ones must
        // fit in what is left.
        if (i > 1 && b + FPanSampleDt[slot] > kGlideWindowMs) break;
        b += FPanSampleDt[slot];
        sum += FPanSampleD[slot];
        // Several moves can share one time stamp, which leaves b at zero and would divide by it.
        if (b > 0 && Len2(sum / b) > Len2(best)) best = sum / b;
    }
    return best;
}

bool TPanGlide::Start(double now) {
    QPointF v = PanReleaseVelocity(now);
    const double len = std::sqrt(Len2(v));
    // Below 0.05 pixels per ms there is no glide. Above 1.5 the speed is cut but the direction
    // kept: (1.8, 2.4) has length 3 and becomes (0.9, 1.2).
    if (len < 0.05) return false;
    if (len > 1.5) v *= 1.5 / len;
    FPanGlideV0 = v;
    FPanGlideDone = {};
    FPanGlideStart = now;
    return true;
}

QPointF TPanGlide::Step(double now, bool& done) {
    // Eases out over one second. The curve starts with slope 3, so dividing by 3 makes the glide
    // begin at exactly the release speed; it covers 1000 / 3 times that speed, or 500 pixels at
    // the limit of 1.5.
    const double t = std::min(1.0, (now - FPanGlideStart) / 1000.0);
    const double e = 1 - (1 - t) * (1 - t) * (1 - t);
    const QPointF target = FPanGlideV0 * (1000.0 * e / 3.0);
    // Returns the difference from the distance already covered, so late or uneven ticks do not
    // change where the glide ends.
    const QPointF d = target - FPanGlideDone;
    FPanGlideDone = target;
    done = t >= 1;
    return d;
}

// ---- Controller ----

TCanvasController::TCanvasController(QObject* parent)
    : QObject(parent),
      FPanInertiaTimer(new TTimer(this, 15, false)),
      FZoomDebounceTimer(new TTimer(this, 60, false)),
      FZoomCoalesceTimer(new TTimer(this, 16, false)),
      ZoomInTimer(new TTimer(this, 250, false)),
      ZoomOutTimer(new TTimer(this, 250, false)) {
    FPanInertiaTimer->OnTimer = [this] { PanGlideTick(); };
    FZoomDebounceTimer->OnTimer = [this] { ZoomDebounceTimerTimer(); };
    FZoomCoalesceTimer->OnTimer = [this] { ZoomCoalesceTick(); };
    // Runs when a zoom button has been held for 250 ms, then every 24 ms. The flag tells
    // ZoomButtonClick to ignore the click that follows the release.
    auto repeat = [this](int dir) {
        FZoomButtonRepeated = true;
        (dir > 0 ? ZoomInTimer : ZoomOutTimer)->SetInterval(24);
        ZoomContinuous(dir);
    };
    ZoomInTimer->OnTimer = [repeat] { repeat(+1); };
    ZoomOutTimer->OnTimer = [repeat] { repeat(-1); };
    // Empty functions, so the callers need not test for null before the owner sets its own.
    Redraw = ViewChanged = [] {};
}

QRectF TCanvasController::ImageScreenRect() const {
    if (ImageSize.isEmpty()) return {};
    const double w = ImageSize.width() * double(FZoomFactor), h = ImageSize.height() * double(FZoomFactor);
    // The offset belongs to a picture of another size. Until a command adopts the new one, it is
    // centred: 400 x 300 at zoom 1 in an 800 x 600 viewport at 0 lands at (200, 150).
    if (ImageSize.width() != FLayoutImgW || ImageSize.height() != FLayoutImgH)
        return {ViewportPos.x() + (Viewport.width() - w) / 2, ViewportPos.y() + (Viewport.height() - h) / 2, w, h};
    return {FPanOffset.x(), FPanOffset.y(), w, h};
}

QPointF TCanvasController::ImageOrigin() const {
    return ImageSize.isEmpty() ? FPanOffset : ImageScreenRect().topLeft();
}

QRectF TCanvasController::SourceScreenRect() const {
    const QRectF r = ImageScreenRect();
    if (SourceSize.isEmpty()) return r;
    // The source may differ in size from the result. Both use the same zoom and share a centre, so
    // they stay aligned.
    QRectF s(0, 0, SourceSize.width() * double(FZoomFactor), SourceSize.height() * double(FZoomFactor));
    s.moveCenter(r.center());
    return s;
}

QString TCanvasController::ZoomLabelText() const {
    return QString::number(platform::RoundI(double(FZoomFactor) * 100)) + QStringLiteral("%");
}

void TCanvasController::PanBy(QPointF d) {
    FPanOffset += d;
    // The divider travels with the picture and keeps its place in it, unless UpdateDivider has to
    // push it back into the visible part.
    if (SplitOn) FDividerX += float(d.x());
    UpdateDivider();
    Redraw();
}

void TCanvasController::RecenterView() {
    if (ImageSize.isEmpty()) return;
    FinishZoom();
    StopPanGlide();
    // Adopts the rectangle now on screen as the real offset first. PanBy adds a difference, which
    // would be wrong on top of an offset left from a picture of another size.
    const QRectF r = ImageScreenRect();
    FPanOffset = r.topLeft();
    FLayoutImgW = ImageSize.width();
    FLayoutImgH = ImageSize.height();
    PanBy({ViewportPos.x() + (Viewport.width() - r.width()) / 2 - r.left(),
           ViewportPos.y() + (Viewport.height() - r.height()) / 2 - r.top()});
    ViewChanged();
}

void TCanvasController::CalculateBestFitAndCenter() {
    if (ImageSize.isEmpty()) return;
    const double w = ImageSize.width(), h = ImageSize.height();
    // The smaller ratio shows the whole picture: 2000 x 1000 in 800 x 600 gives min(0.4, 0.6) =
    // 0.4 and an offset of (0, 100). The limits are the same as in ZoomAt.
    const double z = std::clamp(std::min(Viewport.width() / w, Viewport.height() / h), 0.1, 10.0);
    FZoomFactor = float(z);
    FPanOffset = {(Viewport.width() - w * FZoomFactor) / 2, (Viewport.height() - h * FZoomFactor) / 2};
    FLayoutImgW = ImageSize.width();
    FLayoutImgH = ImageSize.height();
    // A fitted picture is not larger than the viewport, apart from the 0.1 limit, so this also
    // takes ViewportPos back to 0, which the offset above counts on. CenterDivider has to come
    // after the new zoom and offset, since it reads the picture's rectangle.
    UpdatePaintBoxSize();
    CenterDivider();
    Redraw();
    ViewChanged();
}

void TCanvasController::FullSizeAndCenter() {
    if (ImageSize.isEmpty()) return;
    FZoomFactor = 1;
    FPanOffset = {(Viewport.width() - ImageSize.width()) / 2, (Viewport.height() - ImageSize.height()) / 2};
    FLayoutImgW = ImageSize.width();
    FLayoutImgH = ImageSize.height();
    UpdatePaintBoxSize();
    // Unlike the best fit, this leaves the divider where it is on the screen and moves it only if
    // it now lies outside the picture.
    UpdateDivider();
    Redraw();
    ViewChanged();
}

void TCanvasController::CenterImageInPaintBox() {
    if (ImageSize.isEmpty()) return;
    // Centres in the whole paint box, not in the visible part, so PaintBox must be up to date.
    FPanOffset = {(PaintBox.width() - ImageSize.width() * double(FZoomFactor)) * 0.5,
                  (PaintBox.height() - ImageSize.height() * double(FZoomFactor)) * 0.5};
    FLayoutImgW = ImageSize.width();
    FLayoutImgH = ImageSize.height();
    Redraw();
}

void TCanvasController::UpdatePaintBoxSize() {
    if (ImageSize.isEmpty()) return;
    // Rounded down so that a fraction of a pixel does not create something to scroll: 800.4 in an
    // 800 viewport keeps the box at 800. At 1500 wide the box is 1500 and ViewportPos.x may run
    // from 0 to 700.
    const double zw = std::floor(ImageSize.width() * double(FZoomFactor));
    const double zh = std::floor(ImageSize.height() * double(FZoomFactor));
    PaintBox = {std::max(zw, Viewport.width()), std::max(zh, Viewport.height())};
    ViewportPos = {std::clamp(ViewportPos.x(), 0.0, std::max(0.0, zw - Viewport.width())),
                   std::clamp(ViewportPos.y(), 0.0, std::max(0.0, zh - Viewport.height()))};
}

// ---- Divider ----

QRectF TCanvasController::DividerTrack() const {
    if (ImageSize.isEmpty()) return {};
    // Only the visible part of the picture can hold the divider; when it has been panned out of
    // view there is no track.
    const QRectF t = ImageScreenRect().intersected(QRectF(ViewportPos, Viewport));
    if (t.width() <= 0 || t.height() <= 0) return {};
    return t;
}

void TCanvasController::UpdateDivider() {
    // Hidden first, so that each early return below leaves no bar on the screen.
    SplitterVisible = false;
    if (ImageSize.isEmpty() || !SplitOn) return;
    const QRectF t = DividerTrack();
    if (t.isEmpty()) return;
    // The clamped value is stored, so a divider pushed by the edge stays there when the picture
    // moves back.
    FDividerX = float(std::clamp(double(FDividerX), t.left(), t.right()));
    SplitterRect = QRectF(FDividerX - 1.5, t.top(), 3, t.height());
    SplitterVisible = true;
}

// Gives the divider's place as a share of the picture's width, which survives a zoom. With left
// 100, width 400 and divider 200 it is 0.25; RestoreDividerFrac then puts it at 200 in a picture
// with left 0 and width 800. Without a picture it is the middle.
float TCanvasController::CaptureDividerFrac() const {
    const QRectF r = ImageScreenRect();
    if (r.width() <= 0) return 0.5f;
    return float(std::clamp((FDividerX - r.left()) / r.width(), 0.0, 1.0));
}

void TCanvasController::RestoreDividerFrac(float frac) {
    const QRectF r = ImageScreenRect();
    if (r.width() > 0) FDividerX = float(r.left() + frac * r.width());
    UpdateDivider();
}

void TCanvasController::CenterDivider() {
    const QRectF r = ImageScreenRect();
    if (!r.isEmpty()) FDividerX = float(r.center().x());
    UpdateDivider();
}

void TCanvasController::SetDividerX(float x) {
    FDividerX = x;
    UpdateDivider();
    Redraw();
}

// ---- Pan ----

void TCanvasController::BeginPan(QPointF p) {
    // The end of a zoom and a running glide both write the offset, so they have to be over before
    // the drag starts.
    FinishZoom();
    StopPanGlide();
    FIsPanning = true;
    FLastMousePos = p;
    Glide.ResetPanSamples();
    // Sets the time base at the press, so that the first move already counts as a sample and a
    // short flick can glide.
    Glide.FPanMoveTick = std::max(NowMs(), 1e-9);
}

void TCanvasController::MovePan(QPointF p) {
    const QPointF d = p - FLastMousePos;
    FLastMousePos = p;
    Glide.RecordPanSample(d, NowMs());
    PanBy(d);
}

void TCanvasController::EndPan(QPointF p) {
    FIsPanning = false;
    const QPointF d = p - FLastMousePos;
    FLastMousePos = p;
    // A release without movement is no sample, but the time since the last move still counts in
    // PanReleaseVelocity and slows the glide.
    if (!d.isNull()) {
        Glide.RecordPanSample(d, NowMs());
        PanBy(d);
    }
    StartPanGlide();
}

void TCanvasController::StartPanGlide() {
    if (ImageSize.isEmpty() || !Glide.Start(NowMs())) {
        StopPanGlide();
        return;
    }
    FPanInertiaTimer->SetEnabled(true);
}

void TCanvasController::PanGlideTick() {
    bool done = false;
    PanBy(Glide.Step(NowMs(), done));
    // Also ends once the picture has left the paint box, where more movement would show nothing.
    if (done || !ImageScreenRect().intersects(QRectF(QPointF(0, 0), PaintBox))) StopPanGlide();
}

// ---- Zoom ----

float TCanvasController::ZoomStep(float zoom, int direction) {
    // Steps in one direction, each within 700 ms of the last, grow from 12% to 20%: from 1.0 the
    // first two give 1.12 and 1.12 * 1.15 = 1.288. A change of direction or a longer pause starts
    // over at 12%.
    const double now = NowMs();
    if (direction != FZoomInputDirection || now - FZoomInputLastTick > 700)
        FZoomInputStreak = 1;
    else
        ++FZoomInputStreak;
    FZoomInputDirection = direction;
    FZoomInputLastTick = now;
    static constexpr float kSteps[] = {0.12f, 0.15f, 0.18f, 0.20f};
    const float s = kSteps[std::min(FZoomInputStreak, 4) - 1];
    // Zooming out divides rather than subtracts, so one first step in and one first step out
    // cancel: 1.12 / 1.12 is 1 again.
    return direction > 0 ? zoom * (1 + s) : zoom / (1 + s);
}

// Zooms while keeping the picture point under p in place. With ViewportPos 0, a left edge at 100,
// zoom 1 and p.x = 400, the point is 300; at zoom 2 the offset becomes 400 - 600 = -200. The
// divider fraction has to be captured by the caller before the zoom changes.
void TCanvasController::ZoomAt(float newZoom, QPointF p, float dividerFrac) {
    if (FZoomFactor <= 0 || ImageSize.isEmpty()) return;
    StopPanGlide();
    float z = std::clamp(newZoom, 0.1f, 10.0f);
    // Repeated steps rarely hit 1 exactly; a near miss such as 0.998 snaps to it, so the picture
    // is shown pixel for pixel.
    if (z > 0.995f && z < 1.005f) z = 1;
    const QRectF r = ImageScreenRect();
    // Adopts the placement on screen before the zoom, in case the picture's size has changed since
    // the last layout.
    FPanOffset = r.topLeft();
    FLayoutImgW = ImageSize.width();
    FLayoutImgH = ImageSize.height();
    FZoomTargetZoom = z;
    FZoomAnchor = p - ViewportPos;
    FZoomImagePoint = (p - r.topLeft()) / double(FZoomFactor);
    FZoomDividerFrac = dividerFrac;
    // Switched off here and on again at the end, so each zoom step restarts the 60 ms wait and the
    // gesture ends only after the last one.
    FZoomDebounceTimer->SetEnabled(false);
    FZooming = true;
    FZoomFactor = z;
    FPanOffset = ViewportPos + FZoomAnchor - FZoomImagePoint * double(z);
    // Remembered so that ViewUnchanged can tell later whether something else moved the view in the
    // meantime.
    FZoomLastZoom = z;
    FZoomLastPan = FPanOffset;
    if (SplitOn) RestoreDividerFrac(FZoomDividerFrac);
    ViewChanged();
    // The first step is drawn at once. Steps that come while the 16 ms timer runs only set the
    // flag, and the next tick draws them together.
    if (FZoomCoalesceTimer->Enabled()) {
        FZoomRedrawPending = true;
    } else {
        FZoomRedrawPending = false;
        Redraw();
        FZoomCoalesceTimer->SetEnabled(true);
    }
    FZoomDebounceTimer->SetEnabled(true);
}

void TCanvasController::ZoomIn() {
    if (!HaveBothPictures()) return;
    const QPointF p = ViewportPos + QPointF(Viewport.width() / 2, Viewport.height() / 2);
    ZoomAt(ZoomStep(FZoomFactor, +1), p, CaptureDividerFrac());
}

void TCanvasController::ZoomOut() {
    if (!HaveBothPictures()) return;
    const QPointF p = ViewportPos + QPointF(Viewport.width() / 2, Viewport.height() / 2);
    ZoomAt(ZoomStep(FZoomFactor, -1), p, CaptureDividerFrac());
}

void TCanvasController::Wheel(int delta, QPointF p) {
    if (!HaveBothPictures()) return;
    // A wheel turn during a drag drops the pan, without a glide.
    FIsPanning = false;
    const float f = CaptureDividerFrac();
    ZoomAt(ZoomStep(FZoomFactor, delta < 1 ? -1 : +1), p, f);
}

void TCanvasController::ZoomContinuous(int direction) {
    if (!HaveBothPictures()) return;
    const QPointF p = ViewportPos + QPointF(Viewport.width() / 2, Viewport.height() / 2);
    const double t = NowMs();
    if (FZoomRepeatTick < 0) FZoomRepeatTick = t;
    // Measures real time, so the speed does not depend on the tick rate: a full second multiplies
    // the zoom by e^0.9, about 2.46. The limit of 0.25 s keeps one tick after a stall to a factor
    // of about 1.25.
    const double elapsed = std::clamp((t - FZoomRepeatTick) / 1000.0, 0.0, 0.25);
    FZoomRepeatTick = t;
    const float f = float(std::exp(0.9 * elapsed));
    ZoomAt(direction > 0 ? FZoomFactor * f : FZoomFactor / f, p, CaptureDividerFrac());
}

void TCanvasController::ZoomButtonPress(int direction) {
    FZoomButtonRepeated = false;
    // The time runs from the press, so the first repeat makes up for the 250 ms the button was
    // held.
    FZoomRepeatTick = NowMs();
    TTimer* t = direction > 0 ? ZoomInTimer : ZoomOutTimer;
    t->SetEnabled(false);
    t->SetInterval(250);
    t->SetEnabled(true);
}

// Leaves FZoomButtonRepeated alone, because the click that follows the release still has to read
// it.
void TCanvasController::ZoomButtonRelease(int direction) {
    TTimer* t = direction > 0 ? ZoomInTimer : ZoomOutTimer;
    t->SetEnabled(false);
    t->SetInterval(250);
}

void TCanvasController::ZoomButtonClick(int direction) {
    if (FZoomButtonRepeated) {
        FZoomButtonRepeated = false;
        return;
    }
    direction > 0 ? ZoomIn() : ZoomOut();
}

// Keeps ticking as long as new steps arrive. The first tick with nothing to draw stops the timer,
// so the next zoom step is drawn at once again.
void TCanvasController::ZoomCoalesceTick() {
    if (FZoomRedrawPending) {
        FZoomRedrawPending = false;
        Redraw();
    } else {
        FZoomCoalesceTimer->SetEnabled(false);
    }
}

bool TCanvasController::ViewUnchanged() const {
    return std::fabs(FZoomFactor - FZoomLastZoom) <= 0.000001f && std::fabs(FPanOffset.x() - FZoomLastPan.x()) <= 0.001 &&
           std::fabs(FPanOffset.y() - FZoomLastPan.y()) <= 0.001;
}

void TCanvasController::EndGesture(bool unchanged) {
    // May shift ViewportPos when the box changes size. The offset is then worked out again from
    // the anchor, which keeps the same picture point at the same place in the viewport.
    UpdatePaintBoxSize();
    if (unchanged) FPanOffset = ViewportPos + FZoomAnchor - FZoomImagePoint * double(FZoomFactor);
    if (SplitOn) {
        // If the zoom or offset was changed by something else, the stored anchor and fraction are
        // out of date, so the divider is only kept within the picture.
        if (unchanged)
            RestoreDividerFrac(FZoomDividerFrac);
        else
            UpdateDivider();
    }
    Redraw();
}

void TCanvasController::ZoomDebounceTimerTimer() {
    FZoomDebounceTimer->SetEnabled(false);
    FZoomCoalesceTimer->SetEnabled(false);
    FZoomRedrawPending = false;
    FZooming = false;
    EndGesture(ViewUnchanged());
}

void TCanvasController::FinishZoom() {
    // Has to be read before the timers and flags are cleared below; when no gesture was going, the
    // call leaves the view as it is.
    const bool active = FZooming || FZoomDebounceTimer->Enabled() || FZoomCoalesceTimer->Enabled();
    const bool unchanged = ViewUnchanged();
    FZoomDebounceTimer->SetEnabled(false);
    FZoomCoalesceTimer->SetEnabled(false);
    FZoomRedrawPending = false;
    FZooming = false;
    if (!active) return;
    EndGesture(unchanged);
    FZoomLastZoom = FZoomFactor;
    FZoomLastPan = FPanOffset;
}

}  // namespace canvas

// ---- Widget ----

TCanvasView::TCanvasView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SkPaintBox1"));
    setMinimumSize(200, 200);
    // Brings move events without a pressed button, which the split cursor over the divider depends
    // on.
    setMouseTracking(true);
    ctl_.Redraw = [this] { update(); };
    EffectRunning = [] { return false; };
    workers_.CurrentImage = [this] { return image_; };
    workers_.CurrentSource = [this] { return source_; };
    workers_.ViewportSize = [this] { return size(); };
    workers_.Zooming = [this] { return ctl_.FZooming; };
    // Wrapped so that the member is read at each call; a function assigned to EffectRunning later
    // is used as well.
    workers_.EffectRunning = [this] { return EffectRunning(); };
    workers_.Redraw = [this] { update(); };
    workers_.WorkerStarted = [] { ++Work().FBackgroundWorkers; };
    workers_.WorkerEnded = [] {
        int n = Work().FBackgroundWorkers.load();
        // Counts down without going below zero even when several threads do it together: a failed
        // exchange reloads n and the loop tests it again.
        while (n > 0 && !Work().FBackgroundWorkers.compare_exchange_weak(n, n - 1)) {
        }
    };
}

TCanvasView::~TCanvasView() {
    workers_.Destroying = [] { return true; };
}

void TCanvasView::SetPictures(gfx::ImagePtr img, gfx::ImagePtr source) {
    image_ = std::move(img);
    source_ = std::move(source);
    // A null picture gives an empty size, which the controller's methods take as nothing to lay
    // out. Zoom and offset are kept, so a new picture of the same size stays in place.
    ctl_.ImageSize = image_ ? image_->size() : QSize();
    ctl_.SourceSize = source_ ? source_->size() : QSize();
    ctl_.UpdateDivider();
    update();
}

void TCanvasView::SetBackground(QColor c) {
    background_ = c;
    update();
}

void TCanvasView::SetSplitView(bool on) {
    // Without a picture the split cannot be switched on, but it can always be switched off.
    if (on && !image_) return;
    ctl_.SplitOn = on;
    if (on)
        ctl_.CenterDivider();
    else
        ctl_.SplitterVisible = false;
    update();
}

void TCanvasView::resizeEvent(QResizeEvent*) {
    ctl_.Viewport = QSizeF(size());
    // Needed for an empty canvas, as UpdatePaintBoxSize does nothing without a picture.
    if (ctl_.PaintBox.width() < width() || ctl_.PaintBox.height() < height()) ctl_.PaintBox = QSizeF(size());
    ctl_.UpdatePaintBoxSize();
    ctl_.UpdateDivider();
}

namespace {

// Draws img over r; a copy already at r's size goes on unscaled.
void DrawPicture(QPainter& p, const gfx::ImagePtr& img, const QRectF& r, bool smooth) {
    if (!img || r.isEmpty()) return;
    const QImage& q = img->qimage();
    // Within half a pixel of the target size the copy is drawn at a whole-pixel position, since
    // scaling it would only blur it.
    if (std::fabs(q.width() - r.width()) < 0.5 && std::fabs(q.height() - r.height()) < 0.5) {
        p.drawImage(QPointF(std::round(r.x()), std::round(r.y())), q);
        return;
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    p.drawImage(r, q, QRectF(q.rect()));
}

}  // namespace

void TCanvasView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    ++FPaintCount;
    const double now = canvas::NowMs();
    if (now - paintLogTick_ > 999) {
        paintLogTick_ = now;
        DebugLogFmt("Paint: frame %d zoom %.2f bg=%d", FPaintCount, double(ctl_.FZoomFactor),
                    Work().FBackgroundWorkers.load());
    }
    p.save();
    // An exception must not pass out through Qt's event handling, so it is caught and logged here.
    try {
        DrawFrame(p);
    } catch (const std::exception& e) {
        p.restore();
        p.save();
        DebugLogException(QStringLiteral("Paint"), e);
        if (!paintErrorShown_) {
            paintErrorShown_ = true;
            const QString text = QStringLiteral("Paint error: ") + QString::fromUtf8(typeid(e).name()) +
                                 QStringLiteral(": ") + QString::fromUtf8(e.what());
            // A message box runs its own event loop, so it is put off until this paint event is
            // over. It is shown once per view, because the same error could come back with every
            // repaint.
            QTimer::singleShot(0, this, [this, text] { QMessageBox::warning(this, QString(), text); });
        }
    }
    p.restore();
}

void TCanvasView::DrawFrame(QPainter& p) {
    if (!image_) return;
    canvas::TCanvasController& c = ctl_;
    p.translate(-c.ViewportPos);
    const QRectF dest(QPointF(0, 0), c.PaintBox.expandedTo(QSizeF(size())));
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(dest, 15, 15);
    p.setClipPath(clip);
    p.fillRect(dest, background_);

    const QRectF r = c.ImageScreenRect();
    const QRectF s = source_ ? c.SourceScreenRect() : r;
    gfx::ImagePtr img = image_, src = source_;
    bool smooth = true;
    if (c.FZooming) {
        // During the gesture, smoothing is left out below 100%. The redraw at the end of the
        // gesture has FZooming off and smooths again.
        smooth = c.FZoomFactor >= 1;
        const gfx::ImagePtr ri = workers_.ZoomPreviewFor(image_);
        // A 4000 pixel wide picture with a 1000 pixel preview uses the preview up to zoom 4 and
        // the full picture beyond that.
        if (c.FZoomFactor * ri->width() <= image_->width()) img = ri;
        if (src) {
            const gfx::ImagePtr rs = workers_.ZoomPreviewFor(source_);
            if (c.FZoomFactor * rs->width() <= source_->width()) src = rs;
        }
    } else {
        workers_.ScheduleZoomPreview();
        // No scaled copies are requested while an effect runs; the painter then scales the full
        // picture itself.
        if (!EffectRunning()) {
            // Copies are sized in device pixels: 800 units at a ratio of 2 ask for 1600.
            const double k = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1;
            img = workers_.HqDownscaleFor(img, platform::RoundI(r.width() * k), platform::RoundI(r.height() * k));
            if (src)
                src = workers_.HqDownscaleFor(src, platform::RoundI(s.width() * k), platform::RoundI(s.height() * k));
        }
    }

    // While the right button is held the source is shown alone, without split, tool overlay or
    // divider.
    if (FRightPreview && src) {
        DrawPicture(p, src, s, smooth);
        return;
    }
    if (c.SplitOn && src) {
        p.save();
        // Source to the left of the divider, result to the right. Intersecting keeps the rounded
        // corners, and the restore between the halves is needed because a second intersection with
        // the first would be empty.
        p.setClipRect(QRectF(0, 0, c.FDividerX, dest.height()), Qt::IntersectClip);
        DrawPicture(p, src, s, smooth);
        p.restore();
        p.save();
        p.setClipRect(QRectF(c.FDividerX, 0, dest.width() - c.FDividerX, dest.height()), Qt::IntersectClip);
        // The tool's result is asked first, then the sharp one; the plain picture is drawn only if
        // neither returns true.
        if (!(ToolResult && ToolResult(p, r)) && !(SharpResult && SharpResult(p, r))) DrawPicture(p, img, r, smooth);
        p.restore();
    } else if (!(ToolResult && ToolResult(p, r)) && !(SharpResult && SharpResult(p, r))) {
        DrawPicture(p, img, r, smooth);
    }
    if (ToolOverlay) ToolOverlay(p);
    if (c.SplitOn && c.SplitterVisible) {
        // The divider bar with a soft shadow below it.
        p.fillRect(c.SplitterRect.translated(0, 1).adjusted(-1, 0, 1, 0), QColor(0, 0, 0, 90));
        p.fillRect(c.SplitterRect, Qt::white);
    }
}

void TCanvasView::mousePressEvent(QMouseEvent* e) {
    canvas::TCanvasController& c = ctl_;
    const QPointF pt = ToBox(e->position());
    // The active tool sees the event first, and what it takes reaches neither the divider nor the
    // pan.
    if (ToolPress && ToolPress(e, pt)) return;
    if (e->button() == Qt::MiddleButton) {
        c.RecenterView();
        return;
    }
    if (!image_) return;
    if (e->button() == Qt::LeftButton) {
        // The bar is 3 pixels wide but can be grabbed up to 4 pixels to either side. Tested before
        // the pan, which would otherwise take every left press.
        if (c.SplitterVisible && std::fabs(pt.x() - c.FDividerX) <= 4 && pt.y() >= c.SplitterRect.top() &&
            pt.y() <= c.SplitterRect.bottom()) {
            c.FDragging = true;
            setCursor(Qt::SplitHCursor);
            return;
        }
        c.BeginPan(pt);
        setCursor(Qt::SizeAllCursor);
    } else if (e->button() == Qt::RightButton) {
        FRightPreview = true;
        update();
    }
}

void TCanvasView::mouseMoveEvent(QMouseEvent* e) {
    canvas::TCanvasController& c = ctl_;
    const QPointF pt = ToBox(e->position());
    if (ToolMove && ToolMove(e, pt)) return;
    const bool left = e->buttons() & Qt::LeftButton;
    if (c.FDragging) {
        if (left) {
            setCursor(Qt::SplitHCursor);
            c.SetDividerX(float(pt.x()));
        } else {
            // The button is up though no release was handled here, so the drag ends now instead of
            // following the pointer.
            c.EndDividerDrag();
            unsetCursor();
        }
        return;
    }
    if (c.FIsPanning) {
        if (!left) {
            c.FIsPanning = false;
            c.FLastMousePos = pt;
            // A pan whose release was missed ends without a glide; its samples are dropped.
            c.Glide.ResetPanSamples();
            unsetCursor();
        } else {
            c.MovePan(pt);
        }
        return;
    }
    if (c.SplitterVisible && std::fabs(pt.x() - c.FDividerX) <= 4)
        setCursor(Qt::SplitHCursor);
    else
        unsetCursor();
}

void TCanvasView::mouseReleaseEvent(QMouseEvent* e) {
    canvas::TCanvasController& c = ctl_;
    const QPointF pt = ToBox(e->position());
    if (ToolRelease && ToolRelease(e, pt)) return;
    if (c.FDragging) {
        c.EndDividerDrag();
        unsetCursor();
    }
    if (e->button() == Qt::LeftButton && c.FIsPanning) {
        c.EndPan(pt);
        unsetCursor();
    }
    if (e->button() == Qt::RightButton) {
        FRightPreview = false;
        update();
    }
}

void TCanvasView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && ToolDoubleClick && ToolDoubleClick(ToBox(e->position()))) return;
    if (e->button() == Qt::LeftButton && DoubleClicked) DoubleClicked();
}

void TCanvasView::wheelEvent(QWheelEvent* e) {
    // Accepted even without pictures, so the wheel does not scroll a parent widget.
    e->accept();
    if (!image_ || !source_) return;
    // Wheel ends a running pan, so the pan cursor has to go too.
    unsetCursor();
    ctl_.Wheel(e->angleDelta().y(), ToBox(e->position()));
}
