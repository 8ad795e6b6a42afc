#include "app/U_PreviewPanel.h"
#include <QPainter>

TPreviewImage::TPreviewImage(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("Image1")); }

void TPreviewImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0x11, 0x18, 0x27));
    if (!Bitmap.isNull())
        p.drawImage(QPoint(0, 0), Bitmap);
    else if (!EmptyBitmap.isNull())
        p.drawImage(rect().center() - EmptyBitmap.rect().center(), EmptyBitmap);
}
