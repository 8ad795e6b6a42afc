/*
 * Draws and times the start-up window, which also serves as the about window. Two timers drive it:
 * anim_ turns the time since the first showing into look_ and repaints, and Timer1 hands over to
 * MainForm and hides the splash. paintEvent reads its opacities from look_ alone, so a look can be
 * worked out for a chosen moment without a running clock. ShowAsAbout relies on this: it stops the
 * animation and sets the end look itself. MainForm has to be set before the handover can take
 * place.
 */
#include "app/Splash.h"
#include "app/U_ZoomView.h"
#include "app/U_StartupClock.h"
#include "app/U_ThemeUI.h"
#include "app/U_Timer.h"
#include "core/U_DebugLog.h"
#include "platform/Numeric.h"
#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QScreen>
#include <algorithm>

TForm2* Form2 = nullptr;

const char* const TForm2::kVersion = "4.70";

namespace {
constexpr int kSplashMs = 5500;

// Linear from `from` to `to` over `span` ms, starting `delay` ms after the first showing.
double Ramp(long long ms, double delay, double span, double from, double to) {
    // The clamp holds the start value before the delay and the end value after the span. With
    // delay 1100, span 2500 and a rise from 0 to 1, 2350 ms gives t = 0.5 and 3600 ms or later
    // gives 1.
    const double t = std::clamp((ms - delay) / span, 0.0, 1.0);
    return from + (to - from) * t;
}

// The swirl: three nested spiral strokes in a 234 x 213 box.
void DrawSwirl(QPainter& p, const QRectF& box, const QColor& colour, double width) {
    const QPointF c = box.center();
    for (int arm = 0; arm < 3; ++arm) {
        QPainterPath path;
        // The arms start a third of a turn apart, 2.0944 being 2 pi / 3 in radians.
        const double a0 = arm * 2.0944;
        for (int i = 0; i <= 90; ++i) {
            const double t = i / 90.0;
            const double a = a0 + t * 4.4;
            // The radius grows from 12 to 2 short of half the box height, so 104.5 for a height of
            // 213. The x offset is stretched by width / height below, which makes the spiral fill
            // a box that is not square.
            const double r = 12 + t * (box.height() / 2 - 14);
            const QPointF q(c.x() + std::cos(a) * r * box.width() / box.height(), c.y() + std::sin(a) * r);
            if (i == 0)
                path.moveTo(q);
            else
                path.lineTo(q);
        }
        // Later arms are thinner: a width of 9 gives strokes of 9, 7.5 and 6.
        p.setPen(QPen(colour, width - arm * 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(path);
    }
}
}  // namespace

int TForm2::SplashWaitMs() {
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("QL_SPLASH_MS", &ok);
    // An unset or non-numeric variable leaves ok false and a negative number is refused, so both
    // give 5500. Zero is accepted.
    return ok && ms >= 0 ? ms : kSplashMs;
}

TForm2::TLook TForm2::LookAt(long long ms) {
    TLook l;
    // The whole window stays opaque for 4 s, is at 0.5 after 4750 ms and reaches 0 at 5500 ms, the
    // same moment as kSplashMs.
    l.Rect = ms < 4000 ? 1.0 : Ramp(ms, 4000, 1500, 1, 0);
    l.Logo = Ramp(ms, 100, 3500, 0, 1);
    l.Version = Ramp(ms, 1100, 2500, 0, 1);
    l.Shadow = Ramp(ms, 1100, 2500, 0, 0.85);
    l.Back = Ramp(ms, 500, 2000, 0.4, 1);
    l.BackShadow = Ramp(ms, 500, 2000, 0, 0.8);
    // Glow runs from 2 down to 0 and is a strength rather than an opacity: paintEvent derives both
    // the opacity and the extra stroke width from it.
    l.Glow = Ramp(ms, 0, 2500, 2, 0);
    return l;
}

TForm2::TForm2(QWidget* parent) : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::SplashScreen) {
    setObjectName(QStringLiteral("Form2"));
    setAttribute(Qt::WA_TranslucentBackground);
    // Painted at the zoom below 100 %, like the program's other windows.
    zoom_ = WindowsZoom();
    setFixedSize(platform::RoundI(512 * zoom_), platform::RoundI(512 * zoom_));
    if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
    Timer1 = new TTimer(this, kSplashMs, true);
    Timer1->OnTimer = [this] { Timer1Timer(); };
    // Replaces the interval given above. A wait set through the environment changes the handover
    // time but not the animation, whose length is tied to kSplashMs.
    Timer1->SetInterval(SplashWaitMs());
    anim_ = new TTimer(this, 30, false);
    anim_->OnTimer = [this] { AnimTick(); };
    look_ = LookAt(0);
}

void TForm2::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // ShowAsAbout sets animated_ before it calls show(), so this return also keeps the about
    // window from starting the fade again.
    if (animated_) return;
    animated_ = true;  // the animations run once, at the first showing
    shownMs_ = TimerClockMs();
    look_ = LookAt(0);
    anim_->SetEnabled(true);
}

void TForm2::AnimTick() {
    const long long ms = TimerClockMs() - shownMs_;
    look_ = LookAt(ms);
    // The look was computed just before the timer stops, and at this time the ramps have reached
    // their end values, so the last repaint shows the finished state.
    if (ms >= kSplashMs) anim_->SetEnabled(false);
    update();
}

void TForm2::Timer1Timer() {
    // Returns before the timer is disabled, so a later tick can still do the handover.
    if (!MainForm) return;  // the main window is still being created
    Timer1->SetEnabled(false);
    anim_->SetEnabled(false);
    // The main window comes up before the splash goes. Its activation may already have hidden the
    // splash through changeEvent, in which case the hide() below changes nothing.
    MainForm->show();
    MainForm->raise();
    MainForm->activateWindow();
    hide();
}

void TForm2::ShowAsAbout(QWidget* over) {
    // The zoom is read again because it may differ from the one in force when the window was
    // built; size and painting both depend on it.
    zoom_ = WindowsZoom();
    setFixedSize(platform::RoundI(512 * zoom_), platform::RoundI(512 * zoom_));
    anim_->SetEnabled(false);
    animated_ = true;
    look_ = LookAt(kSplashMs);
    look_.Rect = 1;  // the start-up fade left it at 0
    if (over) {
        // Centred on the frame including its borders. A frame at left 100 and 1000 wide puts a 512
        // wide window at x = 344.
        const QRect g = over->frameGeometry();
        move(platform::RoundI(g.left() + g.width() / 2.0 - width() / 2.0),
             platform::RoundI(g.top() + g.height() / 2.0 - height() / 2.0));
    }
    show();
    raise();
    activateWindow();
    update();
}

void TForm2::mouseReleaseEvent(QMouseEvent*) { hide(); }

void TForm2::keyPressEvent(QKeyEvent* e) {
    // Escape closes the window; other keys go on to the base class.
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        hide();
        return;
    }
    QWidget::keyPressEvent(e);
}

void TForm2::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    // Once the main window exists the splash goes when it loses the activation.
    if (e->type() == QEvent::ActivationChange && !isActiveWindow() && MainForm && MainForm->isVisible() && isVisible())
        hide();
}

void TForm2::ApplyInterFontToAllForms() {
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/Inter-Regular.ttf");
    static bool registered = false;
    if (!registered && QFileInfo(path).isFile()) {
        // Set before the attempt, so an unusable file is reported once and not on later calls.
        // While the file is absent the flag stays false and a later call looks for it again.
        registered = true;
        if (QFontDatabase::addApplicationFont(path) < 0)
            QMessageBox::warning(nullptr, QStringLiteral("Quillory"),
                                 QStringLiteral("Failed to register font: ") + QStringLiteral("the file is not a usable font"));
    }
    QFont f(InterfaceFontFamily());
    f.setPixelSize(13);
    QApplication::setFont(f);
    // The application font does not replace a font set on a widget itself, so the existing
    // top-level windows are given the new one directly.
    for (QWidget* w : QApplication::topLevelWidgets()) w->setFont(f);
}

void TForm2::paintEvent(QPaintEvent*) {
    if (!painted_) {
        painted_ = true;
        StartupTimingMark("splash first painted");
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // From here on the coordinates are in a 512 x 512 design space, whatever the real window size.
    p.scale(zoom_, zoom_);
    p.setOpacity(look_.Rect);
    // The splash square with its own shadow.
    const QRectF square = QRectF(0, 0, 512, 512).adjusted(14, 10, -14, -18);
    // Eight faint layers overlap most near the square, so the shadow thins outwards. The lowest
    // edge is 494 + 6 + 8 = 508, which stays inside the 512 window.
    for (int i = 8; i >= 1; --i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 10));
        p.drawRoundedRect(square.translated(0, 6).adjusted(-i, -i, i, i), 40 + i, 40 + i);
    }
    QPainterPath frame;
    frame.addRoundedRect(square, 40, 40);
    QLinearGradient g(square.topLeft(), square.bottomRight());
    g.setColorAt(0, QColor(0x31, 0x41, 0x58));
    g.setColorAt(1, QColor(0x11, 0x18, 0x27));
    p.fillPath(frame, g);
    p.setPen(QPen(QColor(0x61, 0xB9, 0xD2, 160), 1.5));
    p.drawPath(frame);

    // Back swirl with its drop shadow (5 down and right), the top swirl with a fading glow.
    const QRectF swirl(135, 87, 234, 213);
    p.save();
    // setOpacity replaces the former value instead of multiplying it, so look_.Rect has to be a
    // factor in these calls for the whole window to fade together.
    p.setOpacity(look_.Rect * look_.BackShadow * 0.5);
    DrawSwirl(p, swirl.translated(3.5, 3.5), QColor(0, 0, 0), 9);
    p.setOpacity(look_.Rect * look_.Back);
    DrawSwirl(p, swirl, QColor(0x61, 0xB9, 0xD2), 9);
    if (look_.Glow > 0) {
        // At Glow 2 the opacity factor is 0.3 and the stroke 13 wide; at Glow 1 they are 0.15 and
        // 11. At 0 the pass is skipped.
        p.setOpacity(look_.Rect * 0.3 * look_.Glow / 2);
        DrawSwirl(p, swirl, QColor(0x33, 0x43, 0x56), 9 + 2 * look_.Glow);
    }
    p.setOpacity(look_.Rect * look_.Back);
    // A smaller swirl on the same centre, in a box of 174 x 157.
    DrawSwirl(p, swirl.adjusted(30, 28, -30, -28), QColor(0xE8, 0x8D, 0x67), 6);
    p.restore();

    // The logo: the name in a 220-wide line centred in its 234 x 50 box, the edition word inside.
    const QRectF logo(142, 355, 234, 50);
    p.setOpacity(look_.Rect * look_.Logo);
    QFont title(InterfaceFontFamily());
    title.setPixelSize(38);
    title.setWeight(QFont::DemiBold);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRectF(logo.left() + 7, logo.top() - 8, 220, 44), Qt::AlignCenter, QStringLiteral("Quillory"));
    QFont edition(InterfaceFontFamily());
    edition.setPixelSize(12);
    edition.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    p.setFont(edition);
    p.setPen(QColor(0x61, 0xB9, 0xD2));
    p.drawText(QRectF(logo.left() + 74, logo.top() + 37, 90, 26), Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("STUDIO"));

    // The version with its shadow one unit down and right.
    QFont version(InterfaceFontFamily());
    version.setPixelSize(16);
    p.setFont(version);
    p.setOpacity(look_.Rect * look_.Shadow);
    p.setPen(QColor(0, 0, 0));
    // The shadow is drawn first so that the grey text lies over it.
    p.drawText(QRectF(365, 353, 100, 17), Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(kVersion));
    p.setOpacity(look_.Rect * look_.Version);
    p.setPen(QColor(0x77, 0x88, 0x99));  // light slate grey
    p.drawText(QRectF(364, 352, 100, 17), Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(kVersion));
}
