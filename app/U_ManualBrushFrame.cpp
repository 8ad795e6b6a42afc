/*
 * Covers the canvas view with a transparent widget that turns left-button drags into a brush mask
 * kept in model_. A press begins a stroke, moves extend it, and the release commits it and calls
 * OnStroke; applying_ then blocks new strokes until ResetMask. With Ctrl held the drag pans the
 * view instead. Stroke calls pass the picture's rectangle on the canvas, and SyncWithMainView
 * gives the model the picture's size beforehand. Painting tints the committed and the live mask
 * over the picture and draws the brush ring at the pointer.
 */
#include "app/U_ManualBrushFrame.h"
#include "app/U_AdvancedParams.h"
#include "app/U_Canvas.h"
#include "app/U_UiText.h"
#include "app/U_ZoomView.h"
#include "core/U_Theme.h"
#include "core/U_UiThread.h"
#include "editing/U_BrushEngine.h"
#include "gfx/Canvas.h"
#include <QAbstractButton>
#include <QDateTime>
#include <QEnterEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QTimer>
#include <algorithm>
#include <cmath>

std::function<qint64()> TFrameManualBrush::NowMsFn;
std::function<Qt::KeyboardModifiers()> TFrameManualBrush::ModifiersFn;

namespace {

qint64 NowMs() {
    if (TFrameManualBrush::NowMsFn) return TFrameManualBrush::NowMsFn();
    return QDateTime::currentMSecsSinceEpoch();
}

Qt::KeyboardModifiers PhysicalModifiers() {
    if (TFrameManualBrush::ModifiersFn) return TFrameManualBrush::ModifiersFn();
    // Asks the system for the keys held now, not those of the last event received, so Ctrl is
    // noticed even when another widget has the keyboard focus.
    return QGuiApplication::queryKeyboardModifiers();
}

// The "Smart eraser" switch: a rounded track with a sliding thumb.
class TBrushSwitch : public QAbstractButton {
public:
    explicit TBrushSwitch(QWidget* parent) : QAbstractButton(parent) {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(38, 18);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(isChecked() ? QColor::fromRgba(0xFF61B9D2) : QColor::fromRgba(0x2EFFFFFF));
        p.drawRoundedRect(rect(), 8, 8);
        p.setBrush(isChecked() ? QColor(Qt::white) : QColor::fromRgba(0xFF808080));
        // In the 38 pixel wide track the 18 pixel thumb starts at 1 when off and at 19 when on,
        // leaving 1 pixel at either end.
        const double x = isChecked() ? width() - 18 - 1 : 1;
        p.drawEllipse(QRectF(x, 1, 18, 16));
    }
};

// y is the top of the slider and the caption sits 24 pixels above it. The label is handed back
// only on request, for captions that must be greyed out later.
QSlider* AddSlider(QFrame* panel, const QString& caption, int y, int max, QLabel** label) {
    auto* l = new QLabel(caption, panel);
    l->setGeometry(16, y - 24, 200, 22);
    l->setStyleSheet(QStringLiteral("color: white; font-size: 15px;"));
    auto* s = new QSlider(Qt::Horizontal, panel);
    s->setRange(0, max);
    s->setGeometry(16, y, 265, 19);
    s->setCursor(Qt::PointingHandCursor);
    if (label) *label = l;
    return s;
}

}  // namespace

TFrameManualBrush::TFrameManualBrush(TCanvasView* canvas) : QWidget(canvas), canvas_(canvas) {
    setObjectName(QStringLiteral("FrameManualBrush"));
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    // Without tracking, moves arrive only while a button is down and the brush ring would not
    // follow the pointer.
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    setGeometry(canvas->rect());
    // A child widget does not grow with its parent, so the canvas's resize events are watched to
    // keep this one covering it.
    canvas->installEventFilter(this);

    panel_ = new QFrame(this);
    panel_->setObjectName(QStringLiteral("LayoutControls"));
    panel_->setFixedSize(300, 188);
    panel_->setCursor(Qt::SizeAllCursor);
    panel_->setStyleSheet(QStringLiteral("#LayoutControls { background: #314158; border-radius: 15px; }"));
    auto* shadow = new TDropShadowEffect(panel_);
    shadow->setOffset(2.1, 2.1);
    shadow->setBlurRadius(9);
    shadow->setColor(QColor(0, 0, 0, 153));
    panel_->setGraphicsEffect(shadow);
    panel_->installEventFilter(this);
    size_ = AddSlider(panel_, UiText("Size"), 34, 500, nullptr);
    softness_ = AddSlider(panel_, UiText("Softness"), 80, 100, &softnessLabel_);
    opacity_ = AddSlider(panel_, UiText("Opacity"), 126, 100, &opacityLabel_);
    auto* eraserLabel = new QLabel(UiText("Smart eraser"), panel_);
    eraserLabel->setGeometry(16, 154, 215, 22);
    eraserLabel->setStyleSheet(QStringLiteral("color: white; font-size: 15px;"));
    eraser_ = new TBrushSwitch(panel_);
    eraser_->move(243, 158);
    close_ = new QPushButton(QStringLiteral("\u00D7"), panel_);
    close_->setObjectName(QStringLiteral("CloseBtn"));
    close_->setGeometry(268, 8, 26, 26);
    close_->setCursor(Qt::PointingHandCursor);
    close_->setStyleSheet(QStringLiteral("#CloseBtn { color: white; background: transparent; border: none; "
                                         "border-radius: 6px; font-size: 18px; }"
                                         "#CloseBtn:hover { background: #FF0000; }"));
    // The ring's radius comes from the brush size, so this slider also repaints; softness changes
    // only the stamp.
    connect(size_, &QSlider::valueChanged, this, [this] {
        model_.BrushSize = float(size_->value());
        model_.BuildStamp();
        update();
    });
    connect(softness_, &QSlider::valueChanged, this, [this] {
        model_.Softness = float(softness_->value()) / 100.0f;
        model_.BuildStamp();
    });
    connect(eraser_, &QAbstractButton::toggled, this, [this](bool on) {
        model_.Eraser = on;
        if (on) OfferEraserAddOnOnce(window());
        // Softness and opacity are greyed out together with their captions while the eraser is on.
        for (QWidget* w : {static_cast<QWidget*>(softness_), static_cast<QWidget*>(opacity_),
                           static_cast<QWidget*>(softnessLabel_), static_cast<QWidget*>(opacityLabel_)})
            w->setEnabled(!on);
        model_.BuildStamp();
    });
    connect(close_, &QPushButton::clicked, this, [this] {
        // Every stroke is applied when it ends, so closing is all that is left to do.
        QueueOnUi([self = QPointer<TFrameManualBrush>(this)] {
            if (self && self->OnCloseRequest) self->OnCloseRequest();
        });
    });
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    esc->setContext(Qt::WindowShortcut);
    connect(esc, &QShortcut::activated, this, [this] {
        if (OnCloseRequest) OnCloseRequest();
    });

    cursorTimer_ = new QTimer(this);
    cursorTimer_->setInterval(40);
    connect(cursorTimer_, &QTimer::timeout, this, &TFrameManualBrush::CursorTimerTimer);
}

TFrameManualBrush::~TFrameManualBrush() {
    if (canvas_) canvas_->removeEventFilter(this);
}

void TFrameManualBrush::Initialize(QPointF controlsPos, float size, float softness, float opacity) {
    controlsPos_ = controlsPos;
    // With the sliders' signals blocked, the model is filled by hand below and the stamp is built
    // once at the end, not after each value.
    const QSignalBlocker b1(size_), b2(softness_), b3(opacity_);
    size_->setValue(int(std::lround(size)));
    softness_->setValue(int(std::lround(softness)));
    opacity_->setValue(int(std::lround(opacity)));
    // Read back from the slider and not from the argument, so the model gets the rounded and
    // limited value: a size of 800 becomes 500. Softness arrives as a percentage, so 35 is stored
    // as 0.35.
    model_.BrushSize = float(size_->value());
    model_.Softness = float(softness_->value()) / 100.0f;
    model_.SyncPictureSize(0, 0);
    SyncWithMainView();
    model_.BuildStamp();
    RepositionControls();
    raise();
    update();
}

// Taken straight from the slider, since opacity is not copied into the model here: 45 gives 0.45.
float TFrameManualBrush::BrushOpacity() const { return float(opacity_->value()) / 100.0f; }

void TFrameManualBrush::SetSmartEraser(bool on) { eraser_->setChecked(on); }

// Lowers applying_ and so opens the brush again. Whoever handles OnStroke has to get here in the
// end, or left presses stay ignored.
void TFrameManualBrush::ResetMask() {
    applying_ = false;
    model_.ResetMask();
    update();
}

QRectF TFrameManualBrush::GetMaskBounds() const { return MaskBoundsOf(model_.FrozenMask()); }

void TFrameManualBrush::RepositionControls() {
    // A position with neither coordinate above zero means that none is stored; the panel then goes
    // to the lower left corner. With a height of 600 its top is 600 - 188 - 20 = 392.
    if (controlsPos_.x() > 0 || controlsPos_.y() > 0)
        panel_->move(controlsPos_.toPoint());
    else
        panel_->move(20, height() - panel_->height() - 20);
    panel_->raise();
}

void TFrameManualBrush::UpdatePan() {
    SyncWithMainView();
    update();
}

void TFrameManualBrush::StopCursorTimer() { cursorTimer_->stop(); }

QRectF TFrameManualBrush::ImageRectInCanvas() const {
    if (!canvas_) return QRectF();
    // Subtracting the viewport position gives coordinates of this widget, which shares its origin
    // with the canvas.
    return canvas_->ImageScreenRect().translated(-canvas_->Controller().ViewportPos);
}

void TFrameManualBrush::SyncWithMainView() {
    const gfx::ImagePtr pic = Picture ? Picture() : nullptr;
    // Without a picture the model keeps the size it had.
    if (!pic) return;
    model_.SyncPictureSize(pic->width(), pic->height());
    if (canvas_ && geometry() != canvas_->rect()) setGeometry(canvas_->rect());
}

// Rounds outward and adds 2 pixels, because smoothed edges spill over the exact rectangle. The
// outer ring itself ends 2 pixels beyond the brush radius: 1.5 plus half of its pen.
void TFrameManualBrush::Invalidate(const QRectF& r) { update(r.toAlignedRect().adjusted(-2, -2, 2, 2)); }

bool TFrameManualBrush::eventFilter(QObject* obj, QEvent* ev) {
    if (obj == canvas_ && ev->type() == QEvent::Resize) {
        setGeometry(canvas_->rect());
        RepositionControls();
    } else if (obj == panel_ && (ev->type() == QEvent::MouseButtonPress || ev->type() == QEvent::MouseMove ||
                                 ev->type() == QEvent::MouseButtonRelease)) {
        // The panel's background is its drag handle.
        auto* me = static_cast<QMouseEvent*>(ev);
        // Answering true keeps the press from passing through the panel to this widget, where it
        // would begin a stroke.
        if (ev->type() == QEvent::MouseButtonPress && me->button() == Qt::LeftButton) {
            panelDragging_ = true;
            panelDragStart_ = panel_->pos();
            panelDragMouse_ = me->globalPosition();
            return true;
        }
        if (ev->type() == QEvent::MouseMove && panelDragging_) {
            // Measured from the press and not from the previous move, so after the pointer
            // overshoots an edge and returns, the panel is again under the same spot. In a width
            // of 1000, a start at 650 moved by 120 is held at 700.
            const QPointF d = me->globalPosition() - panelDragMouse_;
            const double x = std::max(0.0, std::min(panelDragStart_.x() + d.x(), double(width() - panel_->width())));
            const double y = std::max(0.0, std::min(panelDragStart_.y() + d.y(), double(height() - panel_->height())));
            panel_->move(QPoint(int(x), int(y)));
            return true;
        }
        if (ev->type() == QEvent::MouseButtonRelease && panelDragging_) {
            panelDragging_ = false;
            // Remembered so that a later RepositionControls, as after a resize, puts the panel
            // back here.
            controlsPos_ = panel_->pos();
            return true;
        }
    }
    return QWidget::eventFilter(obj, ev);
}

void TFrameManualBrush::mousePressEvent(QMouseEvent* e) {
    // Right and middle presses belong to the main view (its pan and menu).
    if (e->button() == Qt::RightButton || e->button() == Qt::MiddleButton) {
        e->ignore();
        return;
    }
    // While the last stroke is still being applied, a new one is not begun.
    if (applying_ || e->button() != Qt::LeftButton) return;
    SyncWithMainView();
    const QPointF p = e->position();
    mouse_ = p;
    if (e->modifiers() & Qt::ControlModifier) {
        ctrlPanning_ = true;
        ctrlPanLast_ = p;
        setCursor(Qt::SizeAllCursor);
        return;
    }
    drawing_ = true;
    strokeStart_ = NowMs();
    model_.BeginStroke(p, ImageRectInCanvas());
    Invalidate(model_.CursorRect(p));
}

// Ctrl noticed shortly after the press means that a pan was intended. At 120 ms the stroke is
// dropped uncommitted and the drag goes on as a pan; from 300 ms on it remains a stroke.
bool TFrameManualBrush::CtrlPanTakeover(QPointF p) {
    if (!drawing_ || !ctrlHeld_ || NowMs() - strokeStart_ >= 300) return false;
    drawing_ = false;
    model_.AbandonStroke();
    ctrlPanning_ = true;
    ctrlPanLast_ = p;
    setCursor(Qt::SizeAllCursor);
    update();
    return true;
}

void TFrameManualBrush::mouseMoveEvent(QMouseEvent* e) {
    const QPointF p = e->position();
    // Built before mouse_ is overwritten, since both the old ring must be erased and the new one
    // drawn.
    QRectF dirty = model_.CursorRect(mouse_).united(model_.CursorRect(p));
    mouse_ = p;
    ctrlHeld_ = e->modifiers() & Qt::ControlModifier;
    if (CtrlPanTakeover(p)) return;
    if (ctrlPanning_) {
        if (canvas_) {
            canvas::TCanvasController& c = canvas_->Controller();
            // Pans by the step since the last event: from (200, 100) to (210, 95) is (10, -5).
            // ctrlPanLast_ has to follow each move, or the steps would add up twice.
            c.PanBy(p - ctrlPanLast_);
            if (c.ViewChanged) c.ViewChanged();
            canvas_->update();
        }
        ctrlPanLast_ = p;
        UpdatePan();
        return;
    }
    setCursor(ctrlHeld_ ? Qt::SizeAllCursor : Qt::CrossCursor);
    if (drawing_) {
        // The new stretch continues from the last stamp, which need not lie at the previous
        // pointer position. It is read before StrokeTo, which can move it.
        if (model_.HasLastStamp()) dirty = dirty.united(model_.CursorRect(model_.LastStamp()));
        model_.StrokeTo(p, ImageRectInCanvas());
    }
    Invalidate(dirty);
}

// Uses mouse_ as the end point, so callers set that first.
void TFrameManualBrush::CommitStroke() {
    model_.CommitStroke(mouse_, ImageRectInCanvas());
    update();
}

void TFrameManualBrush::EndCtrlPan() {
    ctrlPanning_ = false;
    setCursor(Qt::CrossCursor);
}

void TFrameManualBrush::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::RightButton) {
        e->ignore();
        return;
    }
    mouse_ = e->position();
    // Last chance for a quick Ctrl drag whose key was noticed by the timer after the final move.
    CtrlPanTakeover(mouse_);
    if (ctrlPanning_) {
        EndCtrlPan();
        return;
    }
    if (!drawing_ || applying_) return;
    drawing_ = false;
    // Adds the stretch up to the release point, which may have had no move event of its own.
    model_.StrokeTo(mouse_, ImageRectInCanvas());
    CommitStroke();
    // Raised before the callback: a handler that calls ResetMask at once leaves the brush open,
    // whereas the other order would block it again afterwards.
    applying_ = true;
    if (OnStroke) OnStroke(this);
}

void TFrameManualBrush::enterEvent(QEnterEvent* e) {
    SyncWithMainView();
    inside_ = true;
    mouse_ = e->position();
    cursorTimer_->start();
    QWidget::enterEvent(e);
}

void TFrameManualBrush::leaveEvent(QEvent* e) {
    inside_ = false;
    ctrlHeld_ = false;
    if (ctrlPanning_) EndCtrlPan();
    cursorTimer_->stop();
    // A stroke left unfinished stays in the mask and goes with the next finished one.
    if (drawing_) {
        drawing_ = false;
        // Neither OnStroke nor applying_ is touched here, so the next press can paint at once.
        CommitStroke();
    }
    update();
    QWidget::leaveEvent(e);
}

void TFrameManualBrush::wheelEvent(QWheelEvent* e) { e->ignore(); }  // the main view zooms

// Polled every 40 ms because pressing Ctrl with the mouse at rest may send this widget no event.
// Nothing is repainted unless the state has changed.
void TFrameManualBrush::CursorTimerTimer() {
    const bool held = PhysicalModifiers() & Qt::ControlModifier;
    if (held == ctrlHeld_) return;
    ctrlHeld_ = held;
    if (held)
        setCursor(Qt::SizeAllCursor);
    else if (!ctrlPanning_)
        setCursor(Qt::CrossCursor);
    // The ring is hidden while Ctrl is held, so its area needs a repaint in both directions.
    Invalidate(model_.CursorRect(mouse_));
}

void TFrameManualBrush::paintEvent(QPaintEvent* e) {
    const gfx::ImagePtr pic = Picture ? Picture() : nullptr;
    if (!pic) return;
    QPainter p(this);
    const QRectF rect = ImageRectInCanvas();
    const int iw = model_.ImageWidth(), ih = model_.ImageHeight();
    const gfx::SurfacePtr& live = model_.LiveSurface();
    const gfx::ImagePtr& committed = model_.FrozenMask();
    if ((drawing_ || committed) && !rect.isEmpty() && iw > 0) {
        // Only the part under the repainted region, read in place.
        const double s = rect.width() / iw;
        // Turns the repainted area into picture pixels, rounding outward. With the picture's left
        // edge at 100 and a scale of 0.5, a clip from 150 to 200 covers columns 100 to 200. The 2
        // pixel margin is then cut to the picture, because the rows are read below without further
        // checks.
        const QRectF clip = QRectF(e->rect());
        QRect px(QPoint(int(std::floor((clip.left() - rect.left()) / s)), int(std::floor((clip.top() - rect.top()) / s))),
                 QPoint(int(std::ceil((clip.right() - rect.left()) / s)), int(std::ceil((clip.bottom() - rect.top()) / s))));
        px = px.adjusted(-2, -2, 2, 2).intersected(QRect(0, 0, iw, ih));
        // #C0FF00FF in source-in: magenta at 75 % of the mask's alpha.
        auto tinted = [&](const uint8_t* base, size_t rowBytes) {
            QImage tint(px.width(), px.height(), QImage::Format_ARGB32_Premultiplied);
            for (int y = 0; y < px.height(); ++y) {
                const uint8_t* src = base + size_t(px.top() + y) * rowBytes + size_t(px.left()) * 4;
                QRgb* out = reinterpret_cast<QRgb*>(tint.scanLine(y));
                for (int x = 0; x < px.width(); ++x) {
                    // Adding 127 rounds the division: alpha 255 gives 192 and 128 gives 96. Red
                    // and blue equal the alpha because the format is premultiplied, which makes
                    // this full magenta at that strength.
                    const int a = (src[size_t(x) * 4 + 3] * 192 + 127) / 255;
                    out[x] = qRgba(a, 0, a, a);
                }
            }
            p.drawImage(QRectF(rect.left() + px.left() * s, rect.top() + px.top() * s, px.width() * s, px.height() * s),
                        tint);
        };
        // The strokes already committed stay in view until they are applied (or a stroke left
        // unfinished at the area's edge waits for the next one).
        if (!px.isEmpty() && committed && committed->width() == iw && committed->height() == ih)
            tinted(committed->pixels(), committed->rowBytes());
        if (!px.isEmpty() && drawing_ && live) {
            // Drawing may still be pending on the surface; flushing completes it before the pixels
            // are read directly.
            live->canvas().flush();
            tinted(live->peekPixels(), live->rowBytes());
        }
    }
    if (inside_ && !panelDragging_ && !ctrlHeld_) {
        p.setRenderHint(QPainter::Antialiasing);
        // The size is a diameter in widget pixels, so the ring looks the same at every zoom: 60
        // gives radii of 30 and 31.5. The white and the dark line together show up on both dark
        // and light pictures.
        const double r = model_.BrushSize / 2.0;
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qt::white, 1.5));
        p.drawEllipse(mouse_, r, r);
        p.setPen(QPen(QColor::fromRgba(0xCC000000), 1));
        p.drawEllipse(mouse_, r + 1.5, r + 1.5);
    }
}
