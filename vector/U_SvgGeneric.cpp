#include "vector/U_SvgGeneric.h"
#include "core/U_AdvancedParams.h"
#include "core/U_ParallelFor.h"
#include "vector/U_SvgOutline.h"
#include "vector/U_SvgSyntax.h"
#include "vector/U_VectDocument.h"
#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace {

const std::array<std::string_view, 16> kSkipped = {
    "defs", "clippath", "mask", "marker", "pattern", "symbol", "lineargradient", "radialgradient",
    "filter", "metadata", "title", "desc", "text", "image", "foreignobject", "style"};

bool Skipped(const std::string& n) { return std::find(kSkipped.begin(), kSkipped.end(), n) != kSkipped.end(); }

// The self-union's cost grows faster than the path (ours and Qt's clipper): larger paths keep their
// own outline (the document fills it even-odd).
constexpr int kMaxSelfUnionVerbs = 20000;

bool FiniteRect(const QRectF& r) {
    return std::isfinite(r.left()) && std::isfinite(r.top()) && std::isfinite(r.right()) && std::isfinite(r.bottom());
}

// A shape element as the walk leaves it: the attribute values its outline needs (views into the
// text) and its computed paint. Its paths are made later, on the thread that converts it, so the
// walk stays light and every path is freed where it was allocated.
enum class TSvgKind : uint8_t { Path, Rect, Circle, Ellipse, Line, Polygon, Polyline };
struct TSvgElement {
    TSvgKind Kind = TSvgKind::Path;
    std::array<std::string_view, 6> A;  // in the order ElementPath reads them
    bool Fill = false, Stroke = false, EvenOdd = false;
    gfx::Color FillColor = 0, StrokeColor = 0;
    float StrokeWidth = 1, Miter = 4;
    gfx::Cap Cap = gfx::Cap::Butt;
    gfx::Join Join = gfx::Join::Miter;
    QTransform Matrix;
};

// An element's shapes: the fill first, then the stroke; either may be missing.
struct TElementShapes {
    TSvgShape Shape[2];
    int Count = 0;
};

float Len(std::string_view v, float def = 0) { return ParseSvgLength(v, def); }

// The element's own outline, empty when it has none.
gfx::Path ElementPath(const TSvgElement& e) {
    gfx::Path p;
    switch (e.Kind) {
        case TSvgKind::Path: {
            if (e.A[0].empty()) break;
            std::optional<gfx::Path> r = gfx::Path::FromSvgUtf8(e.A[0]);
            if (r && FiniteRect(r->bounds())) p = std::move(*r);
            break;
        }
        case TSvgKind::Rect: {
            const float x = Len(e.A[0]), y = Len(e.A[1]), w = Len(e.A[2]), h = Len(e.A[3]);
            float rx = Len(e.A[4], -1), ry = Len(e.A[5], -1);
            if (rx < 0) rx = std::max(0.0f, ry);
            if (ry < 0) ry = rx;
            if (w > 0 && h > 0) {
                const QRectF r(x, y, w, h);
                if (rx > 0 || ry > 0) p.addRoundRect(r, rx, ry);
                else p.addRect(r);
            }
            break;
        }
        case TSvgKind::Circle:
        case TSvgKind::Ellipse: {
            const float cx = Len(e.A[0]), cy = Len(e.A[1]);
            const float rx = Len(e.A[2]);
            const float ry = e.Kind == TSvgKind::Circle ? rx : Len(e.A[3]);
            if (rx > 0 && ry > 0) p.addOval(QRectF(double(cx) - rx, double(cy) - ry, 2.0 * rx, 2.0 * ry));
            break;
        }
        case TSvgKind::Line:
            p.moveTo(Len(e.A[0]), Len(e.A[1]));
            p.lineTo(Len(e.A[2]), Len(e.A[3]));
            break;
        case TSvgKind::Polygon:
        case TSvgKind::Polyline: {
            const std::vector<float> v = ParseSvgNumbers(e.A[0]);
            std::vector<QPointF> pts;
            pts.reserve(v.size() / 2);
            for (size_t i = 0; i + 1 < v.size(); i += 2) pts.emplace_back(v[i], v[i + 1]);
            if (pts.size() >= 2) p = gfx::Path::Polygon(pts, e.Kind == TSvgKind::Polygon);
            break;
        }
    }
    return p;
}

void AddShape(TElementShapes& out, gfx::Path p, gfx::Color c, bool simple) {
    if (p.isEmpty() || !FiniteRect(p.bounds())) return;
    out.Shape[out.Count++] = TSvgShape{std::move(p), c, simple};
}

// The element's shapes in root user units. The stroke is made first so that the path itself can
// become the fill without a copy.
void ElementShapes(const TSvgElement& e, TElementShapes& out) {
    out.Count = 0;
    gfx::Path path = ElementPath(e);
    if (path.isEmpty()) return;
    // Rectangles and ovals are single contours that never cross themselves.
    const bool simple = e.Kind == TSvgKind::Rect || e.Kind == TSvgKind::Circle || e.Kind == TSvgKind::Ellipse;
    const QRectF b = e.Kind == TSvgKind::Circle ? path.bounds() : QRectF();
    const bool circle = !b.isEmpty();
    gfx::Path outline;
    if (e.Stroke && circle) {
        // A circle's stroke is the ring between two circles (joins and caps play no part):
        // two loops that never cross, filled even-odd, curves kept.
        const QPointF o = b.center();
        const double r = b.width() / 2, h = double(e.StrokeWidth) / 2;
        outline.addCircle(o.x(), o.y(), r + h);
        if (r > h) outline.addCircle(o.x(), o.y(), r - h);
        outline.setFillType(gfx::FillType::EvenOdd);
    } else if (e.Stroke) {
        gfx::Paint p;
        p.setStroke(e.StrokeWidth);
        p.cap = e.Cap;
        p.join = e.Join;
        p.miter = e.Miter;
        // On a copy: the stroker leaves Qt's form of the path cached in the path it strokes.
        outline = gfx::Path(path).strokeToFill(p);
    }
    if (e.Fill) {
        if (e.EvenOdd) path.setFillType(gfx::FillType::EvenOdd);
        path.transform(e.Matrix);
        AddShape(out, std::move(path), e.FillColor, simple);
    }
    if (e.Stroke) {
        outline.transform(e.Matrix);
        AddShape(out, std::move(outline), e.StrokeColor, circle);
    }
}

struct TWalk {
    TSvgParseState S;
    std::vector<TSvgElement> Elements;
    bool SeenSvg = false;
    float Width = 0, Height = 0;
    bool HasViewBox = false;
    QRectF ViewBox;
    // With a sink, elements leave in batches of BatchElements once the root fixed the drawing's
    // size (SizeFixed); the sink answers false to stop the walk.
    std::function<bool(std::vector<TSvgElement>&)> Sink;
    size_t BatchElements = 0;
    bool SizeFixed = false, Stopped = false;

    // The element as a shape element, unless it has no shape or nothing of it shows.
    void Collect(const TSvgTag& t, TSvgStyle& st) {
        const std::string& n = t.Name;
        TSvgElement e;
        const TSvgAttrs& a = t.Attrs;
        if (n == "path") {
            e.Kind = TSvgKind::Path;
            e.A[0] = SvgAttr(a, "d");
        } else if (n == "rect") {
            e.Kind = TSvgKind::Rect;
            e.A = {SvgAttr(a, "x"), SvgAttr(a, "y"), SvgAttr(a, "width"), SvgAttr(a, "height"), SvgAttr(a, "rx"),
                   SvgAttr(a, "ry")};
        } else if (n == "circle") {
            e.Kind = TSvgKind::Circle;
            e.A[0] = SvgAttr(a, "cx"), e.A[1] = SvgAttr(a, "cy"), e.A[2] = SvgAttr(a, "r");
        } else if (n == "ellipse") {
            e.Kind = TSvgKind::Ellipse;
            e.A[0] = SvgAttr(a, "cx"), e.A[1] = SvgAttr(a, "cy"), e.A[2] = SvgAttr(a, "rx"), e.A[3] = SvgAttr(a, "ry");
        } else if (n == "line") {
            e.Kind = TSvgKind::Line;
            e.A[0] = SvgAttr(a, "x1"), e.A[1] = SvgAttr(a, "y1"), e.A[2] = SvgAttr(a, "x2"), e.A[3] = SvgAttr(a, "y2");
            st.Fill = "none";  // a line is never filled, nor are shapes wrongly nested in it
        } else if (n == "polygon" || n == "polyline") {
            e.Kind = n == "polygon" ? TSvgKind::Polygon : TSvgKind::Polyline;
            e.A[0] = SvgAttr(a, "points");
        } else {
            return;
        }
        if (st.Hidden) return;
        e.Fill = st.Opacity * st.FillOpacity > 0.02f && ParseSvgColor(S, st.Fill, e.FillColor);
        e.Stroke = st.StrokeWidth > 0 && st.Opacity * st.StrokeOpacity > 0.02f && ParseSvgColor(S, st.Stroke, e.StrokeColor);
        if (!e.Fill && !e.Stroke) return;
        e.EvenOdd = st.EvenOdd;
        e.StrokeWidth = st.StrokeWidth;
        e.Miter = st.Miter;
        e.Cap = st.Cap;
        e.Join = st.Join;
        e.Matrix = st.Matrix;
        Elements.push_back(e);
        if (Sink && SizeFixed && Elements.size() >= BatchElements && !Sink(Elements)) Stopped = true;
    }

    void Run() {
        std::vector<TSvgStyle> stack(1);
        int skip = 0;
        size_t pos = 0;
        TSvgTag tag;
        while (!Stopped && NextSvgTag(S, pos, tag)) {
            if (tag.IsClose) {
                if (skip == 0) {
                    if (stack.size() > 1) stack.pop_back();
                } else {
                    --skip;
                }
                continue;
            }
            if (skip == 0 && !Skipped(tag.Name) && (tag.SelfClose || int(stack.size()) <= kMaxSvgStyleDepth)) {
                TSvgStyle st = stack.back();
                ComputeSvgStyle(S, st, tag.Attrs, tag.Name);
                if (tag.Name == "svg" && !SeenSvg) {
                    SeenSvg = true;
                    Width = ParseSvgLength(SvgAttr(tag.Attrs, "width"), 0);
                    Height = ParseSvgLength(SvgAttr(tag.Attrs, "height"), 0);
                    const std::vector<float> vb = ParseSvgNumbers(SvgAttr(tag.Attrs, "viewBox"));
                    if (vb.size() == 4 && vb[2] > 0 && vb[3] > 0) {
                        HasViewBox = true;
                        ViewBox = QRectF(vb[0], vb[1], vb[2], vb[3]);
                    }
                    // Without a viewBox or a size the drawing is sized by all its shapes.
                    SizeFixed = HasViewBox || (Width > 0 && Height > 0);
                }
                Collect(tag, st);
                if (!tag.SelfClose) stack.push_back(std::move(st));
            } else if (!tag.SelfClose) {
                ++skip;
            }
        }
    }
};

// The elements' shapes in order, made on the pool.
std::deque<TSvgShape> ElementsToShapes(const std::vector<TSvgElement>& Elements) {
    std::vector<TElementShapes> made(Elements.size());
    ParallelForRange(
        0, int(Elements.size()),
        [&](int lo, int hi) {
            for (int i = lo; i < hi; ++i) ElementShapes(Elements[size_t(i)], made[size_t(i)]);
        },
        16);
    std::deque<TSvgShape> out;
    for (TElementShapes& m : made)
        for (int k = 0; k < m.Count; ++k) out.push_back(std::move(m.Shape[k]));
    return out;
}

// A region of flat loops (closed implicitly), its area from their bounds.
TVectorizeRegion PolygonRegion(std::vector<TSvgPolygon>& Loops, gfx::Color Color) {
    TVectorizeRegion r;
    r.Color = Color;
    r.Loops.reserve(Loops.size());
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool first = true;
    for (const TSvgPolygon& poly : Loops) {
        TVectorizeLoop l;
        l.Start = poly[0];
        l.Segments.reserve(poly.size() - 1);
        for (size_t k = 1; k < poly.size(); ++k) l.Segments.push_back(TVectorizeSegment{false, QPointF(), QPointF(), poly[k]});
        for (const QPointF& q : poly) {
            x0 = first ? q.x() : std::min(x0, q.x());
            x1 = first ? q.x() : std::max(x1, q.x());
            y0 = first ? q.y() : std::min(y0, q.y());
            y1 = first ? q.y() : std::max(y1, q.y());
            first = false;
        }
        r.Loops.push_back(std::move(l));
    }
    const double area = (x1 - x0) * (y1 - y0);
    r.Area = std::isfinite(area) ? int64_t(std::clamp(std::nearbyint(area), 0.0, 9e18)) : 0;
    return r;
}

// The path's outlines as polygons: straight paths as they are, curved ones flattened by Qt (as
// its clipper flattens them).
void PathPolygons(const gfx::Path& p, std::vector<TSvgPolygon>& out) {
    out.clear();
    bool curved = false;
    for (gfx::Verb v : p.verbs())
        if (v != gfx::Verb::Move && v != gfx::Verb::Line && v != gfx::Verb::Close) curved = true;
    if (curved) {
        for (const QPolygonF& q : p.qpath().toSubpathPolygons()) out.emplace_back(q.begin(), q.end());
        return;
    }
    p.iterate([&](gfx::Verb v, const QPointF* q, double) {
        if (v == gfx::Verb::Move) out.emplace_back(1, q[0]);
        else if (v == gfx::Verb::Line && !out.empty()) out.back().push_back(q[1]);
    });
}

// Buffers kept per thread. Each is reached once per shape through a call kept out of line, since
// code in a shared library that names a thread-local repeats its address lookup at each use.
struct TPolygonBuffers {
    std::vector<TSvgPolygon> Polys, Loops;
};
[[gnu::noinline]] TPolygonBuffers& ThreadPolygonBuffers() {
    thread_local TPolygonBuffers b;
    return b;
}
[[gnu::noinline]] TLoopBuilder& ThreadLoopBuilder() {
    thread_local TLoopBuilder b;
    return b;
}

// The shape's region. Its even-odd fill must equal the shape's own fill: an even-odd path and a
// simple one are that already; any other path is replaced by its union with itself, made here
// for flat outlines (curves flattened, unless nothing overlaps: then the path stays as it is)
// and by Qt's clipper (through simplified(), its self-union, which flattens curves) for what
// our union declines.
TVectorizeRegion ShapeRegion(const gfx::Path& p, gfx::Color Color, bool Simple) {
    if (Simple || p.fillType() == gfx::FillType::EvenOdd || p.countVerbs() > kMaxSelfUnionVerbs)
        return SkPathToRegion(p, Color);
    TPolygonBuffers& buf = ThreadPolygonBuffers();
    std::vector<TSvgPolygon>& polys = buf.Polys;
    std::vector<TSvgPolygon>& loops = buf.Loops;
    PathPolygons(p, polys);
    bool unchanged = false;
    if (SvgPolygonSelfUnion(polys, false, loops, &unchanged))
        return unchanged ? SkPathToRegion(p, Color) : PolygonRegion(loops, Color);
    return SkPathToRegion(gfx::Path::FromQPainterPath(p.qpath().simplified()), Color);
}

// Conic to four quadratics (two halvings), as quadratic control polygons.
void ConicQuads(TLoopBuilder& b, QPointF p0, QPointF p1, QPointF p2, double w, int depth) {
    if (depth == 0) {
        b.QuadTo(p0, p1, p2);
        return;
    }
    const double s = 1 + w;
    const QPointF a = (p0 + w * p1) / s, c = (w * p1 + p2) / s, m = (p0 + 2 * w * p1 + p2) / (2 * s);
    const double w2 = std::sqrt(s / 2);
    ConicQuads(b, p0, a, m, w2, depth - 1);
    ConicQuads(b, m, c, p2, w2, depth - 1);
}

}  // namespace

float SvgOpenScale(float L, bool Enlarge) {
    if (!(L > 0)) return 1;
    const int size = SvgOpenSize.load();
    if (size > 0) return float(size) / L;
    if (size < 0 && Enlarge) return std::max(1.0f, 1024.0f / L);
    return 1;
}

// ---- Loop builder ----

void TLoopBuilder::MoveTo(QPointF p) {
    Flush();
    Loop.Start = p;
    Loop.Segments.clear();
    N = 0;
    InLoop = true;
}

void TLoopBuilder::AddSegment(const TVectorizeSegment& s) {
    if (!InLoop) return;
    if (size_t(N) == Loop.Segments.size()) Loop.Segments.resize(std::max<size_t>(16, size_t(N) * 2));
    Loop.Segments[size_t(N)] = s;
    ++N;
}

void TLoopBuilder::LineTo(QPointF p) { AddSegment(TVectorizeSegment{false, QPointF(), QPointF(), p}); }

void TLoopBuilder::CubicTo(QPointF c1, QPointF c2, QPointF p) { AddSegment(TVectorizeSegment{true, c1, c2, p}); }

void TLoopBuilder::QuadTo(QPointF p0, QPointF q, QPointF p2) {
    const double k = double(2.0f / 3.0f);
    CubicTo(p0 + (q - p0) * k, p2 + (q - p2) * k, p2);
}

void TLoopBuilder::Flush() {
    if (!InLoop) return;
    // The finished loop gets its segments cut to size; the growing array stays for the next.
    if (N > 0) {
        TVectorizeLoop done;
        done.Start = Loop.Start;
        done.Segments.assign(Loop.Segments.begin(), Loop.Segments.begin() + N);
        Loops.push_back(std::move(done));
    }
    Loop.Segments.clear();
    N = 0;
    InLoop = false;
}

TVectorizeRegion SkPathToRegion(const gfx::Path& Path, gfx::Color Color) {
    TLoopBuilder& b = ThreadLoopBuilder();  // its growing segment array is reused from call to call
    b.Loops.clear();
    b.Loop.Segments.clear();
    b.N = 0;
    b.InLoop = false;
    Path.iterate(
        [&](gfx::Verb v, const QPointF* p, double w) {
            switch (v) {
                case gfx::Verb::Move: b.MoveTo(p[0]); break;
                case gfx::Verb::Line: b.LineTo(p[1]); break;
                case gfx::Verb::Quad: b.QuadTo(p[0], p[1], p[2]); break;
                case gfx::Verb::Conic: ConicQuads(b, p[0], p[1], p[2], w, 2); break;
                case gfx::Verb::Cubic: b.CubicTo(p[1], p[2], p[3]); break;
                case gfx::Verb::Close: b.Flush(); break;
            }
        },
        true);
    b.Flush();
    TVectorizeRegion r;
    r.Color = Color;
    r.Loops = std::move(b.Loops);
    const QRectF bb = Path.bounds();
    const double area = bb.width() * bb.height();
    r.Area = std::isfinite(area) ? int64_t(std::clamp(std::nearbyint(area), 0.0, 9e18)) : 0;
    return r;
}

// ---- The generic reader ----

std::deque<TSvgShape> WalkSvgShapes(std::string_view Text, float* Width, float* Height, QRectF* ViewBox) {
    TWalk w;
    w.S.Text = Text;
    ScanSvgDefinitions(w.S);
    w.Run();
    if (Width) *Width = w.Width;
    if (Height) *Height = w.Height;
    if (ViewBox) *ViewBox = w.HasViewBox ? w.ViewBox : QRectF();
    return ElementsToShapes(w.Elements);
}

namespace {

// How the drawing maps to the picture: the viewBox (or the size, or the shapes' bounds) fitted
// uniformly and centred, at the opening scale.
struct TSvgView {
    QTransform Map;
    double Width = 0, Height = 0, S = 1;
};

// False when the drawing has no usable size. Shapes is looked at only when the root gave
// neither a viewBox nor a size.
bool SvgViewOf(const TWalk& w, const std::deque<TSvgShape>& Shapes, TSvgView& v) {
    double width = w.Width, height = w.Height;
    QRectF vb;
    if (w.HasViewBox) {
        vb = w.ViewBox;
    } else if (width > 0 && height > 0) {
        vb = QRectF(0, 0, width, height);
    } else {
        QRectF u;
        for (const TSvgShape& s : Shapes) u = u.united(s.Path.tightBounds());
        const double l = std::floor(u.left()), t = std::floor(u.top());
        vb = QRectF(l, t, std::ceil(u.right()) - l, std::ceil(u.bottom()) - t);
    }
    if (!(width > 0) || !(height > 0)) {
        width = vb.width();
        height = vb.height();
    }
    if (!(vb.width() > 0) || !(vb.height() > 0) || !(width > 0) || !(height > 0) || !FiniteRect(vb)) return false;
    const double fit = std::min(width / vb.width(), height / vb.height());
    const double L = std::max(width, height);
    double S = SvgOpenScale(float(L), true);
    if (L * S > kMaxSvgOpenSide) S = kMaxSvgOpenSide / L;
    // The viewBox fitted uniformly and centred (the default aspect-ratio rule).
    v.Map = QTransform(1, 0, 0, 1, -vb.left(), -vb.top()) * QTransform::fromScale(fit * S, fit * S) *
            QTransform(1, 0, 0, 1, (width - vb.width() * fit) / 2 * S, (height - vb.height() * fit) / 2 * S);
    v.Width = width;
    v.Height = height;
    v.S = S;
    return true;
}

// The shape's region once mapped to the picture; none when the mapped path is not finite.
TVectorizeRegion MappedShapeRegion(gfx::Path& Path, gfx::Color Color, bool Simple, const QTransform& Map) {
    Path.transform(Map);
    return FiniteRect(Path.bounds()) ? ShapeRegion(Path, Color, Simple) : TVectorizeRegion();
}

// The shapes' regions appended in order (shapes without one leave none). Shapes are
// independent: each becomes its region on the pool, the order kept by index, so the result is
// the same for every worker count.
void AppendShapeRegions(std::deque<TSvgShape>& Shapes, const QTransform& Map, TVectorizeRegions& Out) {
    const int n = int(Shapes.size());
    std::vector<TVectorizeRegion> regions(static_cast<size_t>(n));
    ParallelForRange(
        0, n,
        [&](int lo, int hi) {
            for (int i = lo; i < hi; ++i) {
                TSvgShape& s = Shapes[size_t(i)];
                gfx::Path p = std::move(s.Path);  // the shape's memory goes as the regions grow
                regions[size_t(i)] = MappedShapeRegion(p, s.Color, s.Simple, Map);
            }
        },
        16);
    Shapes.clear();
    for (TVectorizeRegion& r : regions)
        if (!r.Loops.empty()) Out.push_back(std::move(r));
}

// The elements' regions appended in order, as AppendShapeRegions(ElementsToShapes(...)) would
// append them; answers how many shapes the elements had. Each element's shapes are made, mapped,
// converted and freed on one pool thread, so no path crosses threads.
size_t AppendElementRegions(const std::vector<TSvgElement>& Elements, const QTransform& Map, TVectorizeRegions& Out) {
    struct TMade {
        TVectorizeRegion Region[2];
        int Shapes = 0;
    };
    const int n = int(Elements.size());
    std::vector<TMade> made(static_cast<size_t>(n));
    ParallelForRange(
        0, n,
        [&](int lo, int hi) {
            TElementShapes m;
            for (int i = lo; i < hi; ++i) {
                ElementShapes(Elements[size_t(i)], m);
                TMade& out = made[size_t(i)];
                out.Shapes = m.Count;
                for (int k = 0; k < m.Count; ++k)
                    out.Region[k] = MappedShapeRegion(m.Shape[k].Path, m.Shape[k].Color, m.Shape[k].Simple, Map);
            }
        },
        16);
    size_t shapes = 0;
    for (TMade& m : made) {
        shapes += size_t(m.Shapes);
        for (int k = 0; k < m.Shapes; ++k)
            if (!m.Region[k].Loops.empty()) Out.push_back(std::move(m.Region[k]));
    }
    return shapes;
}

// Batches of elements from the walk's thread to the converting one, a few at most waiting.
constexpr size_t kMaxWaitingBatches = 3;
struct TElementFeed {
    std::mutex M;
    std::condition_variable Cv;
    std::deque<std::vector<TSvgElement>> Waiting;
    // Converted batches go back to the walk to be filled again: nothing the walk allocates is
    // freed by another thread while it goes on allocating (which serialises both on the
    // allocator's lock).
    std::vector<std::vector<TSvgElement>> Spent;
    bool Done = false, Stop = false;
    std::exception_ptr Error;
};

}  // namespace

bool BuildGenericSvg(std::string_view Text, TGenericSvg& Out, size_t BatchShapes) {
    Out = TGenericSvg();
    TWalk w;
    w.S.Text = Text;
    size_t shapes = 0;
    TSvgView view;
    bool viewKnown = false;
    if (BatchShapes == 0) {
        ScanSvgDefinitions(w.S);
        w.Run();
    } else {
        // The walk runs on a thread of its own and hands its elements over in batches once the
        // drawing's size is known, so that they become regions while the walk goes on and only
        // a few batches are held at a time; what is left (all of it for a drawing sized by its
        // shapes) is converted after the walk.
        TElementFeed feed;
        w.BatchElements = BatchShapes;
        w.Elements.reserve(BatchShapes);
        w.Sink = [&feed, BatchShapes](std::vector<TSvgElement>& batch) {
            std::unique_lock lock(feed.M);
            feed.Cv.wait(lock, [&] { return feed.Stop || feed.Waiting.size() < kMaxWaitingBatches; });
            if (feed.Stop) return false;
            feed.Waiting.push_back(std::move(batch));
            if (!feed.Spent.empty()) {
                batch = std::move(feed.Spent.back());
                feed.Spent.pop_back();
            } else {
                batch = std::vector<TSvgElement>();
                lock.unlock();
                batch.reserve(BatchShapes);
                lock.lock();
            }
            batch.clear();
            feed.Cv.notify_all();
            return true;
        };
        std::thread walker([&] {
            try {
                ScanSvgDefinitions(w.S);
                w.Run();
            } catch (...) {
                const std::lock_guard lock(feed.M);
                feed.Error = std::current_exception();
            }
            const std::lock_guard lock(feed.M);
            feed.Done = true;
            feed.Cv.notify_all();
        });
        // Stops and joins the walk however this scope is left.
        struct TJoin {
            TElementFeed& F;
            std::thread& T;
            ~TJoin() {
                {
                    const std::lock_guard lock(F.M);
                    F.Stop = true;
                }
                F.Cv.notify_all();
                T.join();
            }
        } join{feed, walker};
        for (;;) {
            std::vector<TSvgElement> batch;
            {
                std::unique_lock lock(feed.M);
                feed.Cv.wait(lock, [&] { return feed.Done || !feed.Waiting.empty(); });
                if (feed.Waiting.empty()) break;
                batch = std::move(feed.Waiting.front());
                feed.Waiting.pop_front();
                feed.Cv.notify_all();
            }
            // The walk fixed the size (read only after its first batch) before handing any over.
            if (!viewKnown) {
                if (!SvgViewOf(w, {}, view)) return false;
                viewKnown = true;
            }
            shapes += AppendElementRegions(batch, view.Map, Out.Regions);
            const std::lock_guard lock(feed.M);
            feed.Spent.push_back(std::move(batch));
        }
        if (feed.Error) std::rethrow_exception(feed.Error);
    }
    if (viewKnown) {
        shapes += AppendElementRegions(w.Elements, view.Map, Out.Regions);
    } else {
        std::deque<TSvgShape> rest = ElementsToShapes(w.Elements);
        shapes += rest.size();
        if (shapes == 0 || !SvgViewOf(w, rest, view)) return false;
        AppendShapeRegions(rest, view.Map, Out.Regions);
    }
    w.Elements.clear();
    if (shapes == 0 || Out.Regions.empty()) return false;
    Out.Width = std::max(1, int(std::ceil(view.Width * view.S - 0.01)));
    Out.Height = std::max(1, int(std::ceil(view.Height * view.S - 0.01)));
    Out.Scale = float(view.S);
    return true;
}

gfx::ImagePtr ParseGenericSvg(std::string_view Text) {
    TGenericSvg g;
    if (!BuildGenericSvg(Text, g)) return nullptr;
    TVectorizeDrawMode mode;
    mode.PathWidth = 1;
    mode.OverlayWidth = 1;
    mode.OverlayOpacity = 1;
    gfx::ImagePtr img;
    SetVectorDocument(&img, std::move(g.Regions), {}, g.Width, g.Height, 0, 1, mode, true);
    return img;
}
