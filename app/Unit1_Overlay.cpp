// The overlay layer: galleries and pickers show over a blurred, dimmed snapshot of the window.
#include "app/Unit1.h"

#include "core/U_DebugLog.h"
#include <QEvent>
#include <QPainter>

namespace {

class TOverlayLayer : public QWidget {
public:
    TOverlayLayer(QWidget* window, QPixmap backdrop) : QWidget(window), backdrop_(std::move(backdrop)) {
        setObjectName(QStringLiteral("OverlayLayer"));
        setGeometry(window->rect());
        window->installEventFilter(this);
    }
    void SetFrame(QWidget* frame) {
        if (frame_ && frame_ != frame) delete frame_;
        frame_ = frame;
        frame->setParent(this);
        Centre();
        frame->show();
    }
    QWidget* Frame() const { return frame_; }

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override {
        if (obj == parentWidget() && ev->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
            Centre();
        }
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawPixmap(rect(), backdrop_);
        p.fillRect(rect(), QColor(0, 0, 0, 110));
    }
    // The frame keeps the clicks on the layer from reaching the window below.
    void mousePressEvent(QMouseEvent*) override {}

private:
    void Centre() {
        if (frame_) frame_->move((width() - frame_->width()) / 2, (height() - frame_->height()) / 2);
    }
    QPixmap backdrop_;
    QPointer<QWidget> frame_;
};

// A cheap blur: down to a tenth and back up with smooth filtering.
QPixmap Blurred(const QPixmap& shot) {
    if (shot.isNull()) return shot;
    const QSize small = (shot.deviceIndependentSize().toSize() / 10).expandedTo(QSize(1, 1));
    return shot.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .scaled(shot.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

void TForm1::ShowOverlay(QWidget* frame) {
    if (!frame) return;
    if (!FOverlay) {
        auto* layer = new TOverlayLayer(this, Blurred(grab()));
        FOverlay = layer;
    }
    auto* layer = static_cast<TOverlayLayer*>(FOverlay.data());
    layer->SetFrame(frame);
    layer->show();
    layer->raise();
    frame->setFocus();
    DebugLog(QStringLiteral("Overlay: shown"));
}

void TForm1::CloseOverlay() {
    if (!FOverlay) return;
    QWidget* layer = FOverlay;
    FOverlay = nullptr;
    layer->hide();
    layer->deleteLater();
    DebugLog(QStringLiteral("Overlay: closed"));
}

QWidget* TForm1::OverlayFrame() const {
    return FOverlay ? static_cast<TOverlayLayer*>(FOverlay.data())->Frame() : nullptr;
}
