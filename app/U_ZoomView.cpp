#include "app/U_ZoomView.h"
#include <QApplication>
#include <QChildEvent>
#include <QGraphicsPixmapItem>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QLayout>
#include <QMainWindow>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

bool gZoomViewEnabled = true;
bool gZoomViewShown = false;  // some form has a zoom view

// Effect pictures drawn while the stage paints, put on after it (past Qt's clip of the effect).
struct TDeferredPicture {
    QPixmap Picture;
    QTransform World;
    QPoint Offset;
    qreal Opacity;
    QPointer<QWidget> Widget;  // the effect's widget, when it is the effect's parent
};

QWidget* EffectWidget(const QGraphicsEffect& e) {
    auto* w = qobject_cast<QWidget*>(e.parent());
    return w && w->graphicsEffect() == &e ? w : nullptr;
}

// The part of the stage that widgets stacked above w's branch cover and paint over: those that
// say so (kZoomCoversBelow), such as the overlay layer under a gallery.
QRegion CoveredAbove(const QWidget& stage, const QWidget* w) {
    const QWidget* branch = w;
    while (branch && branch->parentWidget() != &stage) branch = branch->parentWidget();
    QRegion covered;
    if (!branch) return covered;
    const QObjectList& kids = stage.children();
    for (qsizetype i = kids.indexOf(const_cast<QWidget*>(branch)) + 1; i >= 1 && i < kids.size(); ++i) {
        auto* above = qobject_cast<QWidget*>(kids[i]);
        if (above && above->isVisible() && above->property(kZoomCoversBelow).toBool()) covered += above->geometry();
    }
    return covered;
}

std::vector<TDeferredPicture>* gDeferred = nullptr;

bool ScaledPainter(const QPainter* p) {
    const QTransform t = p->worldTransform();
    return t.m11() != 1.0 || t.m22() != 1.0;
}

class TStageProxy : public QGraphicsProxyWidget {
public:
    QPointer<QWidget> widget_;  // the stage

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override {
        std::vector<TDeferredPicture> deferred;
        gDeferred = &deferred;
        QGraphicsProxyWidget::paint(painter, option, widget);
        gDeferred = nullptr;
        for (const TDeferredPicture& d : deferred) {
            painter->save();
            if (d.Widget && widget_) {
                const QRegion covered = CoveredAbove(*widget_, d.Widget);
                if (!covered.isEmpty()) painter->setClipRegion(QRegion(rect().toAlignedRect()) - covered, Qt::IntersectClip);
            }
            painter->setWorldTransform(d.World);
            painter->setOpacity(d.Opacity);
            painter->setRenderHint(QPainter::SmoothPixmapTransform);
            painter->drawPixmap(d.Offset, d.Picture);
            painter->setOpacity(1);
            // Its siblings stacked above it (a window's controls over its shadowed panel) come
            // back on top.
            if (d.Widget && d.Widget->parentWidget() && d.Widget->parentWidget() != widget_) {
                const QObjectList& kids = d.Widget->parentWidget()->children();
                for (qsizetype i = kids.indexOf(d.Widget.data()) + 1; i >= 1 && i < kids.size(); ++i) {
                    auto* above = qobject_cast<QWidget*>(kids[i]);
                    if (above && above->isVisible() && !above->isWindow())
                        above->render(painter, above->pos() - d.Widget->pos(), QRegion(), QWidget::DrawChildren);
                }
            }
            painter->restore();
        }
    }
};

QSize Scaled(QSize s, double zoom) {
    const auto up = [zoom](int v) { return v >= QWIDGETSIZE_MAX ? QWIDGETSIZE_MAX : int(std::ceil(v * zoom - 1e-9)); };
    return QSize(up(s.width()), up(s.height()));
}

// The layout of a staged window: it holds the view and asks the stage for its sizes, at the zoom,
// so a window that sizes itself by its layout (a message box fitting its text) gets the stage's.
class TStageLayout : public QLayout {
public:
    TStageLayout(QWidget& window, QWidget& stage, double zoom) : QLayout(&window), stage_(stage), zoom_(zoom) {
        setContentsMargins(0, 0, 0, 0);
    }
    ~TStageLayout() override { delete item_; }

    void addItem(QLayoutItem* item) override {
        delete item_;
        item_ = item;
    }
    int count() const override { return item_ ? 1 : 0; }
    QLayoutItem* itemAt(int i) const override { return i == 0 ? item_ : nullptr; }
    QLayoutItem* takeAt(int i) override {
        QLayoutItem* taken = i == 0 ? item_ : nullptr;
        if (taken) item_ = nullptr;
        return taken;
    }
    QSize sizeHint() const override {
        const QLayout* l = stage_.layout();
        return Scaled(l ? l->totalSizeHint() : stage_.size(), zoom_);
    }
    QSize minimumSize() const override {
        const QLayout* l = stage_.layout();
        return Scaled(l ? l->totalMinimumSize() : stage_.minimumSize(), zoom_);
    }
    QSize maximumSize() const override {
        const QLayout* l = stage_.layout();
        return Scaled(l ? l->totalMaximumSize() : stage_.maximumSize(), zoom_);
    }
    bool hasHeightForWidth() const override { return stage_.layout() && stage_.layout()->hasHeightForWidth(); }
    int heightForWidth(int w) const override {
        return Scaled(QSize(0, stage_.layout()->totalHeightForWidth(int(w / zoom_))), zoom_).height();
    }
    void setGeometry(const QRect& r) override {
        QLayout::setGeometry(r);
        if (item_) item_->setGeometry(r);
    }

private:
    QWidget& stage_;
    double zoom_;
    QLayoutItem* item_ = nullptr;
};

}  // namespace

bool ZoomViewEnabled() { return gZoomViewEnabled; }
void SetZoomViewEnabledForTesting(bool enabled) { gZoomViewEnabled = enabled; }

namespace {

// Stages each top-level window as it is first shown.
class TWindowStager : public QObject {
public:
    double Zoom = 1;

    bool eventFilter(QObject* obj, QEvent* ev) override {
        if (ev->type() != QEvent::Show || resending_ || !obj->isWidgetType() || Zoom >= 1 || !gZoomViewEnabled) return false;
        auto* w = static_cast<QWidget*>(obj);
        if (w->windowType() == Qt::ToolTip && !w->graphicsProxyWidget()) ShrinkTip(*w);
        if (!Stageable(*w)) return false;
        // The window's own show handling may size it (a message box fits its text) in its own
        // units: the stage's from then on.
        resending_ = true;
        QCoreApplication::sendEvent(w, ev);
        resending_ = false;
        auto* view = new TZoomView(*w, Zoom);
        // Qt gives a dialog's focus to the view, its only control: on the stage it goes to the
        // default button or else the first control, as Qt gives it without a view.
        QMetaObject::invokeMethod(view, [stage = QPointer<QWidget>(view->Stage())] { if (stage) FocusFirst(*stage); },
                                  Qt::QueuedConnection);
        return true;
    }

private:
    // A tool tip paints itself: its font and the style sheet's padding come at the zoom, once (Qt
    // keeps the tip for the next).
    void ShrinkTip(QWidget& tip) const {
        if (tip.property("zoomShrunk").toBool()) return;
        tip.setProperty("zoomShrunk", true);
        tip.ensurePolished();
        const QMargins m = tip.contentsMargins();
        const int px = tip.font().pixelSize() > 0 ? tip.font().pixelSize() : 12;
        const auto at = [this](int v) { return std::max(0, int(std::lround(v * Zoom))); };
        tip.setStyleSheet(QStringLiteral("font-size: %1px; padding: %2px %3px;")
                              .arg(std::max(6, at(px)))
                              .arg(at(std::max(0, m.top() - 1)))
                              .arg(at(std::max(0, m.left() - 1))));
        tip.resize(tip.sizeHint());
    }

    static void FocusFirst(QWidget& stage) {
        if (stage.focusWidget()) return;
        for (QPushButton* b : stage.findChildren<QPushButton*>())
            if (b->isDefault() && b->isVisibleTo(&stage) && b->isEnabled()) {
                b->setFocus(Qt::ActiveWindowFocusReason);
                return;
            }
        for (QWidget* next = stage.nextInFocusChain(); next && next != &stage; next = next->nextInFocusChain())
            if ((next->focusPolicy() & Qt::TabFocus) && next->isVisibleTo(&stage) && next->isEnabled()) {
                next->setFocus(Qt::TabFocusReason);
                return;
            }
    }

    static bool Stageable(const QWidget& w) {
        if (!w.isWindow() || qobject_cast<const QMainWindow*>(&w) || w.graphicsProxyWidget() || TZoomView::Of(w)) return false;
        const Qt::WindowType type = w.windowType();
        if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::Desktop || type == Qt::SplashScreen) return false;
        if (w.property(kZoomUnstaged).toBool() || w.testAttribute(Qt::WA_DontShowOnScreen) ||
            (w.windowState() & Qt::WindowFullScreen) || w.objectName() == QLatin1String("ZoomStage"))
            return false;
        // One that only paints itself has nothing to put on a stage.
        for (QObject* child : w.children())
            if (child->isWidgetType() && !static_cast<QWidget*>(child)->isWindow()) return true;
        return false;
    }

    bool resending_ = false;
};

TWindowStager* gStager = nullptr;

}  // namespace

void StageWindowsAt(double zoom) {
    // Nothing is staged at or above 100 %: no filter on every event until a zoom below it.
    if (!gStager && zoom >= 1) return;
    if (!gStager) {
        gStager = new TWindowStager;
        gStager->setParent(qApp);
        qApp->installEventFilter(gStager);
    }
    gStager->Zoom = zoom;
}

double WindowsZoom() { return gStager && gZoomViewEnabled && gStager->Zoom < 1 ? gStager->Zoom : 1.0; }

TZoomView::TZoomView(QWidget& form, double zoom) : QGraphicsView(&form), form_(form), zoom_(zoom) {
    setObjectName(QStringLiteral("ZoomView"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setRenderHints(QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    setTransform(QTransform::fromScale(zoom, zoom));
    gZoomViewShown = true;
    stage_ = new QWidget(&form, Qt::Window);
    stage_->setObjectName(QStringLiteral("ZoomStage"));
    // Fonts and palettes reach the stage as they reach any child.
    stage_->setAttribute(Qt::WA_WindowPropagation);
    auto* main = qobject_cast<QMainWindow*>(&form);
    if (main) {
        auto* fill = new QVBoxLayout(stage_);
        fill->setContentsMargins(0, 0, 0, 0);
        content_ = main->takeCentralWidget();
        if (content_) fill->addWidget(content_);
        stage_->resize(form.size() / zoom);
    } else {
        // The window's layout and limits, in its own units, become the stage's.
        content_ = nullptr;
        if (form.testAttribute(Qt::WA_TranslucentBackground)) {
            stage_->setAttribute(Qt::WA_TranslucentBackground);
            viewport()->setAutoFillBackground(false);
            setStyleSheet(QStringLiteral("QGraphicsView { background: transparent; border: none; }"));
        }
        const QSize size = form.size(), min = form.minimumSize(), max = form.maximumSize();
        if (QLayout* l = form.layout())
            stage_->setLayout(l);  // takes the layout and the widgets it holds, and sets its limits
        else
            stage_->setMinimumSize(min);
        if (max != QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)) stage_->setMaximumSize(max);
        stage_->resize(size);
    }
    for (QObject* child : QObjectList(form.children()))
        if (child->isWidgetType()) MoveOntoStage(static_cast<QWidget*>(child));
    auto* scene = new QGraphicsScene(this);
    setScene(scene);
    auto* proxy = new TStageProxy;
    proxy->widget_ = stage_;
    proxy_ = proxy;
    proxy_->setWidget(stage_);
    scene->addItem(proxy_);
    if (main) {
        main->setCentralWidget(this);
    } else {
        auto* fill = new TStageLayout(form, *stage_, zoom);
        fill->addWidget(this);
        FitWindowToStage();
    }
    qApp->installEventFilter(this);  // the form's events, and popups shown in the view
    Fit();
    setFocus();
}

TZoomView* TZoomView::Of(const QWidget& form) {
    if (!gZoomViewShown) return nullptr;  // the usual case, asked on every size query
    if (auto* mw = qobject_cast<const QMainWindow*>(&form)) return dynamic_cast<TZoomView*>(mw->centralWidget());
    return form.isWindow() ? form.findChild<TZoomView*>(QStringLiteral("ZoomView"), Qt::FindDirectChildrenOnly) : nullptr;
}

void TZoomView::FitWindowToStage() {
    if (stage_->layout()) stage_->layout()->activate();
    form_.setMinimumSize(Scaled(stage_->minimumSize(), zoom_));
    form_.setMaximumSize(Scaled(stage_->maximumSize(), zoom_));
    // It shrinks about its centre, where it was placed.
    const QPoint centre = form_.geometry().center();
    form_.resize(Scaled(stage_->size(), zoom_));
    form_.move(centre - QPoint(form_.width() / 2, form_.height() / 2));
}

void TZoomView::Fit() {
    const QSize before = stage_->size();
    proxy_->resize(QSizeF(viewport()->width() / zoom_, viewport()->height() / zoom_));
    scene()->setSceneRect(QRectF(QPointF(0, 0), proxy_->size()));
    setSceneRect(scene()->sceneRect());
    // Those who follow the main window's resizes lay out on the stage, which resizes only after
    // the window has told them: they hear it once more.
    if (content_ && stage_->size() != before && !resending_) {
        resending_ = true;
        QResizeEvent again(form_.size(), form_.size());
        QCoreApplication::sendEvent(&form_, &again);
        resending_ = false;
    }
}

void TZoomView::resizeEvent(QResizeEvent* e) {
    QGraphicsView::resizeEvent(e);
    Fit();
}

void TZoomView::MoveOntoStage(QWidget* w) {
    if (w == this || w == stage_ || w->parentWidget() != &form_ || w->isWindow() || w->property("gripTag").isValid()) return;
    // One that covers the window covers the stage.
    const QRect bounds = w->geometry() == form_.rect() ? stage_->rect() : w->geometry();
    const bool shown = !w->isHidden();
    w->setParent(stage_);
    w->setGeometry(bounds);
    if (shown) w->show();
}

void TZoomView::KeepInside(QGraphicsProxyWidget* popup) {
    const QRectF shown = popup->sceneBoundingRect(), room = sceneRect();
    QPointF shift;
    if (shown.right() > room.right()) shift.rx() = std::max(room.left() - shown.left(), room.right() - shown.right());
    if (shown.bottom() > room.bottom()) shift.ry() = std::max(room.top() - shown.top(), room.bottom() - shown.bottom());
    if (!shift.isNull()) popup->setPos(popup->pos() + shift);
}

bool TZoomView::eventFilter(QObject* obj, QEvent* ev) {
    // A popup placed by the screen's size (in screen pixels, not the stage's units) may reach
    // past the stage's bottom or right edge: it moves in.
    if (ev->type() == QEvent::Show && obj->isWidgetType()) {
        auto* w = static_cast<QWidget*>(obj);
        QGraphicsProxyWidget* popup = w->isWindow() ? w->graphicsProxyWidget() : nullptr;
        if (popup && popup != proxy_ && popup->scene() == scene())
            QMetaObject::invokeMethod(
                this, [this, p = QPointer<QGraphicsProxyWidget>(popup)] { if (p) KeepInside(p); }, Qt::QueuedConnection);
    }
    // A widget given the form as parent moves once it is made (not while its constructor runs).
    if (obj == &form_ && ev->type() == QEvent::ChildAdded) {
        QObject* child = static_cast<QChildEvent*>(ev)->child();
        if (child->isWidgetType())
            QMetaObject::invokeMethod(
                this, [this, w = QPointer<QWidget>(static_cast<QWidget*>(child))] { if (w) MoveOntoStage(w); },
                Qt::QueuedConnection);
    }
    return QGraphicsView::eventFilter(obj, ev);
}

QWidget* FormStage(QWidget& form) {
    TZoomView* v = TZoomView::Of(form);
    return v ? v->Stage() : &form;
}

double FormViewZoom(const QWidget& form) {
    TZoomView* v = TZoomView::Of(form);
    return v ? v->Zoom() : 1.0;
}

QWidget* WidgetAtGlobal(QPoint globalPos) {
    QWidget* hit = QApplication::widgetAt(globalPos);
    auto* view = hit ? dynamic_cast<TZoomView*>(hit->parentWidget()) : nullptr;
    if (!view || hit != view->viewport()) return hit;
    const QPoint at = view->viewport()->mapFromGlobal(globalPos);
    for (QGraphicsItem* item : view->items(at)) {
        if (!item->isWidget()) continue;
        auto* proxy = dynamic_cast<QGraphicsProxyWidget*>(item);
        if (!proxy || !proxy->widget()) continue;
        const QPoint p = proxy->mapFromScene(view->mapToScene(at)).toPoint();
        QWidget* inner = proxy->widget()->childAt(p);
        return inner ? inner : proxy->widget();
    }
    return hit;
}

QWidget* ShownWindowOf(QWidget* w) {
    QWidget* win = w ? w->window() : nullptr;
    QWidget* owner = win ? win->parentWidget() : nullptr;
    if (owner) {
        TZoomView* v = TZoomView::Of(*owner);
        if (v && v->Stage() == win) return owner->window();
    }
    return win;
}

namespace {

TZoomView* ZoomViewOf(const QWidget* w) {
    if (!w) return nullptr;
    if (auto* v = dynamic_cast<TZoomView*>(const_cast<QWidget*>(w))) return v;
    auto* v = dynamic_cast<TZoomView*>(w->parentWidget());
    return v && w == v->viewport() ? v : nullptr;
}

}  // namespace

bool IsZoomView(const QWidget* w) { return ZoomViewOf(w) != nullptr; }

bool OnZoomStage(QWidget* w) { return w && ShownWindowOf(w) != w->window(); }

QWidget* FocusedWidget() {
    QWidget* w = QApplication::focusWidget();
    TZoomView* view = ZoomViewOf(w);
    QWidget* inner = view ? view->Stage()->focusWidget() : nullptr;
    return inner && inner->hasFocus() ? inner : w;
}

TOpacityEffect::TOpacityEffect(QObject* parent) : QGraphicsOpacityEffect(parent) {
    connect(this, &QGraphicsOpacityEffect::opacityChanged, this, [this](qreal o) {
        if (gZoomViewShown) setEnabled(o < 1.0);
    });
}

void TOpacityEffect::draw(QPainter* painter) {
    if (!gDeferred || !ScaledPainter(painter)) {
        QGraphicsOpacityEffect::draw(painter);
        return;
    }
    if (opacity() <= 0) return;
    // Made opaque before the view came: off from now on, until it fades again.
    if (opacity() >= 1.0) QMetaObject::invokeMethod(this, [this] { if (opacity() >= 1.0) setEnabled(false); }, Qt::QueuedConnection);
    QPoint offset;
    const QPixmap picture = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    gDeferred->push_back({picture, painter->worldTransform(), offset, painter->opacity() * opacity(), EffectWidget(*this)});
}

void TDropShadowEffect::draw(QPainter* painter) {
    if (!gDeferred || !ScaledPainter(painter)) {
        QGraphicsDropShadowEffect::draw(painter);
        return;
    }
    QPoint offset;
    const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    // Qt's own shadow, drawn unscaled on a picture of the widget.
    QGraphicsScene scene;
    QGraphicsPixmapItem* item = scene.addPixmap(source);
    auto* shadow = new QGraphicsDropShadowEffect;
    shadow->setBlurRadius(blurRadius());
    shadow->setOffset(this->offset());
    shadow->setColor(color());
    item->setGraphicsEffect(shadow);
    const QRect bounds = boundingRectFor(QRectF(source.rect())).toAlignedRect();
    QPixmap picture(bounds.size());
    picture.fill(Qt::transparent);
    {
        QPainter p(&picture);
        scene.render(&p, QRectF(QPointF(0, 0), bounds.size()), QRectF(bounds));
    }
    gDeferred->push_back({picture, painter->worldTransform(), offset + bounds.topLeft(), painter->opacity(), EffectWidget(*this)});
}
