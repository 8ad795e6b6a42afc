#pragma once
// The central canvas. TCanvasController holds the view (zoom, pan, glide, split divider, fit) as
// plain state driven by timers, so it can be tested without painting; TCanvasView is the widget
// that paints a frame from it and feeds it pointer input.
//
// Coordinates: the paint box may be larger than the visible viewport (the widget); a paint-box
// point p shows at widget point p - ViewportPos.
#include "app/U_CanvasCopies.h"
#include "app/U_Timer.h"
#include "gfx/Image.h"
#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <array>
#include <functional>

namespace canvas {

// Milliseconds on the timers' clock: the fake clock while a test installs one.
double NowMs();

class TPanGlide {
public:
    void RecordPanSample(QPointF d, double now);
    void ResetPanSamples();
    // Pixels per millisecond: the fastest average over windows ending now and reaching back 350 ms.
    QPointF PanReleaseVelocity(double now) const;
    // Starts a glide from the release velocity; false when too slow.
    bool Start(double now);
    // The displacement to add at time now; done once a second has passed.
    QPointF Step(double now, bool& done);

    double FPanMoveTick = 0;
    QPointF FPanGlideV0, FPanGlideDone;
    double FPanGlideStart = 0;

private:
    std::array<QPointF, 64> FPanSampleD{};
    std::array<double, 64> FPanSampleT{};
    std::array<float, 64> FPanSampleDt{};
    int FPanSampleNext = 0;
};

class TCanvasController : public QObject {
    Q_OBJECT
public:
    explicit TCanvasController(QObject* parent = nullptr);

    // ---- What is shown ----
    QSize ImageSize, SourceSize;  // empty when there is no picture
    QSizeF Viewport;              // size of the visible area
    QPointF ViewportPos;          // scroll position of the viewport in the paint box
    QSizeF PaintBox;              // size of the paint box
    bool SplitOn = false;
    bool HaveBothPictures() const { return !ImageSize.isEmpty() && !SourceSize.isEmpty(); }

    // ---- View ----
    float FZoomFactor = 1.0f;
    QPointF FPanOffset;
    int FLayoutImgW = 0, FLayoutImgH = 0;
    float FDividerX = 0;
    bool SplitterVisible = false;
    QRectF SplitterRect;  // paint-box coordinates, width 3
    bool FDragging = false;

    QRectF ImageScreenRect() const;
    QPointF ImageOrigin() const;
    // The source picture's rectangle: its own size x zoom, centred on the result's.
    QRectF SourceScreenRect() const;
    QString ZoomLabelText() const;

    void PanBy(QPointF d);
    void RecenterView();
    void CalculateBestFitAndCenter();
    void FullSizeAndCenter();
    void CenterImageInPaintBox();
    void UpdatePaintBoxSize();

    // ---- Split divider ----
    QRectF DividerTrack() const;
    void UpdateDivider();
    float CaptureDividerFrac() const;
    void RestoreDividerFrac(float frac);
    void CenterDivider();
    void SetDividerX(float x);
    void EndDividerDrag() { FDragging = false; }

    // ---- Pan and glide ----
    bool FIsPanning = false;
    QPointF FLastMousePos;
    TPanGlide Glide;
    TTimer* FPanInertiaTimer;
    void BeginPan(QPointF p);
    void MovePan(QPointF p);
    void EndPan(QPointF p);
    void StartPanGlide();
    void StopPanGlide() { FPanInertiaTimer->SetEnabled(false); }
    void PanGlideTick();

    // ---- Zoom ----
    bool FZooming = false;
    TTimer *FZoomDebounceTimer, *FZoomCoalesceTimer, *ZoomInTimer, *ZoomOutTimer;
    float FZoomTargetZoom = 1, FZoomLastZoom = 1, FZoomDividerFrac = 0.5f;
    QPointF FZoomAnchor, FZoomImagePoint, FZoomLastPan;
    bool FZoomRedrawPending = false, FZoomButtonRepeated = false;
    double FZoomRepeatTick = -1, FZoomInputLastTick = 0;  // -1: no held-button tick yet
    int FZoomInputStreak = 0, FZoomInputDirection = 0;

    float ZoomStep(float zoom, int direction);
    void ZoomAt(float newZoom, QPointF p, float dividerFrac);
    void ZoomIn();
    void ZoomOut();
    void Wheel(int delta, QPointF p);
    void ZoomContinuous(int direction);
    void ZoomButtonPress(int direction);
    void ZoomButtonRelease(int direction);
    void ZoomButtonClick(int direction);
    void ZoomDebounceTimerTimer();
    void ZoomCoalesceTick();
    void FinishZoom();

    // Called after every change that needs a new frame / a new zoom label / a new layout.
    std::function<void()> Redraw, ViewChanged;

private:
    bool ViewUnchanged() const;
    void EndGesture(bool unchanged);
};

}  // namespace canvas

class TCanvasView : public QWidget {
    Q_OBJECT
public:
    explicit TCanvasView(QWidget* parent = nullptr);
    ~TCanvasView() override;

    // The result and source pictures to show (the source may be null or the same object).
    void SetPictures(gfx::ImagePtr img, gfx::ImagePtr source);
    void SetImage(gfx::ImagePtr img) { SetPictures(std::move(img), source_); }
    const gfx::ImagePtr& Image() const { return image_; }
    const gfx::ImagePtr& Source() const { return source_; }
    void SetBackground(QColor c);
    void SetSplitView(bool on);
    bool SplitView() const { return ctl_.SplitOn; }

    canvas::TCanvasController& Controller() { return ctl_; }
    canvas::TViewWorkers& Workers() { return workers_; }
    QRectF ImageScreenRect() const { return ctl_.ImageScreenRect(); }
    QPointF ImageOrigin() const { return ctl_.ImageOrigin(); }

    std::function<bool()> EffectRunning;
    // Draws the result picture's sharp vector view into its rectangle; false: draw the raster.
    std::function<bool(class QPainter&, const QRectF&)> SharpResult;
    bool FRightPreview = false;
    int FPaintCount = 0;
    // ---- Picture tools (crop, rotation window) ----
    // Draws the result instead of the picture (the live rotation preview); true when it drew.
    std::function<bool(class QPainter&, const QRectF&)> ToolResult;
    // Draws over the picture (the rotation grid and dial), in paint-box coordinates.
    std::function<void(class QPainter&)> ToolOverlay;
    // Mouse input the tools take first (paint-box point); true when consumed.
    std::function<bool(class QMouseEvent*, QPointF)> ToolPress, ToolMove, ToolRelease;
    std::function<void()> DoubleClicked;
    // A left double-click the tools take first (paint-box point); true when consumed.
    std::function<bool(QPointF)> ToolDoubleClick;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;

private:
    void DrawFrame(class QPainter& p);
    QPointF ToBox(QPointF widgetPoint) const { return widgetPoint + ctl_.ViewportPos; }

    canvas::TCanvasController ctl_;
    canvas::TViewWorkers workers_;
    gfx::ImagePtr image_, source_;
    QColor background_{0x11, 0x18, 0x27};
    double paintLogTick_ = -1e9;
    bool paintErrorShown_ = false;
};
