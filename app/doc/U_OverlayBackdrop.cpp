#include "app/doc/U_OverlayBackdrop.h"
#include "gfx/Filters.h"
#include "gfx/Image.h"
#include "gfx/Sampling.h"
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace tools {

QImage MakeOverlayBackdrop(const QImage& shot, double scale) {
    if (shot.isNull()) return {};
    if (!(scale >= 0.1)) scale = 1;
    const gfx::ImagePtr src = gfx::Image::FromQImage(shot.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    // A blur this wide loses nothing at a quarter of the resolution, and costs a sixteenth: the
    // quarter is averaged down, blurred with a quarter of the sigma and drawn back up smoothly.
    constexpr int k = 4;
    const int sw = std::max(1, src->width() / k), sh = std::max(1, src->height() / k);
    const gfx::ImagePtr small = gfx::Resize(*src, sw, sh, gfx::SamplingOptions::Medium());
    if (!small) return {};
    // Clamp keeps the edges as bright as the middle; the rounded clip cuts them anyway.
    const gfx::ImagePtr blurred = gfx::GaussianBlur(*small, 10.0f / k, 10.0f / k, gfx::TileMode::Clamp);
    if (!blurred) return {};
    QImage out(shot.size(), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QRectF(0, 0, out.width(), out.height()), blurred->qimage());
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.fillRect(out.rect(), QColor(0, 0, 0, 100));
    // The window's rounded corners: only the four corner squares are outside the rounded rectangle.
    const double r = 15 * scale;
    QPainterPath outside;
    outside.addRect(QRectF(0, 0, out.width(), out.height()));
    QPainterPath inside;
    inside.addRoundedRect(QRectF(0, 0, out.width(), out.height()), r, r);
    p.setRenderHint(QPainter::Antialiasing);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    const int c = int(std::ceil(r)) + 1;
    for (const QRect& corner : {QRect(0, 0, c, c), QRect(out.width() - c, 0, c, c), QRect(0, out.height() - c, c, c),
                                QRect(out.width() - c, out.height() - c, c, c)}) {
        QPainterPath cut;
        cut.addRect(corner);
        p.fillPath(cut.intersected(outside.subtracted(inside)), Qt::black);
    }
    p.end();
    out.setDevicePixelRatio(shot.devicePixelRatio());
    return out;
}

}  // namespace tools
