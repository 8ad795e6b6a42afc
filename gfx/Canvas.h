#pragma once
// Drawing onto a Surface. Plain source-over draws go straight to a QPainter that starts on first use
// and ends before the surface's pixels are read, written directly or snapshotted; blend modes
// QPainter lacks, custom blenders, shaders, filters, cubic and mipmap sampling and many-edged
// antialiased paths take our own paths over the same pixels.
#include "gfx/Paint.h"
#include "gfx/Path.h"
#include "gfx/Sampling.h"
#include <QPainter>
#include <memory>
#include <vector>

namespace gfx {

class Surface;
class Font;

enum class ClipOp { Intersect, Difference };
enum class PointMode { Points, Lines, Polygon };
// Strict never samples outside the source rectangle; Fast may read just outside it (cheaper).
enum class SrcRectConstraint { Strict, Fast };

class Canvas {
public:
    explicit Canvas(Surface& s);
    ~Canvas();
    // Ends the painter so the pixels are complete; drawing again starts a new one.
    void flush();
    // The painter with the canvas's current transform and clip applied.
    QPainter& painter();
    Surface& surface() { return surf_; }

    int save();
    // Like save, and what is drawn until the matching restore goes to a transparent layer that is
    // then laid onto the canvas with paint's alpha, blend mode and filters (plain source-over when null).
    int saveLayer(const Paint* paint = nullptr);
    void restore();
    int saveCount() const { return int(stack_.size()); }
    void restoreToCount(int n);
    void translate(double dx, double dy);
    void scale(double sx, double sy);
    void rotate(double deg);
    void rotate(double deg, double px, double py);
    void skew(double sx, double sy);
    void concat(const QTransform& m);  // m applied first, then the current matrix
    void setMatrix(const QTransform& m);
    void resetMatrix() { setMatrix(QTransform()); }
    const QTransform& matrix() const { return st().ctm; }

    void clipRect(const QRectF& r, bool antiAlias = false, ClipOp op = ClipOp::Intersect);
    void clipRoundRect(const QRectF& r, double rx, double ry, bool antiAlias = false);
    void clipPath(const Path& p, bool antiAlias = false, ClipOp op = ClipOp::Intersect);
    QRect deviceClipBounds() const;

    // Every pixel inside the clip becomes c (no blending).
    void clear(Color c);
    void drawColor(Color c, BlendMode mode = BlendMode::SrcOver);
    void drawPaint(const Paint& p);
    void drawRect(const QRectF& r, const Paint& p);
    void drawRoundRect(const QRectF& r, double rx, double ry, const Paint& p);
    void drawOval(const QRectF& r, const Paint& p);
    void drawCircle(double cx, double cy, double r, const Paint& p);
    void drawLine(double x0, double y0, double x1, double y1, const Paint& p);
    void drawPoints(PointMode mode, const std::vector<QPointF>& pts, const Paint& p);
    void drawPath(const Path& path, const Paint& p);
    // drawPath of the closed triangle (winding fill), without building the path where Qt fills it.
    void drawTriangle(const QPointF (&pts)[3], const Paint& p);
    // drawPath(path, fill) then drawPath(path, stroke), as one draw where the two take Qt's own
    // path alike (one paint set-up instead of two).
    void drawPathFilledAndStroked(const Path& path, const Paint& fill, const Paint& stroke);

    // Images; the paint (optional) gives alpha, blend mode, blender and filters.
    void drawImage(const Image& img, double x, double y, const SamplingOptions& s = {}, const Paint* p = nullptr);
    void drawImageRect(const Image& img, const QRectF& src, const QRectF& dst, const SamplingOptions& s,
                       const Paint* p = nullptr, SrcRectConstraint c = SrcRectConstraint::Strict);
    void drawImageRect(const Image& img, const QRectF& dst, const SamplingOptions& s, const Paint* p = nullptr);
    // Nine-patch: the corners outside center keep their size, edges stretch one way, the centre both.
    void drawImageNine(const Image& img, const QRect& center, const QRectF& dst, FilterMode f = FilterMode::Linear,
                       const Paint* p = nullptr);

    // Text with its baseline starting at (x, y).
    void drawText(const QString& text, double x, double y, const Font& font, const Paint& p);

private:
    struct State {
        QTransform ctm;
        bool clipped = false;
        QPainterPath clip;  // device coordinates
        bool clipAA = false;
        QRectF clipRect;  // bounds of clip, or the surface when not clipped
        bool opensLayer = false;
    };
    struct Layer {
        QImage img;  // the surface's size, so device coordinates stay the same
        Paint paint;
    };
    const State& st() const { return stack_.back(); }
    State& st() { return stack_.back(); }
    void syncPainter();
    QPainter& qp();
    bool fastPaint(const Paint& p) const;
    void applyPaint(QPainter& q, const Paint& p);
    void drawShape(const Path& userPath, const Paint& p);
    void drawShapeSlow(const Path& devicePath, const Paint& p, bool stroke);
    bool drawWithCairo(const Path& devicePath, const Paint& p);
    void composite(const QRect& r, QImage& src, const QImage* coverage, const Paint& p, bool applyFilter);
    QImage clipMask(const QRect& r) const;
    void intersectClip(const QPainterPath& devicePath, bool aa, ClipOp op);
    QImage& target();
    uint8_t* targetBits();
    size_t targetRowBytes();

    Surface& surf_;
    std::unique_ptr<QPainter> p_;
    std::vector<State> stack_;
    std::vector<Layer> layers_;
    bool painterSynced_ = false;
};

}  // namespace gfx
