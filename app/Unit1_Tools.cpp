// The picture tools of the left panel: crop on the canvas, the resize panel, quarter turns and
// auto-enhance; each change of the pictures is one undo step. The rotation window and the fine
// rotation are in Unit1_FineRotate.cpp.
#include "app/U_Canvas.h"
#include "app/U_CanvasCopies.h"
#include "app/U_GalleryFrame.h"
#include "app/U_ResizeFrame.h"
#include "app/U_ThemeUI.h"
#include "app/U_Timer.h"
#include "app/U_ToolsState.h"
#include "app/U_UiText.h"
#include "app/U_dictionaryUI.h"
#include "app/Unit1.h"
#include "app/FullScreenForm.h"
#include "core/ImageHistory.h"
#include "core/U_DebugLog.h"
#include "core/U_dictionary.h"
#include "core/U_Theme.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "effects/photo/U_AutoEnhance.h"
#include "effects/photo/U_Rotation.h"
#include "gfx/Sampling.h"
#include "platform/Numeric.h"
#include "vector/U_VectDraw.h"
#include <QApplication>
#include <QDoubleSpinBox>
#include <QSlider>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <thread>

using tools::TCropEdge;

// ---- State ----

TToolsState& TToolsState::Of(TForm1& form) {
    // The state is found by object name among the form's direct children and made on the first
    // call. The constructor sets that name and parent, so later calls find the same object and the
    // form deletes it. As it walks and creates QObjects, this belongs on the UI thread.
    if (auto* s = form.findChild<TToolsState*>(QStringLiteral("ToolsState"), Qt::FindDirectChildrenOnly)) return *s;
    return *new TToolsState(form);
}

// Replaceable steps, empty by default. While one is empty, the matching method below calls the
// built-in picture function.
std::function<gfx::ImagePtr(const gfx::ImagePtr&, float, bool)> TToolsState::RotateFn;
std::function<gfx::ImagePtr(const gfx::ImagePtr&, bool)> TToolsState::Rotate90Fn;
std::function<gfx::ImagePtr(const gfx::ImagePtr&)> TToolsState::EnhanceFn;

// Answers null on failure. Getting the same picture back counts as failure only from 0.001 degrees
// on: at 5 degrees it means the rotation did not work, at 0.0005 degrees it is a valid result.
gfx::ImagePtr TToolsState::Rotate(const gfx::ImagePtr& img, float angleDeg, bool crop) {
    gfx::ImagePtr out = RotateFn ? RotateFn(img, angleDeg, crop) : RotateImage(img, angleDeg, false, crop);
    // Out of memory the rotation answers its input unturned.
    if (out == img && std::fabs(angleDeg) >= 0.001f) return nullptr;
    return out;
}

// Unlike Rotate, the result is passed on as it comes; RotateQuarter checks it for null.
gfx::ImagePtr TToolsState::Rotate90(const gfx::ImagePtr& img, bool clockwise) {
    return Rotate90Fn ? Rotate90Fn(img, clockwise) : RotateImage90(img, clockwise);
}

gfx::ImagePtr TToolsState::Enhance(const gfx::ImagePtr& img) {
    gfx::ImagePtr out = EnhanceFn ? EnhanceFn(img) : AutoEnhanceImage(img);
    // The enhancement answers its input when it cannot work: that is a failure too.
    return out == img ? nullptr : out;
}

// The form is the parent of this object and this object the parent of both timers, so all of them
// go together with the window.
TToolsState::TToolsState(TForm1& form) : QObject(&form), F(form) {
    setObjectName(QStringLiteral("ToolsState"));
    DebounceTimer = new TTimer(this, 40, false);
    RefineTimer = new TTimer(this, 200, false);
}

// Counts a worker twice: in the shared work state and for this window. Each call needs one
// EndWorker on the UI thread, or, when the window is gone by then, a direct decrement of the
// shared count.
void TToolsState::BeginWorker() {
    ++Work().FBackgroundWorkers;
    ++WorkersInFlight;
}

void TToolsState::EndWorker() {
    --WorkersInFlight;
    F.EndBackgroundWorker();
}

bool TToolsState::WindowVisible() const { return Window && Window->isVisible(); }

// Switching the timer off and on again starts the full wait anew, so repeated calls keep pushing
// the refinement back until they stop.
void TToolsState::RestartRefine(int ms) {
    RefineTimer->SetEnabled(false);
    RefineTimer->SetInterval(ms);
    RefineTimer->SetEnabled(true);
}

namespace {

struct TWaitCursor {
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

// Enter works the tool entries as Space does, so the tools open from the keyboard alone.
class TEnterClicks : public QObject {
public:
    using QObject::QObject;
    // Answering true keeps the key from the button and its parents, so one press gives one click.
    // Other keys and other kinds of widget pass through untouched.
    bool eventFilter(QObject* obj, QEvent* ev) override {
        if (ev->type() == QEvent::KeyPress) {
            const int k = static_cast<QKeyEvent*>(ev)->key();
            if (auto* b = qobject_cast<QPushButton*>(obj); b && (k == Qt::Key_Return || k == Qt::Key_Enter)) {
                b->click();
                return true;
            }
        }
        return false;
    }
};

const char* const kToolEntryStyle =
    "QPushButton { color: #D5D5D5; background: transparent; border: none; text-align: left; padding-left: 10px;"
    " font-size: 13px; min-height: 28px; border-radius: 6px; }"
    "QPushButton:hover { color: #FFFFFF; background: #314158; }"
    "QPushButton:focus { border: 2px solid #3B9AE1; }"
    "QPushButton:disabled { color: #6B7280; }";

}  // namespace

// Shows a passing message over the canvas. The text is stored and logged first, so LastToolStatus
// has it even when there is no canvas to show it on. The label is made once and reused.
void TForm1::ToolStatus(const QString& text) {
    TToolsState& st = TToolsState::Of(*this);
    st.LastStatus = text;
    DebugLog(QStringLiteral("Tools: ") + text);
    if (!SkPaintBox1) return;
    auto* label = SkPaintBox1->findChild<QLabel*>(QStringLiteral("ToolStatusLabel"));
    if (!label) {
        label = new QLabel(SkPaintBox1);
        label->setObjectName(QStringLiteral("ToolStatusLabel"));
        // Clicks on the message go through to what lies beneath, so it never blocks panning or
        // cropping.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setStyleSheet(QStringLiteral("color: #FFFFFF; background: rgba(17, 24, 39, 220); border-radius: 10px;"
                                            " padding: 8px 14px; font-size: 13px;"));
        SetThemeFixed(label);
        // The timer is a child of the label, so the raw pointers held by its handler cannot
        // outlive either of them.
        auto* hide = new TTimer(label, 4000, false);
        hide->setObjectName(QStringLiteral("ToolStatusTimer"));
        hide->OnTimer = [label, hide] {
            hide->SetEnabled(false);
            label->hide();
        };
    }
    label->setText(text);
    label->adjustSize();
    // Centred and 16 pixels above the bottom edge: on an 800 x 600 canvas a label of 200 x 36 goes
    // to (300, 548). The size must be adjusted to the new text first.
    label->move((SkPaintBox1->width() - label->width()) / 2, SkPaintBox1->height() - label->height() - 16);
    label->show();
    label->raise();
    if (auto* t = label->findChild<TTimer*>(QStringLiteral("ToolStatusTimer"))) {
        // Off and on again gives a new message its full four seconds, even when the previous one
        // was about to disappear.
        t->SetEnabled(false);
        t->SetEnabled(true);
    }
}

// The cast is needed because Of may have to create the state object.
QString TForm1::LastToolStatus() const { return TToolsState::Of(const_cast<TForm1&>(*this)).LastStatus; }

// ---- Crop tool ----

TCropTool::TCropTool(TForm1& form, QWidget* canvas) : QWidget(canvas), F(form) {
    setObjectName(QStringLiteral("Selection1"));
    setGeometry(canvas->rect());
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, moves arrive only while a button is held, and the pointer shape could not
    // follow the grips.
    setMouseTracking(true);
    // Lets the layer follow the size of the canvas; see eventFilter.
    canvas->installEventFilter(this);

    toolbar_ = new QFrame(this);
    toolbar_->setObjectName(QStringLiteral("CropToolbar"));
    toolbar_->setFixedSize(100, 36);
    toolbar_->setCursor(Qt::ArrowCursor);
    toolbar_->setStyleSheet(QStringLiteral("QFrame#CropToolbar { background: rgba(49, 65, 88, 240); border-radius: 15px; }"
                                           "QToolButton { border: none; background: transparent; font-size: 18px; }"
                                           "QToolButton:hover { background: rgba(255, 255, 255, 40); border-radius: 6px; }"));
    SetThemeFixed(toolbar_);
    cancel_ = new QToolButton(toolbar_);
    cancel_->setObjectName(QStringLiteral("Cancel1"));
    cancel_->setText(QStringLiteral("\u2715"));
    cancel_->setStyleSheet(QStringLiteral("color: #9CA3AF;"));
    cancel_->setToolTip(UiText("Cancel"));
    cancel_->setGeometry(16, 6, 24, 24);
    // Neither toolbar button takes the focus, so the arrow keys, Enter and Escape keep reaching
    // the selection after a click on it.
    cancel_->setFocusPolicy(Qt::NoFocus);
    check_ = new QToolButton(toolbar_);
    check_->setObjectName(QStringLiteral("Check1"));
    check_->setText(QStringLiteral("\u2713"));
    check_->setStyleSheet(QStringLiteral("color: #FFFFFF;"));
    check_->setToolTip(UiText("Crop"));
    check_->setGeometry(61, 6, 24, 24);
    check_->setFocusPolicy(Qt::NoFocus);
    connect(cancel_, &QToolButton::clicked, &F, [f = &F] { f->Cancel1Click(); });
    connect(check_, &QToolButton::clicked, &F, [f = &F] { f->Check1Click(); });

    pill_ = new QFrame(this);
    pill_->setObjectName(QStringLiteral("SizePill"));
    // The size label lies over the selection and must not catch the mouse, or a drag could not
    // start beneath it.
    pill_->setAttribute(Qt::WA_TransparentForMouseEvents);
    pill_->setStyleSheet(QStringLiteral("QFrame#SizePill { background: %1; border-radius: 15px; }")
                             .arg(CssColor(ThemeColor(0xF0314158))));
    pillText_ = new QLabel(pill_);
    pillText_->setObjectName(QStringLiteral("SizePillText"));
    pillText_->setAttribute(Qt::WA_TransparentForMouseEvents);
    pillText_->setStyleSheet(QStringLiteral("color: %1; background: transparent; font-size: 13px;")
                                 .arg(CssColor(ThemeGrey(0xFFFFFFFF))));
    SetThemeFixed(pill_);
}

// The distance between widget and canvas box coordinates: box point = widget point + this value.
// The selection is kept in box coordinates, so mouse positions are converted with it first. Under
// another kind of parent the two systems coincide.
QPointF TCropTool::ViewportPos() const {
    auto* view = qobject_cast<TCanvasView*>(parentWidget());
    return view ? view->Controller().ViewportPos : QPointF();
}

// Mouse drags, arrow keys and TrackEdge all change the selection through here, so the toolbar, the
// size label and the painting stay in step with it.
void TCropTool::SetSelection(const QRectF& r) {
    sel_ = r;
    Place();
}

// Lays out everything that hangs on the selection. It runs after each change of the selection and
// after a resize of the canvas, and works in widget coordinates except for the size text.
void TCropTool::Place() {
    if (parentWidget() && geometry() != parentWidget()->rect()) setGeometry(parentWidget()->rect());
    const QRectF ws = WidgetSel();
    toolbar_->move(tools::CropToolbarPos(ws, toolbar_->size()).toPoint());
    toolbar_->raise();
    // The size label: "W x H" in picture pixels, below the selection or inside its bottom edge.
    const float zoom = Work().FZoomFactor;
    pillText_->setText(tools::CropSizeText(sel_, zoom));
    pillText_->adjustSize();
    // Leaves 14 pixels on either side of the text: 80 pixels of text give a label 108 wide, with
    // the text starting at 14. The text must be adjusted before it is measured.
    const int w = pillText_->width() + 28;
    pill_->resize(w, int(tools::kSizeLabelHeight));
    pillText_->move((w - pillText_->width()) / 2, (int(tools::kSizeLabelHeight) - pillText_->height()) / 2);
    pill_->move(tools::SizeLabelPos(ws, w, height()).toPoint());
    pill_->show();
    pill_->raise();
    update();
}

// Moves a single edge to a point given in box coordinates, by the same rule as a mouse drag.
void TCropTool::TrackEdge(TCropEdge edge, QPointF boxPoint) {
    SetSelection(tools::DragCropEdge(sel_, edge, boxPoint));
}

// Tells what lies under a box point: 1 top, 2 bottom, 3 left, 4 right, 5 to 8 the corners from top
// left to bottom right, 9 the inside, 0 nothing. Corners are tested first, so they win where the
// areas overlap on a small selection. The mouse handlers depend on these numbers.
int TCropTool::HitGrip(QPointF p) const {
    const QRectF s = sel_;
    const QPointF corners[4] = {s.topLeft(), s.topRight(), s.bottomLeft(), s.bottomRight()};
    for (int i = 0; i < 4; ++i) {
        const QPointF d = p - corners[i];
        // The squared distance is compared, which gives a circle of radius 10. An offset of (6, 8)
        // makes 100 and hits; (8, 8) makes 128 and misses.
        if (QPointF::dotProduct(d, d) <= 100) return 5 + i;
    }
    const QPointF mids[4] = {{s.center().x(), s.top()}, {s.center().x(), s.bottom()}, {s.left(), s.center().y()},
                             {s.right(), s.center().y()}};
    // Edge grips catch a square reaching 8 pixels each way from the midpoint, larger than they are
    // drawn, so they are easier to grab.
    for (int i = 0; i < 4; ++i)
        if (std::fabs(p.x() - mids[i].x()) <= 8 && std::fabs(p.y() - mids[i].y()) <= 8) return 1 + i;
    return s.contains(p) ? 9 : 0;
}

void TCropTool::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF s = WidgetSel();
    p.fillRect(s, QColor::fromRgba(0x77E0E0E0));
    p.setPen(QPen(QColor::fromRgba(0x88000000), 1));
    // A half-transparent outline half a pixel outside the main line, so the border also stands out
    // on a picture of a similar colour.
    p.drawRect(s.adjusted(-0.5, -0.5, 0.5, 0.5));
    const QColor line = IsLightMode() ? QColor::fromRgba(0xFF334155) : QColor(Qt::white);
    p.setPen(QPen(line, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(s);
    // Corner grips and edge midpoint grips; the one the arrow keys move is drawn filled blue.
    p.setBrush(line);
    for (const QPointF c : {s.topLeft(), s.topRight(), s.bottomLeft(), s.bottomRight()})
        p.drawRect(QRectF(c - QPointF(5, 5), QSizeF(10, 10)));
    // The order here is top, right, bottom, left, matching keyTarget_ 1 to 4. HitGrip numbers the
    // edges differently, so the two lists cannot be swapped.
    const QPointF mids[4] = {{s.center().x(), s.top()}, {s.right(), s.center().y()}, {s.center().x(), s.bottom()},
                             {s.left(), s.center().y()}};
    for (int i = 0; i < 4; ++i) {
        const bool target = keyTarget_ == i + 1 && hasFocus();
        p.setBrush(target ? QColor(0x3B, 0x9A, 0xE1) : line);
        p.drawRect(QRectF(mids[i] - QPointF(target ? 5 : 3, target ? 5 : 3), QSizeF(target ? 10 : 6, target ? 10 : 6)));
    }
    // Target 0 is the whole selection, marked by an inner frame instead of a grip. Marks appear
    // only while the tool has the focus, since otherwise the arrow keys do not reach it.
    if (keyTarget_ == 0 && hasFocus()) {
        p.setPen(QPen(QColor(0x3B, 0x9A, 0xE1), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(s.adjusted(2, 2, -2, -2));
    }
}

// Starts a drag with the left button on a grip or inside the selection. Any other press is
// ignored, which makes Qt offer it to the canvas as the parent widget.
void TCropTool::mousePressEvent(QMouseEvent* e) {
    const QPointF box = e->position() + ViewportPos();
    drag_ = e->button() == Qt::LeftButton ? HitGrip(box) : 0;
    if (!drag_) {
        e->ignore();  // the canvas pans
        return;
    }
    // The starting point and selection are kept for moving the whole selection; dragging an edge
    // needs only the present pointer position.
    dragStart_ = box;
    dragSel_ = sel_;
    setFocus();
}

void TCropTool::mouseMoveEvent(QMouseEvent* e) {
    const QPointF box = e->position() + ViewportPos();
    // Without the left button held there is no drag, even if its release never arrived, so the
    // state is cleared and only the pointer shape is chosen.
    if (!drag_ || !(e->buttons() & Qt::LeftButton)) {
        drag_ = 0;
        switch (HitGrip(box)) {
            // The shapes follow the HitGrip numbers: 5 and 8 lie on one diagonal, 6 and 7 on the
            // other.
            case 5: case 8: setCursor(Qt::SizeFDiagCursor); break;
            case 6: case 7: setCursor(Qt::SizeBDiagCursor); break;
            case 1: case 2: setCursor(Qt::SizeVerCursor); break;
            case 3: case 4: setCursor(Qt::SizeHorCursor); break;
            case 9: setCursor(Qt::SizeAllCursor); break;
            default: unsetCursor();
        }
        // The move goes on to the canvas, so a pan that began outside the selection keeps running.
        if (!drag_) e->ignore();
        return;
    }
    QRectF r = sel_;
    auto edge = [&](TCropEdge ed) { r = tools::DragCropEdge(r, ed, box); };
    switch (drag_) {
        case 1: edge(TCropEdge::Top); break;
        case 2: edge(TCropEdge::Bottom); break;
        case 3: edge(TCropEdge::Left); break;
        // A corner is two edge moves in a row, the second working on the result of the first.
        case 4: edge(TCropEdge::Right); break;
        case 5: edge(TCropEdge::Top); edge(TCropEdge::Left); break;
        case 6: edge(TCropEdge::Top); edge(TCropEdge::Right); break;
        case 7: edge(TCropEdge::Bottom); edge(TCropEdge::Left); break;
        case 8: edge(TCropEdge::Bottom); edge(TCropEdge::Right); break;
        // Moves the selection as it was at the press by the whole distance since then. Pressed at
        // (100, 100) and now at (130, 90), it shifts by (30, -10), however many move events came
        // between, so no error adds up.
        case 9: r = dragSel_.translated(box - dragStart_); break;
    }
    SetSelection(r);
}

void TCropTool::mouseReleaseEvent(QMouseEvent* e) {
    if (!drag_) e->ignore();
    drag_ = 0;
}

// Only watches: answering false lets the canvas handle its own resize as usual.
bool TCropTool::eventFilter(QObject* obj, QEvent* e) {
    if (obj == parentWidget() && e->type() == QEvent::Resize) Place();
    return false;
}

// Accepting ShortcutOverride makes Qt deliver these keys as ordinary key presses instead of firing
// a window shortcut bound to them. Tab has to be caught here, because QWidget::event would use it
// to move the focus before keyPressEvent sees it.
bool TCropTool::event(QEvent* e) {
    if (e->type() == QEvent::ShortcutOverride) {
        const int k = static_cast<QKeyEvent*>(e)->key();
        if (k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Escape || k == Qt::Key_Left ||
            k == Qt::Key_Right || k == Qt::Key_Up || k == Qt::Key_Down) {
            e->accept();
            return true;
        }
    }
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        // Adding 4 modulo 5 is one step back: from 0 it gives 4, from 3 it gives 2. The target
        // therefore never leaves 0 to 4.
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            // Tab steps the key target: the whole selection, then each edge.
            keyTarget_ = (keyTarget_ + (k->key() == Qt::Key_Tab ? 1 : 4)) % 5;
            update();
            return true;
        }
    }
    // The blue marks depend on the focus, so gaining or losing it needs a repaint.
    if (e->type() == QEvent::Resize || e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut) update();
    return QWidget::event(e);
}

void TCropTool::keyPressEvent(QKeyEvent* e) {
    // The step is in box units, not picture pixels. At a zoom of 2 an arrow press moves by half a
    // picture pixel, and with Shift by five.
    const double step = (e->modifiers() & Qt::ShiftModifier) ? 10 : 1;
    QPointF d;
    switch (e->key()) {
        case Qt::Key_Return:
        // Returns at once, because the form may have closed the tool and scheduled it for
        // deletion; nothing after the call should touch the selection.
        case Qt::Key_Enter: F.Check1Click(); return;
        case Qt::Key_Escape: F.Cancel1Click(); return;
        case Qt::Key_Left: d = {-step, 0}; break;
        case Qt::Key_Right: d = {step, 0}; break;
        case Qt::Key_Up: d = {0, -step}; break;
        case Qt::Key_Down: d = {0, step}; break;
        default: QWidget::keyPressEvent(e); return;
    }
    QRectF r = sel_;
    // The numbers are those of the painted marks: 0 whole, 1 top, 2 right, 3 bottom, 4 left. An
    // arrow along the edge adds 0 to its position, so Left and Right do not move the top edge.
    switch (keyTarget_) {
        case 0: r.translate(d); break;
        case 1: r = tools::DragCropEdge(r, TCropEdge::Top, QPointF(0, r.top() + d.y())); break;
        case 2: r = tools::DragCropEdge(r, TCropEdge::Right, QPointF(r.right() + d.x(), 0)); break;
        case 3: r = tools::DragCropEdge(r, TCropEdge::Bottom, QPointF(0, r.bottom() + d.y())); break;
        case 4: r = tools::DragCropEdge(r, TCropEdge::Left, QPointF(r.left() + d.x(), 0)); break;
    }
    SetSelection(r);
}

bool TForm1::CropToolOpen() const {
    auto& st = TToolsState::Of(const_cast<TForm1&>(*this));
    return st.Crop && st.Crop->isVisible();
}

// Opens the crop tool, or cancels it when it is already open. The view is arranged first and the
// first selection taken afterwards, because the selection is made from the controller's pan and
// zoom.
void TForm1::Label5Click() {
    TWorkState& w = Work();
    if (IsEffectRunning() || ScriptRunning() || !w.VAzImage) return;
    if (CropToolOpen()) {
        Cancel1Click();
        return;
    }
    TToolsState& st = TToolsState::Of(*this);
    if (SkPaintBox1->SplitView()) SkPaintBox1->SetSplitView(false);
    // The whole picture must be in view: fitted when it sticks out, otherwise centred.
    RedrawCanvas();
    canvas::TCanvasController& c = SkPaintBox1->Controller();
    const QSizeF box = c.PaintBox;
    const double z = c.FZoomFactor;
    const QPointF pan = c.FPanOffset;
    // Example: at zoom 1 a picture 1000 wide in a box 800 wide sticks out and is fitted. One 400
    // wide that lies wholly inside keeps its zoom and is only centred.
    if (pan.x() < 0 || pan.y() < 0 || pan.x() + w.VAzImage->width() * z > box.width() ||
        pan.y() + w.VAzImage->height() * z > box.height())
        CalculateBestFitAndCenter();
    else
        CenterImageInPaintBox();
    SkPaintBox1->update();
    CloseScriptEditorForDialog();
    if (!st.Crop) {
        st.Crop = new TCropTool(*this, SkPaintBox1);
        st.Crop->setProperty("ql_takes_tab", true);  // Tab steps its edges, not the focus
    }
    // The controller is read again here on purpose: the zoom and pan copied above are from before
    // the picture was fitted or centred.
    st.Crop->SetSelection(tools::FirstCropSelection(c.FPanOffset, c.FZoomFactor, w.VAzImage->size()));
    st.Crop->show();
    st.Crop->raise();
    st.Crop->setFocus();
    // Hidden for as long as the tool is open; CloseCropTool shows it again.
    if (auto* strip = findChild<QWidget*>(QStringLiteral("HistoryRect"))) strip->hide();
}

namespace {
void CloseCropTool(TForm1& f) {
    TToolsState& st = TToolsState::Of(f);
    if (st.Crop) {
        st.Crop->hide();
        // Deletion is put off because this can run inside the tool's own key handler or a click of
        // one of its buttons. The pointer is cleared at once, so CropToolOpen and Check1Click
        // already see the tool as closed.
        st.Crop->deleteLater();
        st.Crop = nullptr;
    }
    if (auto* strip = f.findChild<QWidget*>(QStringLiteral("HistoryRect"))) strip->show();
    // The focus was on the tool that is going away, so it is handed to the canvas.
    f.SkPaintBox1->setFocus();
}
}  // namespace

// Crops the displayed picture and the source with one selection. Every failure returns before
// anything is stored and leaves the tool open, so the user can adjust the selection and try again.
void TForm1::Check1Click() {
    TWorkState& w = Work();
    TToolsState& st = TToolsState::Of(*this);
    if (!w.VAzImage || !st.Crop) return;
    const gfx::ImagePtr display = w.VAzImage;
    const gfx::ImagePtr source = w.VAzSourceImage ? w.VAzSourceImage : display;
    const canvas::TCanvasController& c = SkPaintBox1->Controller();
    // The selection is turned into picture pixels with the present pan and zoom, so this must come
    // before the picture is centred again.
    const QRect sel = tools::SelectionToPicture(st.Crop->Selection(), c.FPanOffset, c.FZoomFactor);
    // The two pictures may differ in size, so each gets its own rectangle. Without a separate
    // source the displayed picture serves as both.
    const tools::TCropRects r = tools::CropRectsForPair(sel, display->size(), source->size());
    if (!r.Ok) {
        ToolStatus(UiText("The selection does not overlap the picture. Nothing was cropped."));
        return;
    }
    const gfx::ImagePtr newDisplay = display->subset(r.Display);
    // When both pictures are the same object and the rectangles agree, the cut is shared too.
    // Later code compares these pointers to avoid doing the work twice.
    const gfx::ImagePtr newSource = source == display && r.Source == r.Display ? newDisplay : source->subset(r.Source);
    if (!newDisplay || !newSource) {
        ToolStatus(UiText("The picture could not be cropped."));
        return;
    }
    // A cut vector rendering is a plain raster picture from now on: the document is not cut.
    w.VAzImage = newDisplay;
    w.VAzSourceImage = newSource;
    CloseCropTool(*this);
    CenterImageInPaintBox();
    RedrawCanvas();
    // Saved after both pictures are replaced, so the undo step holds the new pair.
    if (FHistory) FHistory->Save(w.VAzImage, w.VAzSourceImage);
    SourceImageChanged();
}

void TForm1::Cancel1Click() {
    if (!Work().VAzImage) return;
    CloseCropTool(*this);
    RedrawCanvas();
}

// ---- Resize ----

void TForm1::Label6Click() {
    if (!IsEffectRunning()) ShowResizeFrame();
}

// Opens the resize panel and tells whether it did. It refuses without a source, while another
// overlay is open or while a script runs.
bool TForm1::ShowResizeFrame() {
    TWorkState& w = Work();
    if (!w.VAzSourceImage || OverlayFrame() || ScriptRunning()) return false;
    auto* frame = new TFrame2(this);
    frame->SetInitialSize(w.VAzSourceImage->width(), w.VAzSourceImage->height());
    // Confirming does not close the panel here; DoResizeImage has it closed once the work has
    // ended or the size was refused.
    frame->OnConfirm = [this](TFrame2*, int nw, int nh) { DoResizeImage(nw, nh); };
    frame->OnCancel = [this](TFrame2*) { overlay_ui::QueueOverlayClose(this); };
    if (GetCurrentLanguage() != QStringLiteral("en")) TranslateComponent(frame);
    ShowOverlay(frame);
    FitTranslatedTexts(frame);
    frame->FocusPercentBox();
    return true;
}

// Resizes both pictures away from the UI thread in three stages: a vector result is rendered anew,
// a worker thread resamples the rest, and FinishResizeImage stores the pair back on the UI thread.
void TForm1::DoResizeImage(int newWidth, int newHeight) {
    TWorkState& w = Work();
    TToolsState& st = TToolsState::Of(*this);
    if (st.ResizeBusy) return;  // OK pressed again while the first one runs
    if (newWidth <= 0 || newHeight <= 0 || !w.VAzSourceImage || !w.VAzImage) {
        overlay_ui::QueueOverlayClose(this);
        return;
    }
    // Stays set until FinishResizeImage, as does the wait cursor; every way through the work has
    // to end there while the window lives.
    st.ResizeBusy = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const gfx::ImagePtr img = w.VAzImage, src = w.VAzSourceImage;
    QPointer<TForm1> self(this);
    st.BeginWorker();
    // The rendering is null when there is no vector result to draw, and the displayed picture is
    // then resampled like the source.
    ResizeVectorizeResultAsync(img, newWidth, newHeight, [self, img, src, newWidth, newHeight](gfx::ImagePtr rendering) {
        std::thread([self, img, src, rendering, newWidth, newHeight] {
            gfx::ImagePtr newSrc, newImg;
            try {
                newSrc = gfx::Resize(*src, newWidth, newHeight, gfx::SamplingOptions::Mitchell());
                // A vector result is rendered again at the new size, never resampled.
                newImg = rendering ? rendering
                         : img == src ? newSrc
                                      : gfx::Resize(*img, newWidth, newHeight, gfx::SamplingOptions::Mitchell());
            } catch (...) {
                // An exception leaving a thread function would end the program. Instead both
                // results are made null, which FinishResizeImage reports as a failure.
                newSrc = newImg = nullptr;
            }
            QueueOnUi([self, newImg, newSrc] {
                // The window pointer is tested only here, on the UI thread where the window is
                // destroyed. If it is gone, its tool state is gone as well, and only the shared
                // worker count is left to lower.
                if (!self) {
                    --Work().FBackgroundWorkers;
                    return;
                }
                self->FinishResizeImage(newImg, newSrc);
                TToolsState::Of(*self).EndWorker();
            });
        }).detach();
    });
}

void TForm1::FinishResizeImage(const gfx::ImagePtr& newImage, const gfx::ImagePtr& newSource) {
    // The cursor and the busy flag are restored before the check for a closing window, because the
    // override cursor belongs to the application and would otherwise stay.
    QApplication::restoreOverrideCursor();
    TToolsState::Of(*this).ResizeBusy = false;
    if (FDestroying) return;
    TWorkState& w = Work();
    // The pair is replaced only as a whole, so the display and source never end up with different
    // sizes when one of them failed.
    if (newImage && newSource) {
        w.VAzSourceImage = newSource;
        w.VAzImage = newImage;
        RedrawCanvas();
        CenterImageInPaintBox();
        if (FHistory) FHistory->Save(w.VAzImage, w.VAzSourceImage);
        SourceImageChanged();
    } else {
        ToolStatus(UiText("The picture could not be resized."));
    }
    // The panel closes after a failure too; the message on the canvas tells the reason.
    overlay_ui::QueueOverlayClose(this);
}

// ---- Quarter turns ----

void TForm1::RotateQuarter(bool clockwise) {
    TWorkState& w = Work();
    TToolsState& st = TToolsState::Of(*this);
    // A run publishes over the pictures when it ends.
    if (!w.VAzSourceImage || !w.VAzImage || st.QuarterTurnPending || IsEffectRunning() || ScriptRunning()) return;
    // Inside the rotation window the entry pair turns; what was dialled beyond the applied angle
    // is dialled again on the turned pictures.
    bool inWindow = false;
    // The part of the dialled angle that is not applied yet, in degrees. With 7.5 dialled and 5.0
    // applied it is 2.5.
    double kept = 0;
    // What the window shows now, put back when the turn fails.
    const gfx::ImagePtr shownImg = w.VAzImage, shownSrc = w.VAzSourceImage;
    const bool wasLive = st.Rot.Live;
    if (st.WindowVisible() && FineRotEnsureCurrent(*this)) {
        // Both timers are stopped and the generation number raised, so no preview still due
        // replaces the pictures during the turn.
        st.DebounceTimer->SetEnabled(false);
        st.RefineTimer->SetEnabled(false);
        ++st.Rot.HQGen;
        st.Rot.Live = false;
        kept = tools::RequestedAngle(st.Window->AngleBox->value(), st.Window->Track->value()) - st.Rot.Angle;
        if (st.Rot.EntryImage) {
            // The turn starts from the pictures the rotation window began with, not from its
            // preview. The pair shown until now was noted above for the case of failure.
            w.VAzImage = st.Rot.EntryImage;
            if (st.Rot.EntrySource) w.VAzSourceImage = st.Rot.EntrySource;
        }
        inWindow = true;
    }
    const gfx::ImagePtr img = w.VAzImage, src = w.VAzSourceImage;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Blocks another quarter turn until the callback below has run, since the result may arrive
    // later.
    st.QuarterTurnPending = true;
    QPointer<TForm1> self(this);
    // The pictures are captured by value, so the callback turns the pair chosen here. The
    // rendering is null when there is no vector result, and the displayed picture is then turned
    // as pixels.
    RotateVectorizeResultAsync(img, clockwise ? 90.0f : -90.0f, false,
                               [self, img, src, clockwise, inWindow, kept, shownImg, shownSrc,
                                wasLive](gfx::ImagePtr rendering) {
        if (!self) return;
        TToolsState& st = TToolsState::Of(*self);
        st.QuarterTurnPending = false;
        QApplication::restoreOverrideCursor();
        if (self->FDestroying) return;
        const gfx::ImagePtr newSrc = TToolsState::Rotate90(src, clockwise);
        // When display and source are one picture, the turned source is used for both, which saves
        // a second turn and keeps them one object.
        const gfx::ImagePtr newImg = rendering ? rendering : src == img ? newSrc : TToolsState::Rotate90(img, clockwise);
        if (!newSrc || !newImg) {
            // Outside the rotation window the pictures were not replaced before the turn, so there
            // is nothing to put back.
            if (inWindow) {
                Work().VAzImage = shownImg;
                Work().VAzSourceImage = shownSrc;
                st.Rot.Live = wasLive;
                // The full-resolution preview the turn dropped is made again.
                if (wasLive && st.WindowVisible()) st.RestartRefine(200);
            }
            self->ToolStatus(UiText("The picture could not be turned."));
            self->RedrawCanvas();
            return;
        }
        TWorkState& w = Work();
        w.VAzSourceImage = newSrc;
        w.VAzImage = newImg;
        self->RedrawCanvas();
        self->CenterImageInPaintBox();
        if (self->FHistory) self->FHistory->Save(w.VAzImage, w.VAzSourceImage);
        self->SourceImageChanged();
        // The series restarts on the turned pictures; what was dialled beyond the applied angle
        // is dialled again.
        const int rest = platform::RoundI(kept * 10);
        // The order of the conditions matters: FineRotEnsureCurrent has to run even when nothing
        // is left to dial, so the test of rest comes last. The track counts tenths of a degree, so
        // 2.5 degrees left over become 25.
        if (inWindow && st.WindowVisible() && FineRotEnsureCurrent(*self) && rest != 0) {
            st.Window->SetTrackAndBox(rest);
            self->FineRotatePreview(true);
        }
    });
}

// ---- Auto-enhance ----

void TForm1::LabelEnhanceClick() {
    TWorkState& w = Work();
    TToolsState& st = TToolsState::Of(*this);
    if (!w.VAzSourceImage || !w.VAzImage) {
        ShowMessage(UiText("No image is loaded."));
        return;
    }
    if (IsEffectRunning() || ScriptRunning()) {
        ShowMessage(UiText("Please wait for the current effect to finish."));
        return;
    }
    if (st.EnhanceBusy) {
        ToolStatus(UiText("Auto-enhance is already running."));
        return;
    }
    st.EnhanceBusy = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (st.EnhanceEntry) st.EnhanceEntry->setEnabled(false);
    // Remembers which source the work began with; the result is accepted only if that same picture
    // is still the source at the end.
    const gfx::ImagePtr snapshot = w.VAzSourceImage;
    QPointer<TForm1> self(this);
    st.BeginWorker();
    std::thread([self, snapshot] {
        gfx::ImagePtr out;
        try {
            out = TToolsState::Enhance(snapshot);
        } catch (...) {
            // Null stands for failure here, both for an exception and for an enhancement that gave
            // its input back.
            out = nullptr;
        }
        QueueOnUi([self, snapshot, out] {
            TWorkState& w = Work();
            if (!self) {
                --w.FBackgroundWorkers;
                return;
            }
            TToolsState& st = TToolsState::Of(*self);
            // The flag, cursor and entry are restored whatever the outcome, before the result is
            // looked at.
            st.EnhanceBusy = false;
            QApplication::restoreOverrideCursor();
            if (st.EnhanceEntry) st.EnhanceEntry->setEnabled(true);
            if (!self->FDestroying) {
                // A failure is reported first, then a changed picture; only a result for the
                // present source goes on to the display and the undo history.
                if (!out) {
                    self->ToolStatus(UiText("The picture could not be enhanced."));
                } else if (w.VAzSourceImage != snapshot || !w.VAzImage) {
                    // Another picture came meanwhile: the old one's enhancement must not join it.
                    self->ToolStatus(UiText("The picture changed during auto-enhance; the result was dropped."));
                } else {
                    w.VAzImage = out;
                    self->RedrawCanvas();
                    if (self->FHistory) self->FHistory->Save(w.VAzImage, w.VAzSourceImage);
                }
            }
            // Comes last, so the worker still counts as running while its result is being stored.
            TToolsState::Of(*self).EndWorker();
        });
    }).detach();
}

// ---- Canvas double-click ----

void TForm1::SkPaintBox1DblClick() {
    if (!Work().VAzImage) return;
    DebugLog(QStringLiteral("Canvas: double-click"));
    ShowFullScreenView(*this);
}

// ---- Installation ----

void InstallPictureTools(TForm1& form) {
    TToolsState& st = TToolsState::Of(form);
    // A second call stops here, so the entries and the hooks below are not connected twice.
    if (form.findChild<QWidget*>(QStringLiteral("ToolsPanel"))) return;
    // The entries, above the effect categories.
    if (auto* body = form.findChild<QWidget*>(QStringLiteral("LeftPanelBody"))) {
        if (auto* column = qobject_cast<QVBoxLayout*>(body->layout())) {
            auto* panel = new QWidget(body);
            panel->setObjectName(QStringLiteral("ToolsPanel"));
            panel->setStyleSheet(QString::fromLatin1(kToolEntryStyle));
            auto* v = new QVBoxLayout(panel);
            v->setContentsMargins(0, 0, 0, 6);
            v->setSpacing(0);
            // One filter serves all entries; as a child of the panel it goes with it.
            auto* enter = new TEnterClicks(panel);
            // Makes one entry and returns its button. Only the auto-enhance button is kept,
            // because it is disabled during the work.
            auto entry = [&](const char* name, const QString& text, std::function<void()> fn) {
                auto* b = new QPushButton(text, panel);
                b->setObjectName(QString::fromLatin1(name));
                b->setCursor(Qt::PointingHandCursor);
                b->setFocusPolicy(Qt::StrongFocus);
                b->installEventFilter(enter);
                QObject::connect(b, &QPushButton::clicked, &form, std::move(fn));
                v->addWidget(b);
                return b;
            };
            entry("Label5", UiText("Crop"), [&form] { form.Label5Click(); });
            entry("Label6", UiText("Resize"), [&form] { form.Label6Click(); });
            entry("Label7", UiText("Rotate left"), [&form] { form.Label7Click(); });
            entry("Label8", UiText("Rotate right"), [&form] { form.Label8Click(); });
            entry("LabelFineRotate", UiText("Rotation"), [&form] { form.LabelFineRotateClick(); });
            st.EnhanceEntry = entry("LabelEnhance", UiText("Auto-enhance"), [&form] { form.LabelEnhanceClick(); });
            entry("Label21", UiText("Add a frame"), [&form] {
                // The gallery is opened directly, so the checks for a running effect and a loaded
                // picture are made at the entry.
                if (!form.IsEffectRunning() && Work().VAzImage) form.ShowFrameGallery();
            });
            entry("Label10", UiText("Add texture"), [&form] {
                if (!form.IsEffectRunning() && Work().VAzImage) form.ShowTextureGallery();
            });
            entry("Label9", UiText("Add text/watermark"), [&form] { form.Label9Click(); });
            entry("LabelCombine", UiText("Combine source/result"), [&form] { form.CombineMIClick(); });
            column->insertWidget(0, panel);
        }
    }
    if (form.SkPaintBox1) {
        form.SkPaintBox1->DoubleClicked = [&form] { form.SkPaintBox1DblClick(); };
    }
    // Runs even when the left panel was not found, so the rotation hooks do not depend on the
    // entries.
    InstallFineRotationHooks(form);
}
