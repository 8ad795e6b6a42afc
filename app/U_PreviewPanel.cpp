/*
 * Shows a region of the picture at its own zoom and lets the user pan it by dragging and zoom it
 * by wheel or click. The region's corner and the zoom live in the shared work state, while the
 * widget holds the rendered result in Bitmap. Panning and zooming change that state, call
 * DrawZoomedPreview to rebuild Bitmap from the source picture at once, and restart
 * PreviewDebounceTimer, a pan only at intervals, for the slower effect preview. paintEvent then
 * lays Bitmap, the inner shadow, the rounded corners and the progress ring over one another.
 */
#include "app/U_PreviewPanel.h"
#include "core/U_Theme.h"
#include "core/U_WorkState.h"
#include "gfx/Sampling.h"
#include "platform/Numeric.h"
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>

namespace {

constexpr float kMinZoom = 0.25f, kMaxZoom = 5.0f;

long long TickMs() {
    if (TFakeTimerClock* fake = TFakeTimerClock::Active()) return fake->Now();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

gfx::ImagePtr Picture() { return Work().VAzImage; }
gfx::ImagePtr SourcePicture() { return Work().VAzSourceImage ? Work().VAzSourceImage : Work().VAzImage; }

}  // namespace

TPreviewImage::TPreviewImage(QWidget* parent)
    : QWidget(parent), PreviewDebounceTimer(new TTimer(this, 1000, false)), Label22(new QLabel(this)) {
    setObjectName(QStringLiteral("Image1"));
    setCursor(Qt::SizeAllCursor);
    Label22->setObjectName(QStringLiteral("Label22"));
    Label22->setText(QStringLiteral("100%"));
    Label22->hide();
    SetPreviewTimerEnabled = [](bool) {};
    PreviewTimerRunning = [] { return false; };
    ProgressPercent = [] { return 0; };
    // A 20 by 20 square around the centre, which gives the progress ring a radius of 20 / 2 + 10 =
    // 20.
    PercentBounds = [this] { return QRectF(rect()).adjusted(width() / 2.0 - 10, height() / 2.0 - 10,
                                                              -width() / 2.0 + 10, -height() / 2.0 + 10); };
}

void TPreviewImage::DrawZoomedPreview() {
    const gfx::ImagePtr img = Picture(), src = SourcePicture();
    if (!img || width() <= 0 || height() <= 0) return;
    TWorkState& w = Work();
    const double z = w.FPreviewZoomFactor;
    const int W = img->width(), H = img->height();
    int sx = std::max(0, w.PreviewStartX.load()), sy = std::max(0, w.PreviewStartY.load());
    const double vw = width() / z, vh = height() / z;
    // Pulls the region back inside the picture: with a picture 1000 wide and 600 visible, a start
    // of 700 becomes 400. If more is visible than the picture has, W - vw is negative and the
    // start becomes 0.
    if (sx >= W || sx + vw > W) sx = std::max(0, platform::RoundI(W - vw));
    if (sy >= H || sy + vh > H) sy = std::max(0, platform::RoundI(H - vh));
    w.PreviewStartX = sx;
    w.PreviewStartY = sy;

    QImage out = gfx::NewRaster(width(), height());
    if (out.isNull()) return;
    out.fill(QColor::fromRgba(ThemeColor(0xFF111827)));
    QImage region = gfx::NewRaster(width(), height());
    if (!region.isNull()) {
        // The region was bounded by the size of Picture() but is read from SourcePicture(), so the
        // two need equal dimensions.
        gfx::ResampleRect(*src, QRectF(sx, sy, vw, vh), QRectF(0, 0, width(), height()), region.rect(),
                          region.bits(), size_t(region.bytesPerLine()), gfx::SamplingOptions::Mitchell());
        QPainter p(&out);
        p.drawImage(0, 0, region);
    }
    Bitmap = std::move(out);
    update();
}

void TPreviewImage::mousePressEvent(QMouseEvent* e) {
    ++Work().FPreviewGeneration;
    SetPreviewTimerEnabled(false);
    Work().PreviewLastPos = e->position();
}

void TPreviewImage::mouseMoveEvent(QMouseEvent* e) {
    const gfx::ImagePtr img = Picture();
    if (!(e->buttons() & Qt::LeftButton) || !img) return;
    TWorkState& w = Work();
    const double z = w.FPreviewZoomFactor;
    const double vw = width() / z, vh = height() / z;
    // Widget pixels become picture pixels: at zoom 2 a drag of 10 to the right moves the region 5
    // to the left, so the picture follows the pointer.
    const QPointF d = (e->position() - w.PreviewLastPos) / z;
    w.PreviewStartX = platform::RoundI(std::clamp(w.PreviewStartX - d.x(), 0.0, std::max(0.0, img->width() - vw)));
    w.PreviewStartY = platform::RoundI(std::clamp(w.PreviewStartY - d.y(), 0.0, std::max(0.0, img->height() - vh)));
    w.PreviewLastPos = e->position();
    DrawZoomedPreview();
    const long long now = TickMs();
    // The region is redrawn on each move, but the debounce timer is restarted at most once per 201
    // ms. FLastPanTime begins far in the past so that the first move passes.
    if (now - FLastPanTime >= 201) {
        FLastPanTime = now;
        ++w.FPreviewGeneration;
        PreviewDebounceTimer->SetEnabled(false);
        PreviewDebounceTimer->SetEnabled(true);
    }
}

void TPreviewImage::mouseReleaseEvent(QMouseEvent*) {
    // A running debounce timer will bring the preview after a drag. After a plain click it is
    // normally idle, so the timer stopped by the press is started again here.
    if (!PreviewDebounceTimer->Enabled()) SetPreviewTimerEnabled(true);
}

void TPreviewImage::ApplyWheel(int delta) {
    if (!Picture()) return;
    const float z = Work().FPreviewZoomFactor;
    Work().FPreviewZoomFactor = std::clamp(delta > 0 ? z * 1.1f : z * (1 / 1.1f), kMinZoom, kMaxZoom);
    AfterZoom();
}

void TPreviewImage::wheelEvent(QWheelEvent* e) {
    e->accept();
    ApplyWheel(e->angleDelta().y());
}

void TPreviewImage::ZoomInClick() {
    Work().FPreviewZoomFactor = std::min(kMaxZoom, Work().FPreviewZoomFactor * 1.2f);
    AfterZoom();
}

void TPreviewImage::ZoomOutClick() {
    Work().FPreviewZoomFactor = std::max(kMinZoom, Work().FPreviewZoomFactor / 1.2f);
    AfterZoom();
}

void TPreviewImage::AfterZoom() {
    DrawZoomedPreview();
    PreviewDebounceTimer->SetEnabled(false);
    PreviewDebounceTimer->SetEnabled(true);
    Label22->setText(QString::number(platform::RoundI(double(Work().FPreviewZoomFactor) * 100)) + QStringLiteral("%"));
}

void TPreviewImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor panel = QColor::fromRgba(ThemeColor(0xFF111827));
    p.fillRect(rect(), panel);
    if (!Bitmap.isNull())
        p.drawImage(QPoint(0, 0), Bitmap);
    else if (!EmptyBitmap.isNull())
        p.drawImage(rect().center() - EmptyBitmap.rect().center(), EmptyBitmap);

    p.setRenderHint(QPainter::Antialiasing);
    const QRectF a(rect());
    QPainterPath inner;
    inner.addRoundedRect(a.adjusted(1.5, 1.5, -1.5, -1.5), 16, 16);
    // Inner shadow: the area outside the rounded rectangle moved down-right, blurred by layers.
    {
        p.save();
        p.setClipRect(a.adjusted(-4, -4, 4, 4));
        p.setClipPath(inner, Qt::IntersectClip);
        const QColor shade = IsLightMode() ? QColor::fromRgba(0xB0000000) : QColor::fromRgba(0xF2000000);
        for (int i = 10; i >= 1; --i) {
            QPainterPath outside;
            outside.setFillRule(Qt::OddEvenFill);
            outside.addRect(a.adjusted(-80, -80, 80, 80));
            // The hole slides from offset 0 at i = 10 to 5.4 at i = 1, so the top and left edges
            // lie under up to nine layers and the dark thins out inward over about 5 pixels.
            outside.addRoundedRect(a.adjusted(1.5, 1.5, -1.5, -1.5).translated(6 - i * 0.6, 6 - i * 0.6), 16, 16);
            QColor c = shade;
            c.setAlphaF(shade.alphaF() / 10);
            p.fillPath(outside, c);
        }
        p.restore();
    }
    QPainterPath corners;
    corners.addRect(a.adjusted(-4, -4, 4, 4));
    p.fillPath(corners.subtracted(inner), panel);

    const int percent = ProgressPercent();
    if (percent > 0 && percent < 100) {
        const QRectF b = PercentBounds();
        const double radius = b.height() / 2 + 10;
        QRectF sq(0, 0, 2 * radius, 2 * radius);
        sq.moveCenter(b.center());
        QPen pen(QColor::fromRgba(0xFF3B82F6), 3);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // Qt counts arcs in sixteenths of a degree, counterclockwise from three o'clock: the start
        // is the top, and 25 percent gives -1440, a quarter turn clockwise.
        p.drawArc(sq, 90 * 16, -int(percent / 100.0 * 360 * 16));
    }
}
