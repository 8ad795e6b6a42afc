// Window chrome of the main window (the frame itself is app/U_WindowChrome), layout, menus and
// languages: what the start-up needs.
#include "app/Unit1.h"
#include "app/doc/U_WindowChrome.h"
#include "app/U_Expander.h"
#include "app/U_UIZoomWindow.h"
#include "app/U_UiText.h"
#include "app/U_WindowChrome.h"
#include "app/U_ZoomView.h"
#include "app/Unit1_WindowCommands.h"
#include "core/U_DebugLog.h"
#include <QGuiApplication>
#include <QScreen>
#include <QCoreApplication>
#include <QLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

namespace {

QRect WorkArea(const QWidget& w) {
    QScreen* s = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect();
}

}  // namespace

QWidget* TForm1::centralWidget() const {
    if (TZoomView* v = TZoomView::Of(*this)) return v->Content();
    return QMainWindow::centralWidget();
}

int TForm1::width() const { return size().width(); }
int TForm1::height() const { return size().height(); }
QRect TForm1::rect() const { return QRect(QPoint(0, 0), size()); }

QSize TForm1::size() const {
    if (TZoomView* v = TZoomView::Of(*this)) return v->Stage()->size();
    return QWidget::size();
}

void TForm1::LayoutWindowButtons() {
    if (TWindowChrome* c = TWindowChrome::Of(*this)) c->Layout();
    PlacePauseButton(*this);
}

// The effect panel is laid out by its own layout; nothing to place by hand.
void TForm1::RepositionPictos() {}

void TForm1::UpdateMinConstraintsForWorkArea() {
    const QRect work = WorkArea(*this);
    const std::optional<QSize> min = chrome::MinSizeForWorkArea(work.size(), FormViewZoom(*this));
    if (!min) return;
    setMinimumSize(*min);
    DebugLogFmt("MinConstraints: workAreaDp=%dx%d -> minW=%d minH=%d", work.width(), work.height(), min->width(),
                min->height());
}

// Per-monitor scaling is Qt's own: a window moved to a monitor of another scale is rescaled by
// Qt, and the monitor check lays the window out again.
void TForm1::UpdateScaleForCurrentMonitor() {}

void TForm1::UpdateUIZoomMenuLabel() {
    if (auto* b = findChild<QToolButton*>(QStringLiteral("UIZoomMI")))
        b->setToolTip(chrome::UIZoomLabel(UiText("Interface size"), FUIZoom));
}

// The work area as it would be without the zoom this process runs at.
double TForm1::ComputeAutoUIZoom() {
    const QRect work = WorkArea(*this);
    const double z = RunningUIZoom();
    return chrome::AutoUIZoom(QSizeF(work.width() * z, work.height() * z));
}

void TForm1::MaxButtonClick() {
    if (TWindowChrome* c = TWindowChrome::Of(*this)) c->ToggleMaximised();
}

void TForm1::MaximizeToPhysicalWorkArea() {
    if (!isMaximized()) showMaximized();
}

void TForm1::SetupUILabelMarquee() {}
void TForm1::SetupExpanderMarquee() {}
void TForm1::SyncExpanderArrows() {
    for (TExpander* e : Expanders)
        if (e) e->SyncArrow();
}
void TForm1::FitHistoryToggleWidth() {}

// Brings an opened category's header to the top of the left panel (4 px below its edge), or as far
// as the panel scrolls. Queued, so the category's new height is laid out first.
void TForm1::ScrollToOpenedCategory(TExpander* expander) {
    if (!expander || !expander->IsExpanded() || !LeftPanel) return;
    QMetaObject::invokeMethod(
        this,
        [box = QPointer<QScrollArea>(LeftPanel), e = QPointer<TExpander>(expander)] {
            if (QCoreApplication::closingDown() || !box || !e || !e->IsExpanded() || !box->widget()) return;
            QWidget* body = box->widget();
            if (QLayout* l = body->layout()) l->activate();
            const int max = std::max(0, body->height() - box->viewport()->height());
            const int pillTop = e->Header()->mapTo(body, QPoint(0, 0)).y();
            const int target = std::min(max, std::max(0, pillTop - 4));
            QScrollBar* bar = box->verticalScrollBar();
            if (bar->value() != target) bar->setValue(target);
        },
        Qt::QueuedConnection);
}

void TForm1::MonitorCheckTimerTimer() {
    try {
        if (TWindowChrome* c = TWindowChrome::Of(*this)) c->MonitorCheck();
    } catch (...) {
        // A failed check waits for the next tick.
    }
}
