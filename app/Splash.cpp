#include "app/Splash.h"
#include "app/U_Timer.h"
#include "core/U_DebugLog.h"
#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

TForm2* Form2 = nullptr;

namespace {
constexpr int kSplashMs = 5500;
}

int TForm2::SplashWaitMs() {
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("QL_SPLASH_MS", &ok);
    return ok && ms >= 0 ? ms : kSplashMs;
}

TForm2::TForm2(QWidget* parent) : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::SplashScreen) {
    setObjectName(QStringLiteral("Form2"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(512, 512);
    if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
    Timer1 = new TTimer(this, kSplashMs, true);
    Timer1->OnTimer = [this] { Timer1Timer(); };
    Timer1->SetInterval(SplashWaitMs());
}

void TForm2::Timer1Timer() {
    if (!MainForm) return;  // the main window is still being created
    Timer1->SetEnabled(false);
    MainForm->show();
    MainForm->raise();
    MainForm->activateWindow();
    hide();
}

void TForm2::ApplyInterFontToAllForms() {
    QFont f(QStringLiteral("Inter"));
    f.setPixelSize(13);
    QApplication::setFont(f);
    for (QWidget* w : QApplication::topLevelWidgets()) w->setFont(f);
}

void TForm2::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 24, 24);
    QLinearGradient g(0, 0, width(), height());
    g.setColorAt(0, QColor(0x31, 0x41, 0x58));
    g.setColorAt(1, QColor(0x11, 0x18, 0x27));
    p.fillPath(frame, g);
    p.setPen(QPen(QColor(0x61, 0xB9, 0xD2), 2));
    p.drawPath(frame);

    // Three overlapping brush dabs as the mark.
    const QColor dabs[] = {QColor(0x61, 0xB9, 0xD2, 200), QColor(0xE8, 0x8D, 0x67, 200), QColor(0xF2, 0xCC, 0x5B, 200)};
    for (int i = 0; i < 3; ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(dabs[i]);
        p.drawEllipse(QPointF(206 + i * 50, 190 + (i % 2) * 30), 56, 56);
    }
    QFont title(QStringLiteral("Inter"));
    title.setPixelSize(56);
    title.setWeight(QFont::DemiBold);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 300, width(), 80), Qt::AlignCenter, QStringLiteral("Quillory"));
    QFont sub(QStringLiteral("Inter"));
    sub.setPixelSize(16);
    p.setFont(sub);
    p.setPen(QColor(0xD5, 0xD5, 0xD5));
    p.drawText(QRect(0, 380, width(), 30), Qt::AlignCenter, QStringLiteral("Photographs into artwork"));
}
