#include "app/U_Canvas.h"
#include <QPainter>
#include <algorithm>

TCanvasView::TCanvasView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SkPaintBox1"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(200, 200);
}

void TCanvasView::SetImage(gfx::ImagePtr img) {
    image_ = std::move(img);
    update();
}

void TCanvasView::SetBackground(QColor c) {
    background_ = c;
    update();
}

QRectF TCanvasView::ImageScreenRect() const {
    if (!image_ || image_->width() <= 0 || image_->height() <= 0) return {};
    const double z = std::min(double(width()) / image_->width(), double(height()) / image_->height());
    const double w = image_->width() * z, h = image_->height() * z;
    return QRectF((width() - w) / 2, (height() - h) / 2, w, h);
}

void TCanvasView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), background_);
    const QRectF r = ImageScreenRect();
    if (r.isEmpty()) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(r, image_->qimage());
}
