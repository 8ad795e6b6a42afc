/*
 * Picks a colour from a copy of the whole virtual desktop. StartPicking announces the start, has
 * CaptureVirtualScreen join the monitors into one picture and calls Begin, which keeps the old
 * colour and opens the picker window over the desktop. That window passes global pointer positions
 * back to the button; PointerAt and FinishPicking look them up in FCopy through ScreenColorAt and
 * call the setter. gActive holds the one button that is picking, so a second pick cannot start
 * until FinishPicking has cleared it. FCopy has to live until the final lookup.
 */
#include "app/U_ScreenPipette.h"

#include "app/U_UiText.h"
#include "gfx/Path.h"
#include "platform/Numeric.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QScreen>

namespace {

TPipetteButton* gActive = nullptr;
int gSupportedOverride = -1;

// Built once, on first use, in the 24 by 24 box that DrawPipetteIcon scales from.
const QPainterPath& PipettePath() {
    static const QPainterPath path = [] {
        QPainterPath p;
        for (const char* d : {"m2 22 1-1h3l9-9", "M3 21v-3l9-9",
                              "m15 6 3.4-3.4a2.1 2.1 0 1 1 3 3L18 9l.4.4a2.1 2.1 0 1 1-3 3l-3.8-3.8a2.1 2.1 0 1 1 3-3l.4.4Z"})
            if (auto g = gfx::Path::FromSvg(QString::fromLatin1(d))) p.addPath(g->qpath());
        return p;
    }();
    return path;
}

// A frameless window over the whole virtual desktop showing the screen copy: what the user picks
// from is what was on the screen at the click, and no other window gets the clicks meanwhile.
class TPickerWindow : public QWidget {
public:
    TPickerWindow(TPipetteButton* owner, const TScreenCopy& copy)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint),
          owner_(owner), shot_(copy.image) {
        setObjectName(QStringLiteral("PipettePicker"));
        setAttribute(Qt::WA_DeleteOnClose);
        setCursor(PipetteCursor());
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
        // An empty copy has no valid rectangle, so the window shrinks to a single pixel.
        setGeometry(copy.rect.isValid() ? copy.rect : QRect(0, 0, 1, 1));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawImage(rect(), shot_);
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (owner_) owner_->PointerAt(e->globalPosition().toPoint());
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (!owner_) return;
        if (e->button() == Qt::LeftButton) owner_->FinishPicking(true, e->globalPosition().toPoint());
        else if (e->button() == Qt::RightButton) owner_->FinishPicking(false);
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Escape && owner_) owner_->FinishPicking(false);
    }

private:
    // The picker has no parent and is deleted only some time after close, so it can outlive the
    // button; the handlers test for that.
    QPointer<TPipetteButton> owner_;
    QImage shot_;
};

}  // namespace

bool ScreenColorAt(const TScreenCopy& copy, QPoint global, uint32_t& colour) {
    if (copy.image.isNull() || !copy.rect.contains(global)) return false;  // QRect: right, bottom excluded
    // Global positions can be negative: if a monitor to the left makes the copy start at x =
    // -1920, global x = -1900 is column 20.
    const int x = global.x() - copy.rect.left(), y = global.y() - copy.rect.top();
    if (x >= copy.image.width() || y >= copy.image.height()) return false;
    colour = copy.image.pixel(x, y) | 0xFF000000u;
    return true;
}

TScreenCopy CaptureVirtualScreen() {
    TScreenCopy copy;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* s : screens) copy.rect |= s->geometry();
    if (copy.rect.isEmpty()) return {};
    copy.image = QImage(copy.rect.size(), QImage::Format_RGB32);
    copy.image.fill(Qt::black);
    QPainter p(&copy.image);
    for (QScreen* s : screens) {
        const QPixmap shot = s->grabWindow(0);
        if (shot.isNull()) continue;
        // A monitor with a scale above 1 gives more device pixels than its logical size.
        p.drawPixmap(QRect(s->geometry().topLeft() - copy.rect.topLeft(), s->geometry().size()), shot);
    }
    return copy;
}

bool ScreenPickerSupported(QString* reason) {
    bool ok = gSupportedOverride == 1;
    // Wayland does not let an ordinary client read the screen, so the platform name decides unless
    // a test has set the override.
    if (gSupportedOverride < 0) ok = !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    if (!ok && reason)
        *reason = UiText("This desktop does not let programs read the screen, so colours cannot be picked from it.");
    return ok;
}

void SetScreenPickerSupportedForTesting(int supported) { gSupportedOverride = supported; }

void DrawPipetteIcon(QPainter& p, const QRectF& box, const QColor& colour, double strokeWidth) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    p.scale(box.width() / 24.0, box.height() / 24.0);
    QPen pen(colour, strokeWidth);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(PipettePath());
    p.restore();
}

QCursor PipetteCursor() {
    const int s = 32;
    QPixmap pm(s, s);
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        // The view box runs from -1 to 25: a black pipette with a white halo.
        const QRectF box(s / 26.0, s / 26.0, s * 24 / 26.0, s * 24 / 26.0);
        // The white stroke goes first: 4.5 under 2 leaves 1.25 units of halo on each side.
        DrawPipetteIcon(p, box, Qt::white, 4.5);
        DrawPipetteIcon(p, box, Qt::black, 2);
    }
    // The hot spot is the tip of the dropper, (2, 22) in the icon's box and (3, 23) with the
    // margin of 1. At 32 / 26 pixels a unit this gives (4, 28).
    return QCursor(pm, platform::RoundI(s * 3 / 26.0), platform::RoundI(s * 23 / 26.0));
}

TPipetteButton::TPipetteButton(QWidget* parent, int size, std::function<uint32_t()> getter,
                               std::function<void(uint32_t)> setter, bool live)
    : QWidget(parent), FGet(std::move(getter)), FSet(std::move(setter)), FLive(live) {
    setObjectName(QStringLiteral("PipetteButton"));
    setFixedSize(size, size);
    setCursor(Qt::PointingHandCursor);
    QString why;
    if (ScreenPickerSupported(&why)) {
        setToolTip(UiText("Pick a colour on the screen: click to take it, Esc to cancel"));
    } else {
        setEnabled(false);
        setToolTip(why);
    }
}

TPipetteButton::~TPipetteButton() {
    // OnPick is dropped first so that no listener hears from a button being destroyed. A pick
    // under way is still cancelled, which gives the old colour back to the setter, closes the
    // picker and frees gActive.
    OnPick = nullptr;
    if (Picking()) FinishPicking(false);
}

TPipetteButton* TPipetteButton::ActivePicker() { return gActive; }
bool TPipetteButton::Picking() const { return gActive == this; }

void TPipetteButton::SetColors(uint32_t icon, uint32_t stroke) {
    FIcon = icon;
    FStroke = stroke;
    update();
}

void TPipetteButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    if (Picking()) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(0xFF61B9D2));
        p.drawRoundedRect(QRectF(0, 0, w, w), 4, 4);
    } else if (qAlpha(FStroke) != 0) {
        p.setPen(QPen(QColor::fromRgba(FStroke), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, w - 1), 3.5, 3.5);
    }
    // A button of 28 gets a margin of 5 and an icon of 18, other sizes roughly in proportion.
    const double margin = platform::RoundI(w * 5 / 28.0);
    QColor icon = QColor::fromRgba(FIcon);
    if (!isEnabled()) icon.setAlphaF(icon.alphaF() * 0.4);
    DrawPipetteIcon(p, QRectF(margin, margin, w - 2 * margin, w - 2 * margin), icon, 2);
}

void TPipetteButton::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) StartPicking();
}

void TPipetteButton::StartPicking() {
    if (gActive || !ScreenPickerSupported()) return;
    // A caller that hides its window on this signal is off the screen before the copy.
    if (OnPick) OnPick(true);
    if (window()) window()->repaint();
    // Carries out pending hides and repaints, so that the copy shows the desktop after them.
    QApplication::processEvents();
    const TScreenCopy copy = CaptureVirtualScreen();
    if (gActive) return;
    Begin(copy);
}

void TPipetteButton::StartPicking(const TScreenCopy& copy) {
    if (gActive) return;
    if (OnPick) OnPick(true);
    Begin(copy);
}

void TPipetteButton::Begin(const TScreenCopy& copy) {
    gActive = this;
    // Read before the picker exists, so no live update of this pick can have changed it.
    FOld = FGet ? FGet() : 0;
    FCopy = copy;
    auto* picker = new TPickerWindow(this, FCopy);
    FPicker = picker;
    picker->show();
    picker->activateWindow();
    picker->setFocus();
    // No other window gets the clicks and keys meanwhile (the offscreen platform has no grabs).
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        picker->grabMouse(PipetteCursor());
        picker->grabKeyboard();
    }
    update();
}

void TPipetteButton::PointerAt(QPoint global) {
    uint32_t c = 0;
    if (Picking() && FLive && FSet && ScreenColorAt(FCopy, global, c)) FSet(c);
}

void TPipetteButton::FinishPicking(bool take, QPoint global) {
    if (!Picking()) return;
    // Cleared first, so that Picking() is false for the callbacks below and a nested call returns
    // at once.
    gActive = nullptr;
    if (QWidget* picker = FPicker) {
        FPicker = nullptr;
        // Only grabs the picker holds are released; on the offscreen platform none were taken.
        if (QWidget::mouseGrabber() == picker) picker->releaseMouse();
        if (QWidget::keyboardGrabber() == picker) picker->releaseKeyboard();
        picker->close();
    }
    uint32_t c = 0;
    if (FSet) {
        if (take && ScreenColorAt(FCopy, global, c)) FSet(c);
        else if (!take) FSet(FOld);
    }
    // Emptied only after the lookup above, so the button does not hold a picture of the whole
    // desktop between picks.
    FCopy = {};
    update();
    if (OnPick) OnPick(false);
}

QWidget* CreatePipetteButton(QWidget* parent, int x, int y, int size, std::function<uint32_t()> getter,
                             std::function<void(uint32_t)> setter, bool live) {
    auto* b = new TPipetteButton(parent, size, std::move(getter), std::move(setter), live);
    b->move(x, y);
    return b;
}
