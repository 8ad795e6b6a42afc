// The overlay layer: galleries and pickers show over a blurred, dimmed snapshot of the window.
#include "app/Unit1.h"
#include "app/U_ZoomView.h"

#include "app/U_GalleryFrame.h"
#include "app/doc/U_OverlayBackdrop.h"
#include "core/U_DebugLog.h"
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>

namespace {

class TOverlayLayer : public QWidget {
public:
    // Covers the window's own widgets (the zoom view's stage while there is one).
    TOverlayLayer(TForm1& form, QPixmap backdrop) : QWidget(FormStage(form)), form_(form), backdrop_(std::move(backdrop)) {
        setObjectName(QStringLiteral("OverlayLayer"));
        setGeometry(parentWidget()->rect());
        setProperty(kZoomCoversBelow, true);
        // Sees the window's resizes and a gallery's arrow keys wherever the focus sits inside it.
        qApp->installEventFilter(this);
    }
    void SetSharp(bool sharp) {
        sharp_ = sharp;
        setProperty(kZoomCoversBelow, !sharp);
        update();
    }
    bool Sharp() const { return sharp_; }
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
        if (ev->type() == QEvent::KeyPress && isVisible() && frame_) {
            auto* w = qobject_cast<QWidget*>(obj);
            if (w && (w == frame_ || frame_->isAncestorOf(w))) {
                if (form_.RouteOverlayKey(static_cast<QKeyEvent*>(ev)->key()))
                    return true;
            }
        }
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Sharp: the window shows through (the backdrop's opacity is 0).
        if (sharp_) return;
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawPixmap(rect(), backdrop_);
    }
    // The frame keeps the clicks on the layer from reaching the window below.
    void mousePressEvent(QMouseEvent*) override {}

private:
    void Centre() {
        if (frame_) frame_->move((width() - frame_->width()) / 2, (height() - frame_->height()) / 2);
    }
    TForm1& form_;
    QPixmap backdrop_;
    QPointer<QWidget> frame_;
    bool sharp_ = false;
};

// The blurred, veiled backdrop at device resolution; the plain snapshot when that fails.
QPixmap Backdrop(const QPixmap& shot) {
    if (shot.isNull()) return shot;
    QImage b = tools::MakeOverlayBackdrop(shot.toImage(), shot.devicePixelRatio());
    return b.isNull() ? shot : QPixmap::fromImage(std::move(b));
}

}  // namespace

void TForm1::ShowOverlay(QWidget* frame) {
    if (!frame) return;
    // One panel at a time: a second one opens nothing.
    if (FOverlay) {
        DebugLog(QStringLiteral("Overlay: refused, a panel is open"));
        frame->deleteLater();
        return;
    }
    CloseScriptEditorForDialog();
    FOverlay = new TOverlayLayer(*this, Backdrop(FormStage(*this)->grab()));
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

void TForm1::SetOverlaySharp(bool sharp) {
    if (FOverlay) static_cast<TOverlayLayer*>(FOverlay.data())->SetSharp(sharp);
}

bool TForm1::OverlaySharp() const {
    return FOverlay && static_cast<TOverlayLayer*>(FOverlay.data())->Sharp();
}

bool TForm1::RouteOverlayKey(int key) {
    auto* g = qobject_cast<TGalleryFrame*>(OverlayFrame());
    if (!g || !g->ScrollBox()) return false;
    int dir = 0;
    bool vertical = false;
    switch (key) {
        case Qt::Key_Left: dir = -1; break;
        case Qt::Key_Right: dir = 1; break;
        case Qt::Key_Up: dir = -1; vertical = true; break;
        case Qt::Key_Down: dir = 1; vertical = true; break;
        default: return false;
    }
    // Edit boxes keep their arrows.
    QWidget* focus = FocusedWidget();
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QAbstractSpinBox*>(focus) || qobject_cast<QComboBox*>(focus))
        return false;
    g->NavigateGallery(dir, vertical);
    g->ScrollBox()->setFocus();
    return true;
}
