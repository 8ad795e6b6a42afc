/*
 * Runs the update check on a thread of its own and shows the outcome in the main window.
 * Check4Update starts the thread, and a call queued to qApp brings the result to ShowUpdateResult,
 * which either centres the offer panel or puts a text in the program bar that fades out. Panel and
 * notice are built on first use and found again by object name, so no pointer to them is kept
 * here. The Advanced settings dialog is opened from here as well.
 */
#include "app/Unit1_Update.h"

#include "app/U_AdvWindow.h"
#include "app/U_AdvancedParams.h"
#include "app/U_Help.h"
#include "app/U_ThemeUI.h"
#include "app/U_UiText.h"
#include "app/Unit1.h"
#include "app/U_ZoomView.h"
#include "core/U_Theme.h"

#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSequentialAnimationGroup>
#include <QThread>
#include <QUrl>
#include <QVariantAnimation>
#include <atomic>

namespace {

// Lowered in the queued call and not at the end of the thread, so a check whose answer still waits
// in the event queue counts as running.
std::atomic<int> gRunning{0};

constexpr int kNoticeFontPx = 14;

QWidget* CanvasArea(TForm1& f) {
    if (auto* a = f.findChild<QWidget*>(QStringLiteral("Layout2"))) return a;
    return f.centralWidget();
}

// Puts the label back to its idle state. A finished fade leaves the opacity at 0, which would hide
// the next text, and a manual check leaves its own colour and bold font behind.
void EndNotice(QLabel* label) {
    label->clear();
    if (auto* e = qobject_cast<QGraphicsOpacityEffect*>(label->graphicsEffect())) e->setOpacity(1);
    label->setStyleSheet(QStringLiteral("color: #D5D5D5; font-size: %1px; background: transparent;").arg(kNoticeFontPx));
}

}  // namespace

int UpdateChecksRunning() { return gRunning.load(); }

// Both the parent and the search scope are the canvas area, so a second call returns the same
// panel in whatever state it is, shown or hidden. A new one starts hidden; ShowUpdateResult fills,
// places and shows it.
QWidget* UpdatePanel(TForm1& f) {
    QWidget* area = CanvasArea(f);
    if (auto* p = area->findChild<QWidget*>(QStringLiteral("Check4UpdateRect"))) return p;
    auto* rect = new QWidget(area);
    rect->setObjectName(QStringLiteral("Check4UpdateRect"));
    rect->setAttribute(Qt::WA_StyledBackground);
    rect->resize(369, 210);
    SetDesignStyleSheet(rect, QStringLiteral("#Check4UpdateRect { background: #314158; border-radius: 15px; }"
                                             "#Check4UpdateText { color: #FFFFFF; font-size: 14px; background: transparent; }"));
    TAdvWindow::AddShadow(rect);
    auto* text = new QLabel(rect);
    text->setObjectName(QStringLiteral("Check4UpdateText"));
    text->setGeometry(24, 16, 321, 129);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setTextFormat(Qt::PlainText);  // the version is shown as text, never as a link
    auto* cancel = new QPushButton(UiText("Cancel"), rect);
    cancel->setObjectName(QStringLiteral("CancelUpdate"));
    cancel->setGeometry(23, 161, 97, 33);
    SetStyleName(cancel, QStringLiteral("mybuttonstyle"));
    cancel->setCursor(Qt::PointingHandCursor);
    QObject::connect(cancel, &QPushButton::clicked, rect, &QWidget::hide);
    auto* site = new QPushButton(UiText("Visit the web site"), rect);
    site->setObjectName(QStringLiteral("BtnUpdate"));
    site->setGeometry(152, 161, 193, 33);
    SetStyleName(site, QStringLiteral("primarybuttonstyle"));
    site->setCursor(Qt::PointingHandCursor);
    QObject::connect(site, &QPushButton::clicked, rect, [rect] {
        rect->hide();
        // The build's own address: nothing of the answer reaches the browser.
        const QString url = update::WebSiteUrl();
        // With an empty address or no opener set, the click just closes the panel.
        if (!url.isEmpty() && OpenUrlFn) OpenUrlFn(QUrl(url));
    });
    rect->hide();
    return rect;
}

QLabel* UpdateNotice(TForm1& f) {
    QWidget* bar = f.findChild<QWidget*>(QStringLiteral("ProgramBarRect"));
    if (!bar) bar = f.centralWidget();
    if (auto* l = bar->findChild<QLabel*>(QStringLiteral("DebugLabel"))) return l;
    auto* label = new QLabel(bar);
    label->setObjectName(QStringLiteral("DebugLabel"));
    label->setTextFormat(Qt::PlainText);
    // The label stays shown even when its text is empty, so clicks have to pass through to what
    // lies beneath.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The label owns the effect; EndNotice and the fade both reach it again through
    // graphicsEffect().
    label->setGraphicsEffect(new TOpacityEffect(label));
    SetThemeFixed(label);
    EndNotice(label);
    // Right of the program's title.
    if (auto* h = qobject_cast<QBoxLayout*>(bar->layout())) h->insertWidget(1, label);
    else label->setGeometry(200, 0, 500, bar->height());
    label->show();
    return label;
}

void ShowUpdateResult(TForm1& f, bool manual, const update::TUpdateResult& r) {
    // A queued answer can arrive while the application object is being destroyed; no widget may be
    // built then.
    if (QCoreApplication::closingDown()) return;
    if (r.show == update::TUpdateShow::Nothing) return;
    if (r.show == update::TUpdateShow::Panel) {
        QWidget* rect = UpdatePanel(f);
        auto* text = rect->findChild<QLabel*>(QStringLiteral("Check4UpdateText"));
        const QString mark = QStringLiteral("%s");
        // The version is filled in after UiText has returned the sentence, so the text passed to
        // UiText stays constant. With remoteVersion 2.1 the first line reads "Version 2.1 is
        // available."
        const QString message = UiText("Version %s is available.").replace(mark, r.remoteVersion) +
                                QStringLiteral("\r\n") + UiText("You are currently using %s.").replace(mark, r.localVersion) +
                                QStringLiteral("\r\n\r\n") +
                                UiText("Would you like to visit our web site to download the new version?");
        text->setText(message);
        QWidget* area = rect->parentWidget();
        // Worked out at each show, as the area may have been resized since. In an area of 1000 by
        // 700 the 369 by 210 panel lands at 500 - 184 = 316 and 350 - 105 = 245.
        rect->move(area->width() / 2 - rect->width() / 2, area->height() / 2 - rect->height() / 2);
        rect->show();
        rect->raise();
        return;
    }
    QLabel* label = UpdateNotice(f);
    // A notice still fading is replaced by this one.
    for (auto* old : label->findChildren<QAbstractAnimation*>(QString(), Qt::FindDirectChildrenOnly)) old->deleteLater();
    // An animation deleted while running does not emit finished, so its own call of EndNotice
    // never comes and the reset has to be made here.
    EndNotice(label);
    label->setText(r.failed ? UiText("Could not check for updates. Check the Internet connection.")
                            : UiText("Quillory Tessane is up to date"));
    auto* opacity = qobject_cast<QGraphicsOpacityEffect*>(label->graphicsEffect());
    opacity->setOpacity(1);
    // Being a direct child of the label is what lets the next notice find and delete this group;
    // the animations parented to it go with it.
    auto* group = new QSequentialAnimationGroup(label);
    // The text stands for 3 s, or 5 s on request, and then fades for 2 s, so the label is cleared
    // after 5 or 7 s.
    group->addPause(manual ? 5000 : 3000);
    auto* fade = new QPropertyAnimation(opacity, "opacity", group);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    fade->setDuration(2000);
    group->addAnimation(fade);
    QObject::connect(group, &QAbstractAnimation::finished, label, [label, group] {
        EndNotice(label);
        group->deleteLater();
    });
    if (manual) {
        // The answer to the user's request: bold, enlarged, shrinking back elastically.
        const QString colour = IsLightMode() ? QStringLiteral("#0E7490") : QStringLiteral("#61B9D2");
        // The group is its parent for lifetime only. It is not added to the sequence, so it runs
        // beside the pause, and its 1.2 s are over before the fade begins.
        auto* grow = new QVariantAnimation(group);
        grow->setStartValue(1.8);
        grow->setEndValue(1.0);
        grow->setDuration(1200);
        grow->setEasingCurve(QEasingCurve::OutElastic);
        QObject::connect(grow, &QVariantAnimation::valueChanged, label, [label, colour](const QVariant& v) {
            // The size starts at int(14 * 1.8) = 25 px and ends at 14. The elastic curve
            // overshoots, so the text dips below 14 px on the way; the lower bound of 1 keeps the
            // size valid.
            label->setStyleSheet(QStringLiteral("color: %1; font-weight: bold; font-size: %2px; background: transparent;")
                                     .arg(colour)
                                     .arg(std::max(1, int(kNoticeFontPx * v.toDouble()))));
        });
        grow->start();
    }
    group->start();
}

void TForm1::Check4Update(bool manual) {
    ++gRunning;
    QPointer<TForm1> self(this);
    QThread* t = QThread::create([self, manual] {
        const update::TUpdateResult r = update::CheckNow(manual);
        // The receiver is qApp and not the window, so the counter comes down even if the window
        // has gone meanwhile. The guarded pointer is tested here, on the application's thread, and
        // not in the worker.
        QMetaObject::invokeMethod(qApp, [self, manual, r] {
            --gRunning;
            if (self) ShowUpdateResult(*self, manual, r);
        }, Qt::QueuedConnection);
    });
    QObject::connect(t, &QThread::finished, t, &QObject::deleteLater);
    t->start();
}

void TForm1::ShowAdvancedSettings() {
    InstallAdvancedSettingsHooks(this);
    // The hook is not reset when the dialog closes, hence a guarded pointer instead of a plain
    // this.
    TAdvParamsForm::Hooks().RequestEffectPreview = [self = QPointer<TForm1>(this)] {
        if (self) self->RequestEffectPreview();
    };
    TAdvParamsForm form(this);
    form.Build();
    if (form.exec() == QDialog::Accepted) form.Store();
}
