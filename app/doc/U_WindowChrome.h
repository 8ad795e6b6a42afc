#pragma once
// Window-free arithmetic of the main window's own frame: grip resizing, the minimum and start
// sizes from the work area, restoring, the window-button row, the interface zoom, the coffee
// cup's steam and the signature's white curve. Sizes are logical units.
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <cstdint>
#include <optional>

namespace chrome {

// The window's design size and minimum.
constexpr int kDesignWidth = 1419;
constexpr int kDesignHeight = 1150;  // the height the automatic zoom makes room for
constexpr int kDesignMinWidth = 1080;
constexpr int kDesignMinHeight = 768;

// Grip tags: the edge strips 1 top, 2 bottom, 3 left, 4 right; the corners 5 top-left,
// 6 top-right, 7 bottom-left, 8 bottom-right.
bool GripMovesLeft(int tag);
bool GripMovesRight(int tag);
bool GripMovesTop(int tag);
bool GripMovesBottom(int tag);

// The bounds while a grip is dragged by (dx, dy) from Start: the edges the grip moves follow the
// pointer but never bring the window below the minimum size; the other edges stay.
QRectF ComputeResizeBounds(int tag, const QRectF& start, QPointF delta, double minW, double minH);
// Left, top, width and height each rounded to the nearest integer.
QRect RoundedBounds(const QRectF& r);

// Work-area width and height less 16, at most the design minimum (shown at the view's zoom); none
// for an empty work area.
std::optional<QSize> MinSizeForWorkArea(const QSize& work, double viewZoom = 1.0);
// 98 % of the screen's size, centred in its work area.
QRect StartBounds(const QRect& screen, const QRect& work);
// 90 % of the work area, at least MinSize and at most the work area, centred in it.
QRect FirstRestoreBounds(const QRect& work, const QSize& minSize);
// Where restoring puts the window: the remembered bounds when they are more than 100 wide and
// high, else the work area shrunk by 50 on every side.
QRect RestoreTarget(const QRect& remembered, const QRect& work);
// After a move to another monitor: a window larger than the new work area becomes 98 % of it,
// centred; one that fits keeps its bounds.
QRect FitToWorkArea(const QRect& bounds, const QRect& work);

// X positions of the program bar's window buttons, right to left: close, maximise, minimise
// (each 40 apart) and the theme switch 27 left of minimise.
struct TWindowButtons {
    int Close, Max, Min, Theme;
};
// formWidth: the window's width; closeWidth: the close button's width; maximised: no margin is
// left beside the close button (it reaches the screen's corner).
TWindowButtons LayoutWindowButtons(int formWidth, int closeWidth, bool maximised);

// ---- Interface zoom ----
constexpr double kMinUIZoom = 0.5;
constexpr double kMaxUIZoom = 1.5;
double ClampUIZoom(double zoom);
// The largest zoom (at most 1, at least 0.5) at which the design fits the logical work area;
// 1 for an empty work area.
double AutoUIZoom(const QSizeF& work);
// The "uizoom" setting: empty gives autoZoom; a whole percentage gives that zoom; anything else
// 100 %; clamped to 50..150 %.
double UIZoomFromSetting(const QString& setting, double autoZoom);
int ZoomPercent(double zoom);
// Qt's scale factor that shows a zoom, never below 1: under a factor below 1 Qt sizes windows,
// backing stores and input at the factor, but its painter never scales below one device pixel
// per unit (QPainter takes the device pixel ratio as at least 1), so widgets paint at full size
// into a smaller window, cut off. A zoom below 100 % is shown by a scaled view instead.
double ScaleFactorForZoom(double zoom);
// The scale of that view: the zoom below 100 %, else 1. ScaleFactorForZoom times it is the zoom.
double ViewZoomForZoom(double zoom);
// The menu entry's text in English: "Interface size: 89%".
QString UIZoomLabel(const QString& caption, double zoom);

// ---- Steam over the coffee cup ----
constexpr int kSteamTickMs = 100;
constexpr int kSaveSteamMs = 30000;   // after every twentieth saved picture
constexpr int kHoverSteamMs = 10000;  // when the pointer enters the cup
constexpr float kSteamStep = 0.0125f;  // one cycle in 80 ticks
struct TSteam {
    int TicksLeft = 0;
    float Progress = 0;
    // Starts or extends the steam; never shortens it. True when it was not running.
    bool Start(int durationMs);
    // One timer tick: paused while work runs; false when the steam has ended.
    bool Tick(bool busy);
    bool Running() const { return TicksLeft > 0; }
};
// The next value of the "saves" count (a text that is no integer counts as 0).
int NextSaveCount(const QString& saves);
// Steam after every twentieth saved picture: the duration in ms, or 0.
int SteamAfterSave(int saveCount);

// The dark theme's signature: a pixel of coverage a becomes premultiplied white of level
// 255 * (a / 255)^0.72, rounded.
uint8_t SignatureWhite(uint8_t alpha);

}  // namespace chrome
