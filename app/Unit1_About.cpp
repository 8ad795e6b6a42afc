#include "app/Unit1_About.h"
#include "app/doc/U_WindowChrome.h"
#include "app/Splash.h"
#include "app/U_ThemeUI.h"
#include "app/U_UiText.h"
#include "app/Unit1.h"
#include "app/Unit1_WindowCommands.h"
#include "app/U_ManualBrushFrame.h"
#include "core/U_Theme.h"
#include "core/U_DebugLog.h"
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>

#ifndef QL_DONATION_URL
#define QL_DONATION_URL ""
#endif
#ifndef QL_ABOUT_URL
#define QL_ABOUT_URL ""
#endif

namespace {

// The round portrait and the signature, drawn by code: a neutral figure and a pen flourish.
class TSupportArt : public QWidget {
public:
    enum Kind { Portrait, Signature };
    TSupportArt(Kind k, QWidget* parent) : QWidget(parent), kind_(k) {
        // Pure decoration: mouse events pass through to the widget beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        if (k == Portrait)
            setFixedSize(110, 110);
        else
            setFixedSize(160, 40);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (kind_ == Portrait) {
            QPainterPath round;
            round.addEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
            QLinearGradient g(0, 0, 0, height());
            g.setColorAt(0, QColor(0x61, 0xB9, 0xD2));
            g.setColorAt(1, QColor(0x2D, 0x3B, 0x51));
            p.fillPath(round, g);
            // The shoulders circle reaches down to y = 140 in a widget 110 high, so the clip trims
            // it to the portrait's round edge.
            p.setClipPath(round);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xF2, 0xCC, 0x5B));
            p.drawEllipse(QPointF(55, 44), 20, 20);              // head
            p.drawEllipse(QRectF(20, 70, 70, 70));               // shoulders
            // The ring is drawn unclipped; its inset of 1.5 is half the pen width of 3, which
            // keeps the whole stroke inside the widget.
            p.setClipping(false);
            p.setPen(QPen(Qt::white, 3));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5));
        } else {
            // Black strokes on transparent, as a signature picture is; the dark theme turns them
            // into white whose coverage is raised by the 0.72 power curve.
            const qreal dpr = devicePixelRatioF();
            // Sized in device pixels to stay sharp on scaled screens: at a ratio of 1.5 the 160 x
            // 40 widget gets a 240 x 60 image, while the ratio set next lets the path keep its 160
            // x 40 coordinates.
            QImage ink(QSize(width(), height()) * dpr, QImage::Format_ARGB32_Premultiplied);
            ink.setDevicePixelRatio(dpr);
            ink.fill(Qt::transparent);
            {
                // This painter lives only in the inner block, so drawing on the image has ended
                // before its pixels are rewritten below.
                QPainter q(&ink);
                q.setRenderHint(QPainter::Antialiasing);
                QPainterPath pen;
                pen.moveTo(4, 28);
                pen.cubicTo(20, 2, 30, 40, 44, 18);
                pen.cubicTo(54, 4, 62, 34, 76, 20);
                pen.cubicTo(90, 8, 100, 30, 116, 22);
                pen.cubicTo(130, 16, 140, 30, 156, 14);
                q.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                q.drawPath(pen);
            }
            if (!IsLightMode())
                for (int y = 0; y < ink.height(); ++y) {
                    auto* row = reinterpret_cast<QRgb*>(ink.scanLine(y));
                    for (int x = 0; x < ink.width(); ++x)
                        if (const int a = qAlpha(row[x])) {
                            const int v = chrome::SignatureWhite(uint8_t(a));
                            // The format is premultiplied, so white at coverage v has v in all
                            // four channels; v = 128 gives (128, 128, 128, 128), half-covered
                            // white.
                            row[x] = qRgba(v, v, v, v);
                        }
                }
            p.drawImage(QPointF(0, 0), ink);
        }
    }

private:
    Kind kind_;
};

// A fixed-size frame that lays out its children by coordinates. Its label and two lower buttons
// are public because SpeedButton9Click sets the text and picks the focus from outside.
class TSupportPanel : public QFrame {
public:
    TSupportPanel(TForm1& f, QWidget* parent) : QFrame(parent) {
        // The style rules below and SupportPanel both depend on this name, so it must change in
        // all three places together.
        setObjectName(QStringLiteral("CoffeeRectangle"));
        setFixedSize(488, 421);
        SetDesignStyleSheet(this, QStringLiteral(
            "#CoffeeRectangle { background: #314158; border-radius: 15px; border: 1px solid #4B5563; }"
            "#CoffeeRectangle QLabel { color: #FFFFFF; font-size: 14px; background: transparent; }"
            "#CoffeeCloseBtn { background: transparent; color: #D5D5D5; border: none; font-size: 18px; border-radius: 6px; }"
            "#CoffeeCloseBtn:hover { background: #DC2626; color: #FFFFFF; }"));
        auto* close = new QPushButton(QStringLiteral("×"), this);
        close->setObjectName(QStringLiteral("CoffeeCloseBtn"));
        close->setGeometry(width() - 40, 10, 30, 30);
        close->setCursor(Qt::PointingHandCursor);
        auto* head = new TSupportArt(TSupportArt::Portrait, this);
        head->move((width() - 110) / 2, 0);
        Text1 = new QLabel(this);
        Text1->setObjectName(QStringLiteral("Text1"));
        Text1->setGeometry(24, 112, 441, 223);
        Text1->setWordWrap(true);
        Text1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        auto* sig = new TSupportArt(TSupportArt::Signature, this);
        sig->setObjectName(QStringLiteral("signature"));
        sig->move(24, 318);
        Cancel = new QPushButton(UiText("Cancel"), this);
        Cancel->setObjectName(QStringLiteral("CancelCoffeeButton"));
        SetStyleName(Cancel, QStringLiteral("ghostbuttonstyle"));
        // Buy is 180 wide and needs a gap of 10, hence the shift of 190: Cancel sits at x = 154
        // and ends at 274, ten short of Buy at 284. Without a donation address Cancel takes the
        // right edge itself, at x = 344.
        Cancel->setGeometry(width() - 24 - 120 - (DonationOffered() ? 190 : 0), 365, 120, 36);
        Buy = new QPushButton(UiText("Buy a coffee"), this);
        Buy->setObjectName(QStringLiteral("BuyCoffeeButton"));
        SetStyleName(Buy, QStringLiteral("primarybuttonstyle"));
        Buy->setGeometry(width() - 24 - 180, 365, 180, 36);
        Buy->setVisible(DonationOffered());  // no payment address is built in: nothing to offer
        for (QPushButton* b : {Cancel, Buy}) b->setCursor(Qt::PointingHandCursor);
        connect(close, &QPushButton::clicked, this, &QWidget::hide);
        connect(Cancel, &QPushButton::clicked, this, &QWidget::hide);
        connect(Buy, &QPushButton::clicked, this, [this] {
            QDesktopServices::openUrl(QUrl(QString::fromUtf8(QL_DONATION_URL)));
            hide();
        });
        (void)f;
        // An explicitly hidden child stays hidden when its parent is shown, so the panel waits for
        // SpeedButton9Click.
        hide();
    }
    QLabel* Text1;
    QPushButton* Cancel;
    QPushButton* Buy;
};

}  // namespace

QString SupportMessage() {
    return QStringLiteral(
        "Quillory is free for personal and commercial work: no watermark, no attribution asked. It stays that way "
        "because a few of its users chip in now and then.\n\n"
        "If it made you some pictures you enjoy, you could buy the author a coffee through an online payment "
        "service; no account is needed.\n\n"
        "Either way: happy painting!");
}

// The comparison is case-sensitive, and a plain http address counts as none.
bool DonationOffered() { return QString::fromUtf8(QL_DONATION_URL).startsWith(QLatin1String("https://")); }

// Null until InstallAboutAndSupport has made the panel; callers have to check.
QWidget* SupportPanel(const TForm1& form) { return form.findChild<QWidget*>(QStringLiteral("CoffeeRectangle")); }

void InstallAboutAndSupport(TForm1& f) {
    // A second call stops here, so the title never gets a second click filter nor the bar a second
    // cup.
    if (SupportPanel(f)) return;
    QWidget* layout2 = f.findChild<QWidget*>(QStringLiteral("Layout2"));
    if (!layout2) return;
    new TSupportPanel(f, layout2);
    // The program bar: the logo opens the about window, the coffee cup the support panel.
    if (auto* title = f.findChild<QLabel*>(QStringLiteral("ProgramTitle"))) {
        title->setCursor(Qt::PointingHandCursor);
        // QLabel has no clicked signal, so an event filter watches for the left button's release.
        // It swallows that one event and lets the others through.
        struct Click : QObject {
            TForm1& f;
            Click(TForm1& form, QObject* parent) : QObject(parent), f(form) {}
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
                    QLLogoClick(f);
                    return true;
                }
                return false;
            }
        };
        // The title owns the filter, which is deleted along with it.
        title->installEventFilter(new Click(f, title));
        // If the title's parent has no horizontal box layout, the cup is left out but the title
        // still reacts to clicks.
        if (auto* row = qobject_cast<QHBoxLayout*>(title->parentWidget()->layout())) {
            auto* cup = new QToolButton(title->parentWidget());
            cup->setObjectName(QStringLiteral("SpeedButton9"));
            cup->setToolTip(UiText("A cup of coffee?"));
            cup->setText(QStringLiteral("☕"));
            cup->setAutoRaise(true);
            cup->setCursor(Qt::PointingHandCursor);
            QObject::connect(cup, &QToolButton::clicked, &f, [&f] { SpeedButton9Click(f); });
            row->insertWidget(row->indexOf(title) + 1, cup);
        }
    }
}

void QLLogoClick(TForm1& f) {
    if (!Form2) Form2 = new TForm2();  // the window the splash lives in, kept for the program's life
    Form2->MainForm = &f;
    Form2->ShowAsAbout(&f);
}

void InfoMIClick(TForm1& f) {
    const QString url = QString::fromUtf8(QL_ABOUT_URL);
    if (url.startsWith(QLatin1String("https://")))
        QDesktopServices::openUrl(QUrl(url));
    else
        QLLogoClick(f);
}

void SpeedButton9Click(TForm1& f) {
    if (f.FManualBrushFrame) return;
    // The cast relies on the name CoffeeRectangle belonging to a TSupportPanel and to no other
    // widget in the form.
    auto* panel = static_cast<TSupportPanel*>(SupportPanel(f));
    if (!panel) return;
    panel->Text1->setText(SupportMessage());
    QWidget* area = panel->parentWidget();
    // Worked out on each opening because the area may have been resized: in one of 1000 x 700 the
    // 488 x 421 panel goes to (256, 140).
    panel->move(area->width() / 2 - panel->width() / 2, area->height() / 2 - panel->height() / 2);
    // Must come before the focus choice below, since isVisible is false for Buy as long as its
    // parent is hidden.
    panel->show();
    panel->raise();
    (panel->Buy->isVisible() ? panel->Buy : panel->Cancel)->setFocus();
}

void HelpMIClick(TForm1& f) { SpeedButton8Click(f); }

void CoffeeMIClick(TForm1& f) {
    // The menu closes even when the manual-brush frame then keeps the panel from opening.
    if (QWidget* menu = f.findChild<QWidget*>(QStringLiteral("MenuContainer"))) menu->hide();
    SpeedButton9Click(f);
}
