#pragma once
// The preview image of the parameter panel: a region of the picture at its own zoom. It shows the
// untouched source region at once; an effect preview replaces the bitmap when it lands.
#include "app/U_Timer.h"
#include <QImage>
#include <QWidget>
#include <functional>

class QLabel;

class TPreviewImage : public QWidget {
    Q_OBJECT
public:
    explicit TPreviewImage(QWidget* parent = nullptr);
    // The picture that effect previews are drawn into (cleared and resized by the writers).
    QImage Bitmap;
    QImage EmptyBitmap;

    // New effect preview after the region was moved or zoomed; its handler is set by the window.
    TTimer* PreviewDebounceTimer;
    QLabel* Label22;  // zoom percent of the pill
    // The window's preview timer (500 ms), stopped while dragging and restarted after a click.
    std::function<void(bool)> SetPreviewTimerEnabled;
    std::function<bool()> PreviewTimerRunning;
    // Percent of a running preview; the ring is drawn while it is strictly between 0 and 100.
    std::function<int()> ProgressPercent;
    // Centre and height of the percent label the ring goes around.
    std::function<QRectF()> PercentBounds;

    void DrawZoomedPreview();
    void ZoomInClick();
    void ZoomOutClick();
    void ApplyWheel(int delta);
    long long FLastPanTime = -1000000;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;

private:
    void AfterZoom();
};
