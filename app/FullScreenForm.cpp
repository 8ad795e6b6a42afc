/*
 * Shows one picture full screen in a modal dialog. A child canvas covers the dialog and passes its
 * paint events back to Draw, which takes a copy of the picture at device size from scaled_ and
 * keeps it in lastDrawn_. A mouse release on the canvas or a key release on the dialog accepts it,
 * which ends the exec() call in ShowFullScreenView.
 */
#include "app/FullScreenForm.h"
#include "app/Unit1.h"
#include "app/U_ZoomView.h"
#include "core/U_DebugLog.h"
#include "core/U_WorkState.h"
#include "platform/Numeric.h"
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWindow>

class TFullScreenPaintBox : public QWidget {
public:
    explicit TFullScreenPaintBox(TFullScreenForm& form) : QWidget(&form), form_(form) {
        setObjectName(QStringLiteral("FPB"));
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The pixel ratio lets Draw ask for a copy sharp on a dense display; 1.0 replaces a ratio
        // that is not positive.
        const double m = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
        form_.Draw(p, QSizeF(size()), m);
    }
    void mouseReleaseEvent(QMouseEvent*) override { form_.accept(); }

private:
    TFullScreenForm& form_;
};

TFullScreenForm::TFullScreenForm(QWidget* owner, gfx::ImagePtr image)
    : QDialog(owner, Qt::FramelessWindowHint | Qt::Window), scaled_(std::move(image)) {
    setObjectName(QStringLiteral("FullScreenForm"));
    setProperty(kZoomUnstaged, true);  // the picture fills the screen at any interface zoom
    QScreen* screen = QGuiApplication::primaryScreen();
    setGeometry(screen ? screen->geometry() : QRect(0, 0, 1024, 768));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    FPB = new TFullScreenPaintBox(*this);
    FPB->setGeometry(rect());
    FPB->setFocus();
}

void TFullScreenForm::Draw(QPainter& p, QSizeF area, double m) {
    p.fillRect(QRectF(QPointF(0, 0), area), Qt::white);
    const gfx::ImagePtr& pic = scaled_.Picture();
    // Without a usable picture the view stays plain white and lastDrawn_ keeps its former value.
    if (!pic || pic->width() <= 0 || pic->height() <= 0) return;
    const QRectF r = gallery::FullScreenPictureRect(area, pic->size());
    if (r.isEmpty()) return;
    // The drop shadow: 15 below, softly spread over about 20 px.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Twenty nested rectangles of equal faint alpha: about 0x60 under the picture, fading outward.
    for (int i = 20; i >= 1; --i) {
        p.setBrush(QColor(0, 0, 0, 5));
        p.drawRoundedRect(r.translated(0, 15).adjusted(-i, -i, i, i), i, i);
    }
    // The copy is sized in device pixels while r stays in logical ones: an 800 x 600 rectangle at
    // m = 1.5 asks for 1200 x 900.
    lastDrawn_ = scaled_.Get(platform::RoundI(r.width() * m), platform::RoundI(r.height() * m));
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(r, lastDrawn_->qimage());
}

void TFullScreenForm::keyReleaseEvent(QKeyEvent*) { accept(); }

void TFullScreenForm::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    // FPB is null until the constructor has made the canvas.
    if (FPB) FPB->setGeometry(rect());
}

void ShowFullScreenView(TForm1& form) {
    const gfx::ImagePtr img = Work().VAzImage;
    if (!img) return;
    DebugLog(QStringLiteral("FullScreen: show"));
    TFullScreenForm view(&form, img);
    QScreen* screen = form.screen() ? form.screen() : QGuiApplication::primaryScreen();
    // Replaces the primary screen geometry set by the constructor, so the view opens on the
    // display that holds the main window.
    if (screen) view.setGeometry(screen->geometry());
    view.exec();
}
