/*
 * Builds a path as three flat lists, of verbs, points and conic weights, which every reader walks
 * in step: a verb tells how many points to take, and a conic takes one weight as well. The drawing
 * methods append to these lists and mark the cached Qt path stale. The shape builders, arcs,
 * polygons and Qt conversions all go through those same methods. Bounds of the curve, hit tests,
 * stroking and boolean operations work on the Qt path, which is rebuilt when first asked for after
 * a change. Results that Qt computes come back through the QPainterPath conversion as lines and
 * cubics.
 */
#include "gfx/Path.h"
#include "gfx/Paint.h"
#include "gfx/PaintInternal.h"
#include <QPainterPathStroker>
#include <algorithm>
#include <cmath>
#include <limits>

namespace gfx {

Path Path::Rect(const QRectF& r) { Path p; p.addRect(r); return p; }
Path Path::Oval(const QRectF& r) { Path p; p.addOval(r); return p; }
Path Path::RoundRect(const QRectF& r, double rx, double ry) { Path p; p.addRoundRect(r, rx, ry); return p; }
Path Path::Circle(double cx, double cy, double r) { Path p; p.addCircle(cx, cy, r); return p; }
Path Path::Polygon(const std::vector<QPointF>& pts, bool close) {
    Path p;
    for (size_t i = 0; i < pts.size(); ++i) i == 0 ? p.moveTo(pts[i]) : p.lineTo(pts[i]);
    if (close && !pts.empty()) p.close();
    return p;
}

// No Close verb is ever produced here: Qt stores a closed subpath as a line back to its start, so
// a closed contour returns as one that merely ends where it began.
Path Path::FromQPainterPath(const QPainterPath& q) {
    Path p;
    p.setFillType(q.fillRule() == Qt::OddEvenFill ? FillType::EvenOdd : FillType::Winding);
    for (int i = 0; i < q.elementCount(); ++i) {
        const auto e = q.elementAt(i);
        switch (e.type) {
            case QPainterPath::MoveToElement: p.moveTo(e.x, e.y); break;
            case QPainterPath::LineToElement: p.lineTo(e.x, e.y); break;
            case QPainterPath::CurveToElement: {
                // Qt stores a cubic as three consecutive elements, the first control point here
                // and then two data elements. Both are read ahead and skipped, so the default case
                // below doesn't meet them.
                const auto c2 = q.elementAt(i + 1), e3 = q.elementAt(i + 2);
                p.cubicTo(e.x, e.y, c2.x, c2.y, e3.x, e3.y);
                i += 2;
                break;
            }
            default: break;
        }
    }
    return p;
}

namespace {
template <class V>
void GrowBy(V& v, size_t n) {
    // Reserving just the needed size would reallocate on every small shape added in a loop, so
    // capacity at least doubles. With capacity 8, size 6 and n = 5, only 2 slots are free and the
    // reserve asks for max(11, 16) = 16.
    if (v.capacity() - v.size() < n) v.reserve(std::max(v.size() + n, 2 * v.capacity()));
}
}  // namespace

void Path::grow(size_t verbs, size_t points, size_t weights) {
    GrowBy(verbs_, verbs);
    GrowBy(pts_, points);
    GrowBy(weights_, weights);
}

// Keeps the rule that each contour in the lists starts with a Move, which iterate and qpath rely
// on. After moveTo(10, 10), a line and close(), a further lineTo(30, 30) first stores Move(10,
// 10), the start of the closed contour. On a fresh path the inserted point is (0, 0).
void Path::ensureMove() {
    if (needMove_) moveTo(lastMove_.x(), lastMove_.y());
}

Path& Path::moveTo(double x, double y) {
    verbs_.push_back(Verb::Move);
    pts_.emplace_back(x, y);
    lastMove_ = QPointF(x, y);
    needMove_ = false;
    qdirty_ = true;
    return *this;
}
Path& Path::lineTo(double x, double y) {
    ensureMove();
    verbs_.push_back(Verb::Line);
    pts_.emplace_back(x, y);
    qdirty_ = true;
    return *this;
}
Path& Path::quadTo(double x1, double y1, double x2, double y2) {
    ensureMove();
    verbs_.push_back(Verb::Quad);
    pts_.emplace_back(x1, y1); pts_.emplace_back(x2, y2);
    qdirty_ = true;
    return *this;
}
Path& Path::conicTo(double x1, double y1, double x2, double y2, double w) {
    ensureMove();
    verbs_.push_back(Verb::Conic);
    pts_.emplace_back(x1, y1); pts_.emplace_back(x2, y2);
    // One weight per Conic verb and none for others; readers advance their weight index only on
    // conics, so an extra or missing entry would shift the weights of all later ones.
    weights_.push_back(w);
    qdirty_ = true;
    return *this;
}
Path& Path::cubicTo(double x1, double y1, double x2, double y2, double x3, double y3) {
    ensureMove();
    verbs_.push_back(Verb::Cubic);
    pts_.emplace_back(x1, y1); pts_.emplace_back(x2, y2); pts_.emplace_back(x3, y3);
    qdirty_ = true;
    return *this;
}
// Repeated closes store a single verb, and closing an empty path stores none. No point is added;
// lastMove_ stays, so that drawing can resume from the contour's start.
Path& Path::close() {
    if (!verbs_.empty() && verbs_.back() != Verb::Close) {
        verbs_.push_back(Verb::Close);
        qdirty_ = true;
    }
    needMove_ = true;
    return *this;
}

Path& Path::addRect(const QRectF& r) {
    // Move, three lines and a close make 5 verbs and 4 points; the fourth side comes from the
    // close. The corners run clockwise with y down, as in the oval and the rounded rectangle, so
    // under the winding rule nested shapes add up instead of cutting holes.
    grow(5, 4, 0);
    moveTo(r.left(), r.top()); lineTo(r.right(), r.top()); lineTo(r.right(), r.bottom()); lineTo(r.left(), r.bottom());
    return close();
}
Path& Path::addOval(const QRectF& r) {
    // Four quarter conics of weight sqrt(2)/2, starting at the right middle, clockwise.
    const double cx = r.center().x(), cy = r.center().y(), w = std::sqrt(0.5);
    grow(6, 9, 4);
    moveTo(r.right(), cy);
    conicTo(r.right(), r.bottom(), cx, r.bottom(), w);
    conicTo(r.left(), r.bottom(), r.left(), cy, w);
    conicTo(r.left(), r.top(), cx, r.top(), w);
    conicTo(r.right(), r.top(), r.right(), cy, w);
    return close();
}
Path& Path::addCircle(double cx, double cy, double r) { return addOval(QRectF(cx - r, cy - r, 2 * r, 2 * r)); }
Path& Path::addRoundRect(const QRectF& r, double rx, double ry) {
    // Radii are held between 0 and half the side, so opposite corners can meet but not cross:
    // width 10 with rx 8 gives rx 5. If either radius ends up zero, the corners are square and a
    // plain rectangle is added.
    rx = std::min(std::max(0.0, rx), r.width() / 2);
    ry = std::min(std::max(0.0, ry), r.height() / 2);
    if (rx <= 0 || ry <= 0) return addRect(r);
    const double w = std::sqrt(0.5);
    grow(10, 13, 4);
    moveTo(r.left() + rx, r.top());
    lineTo(r.right() - rx, r.top());
    conicTo(r.right(), r.top(), r.right(), r.top() + ry, w);
    lineTo(r.right(), r.bottom() - ry);
    conicTo(r.right(), r.bottom(), r.right() - rx, r.bottom(), w);
    lineTo(r.left() + rx, r.bottom());
    conicTo(r.left(), r.bottom(), r.left(), r.bottom() - ry, w);
    lineTo(r.left(), r.top() + ry);
    conicTo(r.left(), r.top(), r.left() + rx, r.top(), w);
    return close();
}
// Replays the other path's verbs through the drawing methods, so contours are appended as they
// are. This path keeps its own fill type.
Path& Path::addPath(const Path& p) {
    size_t pi = 0, wi = 0;
    for (Verb v : p.verbs_) {
        switch (v) {
            case Verb::Move: moveTo(p.pts_[pi]); pi += 1; break;
            case Verb::Line: lineTo(p.pts_[pi]); pi += 1; break;
            case Verb::Quad: quadTo(p.pts_[pi].x(), p.pts_[pi].y(), p.pts_[pi + 1].x(), p.pts_[pi + 1].y()); pi += 2; break;
            case Verb::Conic:
                conicTo(p.pts_[pi].x(), p.pts_[pi].y(), p.pts_[pi + 1].x(), p.pts_[pi + 1].y(), p.weights_[wi++]);
                pi += 2;
                break;
            case Verb::Cubic:
                cubicTo(p.pts_[pi].x(), p.pts_[pi].y(), p.pts_[pi + 1].x(), p.pts_[pi + 1].y(), p.pts_[pi + 2].x(), p.pts_[pi + 2].y());
                pi += 3;
                break;
            case Verb::Close: close(); break;
        }
    }
    return *this;
}

Path& Path::arcTo(const QRectF& r, double startDeg, double sweepDeg, bool forceMoveTo) {
    // Cubic pieces of at most 90 degrees; angles measured clockwise from the x axis (y down).
    const double cx = r.center().x(), cy = r.center().y(), rx = r.width() / 2, ry = r.height() / 2;
    const double a0 = startDeg * M_PI / 180, sweep = sweepDeg * M_PI / 180;
    const QPointF start(cx + rx * std::cos(a0), cy + ry * std::sin(a0));
    // After a close, lineTo would first move back to the old contour's start and draw a line from
    // there; starting a new contour at the arc avoids that.
    if (forceMoveTo || verbs_.empty() || needMove_) moveTo(start); else lineTo(start);
    // The small subtraction keeps rounding from adding a piece: a sweep computed a hair above 90
    // degrees still gives 1, while 100 degrees gives two pieces of 50. A zero sweep gives one
    // cubic with all its points at the start.
    const int n = std::max(1, int(std::ceil(std::fabs(sweep) / (M_PI / 2) - 1e-9)));
    // k is the tangent handle length, as a fraction of the radius, that makes a cubic follow a
    // circular arc: about 0.5523 for 90 degrees. A negative sweep makes both step and k negative,
    // so the same formulas run the arc backwards.
    const double step = sweep / n, k = 4.0 / 3.0 * std::tan(step / 4);
    double a = a0;
    for (int i = 0; i < n; ++i) {
        const double b = a + step;
        const double c0 = std::cos(a), s0 = std::sin(a), c1 = std::cos(b), s1 = std::sin(b);
        cubicTo(cx + rx * (c0 - k * s0), cy + ry * (s0 + k * c0), cx + rx * (c1 + k * s1), cy + ry * (s1 - k * c1),
                cx + rx * c1, cy + ry * s1);
        a = b;
    }
    return *this;
}

QRectF Path::bounds() const {
    if (pts_.empty()) return QRectF();
    // Seeded from the first point, not from zero, so that the origin isn't pulled into the box of
    // a path lying elsewhere.
    double x0 = pts_[0].x(), x1 = x0, y0 = pts_[0].y(), y1 = y0;
    for (const QPointF& p : pts_) {
        x0 = std::min(x0, p.x()); x1 = std::max(x1, p.x()); y0 = std::min(y0, p.y()); y1 = std::max(y1, p.y());
    }
    return QRectF(QPointF(x0, y0), QPointF(x1, y1));
}

QRectF Path::tightBounds() const { return qpath().boundingRect(); }

bool Path::contains(double x, double y) const { return qpath().contains(QPointF(x, y)); }

void Path::transform(const QTransform& t) {
    for (QPointF& p : pts_) p = t.map(p);
    if (t.type() >= QTransform::TxProject) {
        // Perspective cannot keep conics exact: leave them as they are mapped, a close approximation.
    }
    // A line drawn after a close restarts from this point, so it has to move along with the
    // contour it belongs to.
    lastMove_ = t.map(lastMove_);
    qdirty_ = true;
}

Path Path::transformed(const QTransform& t) const {
    Path p = *this;
    p.transform(t);
    return p;
}

// Curves and lines are handed over with the previous end point put in front, since the lists store
// just the new points. The array passed to f is local and valid only during that call. Verbs other
// than conics get weight 1.
void Path::iterate(const std::function<void(Verb, const QPointF*, double)>& f, bool forceClose) const {
    size_t pi = 0, wi = 0;
    QPointF start, last;
    bool open = false;
    auto closeLine = [&] {
        const QPointF pts[2] = {last, start};
        f(Verb::Close, pts, 1);
        last = start;
        open = false;
    };
    for (Verb v : verbs_) {
        QPointF pts[4];
        switch (v) {
            case Verb::Move:
                // A new Move ends the previous contour, so its closing line must be reported
                // before start is overwritten. A contour already closed has open cleared and isn't
                // closed twice. Forced closes arrive as Verb::Close, just like stored ones.
                if (open && forceClose) closeLine();
                start = last = pts_[pi++];
                pts[0] = start;
                f(Verb::Move, pts, 1);
                open = true;
                break;
            case Verb::Line: pts[0] = last; pts[1] = pts_[pi++]; last = pts[1]; f(v, pts, 1); break;
            case Verb::Quad: pts[0] = last; pts[1] = pts_[pi]; pts[2] = pts_[pi + 1]; pi += 2; last = pts[2]; f(v, pts, 1); break;
            case Verb::Conic:
                pts[0] = last; pts[1] = pts_[pi]; pts[2] = pts_[pi + 1]; pi += 2; last = pts[2];
                f(v, pts, weights_[wi++]);
                break;
            case Verb::Cubic:
                pts[0] = last; pts[1] = pts_[pi]; pts[2] = pts_[pi + 1]; pts[3] = pts_[pi + 2]; pi += 3; last = pts[3];
                f(v, pts, 1);
                break;
            case Verb::Close: closeLine(); break;
        }
    }
    if (open && forceClose) closeLine();
}

namespace {
// A conic as quadratic pieces (recursive halving, 8 pieces), close enough at any drawing scale.
void ConicToQuads(QPainterPath& q, QPointF p0, QPointF p1, QPointF p2, double w, int depth) {
    if (depth == 0) {
        q.quadTo(p1, p2);
        return;
    }
    // Splits the conic at its middle m, with a and b as the new control points. For a unit quarter
    // circle from (1, 0) via (1, 1) to (0, 1) with w = 0.7071, m is (0.7071, 0.7071), which lies
    // on the circle.
    const QPointF a = (p0 + w * p1) / (1 + w), b = (w * p1 + p2) / (1 + w);
    const QPointF m = (p0 + 2 * w * p1 + p2) / (2 + 2 * w);
    // Each halving brings the weight closer to 1: 0.7071 becomes 0.9239, then 0.9808, then 0.9952.
    // A conic of weight 1 is exactly a quadratic, which is why the weight can be dropped at depth
    // 0.
    const double nw = std::sqrt((1 + w) / 2);
    ConicToQuads(q, p0, a, m, nw, depth - 1);
    ConicToQuads(q, m, b, p2, nw, depth - 1);
}
}  // namespace

// Though const, this writes the mutable cache when the path has changed, so that call isn't a pure
// read. The returned reference shows the new shape after a later change and another call.
const QPainterPath& Path::qpath() const {
    if (!qdirty_) return q_;
    QPainterPath q;
    q.setFillRule(fill_ == FillType::EvenOdd ? Qt::OddEvenFill : Qt::WindingFill);
    // The verbs walked directly (as iterate walks them) into a path sized at once: a point is an
    // element, a close at most one more, a conic's eight quadratics three each.
    const size_t room = pts_.size() + verbs_.size() + 24 * weights_.size();
    // QPainterPath::reserve takes an int. Past that range the reservation is skipped, which costs
    // reallocations but doesn't alter the result.
    if (room <= size_t(std::numeric_limits<int>::max())) q.reserve(int(room));
    size_t pi = 0, wi = 0;
    QPointF start, last;
    for (Verb v : verbs_) {
        switch (v) {
            case Verb::Move: start = last = pts_[pi++]; q.moveTo(last); break;
            case Verb::Line: last = pts_[pi++]; q.lineTo(last); break;
            case Verb::Quad: q.quadTo(pts_[pi], pts_[pi + 1]); last = pts_[pi + 1]; pi += 2; break;
            case Verb::Conic:
                ConicToQuads(q, last, pts_[pi], pts_[pi + 1], weights_[wi++], 3);
                last = pts_[pi + 1];
                pi += 2;
                break;
            case Verb::Cubic: q.cubicTo(pts_[pi], pts_[pi + 1], pts_[pi + 2]); last = pts_[pi + 2]; pi += 3; break;
            case Verb::Close: q.closeSubpath(); last = start; break;
        }
    }
    q_ = q;
    qdirty_ = false;
    return q_;
}

Path Path::strokeToFill(const Paint& p) const {
    QPen pen = detail::StrokePen(p);
    // A zero-width pen is cosmetic and has no area of its own to outline, so it is given width 1
    // in the path's own units; no transform is known here.
    if (p.strokeWidth <= 0) pen.setWidthF(1.0);
    QPainterPathStroker s(pen);
    Path out = FromQPainterPath(s.createStroke(qpath()));
    // A stroke outline can overlap itself at joins and where the line crosses itself. Even-odd
    // filling would leave holes in those places.
    out.setFillType(FillType::Winding);
    return out;
}

// Both operands carry their own fill rule into Qt through qpath(). Every call returns a value; an
// empty result is an empty path, not an empty optional.
std::optional<Path> Path::op(const Path& other, PathOp o) const {
    QPainterPath r;
    switch (o) {
        case PathOp::Union: r = qpath().united(other.qpath()); break;
        case PathOp::Difference: r = qpath().subtracted(other.qpath()); break;
        case PathOp::Intersect: r = qpath().intersected(other.qpath()); break;
    }
    return FromQPainterPath(r);
}

}  // namespace gfx
