#pragma once
// The text and watermark tool without a window: font family names, the text's box, the overlays'
// geometry (handles, corners, cursor, opacity bar, rotation, resizing, nudging), the watermark's
// placement and memory, and the full-size rendering on Apply. Canvas geometry takes canvas units;
// the picture geometry picture pixels.
#include "gfx/Image.h"
#include "gfx/Text.h"
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace texttool {

// Trimmed; "Segoe UI Variable..." becomes "Segoe UI Variable"; otherwise style suffixes (" Bold",
// " Condensed", ...) are removed from the end, one after another, until none is left.
QString NormalizeFontFamily(const QString& name);
// The system's families for the list: empty and vertical-writing ("@...") names dropped, each
// normalised, sorted and without duplicates ignoring case.
QStringList FontListFamilies(const QStringList& systemFamilies);

// The text font: family (falling back to "Arial", then the default typeface), size, bold (synthetic when the face has none) and
// italic (a skew of -0.25 when the face has none).
gfx::Font MakeTextFont(const QString& family, bool bold, bool italic, float size);

struct TTextState {
    QString Text;
    QString Family = QStringLiteral("Arial");
    float Size = 24;  // picture pixels
    bool Bold = false, Italic = false;
    uint32_t Color = 0xBFFFFFFF;
    float Angle = 0;  // degrees
    float Alpha = 1;
    bool Shadow = true;
    QPointF Pos;  // start of the baseline
    float EffectiveSize() const { return Size > 0 ? Size : 24; }
};
struct TTextMetrics {
    double W = 0, A = 0, D = 0;  // advance width, ascent (negative), descent
};
TTextMetrics MeasureText(const TTextState& t, float size);
// (x, y + a, x + w, y + d) in picture pixels.
QRectF TextImageRect(const TTextState& t);

struct TWatermarkState {
    gfx::ImagePtr Image;
    QPointF Pos;  // top-left corner, picture pixels
    float Scale = 1;
    float Angle = 0, Alpha = 1;
    QSizeF DrawnSize() const;
};
// The first placement of a loaded watermark: at most a quarter of the picture's width, centred at c.
void PlaceNewWatermark(TWatermarkState& wm, QSize picture, QPointF centre);
struct TRememberedWatermark {
    gfx::ImagePtr Image;
    QPointF Centre;  // fractions of the picture's width and height
    double RelW = 0;
    float Alpha = 1, Angle = 0;
};
TRememberedWatermark RememberWatermark(const TWatermarkState& wm, QSize picture);
// The remembered watermark on a picture of this size: same relative centre and width (the drawn
// width kept within 12 px and twice the picture's width), opacity and angle.
TWatermarkState RestoreWatermark(const TRememberedWatermark& r, QSize picture);

// ---- Overlay geometry (canvas units) ----
QPointF RotatePointAround(QPointF p, QPointF c, double degrees);
QPointF OverlayRotHandle(const QRectF& box);
QPointF OverlayCloseHandle(const QRectF& box);
QPointF OverlayApplyHandle(const QRectF& box);
constexpr double kHandleHitRadius = 12;
// p turned back by -angle about the box's centre lies within 12 of the handle.
bool OverlayHandleHit(QPointF p, QPointF handle, const QRectF& box, double angle);
// Corner 1 top-left, 2 top-right, 3 bottom-left, 4 bottom-right within 12 of p turned back; 0 none.
int OverlayCornerAt(QPointF p, const QRectF& box, double angle);
enum class TResizeCursor { Horizontal, DiagonalNWSE, Vertical, DiagonalNESW };
// k = round((base + angle) / 45) mod 4; corners 1 and 4 use base 45, corners 2 and 3 base 135.
TResizeCursor OverlayCornerCursor(double base, double angle);
double CornerCursorBase(int corner);
QRectF OverlayAlphaBarRect(const QRectF& box, double angle, const QRectF& viewport);
QRectF OverlayAlphaTrackRect(const QRectF& box, double angle, const QRectF& viewport);
float OverlayAlphaAt(const QRectF& box, double angle, const QRectF& viewport, double x);

// The angle while rotating, in (-180, 180]: start + (pointer now - pointer at start); with snap a
// multiple of 15, otherwise rounded to 0.1.
float RotationAngle(float startAngle, double startPointerDeg, double pointerDeg, bool snap);
// The size change a corner drag gives: s of the pointer's movement turned back by -angle.
double CornerDragAmount(int corner, QPointF delta, double angle);
// Text resizing from a corner: new size (8..500) and baseline start so that the opposite corner
// stays where it was on screen, also under rotation. anchor and anchorTurned are taken at the press.
struct TTextResize {
    int Corner = 0;
    float StartSize = 24;
    QPointF Anchor, AnchorTurned;
};
TTextResize BeginTextResize(const TTextState& t, int corner);
void ApplyTextResize(TTextState& t, const TTextResize& r, QPointF delta, double zoom);
// Watermark resizing from a corner (drawn width 12 px .. twice the picture's width).
struct TWmResize {
    int Corner = 0;
    float StartScale = 1;
    QPointF Anchor, AnchorTurned;  // picture pixels
};
TWmResize BeginWmResize(const TWatermarkState& wm, int corner);
void ApplyWmResize(TWatermarkState& wm, const TWmResize& r, QPointF delta, double zoom, int pictureWidth);

// Arrow-key step: round(1 / zoom), at least 1, times 10 with fast.
int NudgeStep(double zoom, bool fast);

// Applying: the watermark and then the text drawn into a copy of the picture at full size. Null
// when nothing is to be drawn or no surface can be made (the picture then stays as it is).
gfx::ImagePtr CommitText(const gfx::ImagePtr& picture, const TTextState* text, const TWatermarkState* wm);

}  // namespace texttool
