/*
 * Implements the shared base of the overlay galleries, the thumbnail cell it shows and a few
 * helpers for overlay panels. A derived gallery first builds a list panel and its cell list, then
 * adds cells, then lays them out, because cells are parented to the flow and have no position
 * until layout. Clicks and arrow movement both end in SelectCell, which updates the selected index
 * and then calls the derived OnCellSelected. Enter, Esc and the close button lead to Confirm or
 * Cancel, whether the key reaches the panel itself or a widget it filters. Busy guards these paths
 * while cells load or closing is under way.
 */
#include "app/U_GalleryFrame.h"

#include "app/U_ThemeUI.h"
#include "app/U_UiText.h"
#include "app/Unit1.h"
#include "app/doc/U_GalleryRules.h"
#include "app/U_ZoomView.h"
#include "core/U_Theme.h"
#include <QApplication>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

namespace overlay_ui {
QFont InterFont(int px, bool bold) {
    QFont f(InterfaceFontFamily());
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

// The label is a child of the button, so it is deleted with it; its geometry matches the 26-pixel
// button that AddCloseButton makes.
QLabel* AddCloseCross(QWidget* button) {
    auto* cross = new QLabel(QStringLiteral("\u00D7"), button);
    cross->setGeometry(0, 0, 26, 26);
    cross->setFont(InterFont(18));
    cross->setAlignment(Qt::AlignCenter);
    cross->setAttribute(Qt::WA_TransparentForMouseEvents);
    return cross;
}

// Qt sends ShortcutOverride before it tries shortcuts; accepting it makes the key arrive as an
// ordinary KeyPress instead. Other events and keys are left untouched, so their shortcuts still
// work.
bool ClaimEnterAndEscape(QEvent* e) {
    if (e->type() != QEvent::ShortcutOverride) return false;
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key != Qt::Key_Escape && key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    e->accept();
    return true;
}

void QueueOverlayClose(TForm1* owner) {
    // The owner may be destroyed before the queued call runs, so a guarded pointer is captured.
    // The call's context is qApp, not the gallery, so deleting the gallery does not drop it.
    QPointer<TForm1> o(owner);
    QMetaObject::invokeMethod(
        qApp, [o] {
            if (o) o->CloseOverlay();
        },
        Qt::QueuedConnection);
}
}  // namespace overlay_ui

using overlay_ui::InterFont;

// ---- Cell ----

TGalleryCell::TGalleryCell(QWidget* parent, const QString& name, const QImage& picture, bool tiled)
    : QWidget(parent), name_(name), picture_(picture), tiled_(tiled) {
    setCursor(Qt::PointingHandCursor);
    // The cell itself takes no keyboard focus; keys are handled by the scroll box and the gallery
    // around it.
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(gallery::kCellSide, gallery::kCellSide);
    setToolTip(name);
}

void TGalleryCell::SetSelected(bool on) {
    if (selected_ == on) return;
    selected_ = on;
    update();
}

void TGalleryCell::SetPicture(const QImage& picture) {
    picture_ = picture;
    update();
}

void TGalleryCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(rect(), Qt::black);
    const QRect image(0, 0, width(), height() - 20);
    if (!picture_.isNull()) {
        if (tiled_) {
            // The texture at its own pixel size: the cell shows its top-left corner at 1:1.
            p.save();
            p.setClipRect(image);
            p.drawTiledPixmap(image, QPixmap::fromImage(picture_));
            p.restore();
        } else {
            // Fits the picture into the well at its own proportions, enlarging small ones too, and
            // centres it. In a well of 100 by 80, a 200 by 100 picture becomes 100 by 50 and
            // starts 15 pixels down.
            QSizeF s = picture_.size();
            s.scale(image.size(), Qt::KeepAspectRatio);
            const QRectF target(image.left() + (image.width() - s.width()) / 2, image.top() + (image.height() - s.height()) / 2,
                                s.width(), s.height());
            p.drawImage(target, picture_);
        }
    }
    p.setPen(ArgbColor(TGalleryFrame::kTextColour));
    p.setFont(InterFont(12));
    const QRect label(0, height() - 20, width(), 20);
    p.drawText(label, Qt::AlignCenter, p.fontMetrics().elidedText(name_, Qt::ElideRight, width() - 6));
    if (selected_) {
        QPen pen(ArgbColor(TGalleryFrame::kSelectColour), 3);
        pen.setJoinStyle(Qt::MiterJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // The 3-pixel pen is centred on the rectangle's line, so an inset of 1.5 keeps the whole
        // stroke inside the widget. It is drawn last to lie over the picture and the label.
        p.drawRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5));
    }
}

void TGalleryCell::mouseReleaseEvent(QMouseEvent* e) {
    // The widget that took the press also gets the release, even outside its bounds, so the
    // position is checked: dragging off the cell before letting go cancels the click.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && OnClick) OnClick();
}

// ---- Frame ----

TGalleryFrame::TGalleryFrame(TForm1* owner, const QString& name, int w, int h) : QFrame(owner), FOwner(owner) {
    // The name must be set because the style sheet selects by it. Without the #name part the
    // background and rounding would also reach child frames, and a QLabel is a QFrame.
    setObjectName(name);
    setFixedSize(w, h);
    setFocusPolicy(Qt::StrongFocus);
    SetDesignStyleSheet(this, QStringLiteral("QFrame#%1 { background: %2; border-radius: 15px; }"
                                             "QLabel { background: transparent; color: %3; }")
                                  .arg(name, CssColor(kPanelColour), CssColor(kTextColour)));
    auto* shadow = new TDropShadowEffect(this);
    // 3 times 0.7071 is about 2.12 pixels on each axis, which puts the shadow 3 pixels away along
    // the diagonal.
    shadow->setOffset(3 * 0.7071, 3 * 0.7071);
    shadow->setBlurRadius(18);
    shadow->setColor(QColor(0, 0, 0, 153));
    setGraphicsEffect(shadow);
}

QLabel* TGalleryFrame::AddLabel(const QString& text, int x, int y, int w, int h, int size) {
    auto* l = new QLabel(text, this);
    l->setGeometry(x, y, w, h);
    l->setFont(InterFont(size));
    return l;
}

QPushButton* TGalleryFrame::AddButton(const QString& text, int x, int y, int w, int h, TButtonLook look) {
    auto* b = new QPushButton(text, this);
    b->setGeometry(x, y, w, h);
    b->setCursor(Qt::PointingHandCursor);
    if (look != TButtonLook::Plain)
        SetStyleName(b, look == TButtonLook::Primary ? QStringLiteral("primarybuttonstyle") : QStringLiteral("ghostbuttonstyle"));
    return b;
}

QDoubleSpinBox* TGalleryFrame::AddNumberBox(int x, int y, int w, double lo, double hi, int decimals, double value,
                                            double step) {
    auto* b = new QDoubleSpinBox(this);
    b->setGeometry(x, y, w, 24);
    // Decimals come before range and value because the spin box rounds both to them: at the
    // default two decimals, 0.128 would be stored as 0.13.
    b->setDecimals(decimals);
    b->setRange(lo, hi);
    b->setSingleStep(step);
    b->setValue(value);
    b->setButtonSymbols(QAbstractSpinBox::NoButtons);
    // Typing reports a new value only once the edit is finished, not after each keystroke.
    b->setKeyboardTracking(false);
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}

QFrame* TGalleryFrame::AddListPanel(int x, int y, int w, int h, uint32_t colour, int radius) {
    auto* p = new QFrame(this);
    // The child count already includes the new panel and grows with each control, so panels get
    // different names as long as children are only added. The selector below then styles this
    // panel alone.
    const QString n = objectName() + QStringLiteral("List%1").arg(children().size());
    p->setObjectName(n);
    p->setGeometry(x, y, w, h);
    const QString css = QStringLiteral("QFrame#%1 { background: %2; border-radius: %3px; }").arg(n, CssColor(colour)).arg(radius);
    // The grey preview well keeps its colour in both themes; the list panels follow the theme.
    if (colour == 0xFFD3D3D3) {
        p->setStyleSheet(css);
        SetThemeFixed(p);
    } else {
        SetDesignStyleSheet(p, css);
    }
    return p;
}

void TGalleryFrame::AddCloseButton(int x, int y) {
    FCloseBtn = new QWidget(this);
    FCloseBtn->setObjectName(objectName() + QStringLiteral("Close"));
    FCloseBtn->setGeometry(x, y, 26, 26);
    FCloseBtn->setCursor(Qt::PointingHandCursor);
    FCloseBtn->setAttribute(Qt::WA_Hover);
    FCloseBtn->setAttribute(Qt::WA_StyledBackground);
    // A plain QWidget has no clicked signal, so hover and click are picked up in eventFilter.
    FCloseBtn->installEventFilter(this);
    FCloseCross = overlay_ui::AddCloseCross(FCloseBtn);
    UpdateCloseLook(false);
}

// The cross is white on the red hover background and in the dark theme, and dark only when idle in
// the light theme. Without a close button nothing happens, which showEvent relies on.
void TGalleryFrame::UpdateCloseLook(bool hot) {
    if (!FCloseBtn) return;
    const bool light = IsLightMode();
    FCloseBtn->setStyleSheet(hot ? QStringLiteral("background: #FF0000; border-radius: 6px;")
                                 : QStringLiteral("background: transparent; border-radius: 6px;"));
    FCloseCross->setStyleSheet(QStringLiteral("background: transparent; color: %1;")
                                   .arg(hot || !light ? QStringLiteral("#FFFFFF") : CssColor(0xFF2A3744)));
}

void TGalleryFrame::CreateCellList(QFrame* panel) {
    FScroll = new QScrollArea(panel);
    FScroll->setObjectName(objectName() + QStringLiteral("Scroll"));
    // The panel's size is read once here, so it must be final before this call. The flow's width,
    // taken from it below, also decides the number of columns.
    FScroll->setGeometry(0, 0, panel->width(), panel->height());
    FScroll->setFrameShape(QFrame::NoFrame);
    FScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FScroll->setFocusPolicy(Qt::StrongFocus);
    FScroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
                                          "QScrollBar:vertical { background: transparent; width: 8px; margin: 4px 2px; }"
                                          "QScrollBar::handle:vertical { background: #4A5A73; border-radius: 3px; min-height: 24px; }"
                                          "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                                          "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    SetThemeFixed(FScroll);
    FFlow = new QWidget();
    FFlow->setCursor(Qt::PointingHandCursor);
    FFlow->setFixedSize(panel->width(), 0);
    // The scroll area takes ownership of the flow. Its height stays 0 until FinishCells sets it.
    FScroll->setWidget(FFlow);
    RouteKeys(FScroll);
}

// Deletes the cells at once, so it must not run from a cell's own click handler. The index is
// reset because it would otherwise point at a deleted cell.
void TGalleryFrame::ClearCells() {
    for (TGalleryCell* c : FCells) delete c;
    FCells.clear();
    FSelectedIndex = -1;
}

TGalleryCell* TGalleryFrame::AddCell(const QString& name, const QImage& picture, bool tiled) {
    auto* cell = new TGalleryCell(FFlow, name, picture, tiled);
    // The index is looked up at click time rather than stored, so it matches the cell's current
    // place in the list. The lambda belongs to the cell it captures and cannot outlive it.
    cell->OnClick = [this, cell] {
        for (int k = 0; k < CellCount(); ++k)
            if (FCells[size_t(k)] == cell) SelectCell(k);
    };
    FCells.push_back(cell);
    return cell;
}

void TGalleryFrame::FinishCells() {
    const int cols = Columns();
    for (int i = 0; i < CellCount(); ++i) {
        // Cells fill row by row: with 3 columns, index 4 lands in column 1 of row 1, so both x and
        // y are one pitch plus the 5-pixel margin.
        const int x = (i % cols) * gallery::kCellPitch + 5, y = (i / cols) * gallery::kCellPitch + 5;
        FCells[size_t(i)]->move(x, y);
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        FCells[size_t(i)]->show();
    }
    FFlow->setFixedHeight(gallery::FlowHeight(CellCount(), cols));
}

int TGalleryFrame::Columns() const { return gallery::ColumnsPerRow(FFlow ? FFlow->width() : 0); }

QStringList TGalleryFrame::CellNames() const {
    QStringList out;
    for (TGalleryCell* c : FCells) out << c->Name();
    return out;
}

// Ignores the call while busy or when the index is out of range. Choosing the selected cell again
// still calls OnCellSelected, and the index is updated first so that the hook sees the new
// selection.
void TGalleryFrame::SelectCell(int index) {
    if (Busy() || index < 0 || index >= CellCount()) return;
    if (FSelectedIndex >= 0 && FSelectedIndex != index && FSelectedIndex < CellCount())
        FCells[size_t(FSelectedIndex)]->SetSelected(false);
    FSelectedIndex = index;
    FCells[size_t(index)]->SetSelected(true);
    OnCellSelected(index);
}

// Unlike SelectCell, this also works while busy and does not call OnCellSelected.
void TGalleryFrame::ClearSelection() {
    if (FSelectedIndex >= 0 && FSelectedIndex < CellCount()) FCells[size_t(FSelectedIndex)]->SetSelected(false);
    FSelectedIndex = -1;
}

void TGalleryFrame::NavigateGallery(int direction, bool vertical) {
    if (Busy() || CellCount() == 0) return;
    const int t = gallery::NavigateTarget(FSelectedIndex, CellCount(), direction, vertical, Columns());
    // A negative target means there is nowhere to move, so selection and scroll position stay as
    // they are.
    if (t < 0) return;
    SelectCell(t);
    ScrollIntoView(t);
}

void TGalleryFrame::ScrollIntoView(int index) {
    if (!FScroll || index < 0 || index >= CellCount()) return;
    QScrollBar* bar = FScroll->verticalScrollBar();
    const double t = bar->value(), h = FScroll->viewport()->height();
    // Subtracting 5 undoes the margin FinishCells added, so the range covers the cell's full pitch
    // and the margin scrolls into view with it.
    const double top = FCells[size_t(index)]->y() - 5, bottom = top + gallery::kCellPitch;
    const int nt = int(gallery::ScrollIntoViewTop(t, h, top, bottom, FFlow->height()));
    if (nt != bar->value()) bar->setValue(nt);
}

void TGalleryFrame::ScrollCellToTop(int index) {
    if (!FScroll) return;
    // An index outside the list scrolls to the very top. The scroll bar clamps its value, so a
    // cell in the last rows may end up below the top edge.
    FScroll->verticalScrollBar()->setValue(index >= 0 && index < CellCount() ? FCells[size_t(index)]->y() - 5 : 0);
}

bool TGalleryFrame::RefuseWhileEffectRuns() {
    if (!FOwner || (!FOwner->IsEffectRunning() && !FOwner->ScriptRunning())) return false;
    FOwner->ShowMessage(UiText("Please wait for the current effect to finish."));
    return true;
}

void TGalleryFrame::StopInteraction() { FInteractionStopped = true; }

// Input is stopped first, so events arriving before the queued close runs find the gallery busy.
// The flag keeps repeated calls from queuing a second close.
void TGalleryFrame::QueueClose() {
    StopInteraction();
    if (FCloseQueued) return;
    FCloseQueued = true;
    overlay_ui::QueueOverlayClose(FOwner);
}

QString TGalleryFrame::DefaultOpenFile(QWidget* parent, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
}

// A missing chooser, a cancelled dialog and a failed load all return an empty result, so callers
// test Image; only the failed load shows a message.
TGalleryFrame::TPickedPicture TGalleryFrame::AskForPicture(const TOpenFileFn& open) {
    if (!open) return {};
    const QString file = open(this, UiText("Image files") + QStringLiteral(" (*.png *.jpg *.jpeg *.bmp *.gif *.tiff *.webp);;") +
                                        UiText("All files") + QStringLiteral(" (*)"));
    if (file.isEmpty()) return {};
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const gallery::TGalleryPicture pic = gallery::LoadGalleryPicture(file);
    QApplication::restoreOverrideCursor();
    if (!pic.Image) {
        if (FOwner) FOwner->ShowMessage(QStringLiteral("Error: ") + pic.Error);
        return {};
    }
    // Only the last suffix is dropped: "a.b.png" gives "a.b".
    return {QFileInfo(file).completeBaseName(), pic.Image};
}

// Suits a cell just appended, but FinishCells must have placed it first, since scrolling reads its
// position.
void TGalleryFrame::SelectLastCell() {
    if (CellCount() <= 0) return;
    SelectCell(CellCount() - 1);
    ScrollIntoView(CellCount() - 1);
}

void TGalleryFrame::RouteKeys(QWidget* w) { w->installEventFilter(this); }

bool TGalleryFrame::FocusNextInRing(const std::vector<QWidget*>& ring, bool next) {
    // Walk up from the focused control to the one in the ring.
    int at = -1;
    for (QWidget* w = FocusedWidget(); w && at < 0 && w != this; w = w->parentWidget())
        for (size_t i = 0; i < ring.size(); ++i)
            if (ring[i] == w) at = int(i);
    const int n = int(ring.size());
    if (n == 0) return true;
    // Stepping back adds n - 1 instead of subtracting 1, so the remainder never goes negative: in
    // a ring of 4, going back from 0 gives 3 % 4 = 3.
    const int to = at < 0 ? (next ? 0 : n - 1) : (at + (next ? 1 : n - 1)) % n;
    ring[size_t(to)]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool TGalleryFrame::event(QEvent* e) {
    if (overlay_ui::ClaimEnterAndEscape(e)) return true;
    return QFrame::event(e);
}

void TGalleryFrame::keyPressEvent(QKeyEvent* e) {
    const int key = e->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
        // While busy the key does nothing but is still accepted, so it does not travel on to the
        // parent window.
        if (!Busy()) {
            if (key == Qt::Key_Escape) Cancel();
            else Confirm();
        }
        e->accept();
        return;
    }
    QFrame::keyPressEvent(e);
}

bool TGalleryFrame::eventFilter(QObject* obj, QEvent* ev) {
    if (obj == FCloseBtn) {
        switch (ev->type()) {
            case QEvent::Enter: UpdateCloseLook(true); break;
            case QEvent::Leave: UpdateCloseLook(false); break;
            case QEvent::MouseButtonRelease:
                if (!Busy()) Cancel();
                return true;
            default: break;
        }
        return false;
    }
    if (ev->type() == QEvent::KeyPress || ev->type() == QEvent::ShortcutOverride) {
        auto* k = static_cast<QKeyEvent*>(ev);
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter || k->key() == Qt::Key_Escape) {
            // One keystroke can arrive as an override and then as a press; only the press is acted
            // on, so Confirm or Cancel runs once. Accepting the override is what keeps the
            // window's shortcuts from taking the key.
            if (ev->type() == QEvent::KeyPress) keyPressEvent(k);
            ev->accept();
            return true;
        }
    }
    return QFrame::eventFilter(obj, ev);
}

void TGalleryFrame::showEvent(QShowEvent* e) {
    QFrame::showEvent(e);
    // The theme is read again on each show, and any leftover hover colour is cleared.
    UpdateCloseLook(false);
}
