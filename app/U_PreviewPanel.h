#pragma once
// The preview image of the parameter panel: shows its bitmap at the top-left corner, or the empty
// panel's picture while it has none.
#include <QImage>
#include <QWidget>

class TPreviewImage : public QWidget {
    Q_OBJECT
public:
    explicit TPreviewImage(QWidget* parent = nullptr);
    // The picture that effect previews are drawn into (cleared and resized by the writers).
    QImage Bitmap;
    QImage EmptyBitmap;

protected:
    void paintEvent(QPaintEvent*) override;
};
