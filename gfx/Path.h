#pragma once
// Vector paths: move, line, quadratic, conic, cubic and close verbs with a fill rule; bounds,
// transforms, iteration, stroking to a fill path, boolean operations and SVG path data.
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTransform>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace gfx {

enum class FillType { Winding, EvenOdd };
enum class Verb { Move, Line, Quad, Conic, Cubic, Close };
enum class PathOp { Union, Difference, Intersect };

class Paint;

class Path {
public:
    Path() = default;
    static Path Rect(const QRectF& r);
    static Path Oval(const QRectF& r);
    static Path RoundRect(const QRectF& r, double rx, double ry);
    static Path Circle(double cx, double cy, double r);
    static Path Polygon(const std::vector<QPointF>& pts, bool close);
    // From a QPainterPath (quadratics come back as cubics).
    static Path FromQPainterPath(const QPainterPath& p);

    Path& moveTo(double x, double y);
    Path& lineTo(double x, double y);
    Path& quadTo(double x1, double y1, double x2, double y2);
    Path& conicTo(double x1, double y1, double x2, double y2, double w);
    Path& cubicTo(double x1, double y1, double x2, double y2, double x3, double y3);
    Path& close();
    Path& moveTo(QPointF p) { return moveTo(p.x(), p.y()); }
    Path& lineTo(QPointF p) { return lineTo(p.x(), p.y()); }
    Path& addRect(const QRectF& r);
    Path& addOval(const QRectF& r);
    Path& addCircle(double cx, double cy, double r);
    Path& addRoundRect(const QRectF& r, double rx, double ry);
    Path& addPath(const Path& p);
    // An arc of the ellipse in r from startDeg sweeping sweepDeg (clockwise for positive, y down).
    Path& arcTo(const QRectF& r, double startDeg, double sweepDeg, bool forceMoveTo);

    void setFillType(FillType f) { fill_ = f; qdirty_ = true; }
    FillType fillType() const { return fill_; }
    bool isEmpty() const { return verbs_.empty(); }
    int countVerbs() const { return int(verbs_.size()); }
    int countPoints() const { return int(pts_.size()); }
    // Bounds of the points (control points included) and of the curve itself.
    QRectF bounds() const;
    QRectF tightBounds() const;
    bool contains(double x, double y) const;
    Path transformed(const QTransform& t) const;
    void transform(const QTransform& t);
    void reset() { verbs_.clear(); pts_.clear(); weights_.clear(); qdirty_ = true; }
    // Room for that many points (and as many verbs) without growing.
    void reserve(size_t points) { verbs_.reserve(points); pts_.reserve(points); }

    // Visits every verb with its points: Move 1, Line 2 (start, end), Quad 3, Conic 3 (w given),
    // Cubic 4, Close 2 (the closing line). With forceClose every open contour gets a closing line.
    void iterate(const std::function<void(Verb, const QPointF* pts, double w)>& f, bool forceClose = false) const;

    // Qt's view of the path (conics become quadratic pieces), cached.
    const QPainterPath& qpath() const;
    // The area a stroke paint covers, as a fill path (width 0 counts as 1 device pixel).
    Path strokeToFill(const Paint& p) const;
    std::optional<Path> op(const Path& other, PathOp op) const;

    // SVG "d" attribute text; empty optional on a syntax error.
    static std::optional<Path> FromSvg(const QString& d);
    // The same from UTF-8 text (ASCII read directly, without a copy).
    static std::optional<Path> FromSvgUtf8(std::string_view utf8);
    QString toSvg() const;

    const std::vector<Verb>& verbs() const { return verbs_; }
    const std::vector<QPointF>& points() const { return pts_; }

private:
    void ensureMove();
    // Room for a shape of that many more verbs, points and weights, growing geometrically.
    void grow(size_t verbs, size_t points, size_t weights);
    std::vector<Verb> verbs_;
    std::vector<QPointF> pts_;
    std::vector<double> weights_;  // one per conic
    FillType fill_ = FillType::Winding;
    bool needMove_ = true;
    QPointF lastMove_;
    mutable QPainterPath q_;
    mutable bool qdirty_ = true;
};

}  // namespace gfx
