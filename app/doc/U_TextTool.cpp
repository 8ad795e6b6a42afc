/*
 * Turns the state of a text or watermark overlay into boxes, handles and drag results, and finally
 * into pixels. A resize is a pair of calls: the begin function records the start size and the
 * fixed corner at the press, and the apply function works out size and position from that record
 * on each move. Hit tests turn the pointer back into the unturned box, so handles and corners are
 * computed without rotation. Committing measures text and watermark with the same functions as the
 * overlay, so both land where the geometry says.
 */
#include "app/doc/U_TextTool.h"
#include "gfx/Canvas.h"
#include "gfx/Paint.h"
#include "gfx/Surface.h"
#include "platform/Numeric.h"
#include "scripting/U_ScriptImageOps.h"
#include <algorithm>
#include <cmath>

namespace texttool {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Style suffixes of family names, in the order they are tried, each with its leading blank.
const char* const kStyleSuffixes[] = {
    " Extra Condensed", " Semi Condensed", " Ultra Condensed", " Ultra Expanded", " Extra Expanded",
    " Semi Expanded", " Ultra Compressed", " Medium Cond", " Demi Cond", " Bold Cond", " Light Cond",
    " Black Cond", " ExtraBold", " SemiBold", " DemiBold", " UltraBold", " Extra Bold", " SuperBold",
    " ExtraLight", " UltraLight", " SemiLight", " Extra Light", " Condensed", " Expanded", " Compressed",
    " Narrow", " Wide", " Medium", " Black", " Heavy", " Thin", " Regular", " Normal", " Book", " Ret",
    " Bold", " Italic", " Oblique"};

QPointF Centre(const QRectF& r) { return r.center(); }

}  // namespace

QString NormalizeFontFamily(const QString& name) {
    QString s = name.trimmed();
    const QString variable = QStringLiteral("Segoe UI Variable");
    if (s.startsWith(variable, Qt::CaseInsensitive)) return variable;
    for (bool again = true; again;) {
        again = false;
        // The search restarts after each hit, so "Arial Narrow Bold" loses " Bold", then "
        // Narrow". Longer suffixes must stand before their own endings: if " Bold" came before "
        // Extra Bold", a stray " Extra" would remain.
        for (const char* suffix : kStyleSuffixes) {
            const QString sfx = QString::fromLatin1(suffix);
            if (s.size() > sfx.size() && s.endsWith(sfx, Qt::CaseInsensitive)) {
                s = s.left(s.size() - sfx.size()).trimmed();
                again = true;
                break;
            }
        }
    }
    return s;
}

QStringList FontListFamilies(const QStringList& systemFamilies) {
    QStringList out;
    for (const QString& f : systemFamilies) {
        if (f.trimmed().isEmpty() || f.startsWith(QLatin1Char('@'))) continue;
        const QString n = NormalizeFontFamily(f);
        // Several faces collapse to one family here; the spelling met first is kept.
        if (!n.isEmpty() && !out.contains(n, Qt::CaseInsensitive)) out << n;
    }
    out.sort(Qt::CaseInsensitive);
    return out;
}

gfx::Font MakeTextFont(const QString& family, bool bold, bool italic, float size) {
    // A family that is not installed falls back to "Arial", then to the default typeface; the
    // graphics layer synthesises bold and the slant when the face found has none.
    gfx::Font f(ResolveFontFamily(family), size, bold, italic);
    f.antiAlias = true;
    return f;
}

TTextMetrics MeasureText(const TTextState& t, float size) {
    const gfx::Font f = MakeTextFont(t.Family, t.Bold, t.Italic, size);
    TTextMetrics m;
    m.W = f.measureText(t.Text);
    // The sign is flipped because y grows downwards: adding A to the baseline gives the top of the
    // box, adding D the bottom.
    m.A = -f.ascent();
    m.D = f.descent();
    return m;
}

QRectF TextImageRect(const TTextState& t) {
    const TTextMetrics m = MeasureText(t, t.EffectiveSize());
    QRectF r;
    r.setCoords(t.Pos.x(), t.Pos.y() + m.A, t.Pos.x() + m.W, t.Pos.y() + m.D);
    return r;
}

QSizeF TWatermarkState::DrawnSize() const {
    if (!Image) return {};
    return QSizeF(Image->width() * double(Scale), Image->height() * double(Scale));
}

void PlaceNewWatermark(TWatermarkState& wm, QSize picture, QPointF centre) {
    if (!wm.Image) return;
    // A small mark is never enlarged: 2000 pixels on a 4000 wide picture gives 0.5, while 500
    // pixels stays at 1.
    wm.Scale = float(std::min(1.0, picture.width() * 0.25 / wm.Image->width()));
    const QSizeF d = wm.DrawnSize();
    wm.Pos = centre - QPointF(d.width() / 2, d.height() / 2);
    wm.Alpha = 1;
    wm.Angle = 0;
}

TRememberedWatermark RememberWatermark(const TWatermarkState& wm, QSize picture) {
    TRememberedWatermark r;
    if (!wm.Image || picture.isEmpty()) return r;
    const QSizeF d = wm.DrawnSize();
    const QPointF c = wm.Pos + QPointF(d.width() / 2, d.height() / 2);
    r.Image = wm.Image;
    // Centre and width are stored as fractions, so the mark can return on a picture of another
    // size. The height is not stored, as it follows from the image's proportions.
    r.Centre = QPointF(c.x() / picture.width(), c.y() / picture.height());
    r.RelW = d.width() / picture.width();
    r.Alpha = wm.Alpha;
    r.Angle = wm.Angle;
    return r;
}

TWatermarkState RestoreWatermark(const TRememberedWatermark& r, QSize picture) {
    TWatermarkState wm;
    if (!r.Image || picture.isEmpty()) return wm;
    wm.Image = r.Image;
    const double iw = r.Image->width();
    // A relative width of 0.25 on a 1000 pixel picture with a 500 pixel mark gives scale 0.5. The
    // limits are the drawn widths divided by the mark's own width.
    wm.Scale = float(std::clamp(r.RelW * picture.width() / iw, 12 / iw, 2.0 * picture.width() / iw));
    const QSizeF d = wm.DrawnSize();
    // The position is a top-left corner, so half the newly drawn size is taken off the restored
    // centre; the scale must be set before this.
    wm.Pos = QPointF(r.Centre.x() * picture.width(), r.Centre.y() * picture.height()) -
             QPointF(d.width() / 2, d.height() / 2);
    wm.Alpha = r.Alpha;
    wm.Angle = r.Angle;
    return wm;
}

QPointF RotatePointAround(QPointF p, QPointF c, double degrees) {
    // With y pointing down, a positive angle turns clockwise on screen: (1, 0) about the origin by
    // 90 degrees becomes (0, 1).
    const double t = degrees * kPi / 180, co = std::cos(t), si = std::sin(t);
    const double dx = p.x() - c.x(), dy = p.y() - c.y();
    return QPointF(c.x() + dx * co - dy * si, c.y() + dx * si + dy * co);
}

QPointF OverlayRotHandle(const QRectF& b) { return QPointF(b.right() + 26, b.center().y()); }
QPointF OverlayCloseHandle(const QRectF& b) { return QPointF(b.right() - 8, b.top() - 16); }
QPointF OverlayApplyHandle(const QRectF& b) { return QPointF(b.right() + 16, b.top() - 16); }

bool OverlayHandleHit(QPointF p, QPointF handle, const QRectF& box, double angle) {
    const QPointF q = RotatePointAround(p, Centre(box), -angle);
    return std::hypot(q.x() - handle.x(), q.y() - handle.y()) < kHandleHitRadius;
}

int OverlayCornerAt(QPointF p, const QRectF& box, double angle) {
    const QPointF q = RotatePointAround(p, Centre(box), -angle);
    const QPointF corners[4] = {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()};
    // On a very small box the corner circles overlap, and the lowest number wins.
    for (int i = 0; i < 4; ++i)
        if (std::hypot(q.x() - corners[i].x(), q.y() - corners[i].y()) <= kHandleHitRadius) return i + 1;
    return 0;
}

TResizeCursor OverlayCornerCursor(double base, double angle) {
    const int k = platform::RoundI((base + angle) / 45);
    // The remainder keeps the sign of k in C++, so 4 is added before the second one. Base 45 at
    // angle -90 gives k = -1, which becomes 3. Four cases suffice because a resize cursor looks
    // the same after half a turn.
    switch (((k % 4) + 4) % 4) {
        case 0: return TResizeCursor::Horizontal;
        case 1: return TResizeCursor::DiagonalNWSE;
        case 2: return TResizeCursor::Vertical;
        default: return TResizeCursor::DiagonalNESW;
    }
}

double CornerCursorBase(int corner) { return corner == 1 || corner == 4 ? 45 : 135; }

QRectF OverlayAlphaBarRect(const QRectF& b, double angle, const QRectF& vp) {
    const double w = std::clamp(b.width(), 190.0, 300.0);
    double x = b.center().x() - w / 2, y = b.bottom() + 10;
    const double limit = vp.top() + vp.height() - 6;
    if (angle == 0) {
        // The left limit is applied last, so in a viewport too narrow for the bar its left end
        // stays in view.
        x = std::max(vp.left() + 6, std::min(x, vp.left() + vp.width() - 6 - w));
        // Without room for its 30 units below, the bar moves above the box; 40 is that height plus
        // the gap of 10.
        if (limit < y + 30) y = b.top() - 40;
        y = std::max(y, vp.top() + 6);
    } else {
        // The bar turns with the box, so its centre, 15 below its top edge, is tested where it
        // lands on screen. The result is still in the box's unturned frame, and no sideways limit
        // applies.
        const QPointF probe = RotatePointAround(QPointF(b.center().x(), y + 15), Centre(b), angle);
        if (probe.y() > limit - 15) y = b.top() - 40;
    }
    return QRectF(x, y, w, 30);
}

QRectF OverlayAlphaTrackRect(const QRectF& b, double angle, const QRectF& vp) {
    const QRectF bar = OverlayAlphaBarRect(b, angle, vp);
    return QRectF(bar.left() + 9, bar.center().y() - 6, bar.width() - 18, 12);
}

float OverlayAlphaAt(const QRectF& b, double angle, const QRectF& vp, double x) {
    // x must be in the same unturned frame as the track. A 190 wide bar has a 172 wide track, so
    // 86 past its left end gives 0.5.
    const QRectF t = OverlayAlphaTrackRect(b, angle, vp);
    if (t.width() <= 0) return 1;
    return float(std::clamp((x - t.left()) / t.width(), 0.0, 1.0));
}

float RotationAngle(float startAngle, double startPointerDeg, double pointerDeg, bool snap) {
    auto wrap = [](double a) {
        while (a > 180) a -= 360;
        while (a <= -180) a += 360;
        return a;
    };
    // Starting at 170 with the pointer moving from 10 to 40 degrees gives 200, which wraps to
    // -160.
    double a = wrap(startAngle + pointerDeg - startPointerDeg);
    // Snapping can reach the excluded end: -173 rounds to -180 and the second wrap makes it 180.
    a = snap ? wrap(std::round(a / 15) * 15) : std::round(a * 10) / 10;
    return float(a);
}

double CornerDragAmount(int corner, QPointF delta, double angle) {
    // The movement is a vector, so it is turned about the origin and not about the box's centre.
    if (angle != 0) delta = RotatePointAround(delta, QPointF(0, 0), -angle);
    const double dx = delta.x(), dy = delta.y();
    // The result is the mean movement outwards along both axes, positive when the box grows. At
    // corner 1, (-10, -10) gives 10, while (10, -10) runs along the other diagonal and gives 0.
    switch (corner) {
        case 1: return -(dx + dy) / 2;
        case 2: return (dx - dy) / 2;
        case 3: return (dy - dx) / 2;
        case 4: return (dx + dy) / 2;
        default: return 0;
    }
}

namespace {
// The baseline start that puts the given corner of a text of these metrics at the anchor.
QPointF TextPosForAnchor(int corner, QPointF anchor, const TTextMetrics& m) {
    switch (corner) {
        case 1: return anchor - QPointF(m.W, m.D);
        case 2: return anchor - QPointF(0, m.D);
        case 3: return anchor - QPointF(m.W, m.A);
        default: return anchor - QPointF(0, m.A);
    }
}
}  // namespace

TTextResize BeginTextResize(const TTextState& t, int corner) {
    TTextResize r;
    r.Corner = corner;
    r.StartSize = t.EffectiveSize();
    const TTextMetrics m = MeasureText(t, r.StartSize);
    const double x = t.Pos.x(), y = t.Pos.y();
    // The anchor is the corner opposite the dragged one. TextPosForAnchor must pair the corners in
    // the same way, or the text jumps on the first move.
    switch (corner) {
        case 1: r.Anchor = QPointF(x + m.W, y + m.D); break;
        case 2: r.Anchor = QPointF(x, y + m.D); break;
        case 3: r.Anchor = QPointF(x + m.W, y + m.A); break;
        default: r.Anchor = QPointF(x, y + m.A); break;
    }
    // This is where the fixed corner appears once the text is turned, the point that
    // ApplyTextResize holds still.
    r.AnchorTurned = RotatePointAround(r.Anchor, TextImageRect(t).center(), t.Angle);
    return r;
}

void ApplyTextResize(TTextState& t, const TTextResize& r, QPointF delta, double zoom) {
    if (zoom <= 0) return;
    const double s = CornerDragAmount(r.Corner, delta, t.Angle);
    // The drag is in canvas units, so zoom divides it: from size 24, an amount of 100 at zoom 2
    // gives 24 + 15 = 39. Working from the start size means delta is the whole movement since the
    // press, not the last step.
    t.Size = float(std::clamp(r.StartSize + s * 0.3 / zoom, 8.0, 500.0));
    t.Pos = TextPosForAnchor(r.Corner, r.Anchor, MeasureText(t, t.Size));
    // A new size moves the centre of rotation, and with it the turned anchor. Shifting the
    // position moves box and centre together, so this one correction puts the anchor back exactly.
    if (t.Angle != 0) t.Pos += r.AnchorTurned - RotatePointAround(r.Anchor, TextImageRect(t).center(), t.Angle);
}

TWmResize BeginWmResize(const TWatermarkState& wm, int corner) {
    TWmResize r;
    r.Corner = corner;
    r.StartScale = wm.Scale;
    const QSizeF d = wm.DrawnSize();
    const double x = wm.Pos.x(), y = wm.Pos.y(), w = d.width(), h = d.height();
    switch (corner) {
        case 1: r.Anchor = QPointF(x + w, y + h); break;
        case 2: r.Anchor = QPointF(x, y + h); break;
        case 3: r.Anchor = QPointF(x + w, y); break;
        default: r.Anchor = QPointF(x, y); break;
    }
    r.AnchorTurned = RotatePointAround(r.Anchor, QRectF(wm.Pos, d).center(), wm.Angle);
    return r;
}

void ApplyWmResize(TWatermarkState& wm, const TWmResize& r, QPointF delta, double zoom, int pictureWidth) {
    if (!wm.Image || zoom <= 0) return;
    const double iw = wm.Image->width();
    const double s = CornerDragAmount(r.Corner, delta, wm.Angle);
    // At zoom 1 the drawn width changes by twice the drag amount: 50 on a 400 pixel mark adds 0.25
    // to the scale, or 100 pixels.
    double scale = r.StartScale + s * 2 / zoom / iw;
    scale = std::max(scale, 12 / iw);
    // Applied after the lower limit, so the upper one wins on a picture less than 6 pixels wide.
    if (pictureWidth > 0) scale = std::min(scale, 2.0 * pictureWidth / iw);
    wm.Scale = float(scale);
    const QSizeF d = wm.DrawnSize();
    const double w = d.width(), h = d.height();
    switch (r.Corner) {
        case 1: wm.Pos = r.Anchor - QPointF(w, h); break;
        case 2: wm.Pos = r.Anchor - QPointF(0, h); break;
        case 3: wm.Pos = r.Anchor - QPointF(w, 0); break;
        default: wm.Pos = r.Anchor; break;
    }
    // As with text, the turned anchor is brought back after the centre has moved; at angle 0 the
    // position above is already exact.
    if (wm.Angle != 0) wm.Pos += r.AnchorTurned - RotatePointAround(r.Anchor, QRectF(wm.Pos, d).center(), wm.Angle);
}

int NudgeStep(double zoom, bool fast) {
    // The step is about one canvas unit: 4 picture pixels at zoom 0.25. At zoom 4 the quotient
    // rounds to 0, so 1 is the floor.
    const int step = zoom > 0 ? std::max(1, platform::RoundI(1 / zoom)) : 1;
    return fast ? step * 10 : step;
}

gfx::ImagePtr CommitText(const gfx::ImagePtr& picture, const TTextState* text, const TWatermarkState* wm) {
    const bool withText = text && !text->Text.isEmpty();
    const bool withWm = wm && wm->Image;
    if (!picture || (!withText && !withWm)) return nullptr;
    gfx::SurfacePtr s = gfx::Surface::MakeFromImage(*picture);
    if (!s) return nullptr;
    gfx::Canvas& c = s->canvas();
    if (withWm) {
        const QSizeF d = wm->DrawnSize();
        // The cap keeps the rounded width within the range of an int.
        const int drawW = platform::RoundI(std::min(d.width(), 1e9));
        // Halved towards the drawn width first, so the cubic step only finishes the reduction.
        const gfx::ImagePtr mark = DownscaleByHalving(wm->Image, drawW);
        gfx::Paint p;
        p.setAlphaf(std::clamp(wm->Alpha, 0.0f, 1.0f));
        const QRectF box(wm->Pos, d);
        c.save();
        c.rotate(wm->Angle, box.center().x(), box.center().y());
        c.drawImageRect(*mark, box, gfx::SamplingOptions::Mitchell(), &p);
        c.restore();
    }
    if (withText) {
        const gfx::Font font = MakeTextFont(text->Family, text->Bold, text->Italic, text->EffectiveSize());
        gfx::Paint paint(text->Color);
        paint.antiAlias = true;
        // The opacity multiplies the alpha already in the colour: 0.8 with 0.5 gives 0.4.
        paint.setAlphaf(paint.alphaf() * std::clamp(text->Alpha, 0.0f, 1.0f));
        const QRectF box = TextImageRect(*text);
        const QPointF centre = box.center();
        // The text and its shadow are drawn on a surface of their own, just around the turned text
        // (a shadow layer over the whole picture would blur every pixel of it), then laid over it.
        QTransform turn;
        // QTransform applies the last call first: the centre goes to the origin, is turned there
        // and moves back. This must match the canvas rotation below, or the area would miss part
        // of the text.
        turn.translate(centre.x(), centre.y());
        turn.rotate(text->Angle);
        turn.translate(-centre.x(), -centre.y());
        const double reach = text->Shadow ? 5 + 3 * 3 + 2 : 2;  // offset plus three sigmas
        // Glyphs can reach beyond their advance width, notably slanted ones, so the box grows by a
        // full text size on both sides before turning. The reach is added afterwards, and
        // fractions are rounded outwards.
        const QRect area = turn.mapRect(box.adjusted(-text->EffectiveSize(), -2, text->EffectiveSize(), 2))
                               .adjusted(-reach, -reach, reach, reach)
                               .toAlignedRect()
                               .intersected(QRect(QPoint(0, 0), picture->size()));
        // Text lying wholly outside the picture needs no surface, but the result is still
        // returned.
        if (!area.isEmpty()) {
            gfx::SurfacePtr layerSurface = gfx::Surface::MakeRaster(area.width(), area.height());
            if (!layerSurface) return nullptr;
            gfx::Canvas& t = layerSurface->canvas();
            t.clear(0);
            // After this shift the drawing below can use picture coordinates, although the surface
            // starts at the area's corner.
            t.translate(-area.left(), -area.top());
            t.rotate(text->Angle, centre.x(), centre.y());
            if (text->Shadow) {
                gfx::Paint layer;
                layer.imageFilter = gfx::MakeDropShadowFilter(5, 5, 3, 3, 0xBF000000u);
                // The filter works on the finished layer at the restore, so the shadow is made
                // from the whole text at once.
                t.saveLayer(&layer);
                t.drawText(text->Text, text->Pos.x(), text->Pos.y(), font, paint);
                t.restore();
            } else {
                t.drawText(text->Text, text->Pos.x(), text->Pos.y(), font, paint);
            }
            c.drawImage(*layerSurface->snapshot(), area.left(), area.top());
        }
    }
    return s->snapshot();
}

}  // namespace texttool
