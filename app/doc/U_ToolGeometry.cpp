/*
 * Plain calculations behind the crop, resize, slider and rotation controls, converting between
 * canvas units, picture pixels and slider values. Apart from the resize calculator, which keeps
 * the original size and the current fields between edits, nothing here holds state. Sliders and
 * dial share integer values in tenths of a degree where angles are concerned. Conversions in
 * opposite directions must keep the same scale, or a thumb or handle would leave the pointer.
 */
#include "app/doc/U_ToolGeometry.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cmath>

namespace tools {

QRectF FirstCropSelection(QPointF pan, double zoom, QSize picture) {
    const QRectF r(pan, QSizeF(picture.width() * zoom, picture.height() * zoom));
    // The frame starts one canvas unit inside the shown picture on each side.
    return QRectF(platform::RoundI(r.left() + 1), platform::RoundI(r.top() + 1), platform::RoundI(r.width() - 2),
                  platform::RoundI(r.height() - 2));
}

QRect SelectionToPicture(const QRectF& sel, QPointF pan, double zoom) {
    if (!(zoom > 0)) return {};
    // Fractions are cut off: a selection at 15 with pan 10 and zoom 2 gives 2.5, so column 2.
    // Position and size are cut separately.
    const int left = int(std::trunc((sel.x() - pan.x()) / zoom));
    const int top = int(std::trunc((sel.y() - pan.y()) / zoom));
    return QRect(left, top, int(std::trunc(sel.width() / zoom)), int(std::trunc(sel.height() / zoom)));
}

TCropRects CropRectsForPair(const QRect& selection, QSize display, QSize source) {
    TCropRects r;
    r.Display = selection.intersected(QRect(QPoint(0, 0), display));
    if (r.Display.isEmpty()) return r;
    // The source sits centred in the displayed picture (a combine can make that one larger).
    const QPoint offset((display.width() - source.width()) / 2, (display.height() - source.height()) / 2);
    // For a display of 1000 and a source of 800 the offset is 100, so display column 150 is source
    // column 50. A selection only in the border leaves nothing, and Ok stays false.
    r.Source = r.Display.translated(-offset).intersected(QRect(QPoint(0, 0), source));
    r.Ok = !r.Source.isEmpty();
    return r;
}

QRectF DragCropEdge(const QRectF& sel, TCropEdge edge, QPointF mouse) {
    QRectF r = sel;
    switch (edge) {
        case TCropEdge::Top: r.setTop(mouse.y()); break;
        case TCropEdge::Bottom: r.setBottom(mouse.y()); break;
        case TCropEdge::Left: r.setLeft(mouse.x()); break;
        case TCropEdge::Right: r.setRight(mouse.x()); break;
    }
    const bool vertical = edge == TCropEdge::Top || edge == TCropEdge::Bottom;
    // A side dragged past its opposite gives a negative length, so this test also refuses flipped
    // selections; the old one is kept whole.
    return (vertical ? r.height() : r.width()) >= kMinCropSide ? r : sel;
}

QPointF CropToolbarPos(const QRectF& sel, QSizeF toolbar) {
    const double x = sel.x() + (sel.width() - toolbar.width()) / 2;
    double y = sel.y() - toolbar.height() - kCropGap;
    // This comes to twice the smaller of the selection's top and the gap.
    if (y < 16) y = sel.y() + kCropGap - std::fabs(sel.y() - kCropGap);
    return {x, y};
}

QString CropSizeText(const QRectF& sel, double zoom) {
    int w, h;
    if (zoom > 0) {
        // Cut off as in SelectionToPicture, so the text agrees with the size cropped there.
        w = int(std::trunc(sel.width() / zoom));
        h = int(std::trunc(sel.height() / zoom));
    } else {
        w = platform::RoundI(sel.width());
        h = platform::RoundI(sel.height());
    }
    return QStringLiteral("%1 x %2").arg(w).arg(h);
}

QPointF SizeLabelPos(const QRectF& sel, double labelWidth, double canvasHeight) {
    const double x = sel.x() + (sel.width() - labelWidth) / 2;
    double y = sel.y() + sel.height() + kCropGap;
    // With no room below, the label moves inside the selection's lower edge.
    if (y + kSizeLabelHeight > canvasHeight) y = sel.y() + sel.height() - kSizeLabelHeight - kCropGap;
    return {x, y};
}

void TResizeCalc::SetInitial(int w, int h) {
    OriginalW = w;
    OriginalH = h;
    Aspect = h < 1 ? 1.0f : float(w) / float(h);
    W = w;
    H = h;
    WPc = HPc = 100;
}

bool TResizeCalc::Recalculate(TBox edited, double x) {
    auto whole = [](double v) { return platform::RoundHalfEvenD(v); };
    if (!Lock) {
        switch (edited) {
            case Width:
                W = whole(x);
                // The percentage comes from the typed value, not the rounded one, and the other
                // direction stays untouched while unlocked.
                if (OriginalW > 0) WPc = x / OriginalW * 100;
                break;
            case WidthPc:
                WPc = x;
                W = whole(OriginalW * x / 100);
                break;
            case Height:
                H = whole(x);
                if (OriginalH > 0) HPc = x / OriginalH * 100;
                break;
            case HeightPc:
                HPc = x;
                H = whole(OriginalH * x / 100);
                break;
            case None: break;
        }
        return false;
    }
    // When locked, every edit is first turned into a width, from which all four fields follow. For
    // 400 x 200, a height of 50 % gives 200 x 0.5 x 2 = 200.
    double w;
    switch (edited) {
        case Width: w = x; break;
        case Height: w = x * Aspect; break;
        case WidthPc: w = OriginalW * x / 100; break;
        case HeightPc: w = OriginalH * (x / 100) * Aspect; break;
        default: return false;
    }
    // The height is width / Aspect, so this bound keeps both sides within kMaxPixels: at aspect
    // 0.5 the width may reach only half of it.
    const double limit = std::min(kMaxPixels, kMaxPixels * Aspect);
    const bool clamped = w > limit;
    if (clamped) w = limit;
    const double pc = OriginalW < 1 ? 100 : w / OriginalW * 100;
    W = whole(w);
    H = whole(w / Aspect);
    WPc = HPc = pc;
    return clamped;
}

int TrackValueAtMouse(bool fineMode, int startValue, double mouseX, double startX, double localX, double trackH,
                      double hitW, int min, int max) {
    int v;
    if (fineMode) {
        v = startValue + platform::RoundI(mouseX - startX);
    } else {
        // The thumb's centre travels from half a track height inside one end to the same inside
        // the other: with height 20 and width 220, position 110 gives 0.5.
        const double t = std::clamp((localX - trackH / 2) / std::max(1.0, hitW - trackH), 0.0, 1.0);
        v = platform::RoundI(min + t * (max - min));
    }
    return std::clamp(v, min, max);
}

int StepTrackValue(int value, double localX, double trackH, double hitW, int min, int max) {
    // An empty range would divide by zero below.
    if (max <= min) return value;
    const double thumb = trackH / 2 + double(value - min) / (max - min) * std::max(0.0, hitW - trackH);
    return std::clamp(value + (thumb > localX ? -1 : 1), min, max);
}

double RequestedAngle(double boxValue, int trackValue) {
    // The slider holds only tenths, so a typed 12.34 survives while the slider stands at 123; once
    // it moves to 150 the result is 15.
    return platform::Round(boxValue * 10) == trackValue ? boxValue : trackValue / 10.0;
}

int DialTrackValue(QPointF mouse, QPointF centre, int min, int max) {
    const double a = std::atan2(mouse.y() - centre.y(), mouse.x() - centre.x());
    // The factor is 1800 / pi, radians to tenths of a degree; a pointer straight below the centre
    // gives 900.
    return std::clamp(platform::RoundI(a * 572.9577951308232), min, max);
}

bool DialGeometry(QSizeF canvas, const QRectF& imageRect, double sceneScale, QPointF& centre, double& radius) {
    const double s = sceneScale > 0 ? sceneScale : 1;
    centre = imageRect.center();
    radius = std::min(573 / s, std::min(canvas.width(), canvas.height()) / 2 - 24);
    // Centre and radius are written even when the dial is too small and the result is false.
    return radius >= 40;
}

QPointF DialHandlePos(QPointF centre, double radius, int trackValue) {
    const double a = trackValue / 10.0 * M_PI / 180;
    return centre + QPointF(radius * std::cos(a), radius * std::sin(a));
}

std::vector<TGridLine> GridLines(double lo, double hi) {
    std::vector<TGridLine> lines;
    if (!(hi > lo)) return lines;
    const double origin = std::floor((lo + hi) / 2);
    // The count is rounded up, so the first line may fall before lo and is skipped below. Lines
    // spread from the floored middle, flagged by i == 0, and hi itself is excluded.
    for (int i = -int(std::ceil((origin - lo) / kGridStep));; ++i) {
        const double x = origin + kGridStep * i;
        if (x >= hi) break;
        if (x >= lo) lines.push_back({x, i == 0});
    }
    return lines;
}

}  // namespace tools
