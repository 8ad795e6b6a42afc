/*
 * Gives the frameless main window its own resize grips, title buttons and dragging. Mouse events
 * reach it through the grips and through an event filter on the form, three of its areas and the
 * buttons. Moving and resizing are offered to the window manager first; only if it declines does
 * the code set the geometry itself, from the pointer and window positions saved at the press.
 * Resize and state events of the form lead back to Layout, which places buttons and grips again.
 * MonitorCheck does the same after a change of screen or scale.
 */
#include "app/U_WindowChrome.h"
#include "app/doc/U_WindowChrome.h"
#include "app/U_GalleryStrip.h"
#include "app/U_ThemeUI.h"
#include "app/U_Timer.h"
#include "app/U_UIZoomWindow.h"
#include "app/U_UiText.h"
#include "app/Unit1.h"
#include "app/U_ZoomView.h"
#include "core/U_DebugLog.h"
#include "core/U_Theme.h"
#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QToolButton>
#include <QWindow>

namespace {

constexpr int kStrip = 5;        // edge strips
constexpr int kCorner = 14;      // corner grips
constexpr int kButtonW = 39;
constexpr int kButtonH = 39;
constexpr int kMoveHoldMs = 200;

// Translates a grip tag into the edge flags that startSystemResize expects. The fallback in
// GripMove works from the tag itself.
Qt::Edges GripEdges(int tag) {
    Qt::Edges e;
    if (chrome::GripMovesLeft(tag)) e |= Qt::LeftEdge;
    if (chrome::GripMovesRight(tag)) e |= Qt::RightEdge;
    if (chrome::GripMovesTop(tag)) e |= Qt::TopEdge;
    if (chrome::GripMovesBottom(tag)) e |= Qt::BottomEdge;
    return e;
}

// Tags 5 and 8 are the top left and bottom right corners and share one diagonal; 6 and 7, the
// other two corners, take the default.
Qt::CursorShape GripCursor(int tag) {
    switch (tag) {
        case 1: case 2: return Qt::SizeVerCursor;
        case 3: case 4: return Qt::SizeHorCursor;
        case 5: case 8: return Qt::SizeFDiagCursor;
        default: return Qt::SizeBDiagCursor;
    }
}

// An edge strip or corner grip: paints nothing, takes the mouse.
class TGrip : public QWidget {
public:
    // The tag must lie in 1 to 8, since tag - 1 indexes the name table. The same number selects
    // the cursor here, the position in Layout and the edges to resize.
    TGrip(TWindowChrome& chrome, int tag, QWidget* parent) : QWidget(parent), chrome_(chrome), tag_(tag) {
        setObjectName(QString::fromLatin1(
            (const char* const[]){"TopRect", "BottomRect", "LeftRect", "RightRect", "FCornerTL", "FCornerTR", "FCornerBL",
                                  "FCornerBR"}[tag - 1]));
        setProperty("gripTag", tag);
        setCursor(GripCursor(tag));
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) chrome_.GripPress(tag_, e->globalPosition().toPoint());
    }
    void mouseMoveEvent(QMouseEvent* e) override { chrome_.GripMove(e->globalPosition().toPoint()); }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) chrome_.GripRelease(e->globalPosition().toPoint());
    }

private:
    TWindowChrome& chrome_;
    int tag_;
};

enum class TGlyph { Close, Maximise, Restore, Minimise };

QIcon WindowGlyph(TGlyph g, const QColor& c) {
    return LineIcon(16, c, [g](QPainter& p) {
        switch (g) {
            case TGlyph::Close:
                p.drawLine(QPointF(3, 3), QPointF(13, 13));
                p.drawLine(QPointF(13, 3), QPointF(3, 13));
                break;
            case TGlyph::Maximise: p.drawRect(QRectF(3, 3, 10, 10)); break;
            case TGlyph::Restore:
                p.drawRect(QRectF(3, 5, 8, 8));
                p.drawPolyline(QPolygonF({QPointF(5, 5), QPointF(5, 3), QPointF(13, 3), QPointF(13, 11), QPointF(11, 11)}));
                break;
            case TGlyph::Minimise: p.drawLine(QPointF(3, 8.5), QPointF(13, 8.5)); break;
        }
    });
}

// The screen's area without task bars and docks. A window with no screen uses the primary one, and
// with no screen at all the rectangle is empty.
QRect WorkAreaOf(const QWidget& w) {
    QScreen* s = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect();
}

}  // namespace

// Changing window flags hides a widget that is already visible, so this belongs before the form is
// first shown. The grips are children of the form itself, while the buttons go into the program
// bar, or onto the form if there is no bar.
TWindowChrome::TWindowChrome(TForm1& form) : QObject(&form), f_(form) {
    setObjectName(QStringLiteral("WindowChrome"));
    f_.setWindowFlag(Qt::FramelessWindowHint, true);
    for (int tag = 1; tag <= 8; ++tag) {
        auto* g = new TGrip(*this, tag, &f_);
        grips_[size_t(tag - 1)] = g;
    }
    QWidget* bar = f_.findChild<QWidget*>(QStringLiteral("ProgramBarRect"));
    auto button = [&](const char* name, const char* hint) {
        auto* b = new QToolButton(bar ? bar : &f_);
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedSize(kButtonW, kButtonH);
        b->setIconSize(QSize(16, 16));
        b->setToolTip(UiText(hint));
        b->setFocusPolicy(Qt::NoFocus);
        b->setAttribute(Qt::WA_Hover);
        b->installEventFilter(this);
        SetThemeFixed(b);  // colours come from UpdateIcons and the hover handler
        return b;
    };
    min_ = button("MinSpeedButton", "Minimize");
    max_ = button("MaxSpeedButton", "Maximize");
    close_ = button("CloseSpeedButton", "Close");
    zoom_ = button("UIZoomMI", "Interface size");
    zoom_->setFixedSize(24, 24);
    zoom_->setCursor(Qt::PointingHandCursor);
    connect(zoom_, &QToolButton::clicked, &f_, [this] { ShowUIZoomWindow(f_); });
    connect(min_, &QToolButton::clicked, this, [this] { Minimise(); });
    connect(max_, &QToolButton::clicked, this, [this] { ToggleMaximised(); });
    connect(close_, &QToolButton::clicked, &f_, [this] { f_.close(); });
    moveTimer_ = new TTimer(this, kMoveHoldMs, false);
    // Holding the button still for 200 ms starts a move without any drag. The timer switches
    // itself off to fire once per press, and the real button state is checked in case the release
    // never reached the filter.
    moveTimer_->OnTimer = [this] {
        moveTimer_->SetEnabled(false);
        if (pressed_ && (QGuiApplication::mouseButtons() & Qt::LeftButton)) BeginMove();
    };
    for (const char* name : {"ProgramBarRect", "MainBarRect", "MainFormRect"})
        if (QWidget* w = f_.findChild<QWidget*>(QString::fromLatin1(name))) w->installEventFilter(this);
    // Comes after the grips and buttons exist, because a resize event of the form runs Layout,
    // which uses them all.
    f_.installEventFilter(this);
    UpdateIcons();
}

TWindowChrome* TWindowChrome::Of(const TForm1& form) {
    return form.findChild<TWindowChrome*>(QStringLiteral("WindowChrome"), Qt::FindDirectChildrenOnly);
}

// A style sheet can change the background on hover but not the colour of a drawn icon, so the
// icons are redrawn here according to underMouse(). It therefore has to run again after hover,
// theme and window state changes.
void TWindowChrome::UpdateIcons() {
    const QColor grey = ArgbColor(ThemeGrey(0xFFD5D5D5u));
    const QColor white(Qt::white);
    const uint32_t hoverFill = IsLightMode() ? 0xFF94A3B8u : 0xFF7E7D83u;
    const auto style = [](QToolButton* b, uint32_t hover) {
        b->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; border-radius: 0; }"
                                        "QToolButton:hover { background: %1; }")
                             .arg(CssColor(hover)));
    };
    style(close_, 0xFFFF0303u);
    style(max_, hoverFill);
    style(min_, hoverFill);
    const bool maximised = f_.isMaximized();
    const auto glyphs = [&](QToolButton* b, TGlyph g) {
        const bool hovered = b->underMouse();
        b->setIcon(WindowGlyph(g, hovered ? white : grey));
    };
    glyphs(close_, TGlyph::Close);
    glyphs(max_, maximised ? TGlyph::Restore : TGlyph::Maximise);
    glyphs(min_, TGlyph::Minimise);
    max_->setToolTip(UiText(maximised ? "Restore" : "Maximize"));
    zoom_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    zoom_->setIcon(LineIcon(16, zoom_->underMouse() ? ArgbColor(0xFF61B9D2u) : grey, [](QPainter& p) {
        p.drawEllipse(QPointF(7, 7), 4.5, 4.5);
        p.drawLine(QPointF(10.3, 10.3), QPointF(14, 14));
    }));
}

void TWindowChrome::Layout() {
    const bool maximised = f_.isMaximized() || f_.isFullScreen();
    // The grips lie on the window itself, never on a zoom view's stage.
    const int w = f_.QWidget::width(), h = f_.QWidget::height();
    // The buttons lie in the program bar, on the stage while a zoom view shows it.
    const chrome::TWindowButtons b = chrome::LayoutWindowButtons(FormStage(f_)->width(), kButtonW, maximised);
    close_->move(b.Close, 0);
    max_->move(b.Max, 0);
    min_->move(b.Min, 0);
    if (QWidget* bar = close_->parentWidget()) {
        for (const char* name : {"Sunsvg", "moonsvg"})
            if (auto* t = bar->findChild<QWidget*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly))
                t->move(b.Theme, (bar->height() - t->height()) / 2);
        // The zoom button is 24 wide, so an offset of 27 leaves a gap of 3 before the theme icon.
        zoom_->move(b.Theme - 27, (bar->height() - zoom_->height()) / 2);
    }
    // Edge strips along the outermost edges, corners over them; hidden while maximised.
    Grip(1)->setGeometry(0, 0, w, kStrip);
    // In a window of 800 by 600 this strip starts at y = 595, and the bottom right corner grip
    // covers 14 by 14 pixels from (786, 586).
    Grip(2)->setGeometry(0, h - kStrip, w, kStrip);
    Grip(3)->setGeometry(0, 0, kStrip, h);
    Grip(4)->setGeometry(w - kStrip, 0, kStrip, h);
    Grip(5)->setGeometry(0, 0, kCorner, kCorner);
    Grip(6)->setGeometry(w - kCorner, 0, kCorner, kCorner);
    Grip(7)->setGeometry(0, h - kCorner, kCorner, kCorner);
    Grip(8)->setGeometry(w - kCorner, h - kCorner, kCorner, kCorner);
    // Above everything, so the edges resize even where a panel reaches them; the close button
    // keeps all but its outermost corner.
    for (int tag = 1; tag <= 8; ++tag) {
        Grip(tag)->setVisible(!maximised);
        // Raising in tag order puts the corners, 5 to 8, above the strips, 1 to 4, whose ends they
        // overlap.
        Grip(tag)->raise();
    }
}

void TWindowChrome::ToggleMaximised() {
    moveTimer_->SetEnabled(false);
    const QRect work = WorkAreaOf(f_);
    if (f_.isMaximized() || f_.isFullScreen()) {
        f_.FIsCustomMaximized = false;
        // The window has to leave the maximised state before it gets its old bounds; set earlier,
        // they would apply to a window still maximised.
        f_.showNormal();
        f_.setGeometry(chrome::RestoreTarget(f_.FRestoreBounds, work));
    } else {
        // Saved before showMaximized, after which geometry() may already be the maximised
        // rectangle.
        f_.FRestoreBounds = f_.geometry();
        f_.FIsCustomMaximized = true;
        f_.showMaximized();
    }
    Relayout();
}

void TWindowChrome::Minimise() { f_.showMinimized(); }

// Also runs when the state changes from outside, such as by a system shortcut, and so corrects the
// flag that ToggleMaximised set in advance.
void TWindowChrome::StateChanged() {
    // The program's maximised flag is the window manager's state.
    f_.FIsCustomMaximized = f_.isMaximized() || f_.isFullScreen();
    DebugLogFmt("Window: state %d maximised=%s", int(f_.windowState()), f_.FIsCustomMaximized ? "True" : "False");
    UpdateIcons();
    Layout();
}

void TWindowChrome::Relayout() {
    Layout();
    f_.RepositionPictos();
    if (TGalleryStrip* strip = GalleryStripOf(f_)) strip->RepositionGalleryToggle();
}

// The first call only records screen and scale. Later calls act when the screen differs or the
// scale moved by more than 0.01: going from 1.0 to 1.25 on one monitor refreshes the minimum size
// and the layout but leaves the window where it is. Only a change of screen fits it into the new
// work area, and not while it is maximised, minimised or full screen.
void TWindowChrome::MonitorCheck() {
    if (f_.FDestroying || !f_.isVisible()) return;
    const QList<QScreen*> screens = QGuiApplication::screens();
    const int index = int(screens.indexOf(f_.screen()));
    const double scale = f_.devicePixelRatioF();
    if (lastScreen_ == -1) {
        lastScreen_ = index;
        lastScale_ = scale;
        return;
    }
    const bool changed = index != lastScreen_;
    const bool rescaled = std::abs(scale - lastScale_) > 0.01;
    if (!changed && !rescaled) return;
    lastScreen_ = index;
    lastScale_ = scale;
    DebugLogFmt("Window: monitor %d scale %.2f", index, scale);
    f_.UpdateMinConstraintsForWorkArea();
    if (changed && !f_.isMaximized() && !f_.isMinimized() && !f_.isFullScreen()) {
        const QRect fitted = chrome::FitToWorkArea(f_.geometry(), WorkAreaOf(f_));
        if (fitted != f_.geometry()) f_.setGeometry(fitted);
    }
    Relayout();
}

// Tests the widget under the pointer rather than obj, which is the filtered area and not
// necessarily what was pressed.
bool TWindowChrome::IsMoveSource(QObject* obj, QPoint globalPos) const {
    auto* w = qobject_cast<QWidget*>(obj);
    if (!w) return false;
    // A press on a tool bar button never moves the window.
    QWidget* hit = WidgetAtGlobal(globalPos);
    if (qobject_cast<QToolButton*>(hit) || qobject_cast<QAbstractButton*>(hit)) return false;
    return true;
}

// Reached from the hold timer or from a drag, whichever comes first; clearing pressed_ keeps the
// other from starting a second move. When the window manager declines, or there is no native
// window, ownMove_ makes the mouse move handler carry the window.
void TWindowChrome::BeginMove() {
    pressed_ = false;
    QWindow* win = f_.windowHandle();
    lastBySystem_ = win && win->startSystemMove();
    ownMove_ = !lastBySystem_;
    DebugLogFmt("Window: move by %s", lastBySystem_ ? "the window manager" : "the window");
}

// If the window manager takes over, resizeTag_ stays 0 and GripMove and GripRelease do nothing.
// Otherwise the pointer and bounds saved here are the fixed base for the whole resize.
void TWindowChrome::GripPress(int tag, QPoint globalPos) {
    if (f_.isMaximized()) return;
    QWindow* win = f_.windowHandle();
    lastBySystem_ = win && win->startSystemResize(GripEdges(tag));
    if (lastBySystem_) return;
    resizeTag_ = tag;
    resizeStart_ = globalPos;
    resizeStartBounds_ = f_.geometry();
}

// Measures from the press, not from the last move, so rounding cannot add up. Pressed at x = 900
// and now at 930, the offset is 30 however many moves came between.
void TWindowChrome::GripMove(QPoint globalPos) {
    if (!resizeTag_) return;
    const QRectF start(QPointF(resizeStartBounds_.left(), resizeStartBounds_.top()),
                       QSizeF(resizeStartBounds_.width(), resizeStartBounds_.height()));
    f_.setGeometry(chrome::RoundedBounds(
        chrome::ComputeResizeBounds(resizeTag_, start, QPointF(globalPos - resizeStart_), f_.minimumWidth(), f_.minimumHeight())));
}

void TWindowChrome::GripRelease(QPoint globalPos) {
    if (!resizeTag_) return;
    // Applies the final position while the tag is still set; once it is 0, GripMove returns at
    // once.
    GripMove(globalPos);
    resizeTag_ = 0;
    Layout();
}

bool TWindowChrome::eventFilter(QObject* obj, QEvent* ev) {
    if (obj == &f_) {
        switch (ev->type()) {
            case QEvent::Resize: Layout(); break;
            case QEvent::WindowStateChange: StateChanged(); break;
            default: break;
        }
        return false;
    }
    auto* b = qobject_cast<QToolButton*>(obj);
    if (b && (b == close_ || b == max_ || b == min_ || b == zoom_)) {
        // The update is queued, so style sheet and icon are replaced after the button has finished
        // this event, not in the middle of it.
        if (ev->type() == QEvent::Enter || ev->type() == QEvent::Leave || ev->type() == QEvent::HoverEnter ||
            ev->type() == QEvent::HoverLeave)
            QMetaObject::invokeMethod(this, [this] { UpdateIcons(); }, Qt::QueuedConnection);
        return false;
    }
    switch (ev->type()) {
        case QEvent::MouseButtonPress: {
            auto* me = static_cast<QMouseEvent*>(ev);
            if (me->button() != Qt::LeftButton) break;
            const QPoint g = me->globalPosition().toPoint();
            if (!IsMoveSource(obj, g)) break;
            pressed_ = true;
            ownMove_ = false;
            // Pointer and window position are stored together for the window's own move: pressed
            // at (300, 60) with the window at (100, 50), a pointer at (340, 90) puts the window at
            // (140, 80).
            pressGlobal_ = g;
            pressWindowPos_ = f_.pos();
            moveTimer_->SetEnabled(true);
            break;
        }
        case QEvent::MouseMove: {
            auto* me = static_cast<QMouseEvent*>(ev);
            const QPoint g = me->globalPosition().toPoint();
            if (ownMove_) {
                f_.move(pressWindowPos_ + (g - pressGlobal_));
                return true;
            }
            // A drag beyond the usual distance moves at once.
            if (pressed_ && (me->buttons() & Qt::LeftButton) &&
                (g - pressGlobal_).manhattanLength() >= QApplication::startDragDistance()) {
                // The distance is the sum of both axes, so with a start distance of 10 a drag of 6
                // across and 4 down gets here. The hold timer is stopped, as the move begins now.
                moveTimer_->SetEnabled(false);
                BeginMove();
                // Catches up with the pixels already travelled before the move began.
                if (ownMove_) f_.move(pressWindowPos_ + (g - pressGlobal_));
                return true;
            }
            break;
        }
        case QEvent::MouseButtonRelease:
            // A release before the hold time or the drag distance is a plain click and leaves the
            // window in place.
            moveTimer_->SetEnabled(false);
            pressed_ = false;
            ownMove_ = false;
            break;
        case QEvent::MouseButtonDblClick:
            // Only the program bar toggles on a double click; the other two filtered areas let it
            // pass.
            if (obj->objectName() == QLatin1String("ProgramBarRect") &&
                static_cast<QMouseEvent*>(ev)->button() == Qt::LeftButton) {
                pressed_ = false;
                ToggleMaximised();
                return true;
            }
            break;
        default: break;
    }
    return false;
}
