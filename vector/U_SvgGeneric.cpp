#include "vector/U_SvgGeneric.h"
#include "core/U_AdvancedParams.h"
#include "core/U_ParallelFor.h"
#include "vector/U_SvgSyntax.h"
#include "vector/U_VectDocument.h"
#include <algorithm>
#include <array>
#include <cmath>

namespace {

const std::array<std::string_view, 16> kSkipped = {
    "defs", "clippath", "mask", "marker", "pattern", "symbol", "lineargradient", "radialgradient",
    "filter", "metadata", "title", "desc", "text", "image", "foreignobject", "style"};

bool Skipped(const std::string& n) { return std::find(kSkipped.begin(), kSkipped.end(), n) != kSkipped.end(); }

// The self-union is Qt's path clipper, whose cost grows faster than the path: larger paths keep
// their own outline (the document fills it even-odd).
constexpr int kMaxSelfUnionVerbs = 20000;

bool FiniteRect(const QRectF& r) {
    return std::isfinite(r.left()) && std::isfinite(r.top()) && std::isfinite(r.right()) && std::isfinite(r.bottom());
}

struct TWalk {
    TSvgParseState S;
    std::deque<TSvgShape> Shapes;  // no relocation: paths are not cheap to move
    bool SeenSvg = false;
    float Width = 0, Height = 0;
    bool HasViewBox = false;
    QRectF ViewBox;

    void Add(gfx::Path p, gfx::Color c, bool simple) {
        if (p.isEmpty() || !FiniteRect(p.bounds())) return;
        Shapes.push_back({std::move(p), c, simple});
    }

    void Emit(const gfx::Path& path, const TSvgStyle& st, bool simple) {
        if (path.isEmpty() || st.Hidden) return;
        gfx::Color c = 0;
        if (st.Opacity * st.FillOpacity > 0.02f && ParseSvgColor(S, st.Fill, c)) {
            gfx::Path f = path;
            if (st.EvenOdd) f.setFillType(gfx::FillType::EvenOdd);
            Add(f.transformed(st.Matrix), c, simple);
        }
        if (st.StrokeWidth > 0 && st.Opacity * st.StrokeOpacity > 0.02f && ParseSvgColor(S, st.Stroke, c)) {
            gfx::Paint p;
            p.setStroke(st.StrokeWidth);
            p.cap = st.Cap;
            p.join = st.Join;
            p.miter = st.Miter;
            Add(path.strokeToFill(p).transformed(st.Matrix), c, false);
        }
    }

    float Len(const TSvgTag& t, const char* name, float def = 0) { return ParseSvgLength(SvgAttr(t.Attrs, name), def); }

    // The element's own outline, empty when it has none.
    gfx::Path ElementPath(const TSvgTag& t, TSvgStyle& st) {
        const std::string& n = t.Name;
        gfx::Path p;
        if (n == "path") {
            const std::string_view d = SvgAttr(t.Attrs, "d");
            if (d.empty()) return p;
            std::optional<gfx::Path> r = gfx::Path::FromSvg(QString::fromUtf8(d.data(), qsizetype(d.size())));
            if (r && FiniteRect(r->bounds())) p = std::move(*r);
        } else if (n == "rect") {
            const float x = Len(t, "x"), y = Len(t, "y"), w = Len(t, "width"), h = Len(t, "height");
            float rx = Len(t, "rx", -1), ry = Len(t, "ry", -1);
            if (rx < 0) rx = std::max(0.0f, ry);
            if (ry < 0) ry = rx;
            if (w > 0 && h > 0) {
                const QRectF r(x, y, w, h);
                if (rx > 0 || ry > 0) p.addRoundRect(r, rx, ry);
                else p.addRect(r);
            }
        } else if (n == "circle" || n == "ellipse") {
            const float cx = Len(t, "cx"), cy = Len(t, "cy");
            const float rx = n == "circle" ? Len(t, "r") : Len(t, "rx");
            const float ry = n == "circle" ? rx : Len(t, "ry");
            if (rx > 0 && ry > 0) p.addOval(QRectF(double(cx) - rx, double(cy) - ry, 2.0 * rx, 2.0 * ry));
        } else if (n == "line") {
            p.moveTo(Len(t, "x1"), Len(t, "y1"));
            p.lineTo(Len(t, "x2"), Len(t, "y2"));
            st.Fill = "none";
        } else if (n == "polygon" || n == "polyline") {
            const std::vector<float> v = ParseSvgNumbers(SvgAttr(t.Attrs, "points"));
            std::vector<QPointF> pts;
            pts.reserve(v.size() / 2);
            for (size_t i = 0; i + 1 < v.size(); i += 2) pts.emplace_back(v[i], v[i + 1]);
            if (pts.size() >= 2) p = gfx::Path::Polygon(pts, n == "polygon");
        }
        return p;
    }

    void Run() {
        std::vector<TSvgStyle> stack(1);
        int skip = 0;
        size_t pos = 0;
        TSvgTag tag;
        while (NextSvgTag(S, pos, tag)) {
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
                    Width = Len(tag, "width");
                    Height = Len(tag, "height");
                    const std::vector<float> vb = ParseSvgNumbers(SvgAttr(tag.Attrs, "viewBox"));
                    if (vb.size() == 4 && vb[2] > 0 && vb[3] > 0) {
                        HasViewBox = true;
                        ViewBox = QRectF(vb[0], vb[1], vb[2], vb[3]);
                    }
                }
                const gfx::Path p = ElementPath(tag, st);
                // Rectangles and ovals are single contours that never cross themselves.
                const std::string& n = tag.Name;
                Emit(p, st, n == "rect" || n == "circle" || n == "ellipse");
                if (!tag.SelfClose) stack.push_back(std::move(st));
            } else if (!tag.SelfClose) {
                ++skip;
            }
        }
    }
};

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
    Loop.Segments.resize(size_t(N));
    Loop.Segments.shrink_to_fit();
    if (N > 0) Loops.push_back(std::move(Loop));
    Loop = TVectorizeLoop();
    N = 0;
    InLoop = false;
}

TVectorizeRegion SkPathToRegion(const gfx::Path& Path, gfx::Color Color) {
    TLoopBuilder b;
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
    return std::move(w.Shapes);
}

bool BuildGenericSvg(std::string_view Text, TGenericSvg& Out) {
    Out = TGenericSvg();
    TWalk w;
    w.S.Text = Text;
    ScanSvgDefinitions(w.S);
    w.Run();
    if (w.Shapes.empty()) return false;
    double width = w.Width, height = w.Height;
    QRectF vb;
    if (w.HasViewBox) {
        vb = w.ViewBox;
    } else if (width > 0 && height > 0) {
        vb = QRectF(0, 0, width, height);
    } else {
        QRectF u;
        for (const TSvgShape& s : w.Shapes) u = u.united(s.Path.tightBounds());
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
    const QTransform map = QTransform(1, 0, 0, 1, -vb.left(), -vb.top()) * QTransform::fromScale(fit * S, fit * S) *
                           QTransform(1, 0, 0, 1, (width - vb.width() * fit) / 2 * S, (height - vb.height() * fit) / 2 * S);
    // Shapes are independent: each becomes its region on the pool, the order kept by index, so the
    // result is the same for every worker count.
    const int n = int(w.Shapes.size());
    std::vector<TVectorizeRegion> regions(static_cast<size_t>(n));
    ParallelForRange(
        0, n,
        [&](int lo, int hi) {
            for (int i = lo; i < hi; ++i) {
                TSvgShape& s = w.Shapes[size_t(i)];
                gfx::Path p = s.Path.transformed(map);
                s.Path = gfx::Path();  // the shape's memory goes as the regions grow
                if (!FiniteRect(p.bounds())) continue;
                // The union with itself: outlines that do not overlap, so that the region's even-odd
                // fill equals the shape's own fill. Qt's clipper answers a union of a path with itself
                // unchanged, so it is asked through simplified(), its self-union, which flattens
                // curves to lines.
                if (!s.Simple && p.countVerbs() <= kMaxSelfUnionVerbs)
                    p = gfx::Path::FromQPainterPath(p.qpath().simplified());
                regions[size_t(i)] = SkPathToRegion(p, s.Color);
            }
        },
        16);
    for (TVectorizeRegion& r : regions)
        if (!r.Loops.empty()) Out.Regions.push_back(std::move(r));
    if (Out.Regions.empty()) return false;
    Out.Width = std::max(1, int(std::ceil(width * S - 0.01)));
    Out.Height = std::max(1, int(std::ceil(height * S - 0.01)));
    Out.Scale = float(S);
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
