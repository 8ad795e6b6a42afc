/*
 * Draws three swaying wisps over the cup button and swaps the cup's icon, so that its still
 * strokes give way while the wisps move. The widget is a child of the button and watches it
 * through an event filter. Hovering or a counted save calls StartSteam, and the timer then drives
 * SteamTimerTick until the steam state reports its end. SetupSteam has to run before
 * NoteImageSaved can find steam to start.
 */
#include "app/U_Steam.h"
#include "app/U_ThemeUI.h"
#include "app/U_Timer.h"
#include "app/Unit1.h"
#include "core/U_Settings.h"
#include "core/U_Theme.h"
#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <cmath>

namespace {

constexpr int kCupIcon = 24;

// A cup with a handle and a saucer, its three steam strokes above it unless the steam runs.
QIcon CupIcon(const QColor& c, bool withSteam) {
    return LineIcon(kCupIcon, c, [withSteam](QPainter& p) {
        QPainterPath cup;
        cup.moveTo(5, 11);
        cup.lineTo(17, 11);
        cup.lineTo(16, 18);
        cup.quadTo(15.5, 20, 13.5, 20);
        cup.lineTo(8.5, 20);
        cup.quadTo(6.5, 20, 6, 18);
        cup.closeSubpath();
        p.drawPath(cup);
        p.drawArc(QRectF(15, 12, 5, 5), -90 * 16, 180 * 16);
        p.drawLine(QPointF(4, 22), QPointF(18, 22));
        if (withSteam)
            for (double x : {8.0, 11.0, 14.0}) {
                QPainterPath s;
                s.moveTo(x, 9);
                s.cubicTo(x - 1.5, 7, x + 1.5, 5, x, 3);
                p.drawPath(s);
            }
    });
}

}  // namespace

TSteamAnimation::TSteamAnimation(TForm1& form, QToolButton* cup)
    : QWidget(cup), f_(form), cup_(cup), timer_(new TTimer(this, chrome::kSteamTickMs, false)) {
    setObjectName(QStringLiteral("steam"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_->OnTimer = [this] { SteamTimerTick(); };
    cup_->installEventFilter(this);
    UpdateCup();
    StopSteam();
}

// Searches the whole child tree by object name, since the widget hangs under the cup; null until
// SetupSteam has built it.
TSteamAnimation* TSteamAnimation::Of(const TForm1& form) { return form.findChild<TSteamAnimation*>(QStringLiteral("steam")); }

void TSteamAnimation::UpdateCup() {
    cup_->setText(QString());
    cup_->setIconSize(QSize(kCupIcon, kCupIcon));
    cup_->setIcon(CupIcon(ArgbColor(ThemeGrey(0xFFD5D5D5u)), !steam_.Running()));
    // The wisps rise where the icon's strokes would be, over the cup's upper part.
    const QRect icon((cup_->width() - kCupIcon) / 2, (cup_->height() - kCupIcon) / 2, kCupIcon, kCupIcon);
    // With the 34 px cup the icon starts at (34 - 24) / 2 = 5, so the wisps get x 5, y 1 and a
    // size of 22 x 14.
    setGeometry(icon.left(), icon.top() - 4, 22, 14);
}

void TSteamAnimation::StartSteam(int durationMs) {
    if (steam_.Start(durationMs)) {
        UpdateCup();
        show();
    }
    timer_->SetEnabled(true);
}

void TSteamAnimation::StopSteam() {
    // Cleared before UpdateCup, which asks Running() whether the icon needs its still strokes.
    steam_.TicksLeft = 0;
    timer_->SetEnabled(false);
    hide();
    UpdateCup();
}

void TSteamAnimation::SteamTimerTick() {
    if (!steam_.Tick(f_.IsBackgroundWorkRunning())) {
        StopSteam();
        return;
    }
    update();
}

bool TSteamAnimation::eventFilter(QObject* obj, QEvent* ev) {
    if (obj == cup_ && ev->type() == QEvent::Enter) StartSteam(chrome::kHoverSteamMs);
    if (obj == cup_ && ev->type() == QEvent::Resize) UpdateCup();
    return QWidget::eventFilter(obj, ev);
}

void TSteamAnimation::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    const QColor c = ArgbColor(IsLightMode() ? 0xFF3F4C5Fu : 0xFFE6EDF7u);
    // Fading in from the bottom and towards both sides.
    QLinearGradient vertical(r.center().x(), r.top(), r.center().x(), r.bottom());
    vertical.setColorAt(0, Qt::transparent);
    vertical.setColorAt(0.6, c);
    vertical.setColorAt(1, c);
    const double p0 = steam_.Progress;
    for (int i = 0; i < 3; ++i) {
        // Progress growing by 1 moves the wave through seven full periods; the 2.1 rad offset
        // keeps the wisps out of step.
        const double phase = 14 * M_PI * p0 + 2.1 * i;
        const double x0 = r.center().x() + 5 * (i - 1);
        QPolygonF line;
        for (int j = 0; j <= 16; ++j) {
            const double t = j / 16.0;
            // t runs from 0 at the bottom to 1 at the top, and the sway widens with it from 0.4 to
            // 2.6 px.
            line << QPointF(x0 + (0.4 + 2.2 * t) * std::sin(3.8 * M_PI * t - phase), r.bottom() - t * r.height());
        }
        QPen pen(QBrush(vertical), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.setOpacity(0.7 + 0.1 * std::sin(2 * M_PI * p0 + 1.3 * i));
        p.drawPolyline(line);
    }
}

void SetupSteam(TForm1& f) {
    if (TSteamAnimation::Of(f)) return;
    if (auto* cup = f.findChild<QToolButton*>(QStringLiteral("SpeedButton9"))) {
        // Sized first, because the steam's constructor places the wisps by the cup's width and
        // height.
        cup->setFixedSize(34, 34);
        SetThemeFixed(cup);
        new TSteamAnimation(f, cup);
    }
}

void NoteImageSaved(TForm1& f) {
    const int n = chrome::NextSaveCount(GetSetting(QStringLiteral("saves"), QStringLiteral("0")));
    // Stored before the steam is looked up, so a form without a cup still counts its saves.
    SetSetting(QStringLiteral("saves"), QString::number(n));
    if (const int ms = chrome::SteamAfterSave(n))
        if (TSteamAnimation* s = TSteamAnimation::Of(f)) s->StartSteam(ms);
}
