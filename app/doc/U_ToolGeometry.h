#pragma once
// Window-free arithmetic of the picture tools: the crop selection and the pair of rectangles it
// cuts, the crop toolbar and size label placement, the resize panel's recalculation, and the
// rotation window's slider, dial and grid. The window code calls these; tests reach them headless.
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <vector>

namespace tools {

// ---- Crop ----
constexpr double kMinCropSide = 20;  // an edge drag never makes the selection narrower or lower
constexpr double kCropGap = 6;       // toolbar and size label keep this distance from the selection
constexpr double kSizeLabelHeight = 36;

// The first selection: the whole picture, one unit inside its edges, rounded to whole units.
QRectF FirstCropSelection(QPointF pan, double zoom, QSize picture);
// The selection (canvas units) in displayed-picture pixels, each part truncated.
QRect SelectionToPicture(const QRectF& sel, QPointF pan, double zoom);

struct TCropRects {
    QRect Display;  // in the displayed picture
    QRect Source;   // in the source picture, which sits centred in the displayed one
    bool Ok = false;  // false: a rectangle is empty and the crop must be refused
};
// The selection is clipped to the displayed picture; the source's rectangle is that one moved by
// the source's offset inside the displayed picture and clipped to the source.
TCropRects CropRectsForPair(const QRect& selection, QSize display, QSize source);

enum class TCropEdge { Top = 1, Bottom, Left, Right };
// The selection with one edge moved to the mouse; unchanged when that would leave the side below
// kMinCropSide.
QRectF DragCropEdge(const QRectF& sel, TCropEdge edge, QPointF mouse);
// Top-left of the toolbar: centred above the selection, or inside its top edge near the top.
QPointF CropToolbarPos(const QRectF& sel, QSizeF toolbar);
// "W x H" in picture pixels (truncated), or canvas units when there is no zoom.
QString CropSizeText(const QRectF& sel, double zoom);
// Top-left of the size label: centred below the selection, or inside its bottom edge when the
// label would leave the canvas.
QPointF SizeLabelPos(const QRectF& sel, double labelWidth, double canvasHeight);

// ---- Resize panel ----
struct TResizeCalc {
    enum TBox { None, Width, Height, WidthPc, HeightPc };
    static constexpr double kMaxPixels = 20000, kMaxPercent = 1000;
    int OriginalW = 0, OriginalH = 0;
    float Aspect = 1;
    bool Lock = true;
    double W = 0, H = 0, WPc = 100, HPc = 100;

    void SetInitial(int w, int h);
    // Recalculates the other boxes from the edited one holding x. Pixel sizes are whole numbers.
    // True when x was clamped (the edited box is then rewritten too).
    bool Recalculate(TBox edited, double x);
};

// ---- Rotation window ----
constexpr int kTrackMin = -1800, kTrackMax = 1800;  // tenths of a degree
// The slider value under the mouse: in fine mode one tenth per screen unit from the start,
// otherwise the position along the hit area (thumb of trackH inside hitW). Clamped.
int TrackValueAtMouse(bool fineMode, int startValue, double mouseX, double startX, double localX, double trackH,
                      double hitW, int min = kTrackMin, int max = kTrackMax);
// A click steps the value one tenth towards the click.
int StepTrackValue(int value, double localX, double trackH, double hitW, int min = kTrackMin, int max = kTrackMax);
// The box's angle when it agrees with the slider (it may hold more decimals), else slider / 10.
double RequestedAngle(double boxValue, int trackValue);
// The slider value of the mouse around the dial's centre (0 to the right, clockwise positive).
int DialTrackValue(QPointF mouse, QPointF centre, int min = kTrackMin, int max = kTrackMax);
// The dial around the picture's centre; false when it would be smaller than 40 units.
bool DialGeometry(QSizeF canvas, const QRectF& imageRect, double sceneScale, QPointF& centre, double& radius);
QPointF DialHandlePos(QPointF centre, double radius, int trackValue);
constexpr double kDialHandleReach = 18;

struct TGridLine {
    double Pos;   // device pixels
    bool Centre;  // the line through the origin, drawn stronger
};
// Grid lines every 44 device pixels through the rounded-down centre of [lo, hi).
std::vector<TGridLine> GridLines(double lo, double hi);
constexpr double kGridStep = 44;

}  // namespace tools
