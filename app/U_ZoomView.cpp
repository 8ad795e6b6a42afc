#include "app/U_ZoomView.h"
#include <QApplication>
#include <QChildEvent>
#include <QGraphicsPixmapItem>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QMainWindow>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>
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
            painter->restore();
        }
    }
};

}  // namespace

bool ZoomViewEnabled() { return gZoomViewEnabled; }
void SetZoomViewEnabledForTesting(bool enabled) { gZoomViewEnabled = enabled; }

TZoomView::TZoomView(QMainWindow& form, double zoom) : QGraphicsView(&form), form_(form), zoom_(zoom) {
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
    auto* fill = new QVBoxLayout(stage_);
    fill->setContentsMargins(0, 0, 0, 0);
    content_ = form.takeCentralWidget();
    if (content_) fill->addWidget(content_);
    stage_->resize(form.size() / zoom);
    for (QObject* child : QObjectList(form.children()))
        if (child->isWidgetType()) MoveOntoStage(static_cast<QWidget*>(child));
    auto* scene = new QGraphicsScene(this);
    setScene(scene);
    auto* proxy = new TStageProxy;
    proxy->widget_ = stage_;
    proxy_ = proxy;
    proxy_->setWidget(stage_);
    scene->addItem(proxy_);
    form.setCentralWidget(this);
    form.installEventFilter(this);
    qApp->installEventFilter(this);  // popups shown in the view
    Fit();
    setFocus();
}

TZoomView* TZoomView::Of(const QWidget& form) {
    auto* mw = qobject_cast<const QMainWindow*>(&form);
    return mw ? dynamic_cast<TZoomView*>(mw->centralWidget()) : nullptr;
}

void TZoomView::Fit() {
    const QSize before = stage_->size();
    proxy_->resize(QSizeF(viewport()->width() / zoom_, viewport()->height() / zoom_));
    scene()->setSceneRect(QRectF(QPointF(0, 0), proxy_->size()));
    setSceneRect(scene()->sceneRect());
    // Those who follow the form's resizes lay out on the stage, which resizes only after the form
    // has told them: they hear it once more.
    if (stage_->size() != before && !resending_) {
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
