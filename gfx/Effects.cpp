// Shaders, colour filters and image filters of paints.
#include "gfx/Paint.h"
#include "gfx/PaintInternal.h"
#include "gfx/Parallel.h"
#include "gfx/Pixel.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace gfx {

// Builds the shader, colour filter and image filter descriptions that paints carry, then runs them
// on premultiplied BGRA pixels. The Make functions only fill in shared objects; pixel work starts
// in ApplyColorFilter, ApplyImageFilter and detail::ShadeRect. Image filters form a chain through
// input, evaluated from the innermost outwards, and ImageFilterMargin walks the same chain to add
// up how far pixels can spread. Gradients are baked into a 256-entry table before ShadeRect looks
// up pixels from several threads.
void Paint::setAlphaf(float a) {
    // Clamping before scaling keeps v within 0..255, so the shift below cannot spill out of the
    // alpha byte; 0.5 gives 127.5, which rounds to 128.
    const int v = int(std::lround(std::clamp(a, 0.0f, 1.0f) * 255));
    color = (color & 0x00FFFFFFu) | (Color(v) << 24);
}

namespace {
// One tile mode serves both axes, because a gradient has a single parameter t and ShadeRect reads
// only tileX for it.
ShaderPtr Gradient(Shader::Kind k, QPointF p0, QPointF p1, double r, std::vector<Color> c, std::vector<float> pos,
                   TileMode tile) {
    auto s = std::make_shared<Shader>();
    s->kind = k; s->p0 = p0; s->p1 = p1; s->radius = r;
    s->colors = std::move(c); s->positions = std::move(pos);
    s->tileX = s->tileY = tile;
    return s;
}
}  // namespace

ShaderPtr MakeLinearGradient(QPointF p0, QPointF p1, std::vector<Color> colors, std::vector<float> pos, TileMode tile) {
    return Gradient(Shader::Kind::Linear, p0, p1, 0, std::move(colors), std::move(pos), tile);
}
ShaderPtr MakeRadialGradient(QPointF c, double radius, std::vector<Color> colors, std::vector<float> pos, TileMode tile) {
    // The centre fills both points; ShadeRect measures the distance from p0 and divides it by the
    // radius.
    return Gradient(Shader::Kind::Radial, c, c, radius, std::move(colors), std::move(pos), tile);
}
ShaderPtr MakeImageShader(ImagePtr img, TileMode tx, TileMode ty, const SamplingOptions& so, const QTransform& local) {
    auto s = std::make_shared<Shader>();
    s->kind = Shader::Kind::Image; s->image = std::move(img); s->tileX = tx; s->tileY = ty;
    s->sampling = so; s->localMatrix = local;
    return s;
}

ColorFilterPtr MakeMatrixFilter(const ColorMatrix& m) {
    auto f = std::make_shared<ColorFilter>();
    f->kind = ColorFilter::Kind::Matrix; f->matrix = m;
    return f;
}
ColorFilterPtr MakeBlendFilter(Color c, BlendMode mode) {
    auto f = std::make_shared<ColorFilter>();
    f->kind = ColorFilter::Kind::Blend; f->color = c; f->mode = mode;
    return f;
}
ColorFilterPtr MakeComposeFilter(ColorFilterPtr outer, ColorFilterPtr inner) {
    auto f = std::make_shared<ColorFilter>();
    f->kind = ColorFilter::Kind::Compose; f->outer = std::move(outer); f->inner = std::move(inner);
    return f;
}

// Works in place on premultiplied pixels. Compose recurses on the same buffer, inner first so that
// outer sees its result, and a null half leaves the pixels as they are.
void ApplyColorFilter(const ColorFilter& f, uint8_t* px, size_t rb, int w, int h) {
    switch (f.kind) {
        case ColorFilter::Kind::Matrix: ApplyColorMatrixPixels(px, rb, px, rb, w, h, f.matrix); return;
        case ColorFilter::Kind::Compose:
            if (f.inner) ApplyColorFilter(*f.inner, px, rb, w, h);
            if (f.outer) ApplyColorFilter(*f.outer, px, rb, w, h);
            return;
        case ColorFilter::Kind::Blend: {
            // The filter's colour is the source, the pixels the destination.
            const uint8_t a = ColorA(f.color);
            // Premultiplied and in B, G, R, A byte order to match the pixels: full red at alpha
            // 128 becomes {0, 0, 128, 128}.
            const uint8_t s[4] = {Premul(ColorB(f.color), a), Premul(ColorG(f.color), a), Premul(ColorR(f.color), a), a};
            std::vector<uint8_t> srow;
            ParallelRows(0, h, w, 16, [&](int lo, int hi) {
                // BlendRow reads a whole source row, so the one colour is repeated w times. Each
                // call of the lambda owns its row and reuses it for all of its lines, so threads
                // share nothing writable but the picture.
                std::vector<uint8_t> sr(size_t(w) * 4);
                for (int x = 0; x < w; ++x) std::memcpy(&sr[size_t(x) * 4], s, 4);
                for (int y = lo; y < hi; ++y) BlendRow(f.mode, sr.data(), px + size_t(y) * rb, nullptr, w);
            });
            return;
        }
    }
}

namespace {
// A null input makes the filter read the picture handed to ApplyImageFilter.
std::shared_ptr<ImageFilter> NewFilter(ImageFilter::Kind k, ImageFilterPtr input) {
    auto f = std::make_shared<ImageFilter>();
    f->kind = k; f->input = std::move(input);
    return f;
}
}  // namespace

ImageFilterPtr MakeBlurFilter(float sx, float sy, TileMode edge, ImageFilterPtr input) {
    auto f = NewFilter(ImageFilter::Kind::Blur, std::move(input));
    f->sigmaX = sx; f->sigmaY = sy; f->edge = edge;
    return f;
}
ImageFilterPtr MakeConvolveFilter(const Kernel3x3& k, ImageFilterPtr input) {
    auto f = NewFilter(ImageFilter::Kind::Convolve, std::move(input));
    f->kernel = k;
    return f;
}
ImageFilterPtr MakeColorImageFilter(ColorFilterPtr cf, ImageFilterPtr input) {
    auto f = NewFilter(ImageFilter::Kind::Color, std::move(input));
    f->colorFilter = std::move(cf);
    return f;
}
ImageFilterPtr MakeDropShadowFilter(float dx, float dy, float sx, float sy, Color c, bool shadowOnly, ImageFilterPtr input) {
    auto f = NewFilter(ImageFilter::Kind::DropShadow, std::move(input));
    f->dx = dx; f->dy = dy; f->sigmaX = sx; f->sigmaY = sy; f->shadowColor = c; f->shadowOnly = shadowOnly;
    return f;
}
ImageFilterPtr MakeOffsetFilter(float dx, float dy, ImageFilterPtr input) {
    auto f = NewFilter(ImageFilter::Kind::Offset, std::move(input));
    f->dx = dx; f->dy = dy;
    return f;
}

// One margin in pixels for all four sides, hence the larger of the two axes. Margins along the
// chain add up: a blur of sigma 2 over an offset of (3, -5) gives 6 + 5 = 11. Colour filters add
// nothing, as they don't move pixels.
int ImageFilterMargin(const ImageFilter& f) {
    int m = f.input ? ImageFilterMargin(*f.input) : 0;
    switch (f.kind) {
        case ImageFilter::Kind::Blur: return m + int(std::ceil(3 * std::max(f.sigmaX, f.sigmaY)));
        case ImageFilter::Kind::Convolve: return m + 1;
        case ImageFilter::Kind::DropShadow:
            // Offset and blur are summed before rounding up, so the fractions are rounded once.
            return m + int(std::ceil(3 * std::max(f.sigmaX, f.sigmaY) + std::max(std::fabs(f.dx), std::fabs(f.dy))));
        case ImageFilter::Kind::Offset: return m + int(std::ceil(std::max(std::fabs(f.dx), std::fabs(f.dy))));
        default: return m;
    }
}

namespace {
// Moves the picture by whole pixels, without interpolation; the size stays the same and what
// leaves the frame is lost.
ImagePtr Shift(const Image& src, float dx, float dy) {
    QImage out = NewRaster(src.width(), src.height());
    if (out.isNull()) return nullptr;
    // Needed because the loop skips uncovered pixels, and a small raster from NewRaster comes
    // uninitialised.
    out.fill(Qt::transparent);
    const int ix = int(std::lround(dx)), iy = int(std::lround(dy));
    for (int y = 0; y < src.height(); ++y) {
        const int sy = y - iy;
        if (sy < 0 || sy >= src.height()) continue;
        // The destination columns that have a source. At width 10, ix = 3 copies columns 3..9 from
        // source 0..6, and ix = -3 copies 0..6 from 3..9. A shift of the full width or more leaves
        // x1 <= x0 and copies nothing.
        const int x0 = std::max(0, ix), x1 = std::min(src.width(), src.width() + ix);
        if (x1 > x0) std::memcpy(out.scanLine(y) + size_t(x0) * 4, src.row(sy) + size_t(x0 - ix) * 4, size_t(x1 - x0) * 4);
    }
    return Image::FromQImage(std::move(out));
}
}  // namespace

// Evaluates the input first and feeds its result to this filter. Returns null when a raster cannot
// be made.
ImagePtr ApplyImageFilter(const ImageFilter& f, const Image& src) {
    ImagePtr in;
    if (f.input) {
        in = ApplyImageFilter(*f.input, src);
        // Without this exit a failed input would fall back to src below, and the chain would
        // silently lose a step.
        if (!in) return nullptr;
    }
    const Image& s = in ? *in : src;
    switch (f.kind) {
        case ImageFilter::Kind::Blur: return GaussianBlur(s, f.sigmaX, f.sigmaY, f.edge);
        case ImageFilter::Kind::Convolve: return Convolve3x3(s, f.kernel);
        case ImageFilter::Kind::Color: {
            // ApplyColorFilter writes in place while s may be shared, so it gets a deep copy.
            QImage out = s.qimage().copy();
            if (out.isNull()) return nullptr;
            if (f.colorFilter) ApplyColorFilter(*f.colorFilter, out.bits(), size_t(out.bytesPerLine()), out.width(), out.height());
            return Image::FromQImage(std::move(out));
        }
        case ImageFilter::Kind::Offset: return Shift(s, f.dx, f.dy);
        case ImageFilter::Kind::DropShadow: {
            // The source's alpha in the shadow colour, blurred and offset, under the source.
            QImage sh = NewRaster(s.width(), s.height());
            if (sh.isNull()) return nullptr;
            const uint8_t ca = ColorA(f.shadowColor);
            for (int y = 0; y < s.height(); ++y) {
                const uint8_t* p = s.row(y);
                uint8_t* q = sh.scanLine(y);
                for (int x = 0; x < s.width(); ++x, p += 4, q += 4) {
                    // The two alphas multiply, and the colour is premultiplied by the product: 128
                    // with 128 gives 64, so a full channel is stored as 64.
                    const uint8_t a = Premul(p[3], ca);
                    q[0] = Premul(ColorB(f.shadowColor), a); q[1] = Premul(ColorG(f.shadowColor), a);
                    q[2] = Premul(ColorR(f.shadowColor), a); q[3] = a;
                }
            }
            ImagePtr shadow = Image::FromQImage(std::move(sh));
            shadow = GaussianBlur(*Shift(*shadow, f.dx, f.dy), f.sigmaX, f.sigmaY, TileMode::Decal);
            if (!shadow || f.shadowOnly) return shadow;
            QImage out = shadow->qimage().copy();
            // The source goes over the shadow, which therefore shows only where the source is not
            // opaque.
            for (int y = 0; y < s.height(); ++y) BlendRow(BlendMode::SrcOver, s.row(y), out.scanLine(y), nullptr, s.width());
            return Image::FromQImage(std::move(out));
        }
    }
    return nullptr;
}

namespace detail {

QPen StrokePen(const Paint& p) {
    QPen pen(QColor(ColorR(p.color), ColorG(p.color), ColorB(p.color), ColorA(p.color)));
    pen.setWidthF(p.strokeWidth);
    // A cosmetic pen keeps its width whatever the transform, so a width of 0 or less draws a
    // hairline.
    pen.setCosmetic(p.strokeWidth <= 0);
    pen.setCapStyle(p.cap == Cap::Round ? Qt::RoundCap : p.cap == Cap::Square ? Qt::SquareCap : Qt::FlatCap);
    pen.setJoinStyle(p.join == Join::Round ? Qt::RoundJoin : p.join == Join::Bevel ? Qt::BevelJoin : Qt::MiterJoin);
    pen.setMiterLimit(p.miter);
    if (!p.dashes.empty()) {
        // Qt measures dashes and their offset in pen widths: at width 2, dashes of 6 and 3 become
        // 3 and 1.5, and a phase of 4 becomes 2. Hairlines divide by 1.
        const double w = p.strokeWidth > 0 ? p.strokeWidth : 1.0;
        QVector<qreal> d;
        // The lower bound keeps zero-length dashes and gaps positive.
        for (float v : p.dashes) d.push_back(std::max(1e-3, double(v) / w));
        // Qt expects dash and gap in pairs, so an odd list is repeated: a, b, c becomes a, b, c,
        // a, b, c.
        if (d.size() % 2) d += d;
        pen.setDashPattern(d);
        pen.setDashOffset(p.dashPhase / w);
    }
    return pen;
}

namespace {
// std::lround of a Single, without the library call for the usual values: from 0 up to 65536,
// the value plus one half is exact as a double, so truncating it rounds halves away from zero.
inline long RoundHalfAway(float x) { return x >= 0 && x < 65536 ? long(double(x) + 0.5) : std::lround(x); }
}  // namespace

// Entry i holds the colour at t = i / 255. No colours give transparent entries, and a single
// colour fills the table.
GradientLut::GradientLut(const Shader& s) {
    const size_t n = s.colors.size();
    for (int i = 0; i < 256; ++i) {
        const float t = i / 255.0f;
        Color c = n ? s.colors[0] : 0;
        if (n >= 2) {
            // Positions count only when there is one per colour; otherwise the stops are spread
            // evenly, three colours landing at 0, 0.5 and 1.
            auto pos = [&](size_t k) { return s.positions.size() == n ? s.positions[k] : float(k) / float(n - 1); };
            // Ends on the last stop before t. Two stops at the same position make a hard edge,
            // since the search steps over both once t has passed them.
            size_t k = 0;
            while (k + 1 < n && pos(k + 1) < t) ++k;
            // t lies beyond the last stop, whose colour carries on to the end.
            if (k + 1 >= n) { c = s.colors[n - 1]; }
            else if (t <= pos(0)) { c = s.colors[0]; }
            else {
                // Here pos(k) < t <= pos(k + 1), so f is above 0 and at most 1. With stops at 0
                // and 0.5, entry 51 has t = 0.2 and f = 0.4, and a channel going from 0 to 255
                // gets 102.
                const float p0 = pos(k), p1 = pos(k + 1);
                const float f = p1 > p0 ? (t - p0) / (p1 - p0) : 1;
                const Color a = s.colors[k], b = s.colors[k + 1];
                auto mix = [&](int sh) { return unsigned(RoundHalfAway(((a >> sh) & 255) * (1 - f) + ((b >> sh) & 255) * f)); };
                c = ColorARGB(mix(24), mix(16), mix(8), mix(0));
            }
        }
        // Colours are mixed unpremultiplied and premultiplied only here, in pixel byte order, so
        // ShadeRect can copy entries straight out.
        const uint8_t al = ColorA(c);
        lut[i][0] = Premul(ColorB(c), al); lut[i][1] = Premul(ColorG(c), al); lut[i][2] = Premul(ColorR(c), al); lut[i][3] = al;
    }
}

namespace {
// Folds t into 0..1; only Decal reports outside, with both ends counted as inside. Repeat uses
// floor so that negatives wrap upwards: -0.25 gives 0.75. Mirror has period 2: 1.25 gives 0.75 and
// -0.25 gives 0.25.
inline float TileT(float t, TileMode m, bool& outside) {
    outside = false;
    switch (m) {
        case TileMode::Repeat: return t - std::floor(t);
        case TileMode::Mirror: { float u = std::fmod(std::fabs(t), 2.0f); return u > 1 ? 2 - u : u; }
        case TileMode::Decal: outside = t < 0 || t > 1; return std::clamp(t, 0.0f, 1.0f);
        default: return std::clamp(t, 0.0f, 1.0f);
    }
}
}  // namespace

// Fills out with the shader's premultiplied pixels for the device rectangle r; the first byte of
// out belongs to r's top left corner.
void ShadeRect(const Shader& s, const QTransform& userToDevice, const QRect& r, uint8_t* out, size_t rb) {
    if (s.kind == Shader::Kind::Image) {
        if (!s.image) { for (int y = 0; y < r.height(); ++y) std::memset(out + y * rb, 0, size_t(r.width()) * 4); return; }
        ResampleAffine(*s.image, s.localMatrix * userToDevice, r, out, rb, s.sampling, s.tileX, s.tileY);
        return;
    }
    const GradientLut lut(s);
    bool ok = false;
    // QTransform products apply the left factor first, so this inverse leads from device pixels
    // back to the shader's own space. If there is none, ok stays false and the gradient comes out
    // transparent.
    const QTransform inv = (s.localMatrix * userToDevice).inverted(&ok);
    const double dx = s.p1.x() - s.p0.x(), dy = s.p1.y() - s.p0.y(), len2 = dx * dx + dy * dy;
    ParallelRows(0, r.height(), r.width(), 16, [&](int lo, int hi) {
        for (int yy = lo; yy < hi; ++yy) {
            uint8_t* o = out + size_t(yy) * rb;
            for (int xx = 0; xx < r.width(); ++xx, o += 4) {
                // Samples at the pixel centre, hence the halves.
                const QPointF p = inv.map(QPointF(r.left() + xx + 0.5, r.top() + yy + 0.5));
                double t;
                if (s.kind == Shader::Kind::Linear) {
                    // Projects the point onto the line from p0 to p1: from (0, 0) to (100, 0), x =
                    // 25 gives 2500 / 10000 = 0.25. Coinciding points would divide by zero, so t
                    // is 0.
                    t = len2 > 0 ? ((p.x() - s.p0.x()) * dx + (p.y() - s.p0.y()) * dy) / len2 : 0;
                } else {
                    t = s.radius > 0 ? std::hypot(p.x() - s.p0.x(), p.y() - s.p0.y()) / s.radius : 1;
                }
                bool outside;
                const float u = TileT(float(t), s.tileX, outside);
                if (outside || !ok) { std::memset(o, 0, 4); continue; }
                // u is at most 1, so the index stops at int(255.5) = 255; u = 0.25 picks entry 64.
                std::memcpy(o, lut.lut[int(u * 255 + 0.5f)], 4);
            }
        }
    });
}

}  // namespace detail
}  // namespace gfx
