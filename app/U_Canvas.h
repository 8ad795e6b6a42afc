#pragma once
// The picture area of the main window: shows one picture scaled to fit, centred.
#include "gfx/Image.h"
#include <QColor>
#include <QWidget>

class TCanvasView : public QWidget {
    Q_OBJECT
public:
    explicit TCanvasView(QWidget* parent = nullptr);
    void SetImage(gfx::ImagePtr img);
    const gfx::ImagePtr& Image() const { return image_; }
    void SetBackground(QColor c);
    // The rectangle the picture occupies in the widget; empty without a picture.
    QRectF ImageScreenRect() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    gfx::ImagePtr image_;
    QColor background_{0x11, 0x18, 0x27};
};
