#include "app/doc/U_OverlayBackdrop.h"
#include "gfx/Filters.h"
#include "gfx/Image.h"
#include <QPainter>
#include <QPainterPath>

namespace tools {

QImage MakeOverlayBackdrop(const QImage& shot, double scale) {
    if (shot.isNull()) return {};
    if (!(scale >= 0.1)) scale = 1;
    const gfx::ImagePtr src = gfx::Image::FromQImage(shot.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    // Clamp keeps the edges as bright as the middle; the rounded clip cuts them anyway.
    const gfx::ImagePtr blurred = gfx::GaussianBlur(*src, 10, 10, gfx::TileMode::Clamp);
    if (!blurred) return {};
    QImage out(shot.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, out.width(), out.height()), 15 * scale, 15 * scale);
    p.setClipPath(clip);
    p.drawImage(0, 0, blurred->qimage());
    p.fillRect(out.rect(), QColor(0, 0, 0, 100));
    p.end();
    out.setDevicePixelRatio(shot.devicePixelRatio());
    return out;
}

}  // namespace tools
