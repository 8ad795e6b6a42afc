/*
 * Keeps four number boxes, pixels and percent of width and height, in step and reports the chosen
 * size. An edit goes to Recalculate, which has calc_ work out the other values and WriteBoxes put
 * them in the boxes; FUpdating blocks the change signals these writes raise. Typed text comes in
 * through valueChanged and, 120 ms after a key release, through FTimer. Enter and Esc are caught
 * in eventFilter, before the boxes use them, and lead to Confirm and Cancel. SetInitialSize has to
 * run first, since it gives calc_ the size to work from.
 */
#include "app/U_ResizeFrame.h"
#include "app/U_Timer.h"
#include "app/U_UiText.h"
#include "app/Unit1.h"
#include "app/U_ZoomView.h"
#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

using tools::TResizeCalc;

TFrame2::TFrame2(TForm1* owner) : TGalleryFrame(owner, QStringLiteral("Frame2"), 342, 189) {
    AddLabel(UiText("Resize"), 20, 14, 200, 22, 15);
    AddCloseButton(342 - 26 - 10, 10);
    AddLabel(UiText("Width"), 20, 52, 70, 24);
    AddLabel(UiText("Height"), 20, 86, 70, 24);
    const double maxPx = TResizeCalc::kMaxPixels, maxPc = TResizeCalc::kMaxPercent;
    NumberBox1 = AddNumberBox(92, 52, 100, 0, maxPx, 0, 0, 1);
    NumberBox2 = AddNumberBox(92, 86, 100, 0, maxPx, 0, 0, 1);
    NumberBox3 = AddNumberBox(206, 52, 90, 0, maxPc, 2, 100, 1);
    NumberBox4 = AddNumberBox(206, 86, 90, 0, maxPc, 2, 100, 1);
    AddLabel(QStringLiteral("%"), 302, 52, 20, 24);
    AddLabel(QStringLiteral("%"), 302, 86, 20, 24);
    chkLockAspectRatio = new QCheckBox(UiText("Lock Aspect Ratio"), this);
    chkLockAspectRatio->setGeometry(20, 118, 200, 24);
    chkLockAspectRatio->setChecked(true);
    CancelButton = AddButton(UiText("Cancel"), 150, 148, 84, 30);
    OKButton = AddButton(UiText("OK"), 242, 148, 84, 30, TButtonLook::Primary);
    FTabControls = {NumberBox1, NumberBox3, NumberBox2, NumberBox4, chkLockAspectRatio, CancelButton, OKButton};
    for (QWidget* w : FTabControls) w->setFocusPolicy(Qt::StrongFocus);

    FTimer = new TTimer(this, 120, false);
    FTimer->OnTimer = [this] {
        FTimer->SetEnabled(false);
        if (!FLastEditedBox) return;
        bool ok = false;
        // Reads the text again in the default locale; text that is no number is left alone until
        // the next key.
        const double v = QLocale().toDouble(FLastEditedBox->cleanText(), &ok);
        if (ok) Recalculate(FLastEditedBox, v);
    };
    for (QDoubleSpinBox* b : {NumberBox1, NumberBox2, NumberBox3, NumberBox4}) {
        b->setKeyboardTracking(true);
        connect(b, &QDoubleSpinBox::valueChanged, this, [this, b](double v) { Recalculate(b, v); });
        b->installEventFilter(this);
        // The line edit inside the box gets the key events while typing, so it needs the filter as
        // well.
        if (QLineEdit* e = b->findChild<QLineEdit*>()) e->installEventFilter(this);
    }
    connect(chkLockAspectRatio, &QCheckBox::toggled, this, [this](bool on) {
        calc_.Lock = on;
        // Switching the lock on makes the width lead and the other three boxes follow it.
        if (on) Recalculate(NumberBox1, NumberBox1->value());
    });
    if (owner) {
        owner->BindPressEffect(OKButton);
        owner->BindPressEffect(CancelButton);
    }
    connect(OKButton, &QPushButton::clicked, this, [this] { Confirm(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { Cancel(); });
}

void TFrame2::SetInitialSize(int width, int height) {
    // Each setValue below can raise valueChanged; without the flag the half-filled boxes would be
    // recalculated against one another.
    FUpdating = true;
    calc_.SetInitial(width, height);
    calc_.Lock = chkLockAspectRatio->isChecked();
    NumberBox1->setValue(width);
    NumberBox2->setValue(height);
    NumberBox3->setValue(100);
    NumberBox4->setValue(100);
    FUpdating = false;
}

void TFrame2::FocusPercentBox() {
    NumberBox3->setFocus();
    QTimer::singleShot(0, NumberBox3, [b = NumberBox3] { b->selectAll(); });
}

TResizeCalc::TBox TFrame2::BoxKind(QObject* box) const {
    if (box == NumberBox1) return TResizeCalc::Width;
    if (box == NumberBox2) return TResizeCalc::Height;
    if (box == NumberBox3) return TResizeCalc::WidthPc;
    if (box == NumberBox4) return TResizeCalc::HeightPc;
    return TResizeCalc::None;
}

void TFrame2::Recalculate(QDoubleSpinBox* edited, double x) {
    if (FUpdating) return;
    const TResizeCalc::TBox kind = BoxKind(edited);
    if (kind == TResizeCalc::None) return;
    FUpdating = true;
    const bool clamped = calc_.Recalculate(kind, x);
    WriteBoxes(edited, clamped);
    FUpdating = false;
}

void TFrame2::WriteBoxes(QDoubleSpinBox* edited, bool clamped) {
    // The box being typed in keeps its text unless its value had to be clamped.
    auto put = [&](QDoubleSpinBox* b, double v) {
        // Rewriting the box in use would reformat half-typed text and move the cursor.
        if (b != edited || clamped) b->setValue(v);
    };
    if (calc_.Lock) {
        put(NumberBox1, calc_.W);
        put(NumberBox2, calc_.H);
        put(NumberBox3, calc_.WPc);
        put(NumberBox4, calc_.HPc);
        return;
    }
    // Unlocked, width and height are independent, so only the partner on the same axis changes: a
    // new width updates the width percent and leaves the height.
    switch (BoxKind(edited)) {
        case TResizeCalc::Width: put(NumberBox3, calc_.WPc); break;
        case TResizeCalc::WidthPc: put(NumberBox1, calc_.W); break;
        case TResizeCalc::Height: put(NumberBox4, calc_.HPc); break;
        case TResizeCalc::HeightPc: put(NumberBox2, calc_.H); break;
        default: break;
    }
}

QDoubleSpinBox* TFrame2::FocusedBox() const {
    // The focus may sit on the line edit inside a spin box, so the search climbs through the
    // parents and stops at this panel.
    for (QWidget* w = FocusedWidget(); w && w != this; w = w->parentWidget())
        if (auto* b = qobject_cast<QDoubleSpinBox*>(w)) return b;
    return nullptr;
}

void TFrame2::ApplyFocusedBoxText() {
    QDoubleSpinBox* b = FocusedBox();
    if (!b) return;
    bool ok = false;
    const double v = QLocale().toDouble(b->cleanText(), &ok);
    if (!ok) return;
    // The flag keeps setValue from starting a calculation of its own. The one below then uses
    // b->value(), which the box has brought into its range, rather than the raw v.
    FUpdating = true;
    b->setValue(v);
    FUpdating = false;
    Recalculate(b, b->value());
}

void TFrame2::Confirm() {
    if (Busy()) return;
    if (OnConfirm) OnConfirm(this, int(NumberBox1->value()), int(NumberBox2->value()));
}

void TFrame2::Cancel() {
    if (Busy()) return;
    // Comes before OnCancel because the handler may close the panel.
    StopInteraction();
    if (OnCancel) OnCancel(this);
}

void TFrame2::keyPressEvent(QKeyEvent* e) {
    const int key = e->key();
    if (key == Qt::Key_Escape) {
        Cancel();
        e->accept();
        return;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        QWidget* focus = FocusedWidget();
        // Enter on the Cancel button cancels; anywhere else the text still being typed is taken
        // over before Confirm reads the boxes.
        if (focus && (focus == CancelButton || CancelButton->isAncestorOf(focus))) {
            Cancel();
        } else {
            ApplyFocusedBoxText();
            Confirm();
        }
        e->accept();
        return;
    }
    QFrame::keyPressEvent(e);
}

bool TFrame2::focusNextPrevChild(bool next) {
    FocusNextInRing(FTabControls, next);
    if (auto* b = qobject_cast<QDoubleSpinBox*>(FocusedWidget())) b->selectAll();
    return true;
}

bool TFrame2::eventFilter(QObject* obj, QEvent* ev) {
    if (ev->type() == QEvent::KeyRelease) {
        // obj may be the inner line edit, so the walk finds the box around it. Each release starts
        // the 120 ms anew, so this second reading of the text waits for a pause in typing.
        for (QObject* o = obj; o; o = o->parent())
            if (auto* b = qobject_cast<QDoubleSpinBox*>(o); b && BoxKind(b) != TResizeCalc::None) {
                FLastEditedBox = b;
                FTimer->SetEnabled(false);
                FTimer->SetEnabled(true);
                break;
            }
        return false;
    }
    if (ev->type() == QEvent::ShortcutOverride && overlay_ui::ClaimEnterAndEscape(ev)) return true;
    if (ev->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(ev);
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter || k->key() == Qt::Key_Escape) {
            keyPressEvent(k);
            return true;
        }
    }
    return TGalleryFrame::eventFilter(obj, ev);
}
