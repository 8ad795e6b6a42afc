/*
 * Draws shapes, images and text onto a surface through a stack of saved matrix and clip states.
 * Draws that Qt can express go to a lazily opened QPainter, and long antialiased fills go to
 * cairo. The rest are rendered into temporary colour and coverage images in device space, which
 * composite() filters, clips and blends row by row into the target. The target is the surface or,
 * while layers are open, the image of the innermost one. The painter is kept between draws, so
 * code that changes the state must clear painterSynced_, and code that touches the pixels or
 * switches the target must flush() first.
 */
#include "gfx/Canvas.h"
#include "gfx/PaintInternal.h"
#include "gfx/Parallel.h"
#include "gfx/Pixel.h"
#include "gfx/Surface.h"
#include "gfx/Text.h"
#include <cairo.h>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace gfx {

namespace {

// Paths with more verbs than this are filled by cairo when antialiased: QPainter's antialiased
// rasteriser slows down badly on long crossing edges.
constexpr int kCairoVerbs = 64;
// Whether drawShape gives the fill to cairo: antialiased source-over fills of such paths.
bool CairoFills(const Path& path, const Paint& p) {
    // The limit is exclusive: a path of exactly 64 verbs still goes to QPainter. Source-over is
    // required because drawWithCairo never sets an operator and so gets cairo's default, OVER.
    return p.style == PaintStyle::Fill && p.antiAlias && path.countVerbs() > kCairoVerbs &&
           p.blendMode == BlendMode::SrcOver;
}

// Returns false and leaves out untouched for a mode Qt has no equivalent for, so callers that go
// on to use the value preset it to SourceOver.
bool QtMode(BlendMode m, QPainter::CompositionMode& out) {
    using C = QPainter::CompositionMode;
    switch (m) {
        case BlendMode::Clear: out = C::CompositionMode_Clear; return true;
        case BlendMode::Src: out = C::CompositionMode_Source; return true;
        case BlendMode::Dst: out = C::CompositionMode_Destination; return true;
        case BlendMode::SrcOver: out = C::CompositionMode_SourceOver; return true;
        case BlendMode::DstOver: out = C::CompositionMode_DestinationOver; return true;
        case BlendMode::SrcIn: out = C::CompositionMode_SourceIn; return true;
        case BlendMode::DstIn: out = C::CompositionMode_DestinationIn; return true;
        case BlendMode::SrcOut: out = C::CompositionMode_SourceOut; return true;
        case BlendMode::DstOut: out = C::CompositionMode_DestinationOut; return true;
        case BlendMode::SrcATop: out = C::CompositionMode_SourceAtop; return true;
        case BlendMode::DstATop: out = C::CompositionMode_DestinationAtop; return true;
        case BlendMode::Xor: out = C::CompositionMode_Xor; return true;
        case BlendMode::Plus: out = C::CompositionMode_Plus; return true;
        default: return false;  // the advanced modes run on our own formulas
    }
}

QColor QCol(Color c) { return QColor(ColorR(c), ColorG(c), ColorB(c), ColorA(c)); }

// The bytes are in blue, green, red, alpha order, which is how a premultiplied ARGB32 pixel lies
// in little-endian memory.
void PremulColor(Color c, uint8_t out[4]) {
    const uint8_t a = ColorA(c);
    out[0] = Premul(ColorB(c), a); out[1] = Premul(ColorG(c), a); out[2] = Premul(ColorR(c), a); out[3] = a;
}

// A new QImage has undefined contents, so the mask is cleared to zero coverage here. The result is
// a null image when the allocation fails.
QImage NewMask(const QRect& r) {
    QImage m(r.size(), QImage::Format_Alpha8);
    if (!m.isNull()) m.fill(0);
    return m;
}

}  // namespace

// The base state starts with the whole surface as its clip rectangle. restore() refuses to pop it,
// so st() has a state to return throughout the canvas's life.
Canvas::Canvas(Surface& s) : surf_(s) {
    State base;
    base.clipRect = QRectF(s.bounds());
    stack_.push_back(base);
}
Canvas::~Canvas() { flush(); }

// Destroying the painter ends its work on the image. The next qp() or painter() call opens a new
// one on whatever target() is by then.
void Canvas::flush() {
    p_.reset();
    painterSynced_ = false;
}

void Canvas::syncPainter() {
    if (!p_) {
        p_ = std::make_unique<QPainter>(&target());
        painterSynced_ = false;
    }
    if (painterSynced_) return;
    // The clip path is stored in device coordinates, and QPainter reads a clip path through its
    // current transform. The transform must therefore be identity while the clip is set, and the
    // canvas matrix goes in afterwards.
    p_->resetTransform();
    if (st().clipped) p_->setClipPath(st().clip, Qt::ReplaceClip);
    else p_->setClipping(false);
    p_->setTransform(st().ctm);
    painterSynced_ = true;
}

QPainter& Canvas::qp() {
    syncPainter();
    return *p_;
}

QPainter& Canvas::painter() {
    syncPainter();
    painterSynced_ = false;  // the caller may change its state: set it again before our next draw
    return *p_;
}

QImage& Canvas::target() { return layers_.empty() ? surf_.own() : layers_.back().img; }

// The painter is closed before the raw pointer is handed out, so that QPainter and direct writes
// never work on the same image at once.
uint8_t* Canvas::targetBits() {
    flush();
    return layers_.empty() ? surf_.pixels() : layers_.back().img.bits();
}

size_t Canvas::targetRowBytes() { return size_t(target().bytesPerLine()); }

// Returns the stack depth before the push, which is what restoreToCount() needs to undo this save:
// on a fresh canvas it returns 1, and restoreToCount(1) pops back to the base state.
int Canvas::save() {
    stack_.push_back(st());
    // The copied state may itself have opened a layer. Without this reset, restoring the copy
    // would composite that layer too early.
    stack_.back().opensLayer = false;
    return int(stack_.size()) - 1;
}

// The state is pushed before the layer is allocated, so a matching restore() stays balanced even
// if there is no memory. The layer is as large as the surface, which lets the same device
// coordinates, matrix and clip serve for both.
int Canvas::saveLayer(const Paint* paint) {
    const int n = save();
    Layer l;
    l.img = NewRaster(surf_.width(), surf_.height());
    if (l.img.isNull()) return n;  // no memory: draw straight onto the canvas instead
    l.img.fill(0);
    if (paint) l.paint = *paint;
    else l.paint.color = kBlack;
    // An open painter still points at the old target, so it has to be closed before the new layer
    // becomes the target.
    flush();
    layers_.push_back(std::move(l));
    st().opensLayer = true;
    return n;
}

// Pops the state first, so the layer is composited under the clip that was in force outside it.
// The layer is then taken off layers_ before composite() runs, because target() must already be
// the parent.
void Canvas::restore() {
    if (stack_.size() <= 1) return;
    const bool layer = st().opensLayer;
    stack_.pop_back();
    painterSynced_ = false;
    if (!layer || layers_.empty()) return;
    // The painter may still be open on the layer image, which is about to be moved away.
    flush();
    Layer l = std::move(layers_.back());
    layers_.pop_back();
    Paint p = l.paint;
    p.style = PaintStyle::Fill;
    p.shader = nullptr;
    QImage src = l.img;
    // The pixels are premultiplied, so the paint's alpha scales all four channels alike, rounding
    // down: a byte of 200 at alpha 128 becomes 25600 / 255 = 100.
    const unsigned a = ColorA(p.color);
    if (a != 255)
        for (int y = 0; y < src.height(); ++y) {
            uint8_t* o = src.scanLine(y);
            for (int x = 0; x < src.width() * 4; ++x) o[x] = uint8_t(o[x] * a / 255);
        }
    composite(surf_.bounds(), src, nullptr, p, true);
}

// A count of zero or less unwinds to the base state, which stays on the stack; a count above the
// current depth does nothing.
void Canvas::restoreToCount(int n) {
    while (int(stack_.size()) > std::max(1, n)) restore();
}

// Qt transforms row vectors, so the factor on the left acts first and a new matrix works in the
// current local coordinates. After translate(10, 0) and scale(2, 2), x = 1 becomes 2 and then 12.
void Canvas::concat(const QTransform& m) { st().ctm = m * st().ctm; painterSynced_ = false; }
void Canvas::setMatrix(const QTransform& m) { st().ctm = m; painterSynced_ = false; }
void Canvas::translate(double dx, double dy) { concat(QTransform::fromTranslate(dx, dy)); }
void Canvas::scale(double sx, double sy) { concat(QTransform::fromScale(sx, sy)); }
void Canvas::rotate(double deg) { QTransform t; t.rotate(deg); concat(t); }
// Read from right to left for a point: it is moved so that the pivot is at the origin, turned, and
// moved back.
void Canvas::rotate(double deg, double px, double py) { translate(px, py); rotate(deg); translate(-px, -py); }
void Canvas::skew(double sx, double sy) { QTransform t; t.shear(sx, sy); concat(t); }

// Takes a path already in device coordinates, so later matrix changes do not move the clip. An
// unclipped state starts from the surface rectangle, which gives a subtraction something to cut
// from. An empty result still counts as clipped, so nothing is drawn afterwards.
void Canvas::intersectClip(const QPainterPath& dev, bool aa, ClipOp op) {
    State& s = st();
    QPainterPath base;
    if (s.clipped) base = s.clip;
    else base.addRect(QRectF(surf_.bounds()));
    s.clip = op == ClipOp::Intersect ? base.intersected(dev) : base.subtracted(dev);
    s.clipped = true;
    // One mask serves the whole combined clip, so a single antialiased clip makes all of it
    // antialiased until the state is restored.
    s.clipAA = s.clipAA || aa;
    s.clipRect = s.clip.boundingRect().intersected(QRectF(surf_.bounds()));
    painterSynced_ = false;
}

// The rectangle is mapped as a path, so under a rotation the clip is the turned shape and not its
// bounding box.
void Canvas::clipRect(const QRectF& r, bool aa, ClipOp op) {
    QPainterPath p;
    p.addRect(r);
    intersectClip(st().ctm.map(p), aa, op);
}
void Canvas::clipRoundRect(const QRectF& r, double rx, double ry, bool aa) {
    clipPath(Path::RoundRect(r, rx, ry), aa);
}
void Canvas::clipPath(const Path& p, bool aa, ClipOp op) { intersectClip(st().ctm.map(p.qpath()), aa, op); }

// Rounds outward, so partly covered edge pixels stay inside: a clip from 1.2 to 3.7 gives pixels 1
// to 3.
QRect Canvas::deviceClipBounds() const { return st().clipRect.toAlignedRect().intersected(surf_.bounds()); }

// Renders the clip's coverage for the device rectangle r, with r's top left corner at mask pixel
// (0, 0). Call it only when the state is clipped: otherwise the path is not set and the mask would
// not stand for the full surface.
QImage Canvas::clipMask(const QRect& r) const {
    QImage m = NewMask(r);
    if (m.isNull()) return m;
    QPainter q(&m);
    q.setRenderHint(QPainter::Antialiasing, st().clipAA);
    q.translate(-r.left(), -r.top());
    q.fillPath(st().clip, Qt::white);
    return m;
}

// True when QPainter alone can draw the paint: no shader, filter, custom blender or mask blur, and
// a blend mode that QtMode knows. Only that answer matters here, so the mode itself is dropped.
bool Canvas::fastPaint(const Paint& p) const {
    QPainter::CompositionMode m;
    return !p.blender && !p.shader && !p.colorFilter && !p.imageFilter && p.maskBlurSigma <= 0 && QtMode(p.blendMode, m);
}

// Sets the composition mode, antialiasing, pen and brush on each call, because the painter is
// shared and still holds the values of the previous draw. Opacity is not among them, so whoever
// changes it must put it back.
void Canvas::applyPaint(QPainter& q, const Paint& p) {
    QPainter::CompositionMode m = QPainter::CompositionMode_SourceOver;
    QtMode(p.blendMode, m);
    q.setCompositionMode(m);
    q.setRenderHint(QPainter::Antialiasing, p.antiAlias);
    if (p.style == PaintStyle::Fill) {
        q.setPen(Qt::NoPen);
        q.setBrush(QCol(p.color));
        return;
    }
    const QPen pen = detail::StrokePen(p);
    q.setPen(pen);
    q.setBrush(p.style == PaintStyle::StrokeAndFill ? QBrush(QCol(p.color)) : QBrush(Qt::NoBrush));
}

// Fills a path that is already in device space, so cairo's matrix stays identity. Cairo's ARGB32
// has the same premultiplied layout as the target and draws straight into its memory. Returns
// false, with nothing drawn, if the surface cannot be made, and drawShape then falls back to
// QPainter.
bool Canvas::drawWithCairo(const Path& dev, const Paint& p) {
    uint8_t* px = targetBits();
    cairo_surface_t* cs = cairo_image_surface_create_for_data(px, CAIRO_FORMAT_ARGB32, surf_.width(), surf_.height(),
                                                              int(targetRowBytes()));
    if (cairo_surface_status(cs) != CAIRO_STATUS_SUCCESS) { cairo_surface_destroy(cs); return false; }
    cairo_t* cr = cairo_create(cs);
    auto addPath = [&](const QPainterPath& q) {
        for (int i = 0; i < q.elementCount(); ++i) {
            const auto e = q.elementAt(i);
            if (e.type == QPainterPath::MoveToElement) cairo_move_to(cr, e.x, e.y);
            else if (e.type == QPainterPath::LineToElement) cairo_line_to(cr, e.x, e.y);
            else if (e.type == QPainterPath::CurveToElement) {
                // A QPainterPath stores a cubic as three elements: the first control point, the
                // second one and the end point. The index skips the two extra elements, which
                // would otherwise be visited as elements of their own.
                const auto c2 = q.elementAt(i + 1), e3 = q.elementAt(i + 2);
                cairo_curve_to(cr, e.x, e.y, c2.x, c2.y, e3.x, e3.y);
                i += 2;
            }
        }
    };
    if (st().clipped) {
        cairo_set_fill_rule(cr, st().clip.fillRule() == Qt::OddEvenFill ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        addPath(st().clip);
        cairo_set_antialias(cr, st().clipAA ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
        // cairo_clip also clears the current path, so the shape added next is filled without the
        // clip outline in it.
        cairo_clip(cr);
    }
    // Moves in a QPainterPath close nothing; cairo needs explicit closes for fills, which it does.
    addPath(dev.qpath());
    // The clip may have set its own fill rule, so the shape's rule is set after it.
    cairo_set_fill_rule(cr, dev.fillType() == FillType::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_set_antialias(cr, p.antiAlias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    // Cairo takes unpremultiplied components from 0 to 1 and multiplies by alpha itself, so the
    // colour must not go through PremulColor.
    cairo_set_source_rgba(cr, ColorR(p.color) / 255.0, ColorG(p.color) / 255.0, ColorB(p.color) / 255.0,
                          ColorA(p.color) / 255.0);
    cairo_fill(cr);
    cairo_destroy(cr);
    // Completes pending drawing before the target's memory is used outside cairo again.
    cairo_surface_flush(cs);
    cairo_surface_destroy(cs);
    return true;
}

// Picks the route: cairo for long antialiased fills, QPainter for other simple paints, and
// drawShapeSlow for the rest. On the slow route a stroke-and-fill paint is composited twice, fill
// first, so a translucent stroke shows the fill beneath it.
void Canvas::drawShape(const Path& path, const Paint& p) {
    if (fastPaint(p)) {
        if (CairoFills(path, p) && drawWithCairo(path.transformed(st().ctm), p)) return;
        QPainter& q = qp();
        applyPaint(q, p);
        q.drawPath(path.qpath());
        return;
    }
    if (p.style != PaintStyle::Stroke) drawShapeSlow(path.transformed(st().ctm), p, false);
    if (p.style != PaintStyle::Fill) {
        Path dev;
        if (p.strokeWidth <= 0) {  // hairline: one device pixel wide
            // The path is transformed before it is stroked, so the matrix scale does not widen the
            // line.
            Paint h = p;
            h.strokeWidth = 1;
            dev = path.transformed(st().ctm).strokeToFill(h);
        } else {
            // Here the outline is made in local units and then transformed, so the width scales
            // too: a width of 2 under a scale of 3 covers 6 pixels.
            dev = path.strokeToFill(p).transformed(st().ctm);
        }
        drawShapeSlow(dev, p, true);
    }
}

// Renders a device-space path as two images over the same rectangle r, coverage and colour, and
// leaves the filtering, clipping and blending to composite().
void Canvas::drawShapeSlow(const Path& dev, const Paint& p, bool) {
    // The fixed 2 pixels leave room for antialiased edges, and a blur adds three sigmas: for a
    // sigma of 2.5 the margin is 2 + ceil(7.5) = 10.
    int margin = 2 + (p.maskBlurSigma > 0 ? int(std::ceil(3 * p.maskBlurSigma)) : 0) +
                 (p.imageFilter ? ImageFilterMargin(*p.imageFilter) : 0);
    QRect r = dev.bounds().toAlignedRect().adjusted(-margin, -margin, margin, margin);
    // An image filter may move content in from outside the clip; otherwise the clip bounds the work.
    r = r.intersected(p.imageFilter ? surf_.bounds().adjusted(-margin, -margin, margin, margin) : deviceClipBounds());
    if (r.isEmpty()) return;
    QImage cov = NewMask(r);
    QImage src = NewRaster(r.width(), r.height());
    if (cov.isNull() || src.isNull()) return;
    {
        QPainter q(&cov);
        q.setRenderHint(QPainter::Antialiasing, p.antiAlias);
        q.translate(-r.left(), -r.top());
        q.fillPath(dev.qpath(), Qt::white);
    }
    if (p.maskBlurSigma > 0) {
        QImage tmp = NewRaster(r.width(), r.height());
        if (tmp.isNull()) return;
        for (int y = 0; y < r.height(); ++y) {
            // The blur works on four-channel pixels, so each coverage byte is copied into all four
            // channels, and any one of them can be read back afterwards.
            const uint8_t* m = cov.constScanLine(y);
            uint8_t* t = tmp.scanLine(y);
            for (int x = 0; x < r.width(); ++x) std::memset(t + x * 4, m[x], 4);
        }
        // Source and destination may be the same image, because the blur's first pass goes into a
        // buffer of its own and is complete before the second pass writes.
        GaussianBlurPixels(tmp.constBits(), size_t(tmp.bytesPerLine()), tmp.bits(), size_t(tmp.bytesPerLine()), r.width(),
                           r.height(), p.maskBlurSigma, p.maskBlurSigma, TileMode::Decal);
        for (int y = 0; y < r.height(); ++y) {
            uint8_t* m = cov.scanLine(y);
            const uint8_t* t = tmp.constScanLine(y);
            for (int x = 0; x < r.width(); ++x) m[x] = t[x * 4 + 3];
        }
    }
    if (p.shader) {
        // The path has been transformed already, so the shader is handed the canvas matrix
        // separately. From the paint's colour only the alpha is used, to scale the shaded pixels.
        detail::ShadeRect(*p.shader, st().ctm, r, src.bits(), size_t(src.bytesPerLine()));
        const unsigned a = ColorA(p.color);
        if (a != 255)
            for (int y = 0; y < r.height(); ++y) {
                uint8_t* s = src.scanLine(y);
                for (int x = 0; x < r.width() * 4; ++x) s[x] = uint8_t(s[x] * a / 255);
            }
    } else {
        uint8_t c[4];
        PremulColor(p.color, c);
        // Packs the bytes into one ARGB32 value with blue lowest: opaque red gives 0xFFFF0000.
        const quint32 v = quint32(c[0]) | (quint32(c[1]) << 8) | (quint32(c[2]) << 16) | (quint32(c[3]) << 24);
        src.fill(v);
    }
    composite(r, src, &cov, p, true);
}

// Expects src and coverage to have their first pixel at r0's top left corner, in device
// coordinates, and may change src. The order is fixed: colour filter, image filter, then clip and
// blend into the target.
void Canvas::composite(const QRect& r0, QImage& src, const QImage* coverage, const Paint& p, bool applyFilter) {
    QRect r = r0;
    QImage cov = coverage ? *coverage : QImage();
    if (p.colorFilter) ApplyColorFilter(*p.colorFilter, src.bits(), size_t(src.bytesPerLine()), src.width(), src.height());
    if (applyFilter && p.imageFilter) {
        if (!cov.isNull()) {  // the filter sees the drawn content: source times coverage
            for (int y = 0; y < r.height(); ++y) {
                uint8_t* s = src.scanLine(y);
                const uint8_t* m = cov.constScanLine(y);
                for (int x = 0; x < r.width(); ++x)
                    for (int k = 0; k < 4; ++k) s[x * 4 + k] = uint8_t((s[x * 4 + k] * m[x] + 127) / 255);
            }
        }
        ImagePtr f = ApplyImageFilter(*p.imageFilter, *Image::FromQImage(src));
        // A filter that yields no image makes the whole draw a no-op.
        if (!f) return;
        src = f->qimage().copy();
        // The coverage is already multiplied into the filtered pixels; applying it again would
        // thin the edges twice.
        cov = QImage();
    }
    // Limit to the surface and the clip.
    const QRect vis = r.intersected(deviceClipBounds());
    if (vis.isEmpty()) return;
    QImage clip;
    if (st().clipped) clip = clipMask(vis);
    // The painter is closed and the pixel pointer fetched once, before the parallel loop, so the
    // workers only do arithmetic on a fixed base address.
    uint8_t* base = targetBits();
    const size_t rb = targetRowBytes();
    const int w = vis.width();
    ParallelRows(vis.top(), vis.bottom() + 1, w, 8, [&](int lo, int hi) {
        std::vector<uint8_t> cv(static_cast<size_t>(w)), tmp(p.blender ? static_cast<size_t>(w) * 4 : 0);
        for (int y = lo; y < hi; ++y) {
            // Three origins meet here: source and coverage rows count from r, the clip mask from
            // vis, and the target from the surface corner.
            const uint8_t* s = src.constScanLine(y - r.top()) + size_t(vis.left() - r.left()) * 4;
            uint8_t* d = base + size_t(y) * rb + size_t(vis.left()) * 4;
            const uint8_t* c = nullptr;
            if (!cov.isNull() || !clip.isNull()) {
                for (int x = 0; x < w; ++x) {
                    unsigned v = cov.isNull() ? 255 : cov.constScanLine(y - r.top())[vis.left() - r.left() + x];
                    // Shape and clip coverage multiply: 128 under a clip value of 128 gives 16384
                    // / 255 = 64.
                    if (!clip.isNull()) v = v * clip.constScanLine(y - vis.top())[x] / 255;
                    cv[size_t(x)] = uint8_t(v);
                }
                c = cv.data();
            }
            if (p.blender) {
                // The blender's result goes to a scratch row and is then mixed with the old pixel
                // by coverage. For old 100, new 200 and coverage 64 that is (100 * 191 + 200 * 64
                // + 127) / 255 = 125; coverage 0 keeps the old value exactly.
                p.blender->blendRow(s, d, tmp.data(), w);
                for (int x = 0; x < w; ++x) {
                    const unsigned k = c ? c[x] : 255;
                    for (int j = 0; j < 4; ++j) d[x * 4 + j] = uint8_t((d[x * 4 + j] * (255 - k) + tmp[size_t(x) * 4 + j] * k + 127) / 255);
                }
            } else {
                BlendRow(p.blendMode, s, d, c, w);
            }
        }
    });
}

// Without a clip the target, which may be a layer, is simply filled. With one, the colour is drawn
// in Src mode, so only pixels inside the clip are replaced.
void Canvas::clear(Color c) {
    if (!st().clipped) {
        flush();
        uint8_t pc[4];
        PremulColor(c, pc);
        if (layers_.empty()) surf_.own(false);  // every pixel is replaced: shared ones need no copy
        target().fill(quint32(pc[0]) | (quint32(pc[1]) << 8) | (quint32(pc[2]) << 16) | (quint32(pc[3]) << 24));
        return;
    }
    drawColor(c, BlendMode::Src);
}

void Canvas::drawColor(Color c, BlendMode mode) {
    Paint p(c);
    p.blendMode = mode;
    drawPaint(p);
}

// Drawing the surface rectangle under an identity matrix covers the whole target whatever the
// canvas matrix is; the clip still applies. The painter is marked stale on both changes, since the
// matrix is swapped behind its back.
void Canvas::drawPaint(const Paint& p) {
    const QTransform saved = st().ctm;
    st().ctm = QTransform();
    painterSynced_ = false;
    Paint q = p;
    q.style = PaintStyle::Fill;
    drawShape(Path::Rect(QRectF(surf_.bounds())), q);
    st().ctm = saved;
    painterSynced_ = false;
}

void Canvas::drawRect(const QRectF& r, const Paint& p) {
    if (fastPaint(p) && p.style == PaintStyle::Fill) {
        QPainter& q = qp();
        applyPaint(q, p);
        q.drawRect(r);
        return;
    }
    drawShape(Path::Rect(r), p);
}
void Canvas::drawRoundRect(const QRectF& r, double rx, double ry, const Paint& p) { drawShape(Path::RoundRect(r, rx, ry), p); }
void Canvas::drawOval(const QRectF& r, const Paint& p) { drawShape(Path::Oval(r), p); }
void Canvas::drawCircle(double cx, double cy, double r, const Paint& p) { drawShape(Path::Circle(cx, cy, r), p); }
void Canvas::drawLine(double x0, double y0, double x1, double y1, const Paint& p) {
    Paint s = p;
    // A line encloses no area, so a fill paint would draw nothing; it is stroked instead.
    if (s.style == PaintStyle::Fill) s.style = PaintStyle::Stroke;
    Path path;
    path.moveTo(x0, y0).lineTo(x1, y1);
    drawShape(path, s);
}
void Canvas::drawPoints(PointMode mode, const std::vector<QPointF>& pts, const Paint& p) {
    if (pts.empty()) return;
    Paint s = p;
    s.style = PaintStyle::Stroke;
    Path path;
    if (mode == PointMode::Points) {
        // Each point is a square or, with round caps, a disc of the stroke width.
        const double w = std::max(1.0f, p.strokeWidth), h = w / 2;
        for (const QPointF& q : pts) {
            if (p.cap == Cap::Round) path.addCircle(q.x(), q.y(), h);
            else path.addRect(QRectF(q.x() - h, q.y() - h, w, w));
        }
        // The squares and discs already have the stroke width as their size, so they are filled.
        // With a width of 6, a point at (10, 10) covers 7 to 13 on both axes.
        s.style = PaintStyle::Fill;
    } else if (mode == PointMode::Lines) {
        // Points are taken in pairs and an unpaired last one is ignored: five points give two
        // segments.
        for (size_t i = 0; i + 1 < pts.size(); i += 2) path.moveTo(pts[i]).lineTo(pts[i + 1]);
    } else {
        path = Path::Polygon(pts, false);
    }
    drawShape(path, s);
}
void Canvas::drawPath(const Path& path, const Paint& p) { drawShape(path, p); }

void Canvas::drawTriangle(const QPointF (&pts)[3], const Paint& p) {
    // Qt's polygon fill gives its path fill's pixels for three points (not for an upright rectangle).
    if (fastPaint(p) && p.style == PaintStyle::Fill) {
        QPainter& q = qp();
        applyPaint(q, p);
        q.drawPolygon(pts, 3, Qt::WindingFill);
        return;
    }
    drawShape(Path::Polygon({pts[0], pts[1], pts[2]}, true), p);
}

void Canvas::drawPathFilledAndStroked(const Path& path, const Paint& fill, const Paint& stroke) {
    // Qt fills with the brush and then strokes with the pen, as the two draws would; fills that
    // drawShape gives to cairo stay separate.
    if (fill.style == PaintStyle::Fill && stroke.style == PaintStyle::Stroke && fastPaint(fill) && fastPaint(stroke) &&
        fill.blendMode == stroke.blendMode && fill.antiAlias == stroke.antiAlias && !CairoFills(path, fill)) {
        QPainter& q = qp();
        // For a stroke paint this clears the brush, so the fill colour has to be set after it.
        // Blend mode and antialiasing come from the stroke, which is why the condition demands
        // that both paints agree on them.
        applyPaint(q, stroke);
        q.setBrush(QCol(fill.color));
        q.drawPath(path.qpath());
        return;
    }
    drawShape(path, fill);
    drawShape(path, stroke);
}

void Canvas::drawImage(const Image& img, double x, double y, const SamplingOptions& s, const Paint* p) {
    drawImageRect(img, QRectF(img.bounds()), QRectF(x, y, img.width(), img.height()), s, p, SrcRectConstraint::Fast);
}
void Canvas::drawImageRect(const Image& img, const QRectF& dst, const SamplingOptions& s, const Paint* p) {
    drawImageRect(img, QRectF(img.bounds()), dst, s, p, SrcRectConstraint::Fast);
}

void Canvas::drawImageRect(const Image& img, const QRectF& src0, const QRectF& dst, const SamplingOptions& s,
                           const Paint* paint, SrcRectConstraint c) {
    const QRectF src = src0.intersected(QRectF(img.bounds()));
    if (src.isEmpty() || dst.isEmpty()) return;
    Paint p = paint ? *paint : Paint();
    if (!paint) p.color = kBlack;  // opaque: the image at full strength
    const QTransform& m = st().ctm;
    // True for matrices that only move and scale, without a turn or a mirror, so the image's rows
    // and columns still run along the target's.
    const bool axis = m.type() <= QTransform::TxScale && m.m11() > 0 && m.m22() > 0;
    const bool qtSampling = !s.useCubic && s.mipmap == MipmapMode::None;
    if (fastPaint(p) && qtSampling) {
        QPainter& q = qp();
        QPainter::CompositionMode cm = QPainter::CompositionMode_SourceOver;
        QtMode(p.blendMode, cm);
        q.setCompositionMode(cm);
        q.setRenderHint(QPainter::SmoothPixmapTransform, s.filter == FilterMode::Linear);
        q.setRenderHint(QPainter::Antialiasing, p.antiAlias);
        // Opacity carries the paint's alpha; its red, green and blue play no part in drawing an
        // image.
        q.setOpacity(p.alphaf());
        q.drawImage(dst, img.qimage(), src);
        // The painter is kept for later draws and applyPaint does not touch opacity, so a value
        // left here would fade them.
        q.setOpacity(1.0);
        return;
    }
    const QRectF dev = m.mapRect(dst);
    const int fm = p.imageFilter ? ImageFilterMargin(*p.imageFilter) : 0;
    QRect r = dev.toAlignedRect().adjusted(-fm, -fm, fm, fm);
    r = r.intersected(p.imageFilter ? surf_.bounds().adjusted(-fm, -fm, fm, fm) : deviceClipBounds());
    if (r.isEmpty()) return;
    QImage out;
    QImage cov;
    // Device position minus image position. When sizes match and this offset is whole, each target
    // pixel is one image pixel and no resampling is needed.
    const QPointF off = dev.topLeft() - src.topLeft();
    const bool oneToOne = axis && fm == 0 && std::fabs(dev.width() - src.width()) < 1e-9 &&
                          std::fabs(dev.height() - src.height()) < 1e-9 && off.x() == std::round(off.x()) &&
                          off.y() == std::round(off.y()) && src.toAlignedRect() == src.toRect();
    if (oneToOne) {
        // Pixel for pixel: the image rows themselves, read in place (a write makes a copy).
        r = r.intersected(dev.toAlignedRect());
        if (r.isEmpty()) return;
        // Turns the clipped device corner back into image pixels: with an offset of 10, device
        // column 15 reads image column 5.
        const int sx = r.left() - int(off.x()), sy = r.top() - int(off.y());
        out = QImage(img.row(sy) + size_t(sx) * 4, r.width(), r.height(), qsizetype(img.rowBytes()),
                     QImage::Format_ARGB32_Premultiplied);
    } else if (out = NewRaster(r.width(), r.height()); out.isNull()) {
        return;
    } else if (axis) {
        out.fill(0);
        ResampleRect(img, src, dev, r, out.bits(), size_t(out.bytesPerLine()), s, c == SrcRectConstraint::Strict);
        // Edges on whole pixels need no mask. An edge at 10.25, with antialiasing, leaves pixel 10
        // only three quarters covered, so a mask is drawn. A filter margin needs one too, to keep
        // the area outside dev empty.
        const bool whole = std::fabs(dev.left() - std::round(dev.left())) < 1e-6 && std::fabs(dev.top() - std::round(dev.top())) < 1e-6 &&
                           std::fabs(dev.right() - std::round(dev.right())) < 1e-6 && std::fabs(dev.bottom() - std::round(dev.bottom())) < 1e-6;
        if (!whole || fm > 0) {
            cov = NewMask(r);
            QPainter q(&cov);
            q.setRenderHint(QPainter::Antialiasing, p.antiAlias);
            q.fillRect(dev.translated(-r.left(), -r.top()), Qt::white);
        }
    } else {
        // Image coordinates -> device: source rectangle onto dst, then the canvas matrix.
        QTransform t = QTransform::fromTranslate(-src.left(), -src.top()) *
                       QTransform::fromScale(dst.width() / src.width(), dst.height() / src.height()) *
                       QTransform::fromTranslate(dst.left(), dst.top()) * m;
        ResampleAffine(img, t, r, out.bits(), size_t(out.bytesPerLine()), s, TileMode::Clamp, TileMode::Clamp);
        cov = NewMask(r);
        QPainter q(&cov);
        q.setRenderHint(QPainter::Antialiasing, p.antiAlias);
        q.translate(-r.left(), -r.top());
        // Combining puts m in front of the translation: dst is mapped to device space first and
        // then shifted to the mask's origin.
        q.setTransform(m, true);
        q.fillRect(dst, Qt::white);
    }
    const unsigned a = ColorA(p.color);
    if (a != 255) {
        // Detach from an image read in place once, here, before the rows are scaled in parallel.
        uint8_t* bits = out.bits();
        const size_t rb = size_t(out.bytesPerLine());
        const int n = r.width() * 4;
        ParallelRows(0, r.height(), r.width(), 8, [&](int lo, int hi) {
            for (int y = lo; y < hi; ++y) {
                uint8_t* o = bits + size_t(y) * rb;
                for (int x = 0; x < n; ++x) o[x] = uint8_t(o[x] * a / 255);
            }
        });
    }
    composite(r, out, cov.isNull() ? nullptr : &cov, p, true);
}

// Cuts the image at the edges of the centre rectangle into a 3 by 3 grid. Corners keep their size,
// edges stretch along one axis and the centre along both.
void Canvas::drawImageNine(const Image& img, const QRect& center, const QRectF& dst, FilterMode f, const Paint* p) {
    const QRect c = center.intersected(img.bounds());
    const double sx[4] = {0, double(c.left()), double(c.left() + c.width()), double(img.width())};
    const double sy[4] = {0, double(c.top()), double(c.top() + c.height()), double(img.height())};
    double lw = sx[1], rw = sx[3] - sx[2], th = sy[1], bh = sy[3] - sy[2];
    // Corners shrink evenly when the destination is smaller than them.
    const double kx = lw + rw > dst.width() ? dst.width() / (lw + rw) : 1, ky = th + bh > dst.height() ? dst.height() / (th + bh) : 1;
    // For an image 30 wide with its centre from 10 to 20, a destination 15 wide gives kx = 15 /
    // 20, so both corners become 7.5 wide. The middle column then has no width, and the size test
    // in the loop skips it.
    lw *= kx; rw *= kx; th *= ky; bh *= ky;
    const double dx[4] = {dst.left(), dst.left() + lw, dst.right() - rw, dst.right()};
    const double dy[4] = {dst.top(), dst.top() + th, dst.bottom() - bh, dst.bottom()};
    SamplingOptions s;
    s.filter = f;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            const QRectF sr(QPointF(sx[i], sy[j]), QPointF(sx[i + 1], sy[j + 1]));
            const QRectF dr(QPointF(dx[i], dy[j]), QPointF(dx[i + 1], dy[j + 1]));
            if (sr.width() > 0 && sr.height() > 0 && dr.width() > 0 && dr.height() > 0)
                drawImageRect(img, sr, dr, s, p, SrcRectConstraint::Strict);
        }
}

// Text is drawn as the outline path of its glyphs, so it takes the same routes as any shape,
// including cairo for long antialiased strings. Antialiasing is on if either the paint or the font
// asks for it.
void Canvas::drawText(const QString& text, double x, double y, const Font& font, const Paint& p) {
    Paint q = p;
    q.antiAlias = p.antiAlias || font.antiAlias;
    drawShape(font.textPath(text, x, y), q);
}

}  // namespace gfx
