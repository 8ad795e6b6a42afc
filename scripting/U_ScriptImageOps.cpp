/*
 * Blends, labels, watermarks and frames pictures for scripts. The drawing functions work on a new
 * surface and return its snapshot, so the input picture stays as it was; when a step fails they
 * hand back the input, and the caller sees no error. Text and watermarks are first measured, then
 * placed by ScriptAnchor. For frames, ScriptFrameWindow finds the opening, ScriptFrameSize adds up
 * the borders around it, and ApplyScriptFrame uses both, so a size asked for beforehand matches
 * the framed result.
 */
#include "scripting/U_ScriptImageOps.h"
#include "core/U_ParallelFor.h"
#include "gfx/Canvas.h"
#include "gfx/Codec.h"
#include "gfx/Sampling.h"
#include "gfx/Surface.h"
#include "gfx/Text.h"
#include "platform/AtomicFile.h"
#include "platform/Numeric.h"
#include <QFontDatabase>
#include <algorithm>
#include <cstring>
#include <vector>
#include <cmath>

using gfx::ImagePtr;

namespace {

// A cleared surface of the picture's size with the picture drawn at (0, 0); null when none can be made.
gfx::SurfacePtr SurfaceWith(const gfx::Image& pic) {
    // Copying the pixels gives the same bytes as drawing them onto a cleared surface.
    return gfx::Surface::MakeFromImage(pic);
}

}  // namespace

// The name comes back in the caller's spelling, not the installed one, as the comparison ignores
// case.
QString ResolveFontFamily(const QString& family) {
    const QStringList families = QFontDatabase::families();
    if (!family.isEmpty() && families.contains(family, Qt::CaseInsensitive)) return family;
    if (families.contains(QStringLiteral("Arial"), Qt::CaseInsensitive)) return QStringLiteral("Arial");
    return QString();  // the default typeface
}

// The sides are tested before the area: once both are within the limit, the 64-bit product cannot
// overflow, however large the values passed in.
bool ScriptSurfaceSizeOk(int64_t w, int64_t h) {
    return w >= 1 && h >= 1 && w <= gfx::kMaxDecodeSide && h <= gfx::kMaxDecodeSide &&
           w * h <= gfx::kMaxDecodePixels;
}

// With L = 1000 and e = 200, 25 % gives 250, 75 % gives 750 - 200 = 550 and 50 % gives 500 - 100 =
// 400. The position therefore jumps at 50 instead of sliding smoothly through it.
double ScriptAnchor(double v, bool percent, double L, double e) {
    if (!percent) return v;
    const double p = L * v / 100.0;
    if (v < 50) return p;
    if (v > 50) return p - e;
    return p - e / 2;
}

// A null base comes back as null; a missing overlay, a failed resize or a failed allocation gives
// the base unchanged.
ImagePtr BlendImages(const ImagePtr& Base, const ImagePtr& Overlay, float Opacity, gfx::BlendMode Mode) {
    if (!Base || !Overlay) return Base;
    ImagePtr over = Overlay;
    if (over->size() != Base->size()) {
        over = gfx::Resize(*Overlay, Base->width(), Base->height(), gfx::SamplingOptions::Mitchell());
        if (!over) return Base;
    }
    const int w = Base->width(), h = Base->height();
    QImage out = gfx::NewRaster(w, h);
    if (out.isNull()) return Base;
    // The opacity is the weight of the blended picture: every pixel is base + opacity x (blend - base).
    // Rows are independent, so the result is the same for any number of workers.
    const uint8_t cover = uint8_t(platform::RoundI(std::clamp(Opacity, 0.0f, 1.0f) * 255.0f));
    // BlendRow takes one weight per pixel, so the single opacity is repeated over a row; 0.2
    // becomes 51 of 255. The workers share this array and only read it.
    const std::vector<uint8_t> cov(size_t(w), cover);
    // Fetched once before the workers start, because bits() on a QImage may detach and copy the
    // pixels, which must not happen from several threads.
    uint8_t* bits = out.bits();
    const size_t rb = size_t(out.bytesPerLine());
    ParallelForRange(0, h, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) {
            uint8_t* d = bits + size_t(y) * rb;
            // The base has to be in the output row before the blend, since BlendRow mixes the
            // overlay into what it finds there.
            std::memcpy(d, Base->row(y), size_t(w) * 4);
            gfx::BlendRow(Mode, over->row(y), d, cov.data(), w);
        }
    }, 16);
    return gfx::Image::FromQImage(std::move(out));
}

ImagePtr DrawScriptText(const ImagePtr& Picture, double X, double Y, bool XPercent, bool YPercent, const QString& Text,
                        const QString& Family, float Size, const TScriptFontStyle& Style, uint32_t Color, bool Shadow) {
    if (!Picture || Text.isEmpty()) return Picture;
    // Written as a negation so that NaN fails as well; infinity is caught by the second test.
    if (!(Size > 0) || !std::isfinite(Size)) return Picture;
    gfx::SurfacePtr s = SurfaceWith(*Picture);
    if (!s) return Picture;
    gfx::Font font(ResolveFontFamily(Family), Size, Style.Weight > 699, Style.Italic);
    font.antiAlias = true;

    QRectF box;
    font.measureText(Text, &box);
    // The measured box alone decides the place, so switching the shadow on does not move the text.
    const double bx = ScriptAnchor(X, XPercent, Picture->width(), box.width());
    const double by = ScriptAnchor(Y, YPercent, Picture->height(), box.height());

    gfx::Paint paint(Color);
    paint.antiAlias = true;
    gfx::Canvas& c = s->canvas();
    if (Shadow) {
        // Offset and blur grow with the text but stay at 2 or more: size 100 gives 5 and 4, size
        // 20 gives 2 and 2.
        const float d = std::max(2.0f, Size * 0.05f), sigma = std::max(2.0f, Size * 0.04f);
        gfx::Paint layer;
        layer.imageFilter = gfx::MakeDropShadowFilter(d, d, sigma, sigma, 0xDD000000u);
        // The text goes into a layer whose paint carries the shadow filter. restore() closes the
        // layer, so it has to come before the snapshot.
        c.saveLayer(&layer);
        // The box is measured from the drawing origin, so its own offset is taken off to bring its
        // corner to (bx, by). With a box top of -30 and by = 100 the text is drawn at 130.
        c.drawText(Text, bx - box.left(), by - box.top(), font, paint);
        c.restore();
    } else {
        c.drawText(Text, bx - box.left(), by - box.top(), font, paint);
    }
    return s->snapshot();
}

ImagePtr CropToOpaqueBounds(const ImagePtr& Picture) {
    if (!Picture) return Picture;
    const int w = Picture->width(), h = Picture->height();
    // The bounds start inside out, so the first pixel found sets all four. If none is found x1
    // stays -1, and the picture is returned uncropped.
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = Picture->row(y);
        for (int x = 0; x < w; ++x) {
            if (row[size_t(x) * 4 + 3] > 8) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
        }
    }
    if (x1 < 0) return Picture;
    // A QRect made from two points includes both, so columns 10 to 19 give a width of 10.
    const QRect r(QPoint(x0, y0), QPoint(x1, y1));
    if (r == Picture->bounds()) return Picture;
    ImagePtr sub = Picture->subset(r);
    return sub ? sub : Picture;
}

// Halving in steps lets the linear filter take in the pixels that one large reduction would skip.
// 1000 wide with target 200 goes to 500, then 250, and stops because 125 is too narrow; the
// remaining scaling is the caller's. A picture one pixel high is not halved.
ImagePtr DownscaleByHalving(const ImagePtr& Picture, int TargetWidth) {
    if (!Picture || TargetWidth <= 0) return Picture;
    ImagePtr cur = Picture;
    while (true) {
        const int hw = cur->width() / 2, hh = cur->height() / 2;
        if (hw < TargetWidth || hw < 1 || hh < 1) break;
        gfx::SurfacePtr s = gfx::Surface::MakeRaster(hw, hh);
        if (!s) break;
        s->canvas().clear(0);
        s->canvas().drawImageRect(*cur, QRectF(0, 0, hw, hh), gfx::SamplingOptions::Bilinear());
        cur = s->snapshot();
    }
    return cur;
}

ImagePtr DrawWatermark(const ImagePtr& Picture, double X, double Y, bool XPercent, bool YPercent, const QString& Path,
                       float WantedWidth, bool WidthPercent, float Alpha) {
    if (!Picture || Path.isEmpty()) return Picture;
    // A file named by a script: regular files only, size capped, the decoders' pixel limit.
    const platform::ReadFileResult file = platform::ReadRegularFile(Path, kMaxWatermarkFileBytes);
    if (!file.ok()) return Picture;
    const gfx::DecodeResult dec = gfx::DecodeImage(file.data);
    if (!dec.ok()) return Picture;
    // Cropped before measuring, so a transparent border counts neither for the width nor for the
    // anchoring.
    ImagePtr mark = CropToOpaqueBounds(dec.image);
    if (!mark || mark->width() < 1 || mark->height() < 1) return Picture;

    double w;
    // Without a positive width the mark keeps its own, up to a quarter of the picture: a mark of
    // 500 on a picture of 1200 is drawn 300 wide.
    if (WantedWidth > 0) w = WidthPercent ? Picture->width() * double(WantedWidth) / 100.0 : double(WantedWidth);
    else w = std::min(double(mark->width()), Picture->width() * 0.25);
    const double h = w * mark->height() / mark->width();
    if (!std::isfinite(w) || !std::isfinite(h)) return Picture;

    // The cap only keeps the conversion to int in range; the mark is still drawn with the full w.
    // A width that rounds to 0 skips the halving.
    const double target = platform::RoundHalfEvenD(std::min(w, 1e9));
    mark = DownscaleByHalving(mark, int(target));
    const double x = ScriptAnchor(X, XPercent, Picture->width(), w);
    const double y = ScriptAnchor(Y, YPercent, Picture->height(), h);

    gfx::SurfacePtr s = SurfaceWith(*Picture);
    if (!s) return Picture;
    gfx::Paint p;
    p.setAlphaf(std::clamp(Alpha / 100.0f, 0.0f, 1.0f));
    s->canvas().drawImageRect(*mark, QRectF(x, y, w, h), gfx::SamplingOptions::Mitchell(), &p);
    return s->snapshot();
}

// Walks from the centre outwards along the middle row and the middle column and stops at the first
// pixel of alpha above 250. A frame 100 wide with solid columns 0 to 9 and 90 to 99 gives left 10
// and right 90. A direction without such a pixel runs to the bitmap's edge. If the centre itself
// is solid, left ends up one greater than right, which ApplyScriptFrame takes as having no
// opening.
QRect ScriptFrameWindow(const gfx::Image& Frame) {
    const int w = Frame.width(), h = Frame.height();
    if (w < 1 || h < 1 || !Frame.pixels()) return QRect(QPoint(0, 0), QPoint(w, h));
    auto opaque = [&](int x, int y) { return Frame.row(y)[size_t(x) * 4 + 3] > 250; };
    const int mx = w / 2, my = h / 2;
    int L = 0, R = w, T = 0, B = h;
    for (int x = mx; x >= 0; --x)
        if (opaque(x, my)) {
            L = x + 1;
            break;
        }
    for (int x = mx; x <= w - 1; ++x)
        if (opaque(x, my)) {
            R = x;
            break;
        }
    for (int y = my; y >= 0; --y)
        if (opaque(mx, y)) {
            T = y + 1;
            break;
        }
    for (int y = my; y <= h - 1; ++y)
        if (opaque(mx, y)) {
            B = y;
            break;
        }
    // Left, top, right, bottom as given (right and bottom exclusive).
    QRect r;
    // right() and bottom() return these exclusive values unchanged, but width() and height() would
    // count one too many. Readers therefore subtract the coordinates themselves.
    r.setCoords(L, T, R, B);
    return r;
}

// An 800 wide picture with margin 20 in a frame with 10 pixel borders comes to 800 + 40 + 10 + 10
// = 860.
void ScriptFrameSize(int W, int H, const gfx::Image& Frame, int64_t Margin, int64_t& OutW, int64_t& OutH) {
    const QRect win = ScriptFrameWindow(Frame);
    const int64_t L = win.left(), T = win.top(), R = win.right(), B = win.bottom();
    OutW = int64_t(W) + 2 * Margin + L + (Frame.width() - R);
    OutH = int64_t(H) + 2 * Margin + T + (Frame.height() - B);
}

ImagePtr ApplyScriptFrame(const ImagePtr& Picture, const ImagePtr& Frame, int Margin, uint32_t MarginColor) {
    if (!Picture || !Frame || Frame->width() < 1 || Frame->height() < 1) return Picture;
    const QRect win = ScriptFrameWindow(*Frame);
    const int L = win.left(), T = win.top(), R = win.right(), B = win.bottom();
    int64_t rw = 0, rh = 0;
    ScriptFrameSize(Picture->width(), Picture->height(), *Frame, Margin, rw, rh);
    // Must precede the conversions to int below; it also turns away sizes that a negative margin
    // has pushed below 1.
    if (!ScriptSurfaceSizeOk(rw, rh)) return Picture;
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(int(rw), int(rh));
    if (!s) return Picture;
    gfx::Canvas& c = s->canvas();
    c.clear(0);
    const double m = Margin;
    // One pixel larger on each side than picture and margin, so the colour reaches under the inner
    // edge of the frame and no gap shows there. The frame is drawn last and covers the overlap.
    c.drawRect(QRectF(L - 1, T - 1, Picture->width() + 2 * m + 2, Picture->height() + 2 * m + 2),
               gfx::Paint(MarginColor));
    c.drawImage(*Picture, L + m, T + m);
    const QRectF all(0, 0, double(rw), double(rh));
    // The corners keep their size while the opening stretches to the picture plus its margins,
    // which is the size ScriptFrameSize allowed for.
    if (R > L && B > T)
        c.drawImageNine(*Frame, QRect(L, T, R - L, B - T), all, gfx::FilterMode::Linear);
    else  // a frame without an opening: stretched whole rather than an inside-out nine-patch
        c.drawImageRect(*Frame, all, gfx::SamplingOptions::Bilinear());
    return s->snapshot();
}
