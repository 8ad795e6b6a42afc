/*
 * Lets the user pick a colour from a frozen picture of the screen. A left click released on the
 * button starts it: StartPicking keeps the getter's colour, announces the start, captures the
 * screen and lays a picker window with the capture over it. The picker sends the colour under the
 * pointer back to the button, through PointerAt while moving and through FinishPicking on a click.
 * FPicker marks a pick in progress, so StartPicking and FinishPicking both test it first.
 */
#include "app/U_Pipette.h"

#include "app/U_UiText.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWindow>

namespace {

// A frameless full-screen window showing the captured screen; the picture under the pointer
// is what the user picks from, so the colour is the one seen, not what moves below.
class TPickerWindow : public QWidget {
public:
    TPickerWindow(TPipetteButton* owner, QImage shot) : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
                                                          owner_(owner), shot_(std::move(shot)) {
        setAttribute(Qt::WA_DeleteOnClose);
        setCursor(Qt::CrossCursor);
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
    }
    uint32_t ColourAt(QPoint p) const {
        if (shot_.isNull()) return 0xFF000000;
        // The window is measured in logical pixels while the capture may have more, so the
        // position is scaled: with a capture 3840 wide in a window 1920 wide, x = 100 reads column
        // 200. The clamp covers positions beyond the window, which a drag with the button held can
        // report.
        const double sx = double(shot_.width()) / std::max(1, width()), sy = double(shot_.height()) / std::max(1, height());
        const QPoint q(std::clamp(int(p.x() * sx), 0, shot_.width() - 1), std::clamp(int(p.y() * sy), 0, shot_.height() - 1));
        return shot_.pixel(q) | 0xFF000000u;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawImage(rect(), shot_);
    }
    void mouseMoveEvent(QMouseEvent* e) override { owner_->PointerAt(ColourAt(e->position().toPoint())); }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::RightButton) owner_->FinishPicking(false, 0);
        else if (e->button() == Qt::LeftButton) owner_->FinishPicking(true, ColourAt(e->position().toPoint()));
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Escape) owner_->FinishPicking(false, 0);
    }

private:
    TPipetteButton* owner_;
    QImage shot_;
};

}  // namespace

TPipetteButton::TPipetteButton(QWidget* parent, int size, std::function<uint32_t()> getter,
                               std::function<void(uint32_t)> setter, bool live)
    : QWidget(parent), FGetter(std::move(getter)), FSetter(std::move(setter)), FLive(live) {
    setObjectName(QStringLiteral("PipetteButton"));
    setFixedSize(size, size);
    setCursor(Qt::PointingHandCursor);
    setToolTip(UiText("Pick a colour from the screen"));
}

void TPipetteButton::SetColors(uint32_t icon, uint32_t stroke) {
    FIcon = icon;
    FStroke = stroke;
    update();
}

void TPipetteButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = width() / 24.0;
    p.scale(s, s);
    // A dropper: bulb at the top right, a slanted glass tube down to the tip.
    QPen pen(QColor::fromRgba(FStroke), 1.6);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(QColor::fromRgba(FIcon));
    p.drawEllipse(QRectF(14, 3, 7, 7));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(12.5, 8.5), QPointF(15.5, 11.5));
    QPainterPath tube;
    tube.moveTo(14, 10);
    tube.lineTo(6, 18);
    tube.lineTo(4, 20);
    p.drawPath(tube);
    p.drawLine(QPointF(11, 7.5), QPointF(16.5, 13));
}

void TPipetteButton::mouseReleaseEvent(QMouseEvent* e) {
    // A release outside the button does not count as a click, so a press can be taken back by
    // dragging away.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && !FPicker) StartPicking();
}

void TPipetteButton::StartPicking(const QImage& screen) {
    if (FPicker) return;
    // Read before OnPick and before live updates reach the setter, so that a cancel goes back to
    // the colour from before the pick.
    FStart = FGetter ? FGetter() : 0;
    if (OnPick) OnPick(true);
    QImage shot = screen;
    QScreen* scr = window() && window()->windowHandle() ? window()->windowHandle()->screen() : QGuiApplication::primaryScreen();
    if (shot.isNull() && scr) {
        // Let the window show sharp before the screen is captured.
        if (window()) window()->repaint();
        QApplication::processEvents();
        shot = scr->grabWindow(0).toImage();
    }
    auto* picker = new TPickerWindow(this, shot);
    FPicker = picker;
    connect(picker, &QObject::destroyed, this, [this] { FPicker = nullptr; });
    if (scr) picker->setGeometry(scr->geometry());
    picker->show();
    picker->activateWindow();
    // Esc reaches the picker only while it has the keyboard focus.
    picker->setFocus();
}

void TPipetteButton::PointerAt(uint32_t colour) {
    // Without live update the setter is first called by FinishPicking.
    if (FLive && FSetter) FSetter(colour);
}

void TPipetteButton::FinishPicking(bool take, uint32_t colour) {
    if (!FPicker) return;
    QWidget* picker = FPicker;
    // Cleared before the setter and OnPick run, so Picking() is already false for them and a
    // further FinishPicking from there returns at once.
    FPicker = nullptr;
    picker->close();
    // The setter runs on cancel too, since live updates may have changed the colour.
    if (FSetter) FSetter(take ? colour : FStart);
    if (OnPick) OnPick(false);
}

QWidget* CreatePipetteButton(QWidget* parent, int x, int y, int size, std::function<uint32_t()> getter,
                             std::function<void(uint32_t)> setter, bool live) {
    auto* b = new TPipetteButton(parent, size, std::move(getter), std::move(setter), live);
    b->move(x, y);
    return b;
}
