// The main window's keyboard: every key press of the window passes here before the focused
// control, in this order: the Tab ring, keyboard activation of the focused control, then the one
// shortcut table (an open menu takes its keys first). Keys nothing takes go on to the control.
#include "app/Unit1.h"
#include "app/U_ZoomView.h"
#include "app/U_Canvas.h"
#include "app/U_Expander.h"
#include "app/U_ManualBrushFrame.h"
#include "app/U_TabNav.h"
#include "app/U_TextToolUI.h"
#include "app/U_UIZoomWindow.h"
#include "app/Unit1_About.h"
#include "app/Unit1_PictureCommands.h"
#include "app/Unit1_WindowCommands.h"
#include "app/U_BatchMode.h"
#include "core/U_WorkState.h"
#include <QAbstractSpinBox>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>

namespace {

// Routes the window's key presses through an event filter on the whole application. TKeyRouter
// works out which control a key is meant for, keeps it in FKeyTarget during the call and asks
// KeyDown, which handles focus keys itself and hands the rest to FormKeyDown for the commands. A
// result of true means the key is used up, and only then does the filter withhold it from the
// control. The focus ring is shared by all of this: keyboard moves arm it, and FocusRingUpdate
// shows or hides it when the focus changes. InstallKeyboard has to run first.
constexpr Qt::KeyboardModifiers kCommandModifiers = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// A number box matches as itself, and the edit field inside it matches as a QLineEdit, so it does
// not matter which of the two has the focus.
bool IsTextControl(QWidget* w) {
    return qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QTextEdit*>(w) ||
           qobject_cast<QPlainTextEdit*>(w);
}

// Sees each key press of the window once, before the control it is sent to.
class TKeyRouter final : public QObject {
public:
    explicit TKeyRouter(TForm1& f) : QObject(&f), f_(f) { setObjectName(QStringLiteral("KeyRouter")); }

    // The filter sits on the application and so sees the events of other windows too. Returning
    // false lets an event go on to its receiver, true stops it.
    bool eventFilter(QObject* obj, QEvent* ev) override {
        // Focus moves on a zoom view's stage are no focus changes to Qt: the ring follows them here.
        if (ev->type() == QEvent::FocusIn && obj->isWidgetType() && OnZoomStage(static_cast<QWidget*>(obj)))
            f_.FocusRingUpdate();
        if (ev->type() != QEvent::KeyPress && ev->type() != QEvent::KeyRelease) return false;
        auto* w = qobject_cast<QWidget*>(obj);
        // Under a zoom view the key is seen at the view, for the control focused on the stage, and
        // not again on its way there.
        if (IsZoomView(w))
            w = FocusedWidget();
        else if (OnZoomStage(w))
            return false;
        // Keys for controls shown in another window are left alone.
        if (!w || ShownWindowOf(w) != &f_) return false;
        if (ev->type() == QEvent::KeyRelease) {
            // The release ends the press, so the remembered event is forgotten: a later event
            // could be given the same address.
            declined_ = nullptr;
            return false;
        }
        auto* k = static_cast<QKeyEvent*>(ev);
        // A key the control ignored travels up to its parents: it was offered here already.
        if (ev == declined_ && k->key() == declinedKey_ && k->modifiers() == declinedMods_ && w != target_) return false;
        // KeyDown clears the key and character it takes, so it gets copies; the event keeps its
        // values for the comparison with a declined key.
        int key = k->key();
        QChar ch = k->text().isEmpty() ? QChar() : k->text().at(0);
        // Set only for the length of the call. KeyDown and FormKeyDown prefer it to the focused
        // widget.
        f_.FKeyTarget = w;
        const bool taken = f_.KeyDown(key, ch, k->modifiers());
        f_.FKeyTarget = nullptr;
        if (taken) return true;
        // Together these four values recognise the same press when it arrives at a parent. Key and
        // modifiers are compared besides the address because an address alone can be reused.
        declined_ = ev;
        declinedKey_ = k->key();
        declinedMods_ = k->modifiers();
        target_ = w;
        return false;
    }

private:
    TForm1& f_;
    // Only its address is compared. It is not read through, since the event may no longer exist.
    const QEvent* declined_ = nullptr;
    int declinedKey_ = 0;
    Qt::KeyboardModifiers declinedMods_;
    const QWidget* target_ = nullptr;
};

// Returns the control itself or its nearest ancestor that is one of the form's categories, and
// null for a null control or one outside them.
TExpander* EffectExpanderContaining(const TForm1& f, const QWidget* control) {
    for (const QWidget* w = control; w; w = w->parentWidget())
        for (TExpander* e : f.Expanders)
            if (e && e == w) return e;
    return nullptr;
}

// The category's header: the ring marks it while the focus is anywhere in the category.
void ShowRingOnCategoryPill(TForm1& f, TExpander* e) {
    QWidget* pill = e ? e->Header() : nullptr;
    if (!pill || !pill->parentWidget() || !f.FFocusRing) return;
    // The ring becomes a sibling of the header, so the header's geometry can be used unchanged.
    // Moving a widget to a new parent hides it, which is why show() is needed at the end.
    f.FFocusRing->setParent(pill->parentWidget());
    f.FFocusRing->setGeometry(pill->geometry());
    f.FFocusRing->raise();
    f.FFocusRing->show();
}

void FocusEffectList(TExpander* e) {
    QListWidget* list = e && e->Content() ? e->Content()->findChild<QListWidget*>() : nullptr;
    if (!list) return;
    // The first row is chosen only when no row is current, so coming back to a list keeps its
    // place.
    if (list->count() > 0 && !list->currentItem()) list->setCurrentRow(0);
    // Arming must come before setFocus: the focus change calls FocusRingUpdate, which marks a
    // category only while the ring is armed.
    ArmFocusRing();
    list->setFocus(Qt::TabFocusReason);
}

void RingToPillOrHide(TForm1& f, TExpander* e) {
    if (e)
        ShowRingOnCategoryPill(f, e);
    else
        HideFocusRing(f.FFocusRing, FormStage(f));
}

// Returns null when the panel or the button does not exist, so callers test the result.
QPushButton* SupportButton(const TForm1& f, const char* name) {
    QWidget* panel = SupportPanel(f);
    return panel ? panel->findChild<QPushButton*>(QString::fromLatin1(name)) : nullptr;
}

bool SupportShown(const TForm1& f) {
    QWidget* panel = SupportPanel(f);
    return panel && panel->isVisible();
}

bool UIZoomShown(const TForm1& f) {
    TUIZoomWindow* z = TUIZoomWindow::Of(f);
    return z && z->isVisible();
}

}  // namespace

void TForm1::InstallKeyboard() {
    // An existing ring shows that the keyboard is installed already. Without this test a second
    // call would add a second router, and keys would be handled twice.
    if (FFocusRing) return;
    FFocusRing = CreateFocusRing(this);
    for (const char* name : {"SpeedButton19", "SpeedButton20", "SpeedButton21", "SpeedButton22", "SpeedButton26",
                             "SpeedButton27", "PreviewZoomRect", "HistoryRect"})
        if (QWidget* w = findChild<QWidget*>(QString::fromLatin1(name))) ExcludeFromTabStops(w);
    if (bnMainMenu) MakeTabStop(bnMainMenu);
    // The router is a child of the window and is destroyed with it; Qt then drops it from the
    // application's filters.
    qApp->installEventFilter(new TKeyRouter(*this));
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget*) { FocusRingUpdate(); });
}

// The first visible one wins: support panel, text window, overlay, then the form's stage. KeyDown
// gives the result to HandleTabKey as the root for the Tab key.
QWidget* TForm1::ActiveTabRoot() const {
    if (QWidget* panel = SupportPanel(*this); panel && panel->isVisible()) return panel;
    if (TTextToolUI* t = findChild<TTextToolUI*>(); t && t->WindowShown()) return t->TextWindow;
    if (FOverlay && FOverlay->isVisible()) return FOverlay;
    return FormStage(*const_cast<TForm1*>(this));
}

void TForm1::FocusRingUpdate() {
    if (!FFocusRing || FDestroying) return;
    QWidget* root = ActiveTabRoot();
    QWidget* control = FocusedWidget();
    // A control in another window, or the zoom view itself, counts as no focus at all.
    if (control && (ShownWindowOf(control) != this || IsZoomView(control))) control = nullptr;
    if (TExpander* e = EffectExpanderContaining(*this, control)) {
        if (IsFocusRingArmed())
            ShowRingOnCategoryPill(*this, e);
        else
            HideFocusRing(FFocusRing, FormStage(*this));
        // The arming is spent on this one focus change. The next change inside a category hides
        // the ring unless a keyboard move has armed it again.
        DisarmFocusRing();
        return;
    }
    UpdateFocusRing(FFocusRing, control, root, FormStage(*this));
}

// Both key and keyChar are passed by reference and cleared when the key is used up. The numbered
// steps run in order, and the first one that takes the key ends the call.
bool TForm1::KeyDown(int& key, QChar& keyChar, Qt::KeyboardModifiers shift) {
    const auto consume = [&] {
        key = 0;
        keyChar = QChar();
        return true;
    };
    // The control the key is sent to: the focused one, or the window itself.
    QWidget* focused = FKeyTarget && FKeyTarget != this ? FKeyTarget.data() : FocusedWidget();
    // A zoom view with nothing focused on its stage is the window itself.
    if (focused && (ShownWindowOf(focused) != this || IsZoomView(focused))) focused = nullptr;
    // 1. The Tab ring.
    if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && !(shift & kCommandModifiers) &&
        !(focused && focused->property("ql_takes_tab").toBool())) {
        QWidget* root = ActiveTabRoot();
        // Shift+Tab can arrive as Backtab or as Tab with Shift held; both go backwards.
        const bool backwards = key == Qt::Key_Backtab || (shift & Qt::ShiftModifier);
        ArmFocusRing();
        // With nothing focused and no panel open, the first Tab lands on the menu button. Other
        // cases are left to HandleTabKey.
        if (!focused && root == FormStage(*this) && !backwards && bnMainMenu)
            bnMainMenu->setFocus(Qt::TabFocusReason);
        else
            HandleTabKey(root, focused, backwards);
        return consume();
    }
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    // 2. Enter or Space on the control the ring marks.
    if ((enter || key == Qt::Key_Space) && focused && FFocusRing && FFocusRing->isVisible()) {
        QListWidget* list = nullptr;
        // The focus may be on a widget inside the list, so the parents are searched as well.
        for (QWidget* w = focused; w && !list; w = w->parentWidget()) list = qobject_cast<QListWidget*>(w);
        TExpander* exp = EffectExpanderContaining(*this, focused);
        if (enter && list && list->currentRow() >= 0) {
            // ListBoxes counts from 0 but ListBoxItemClick from 1: the list at index 2 is reported
            // as group 3.
            for (int g = 0; g < 6; ++g)
                if (ListBoxes[size_t(g)] == list) ListBoxItemClick(g + 1, list->currentItem());
            RingToPillOrHide(*this, exp);
            return consume();
        }
        if (exp && focused == exp->Header()) {
            exp->Header()->click();
            // A category that has just opened passes the focus on to its list; one that has just
            // closed does not.
            if (exp->IsExpanded()) FocusEffectList(exp);
            RingToPillOrHide(*this, exp);
            return consume();
        }
        // Buttons are left out here because Qt itself clicks a focused button on Space; Enter is
        // handled for them just below.
        if (!qobject_cast<QAbstractButton*>(focused) && HasClickHandler(focused)) {
            RunClickHandler(focused);
            RingToPillOrHide(*this, exp);
            return consume();
        }
        if (enter && qobject_cast<QAbstractButton*>(focused)) {
            HideFocusRing(FFocusRing, FormStage(*this));
            RunClickHandler(focused);
            return consume();
        }
    }
    // 3. Enter and Esc end keyboard marking.
    if (enter || key == Qt::Key_Escape) HideFocusRing(FFocusRing, FormStage(*this));
    // 4. A tool panel's own plain keys (its zoom, its gallery) stay the panel's.
    const bool functionKey = key >= Qt::Key_F1 && key <= Qt::Key_F35;
    // Shift alone still counts as a plain key. With the focus in the overlay, S stays with the
    // panel, while Ctrl+S, F1, Enter and Esc go on to the steps below.
    if (FOverlay && FOverlay->isVisible() && IsSameOrInside(focused, FOverlay) && !(shift & kCommandModifiers) && !functionKey &&
        !enter && key != Qt::Key_Escape)
        return false;
    // 5. The shortcut table; the text tool's edit box gets its typing first.
    TTextToolUI* text = findChild<TTextToolUI*>();
    // Ctrl combinations stay with this edit box too, so no window command runs from it except
    // through Enter or Esc.
    if (text && focused == text->TextToolEdit && !enter && key != Qt::Key_Escape) return false;
    // Enter and Esc of the text window are the text tool's own (commit or cancel, by focus).
    if (text && text->WindowShown() && (enter || key == Qt::Key_Escape)) return false;
    return FormKeyDown(key, keyChar, shift);
}

// Turns a key into a command. It returns false when the key means nothing in the present state,
// and the key then goes on to the control.
bool TForm1::FormKeyDown(int& key, QChar& keyChar, Qt::KeyboardModifiers shift) {
    const auto consume = [&] {
        key = 0;
        keyChar = QChar();
        return true;
    };
    if (MenuKeyDown(key)) {
        keyChar = QChar();
        return true;
    }
    // A press can come with a character but no key code. An "e" becomes "E", four places after
    // "A", and so Key_A + 4, which is Key_E. "=" is read as plus and "_" as minus; other
    // characters, digits among them, are not taken.
    if (key == 0 && !keyChar.isNull()) {
        const QChar c = keyChar.toUpper();
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            key = Qt::Key_A + (c.unicode() - 'A');
        else if (c == QLatin1Char('+') || c == QLatin1Char('='))
            key = Qt::Key_Plus;
        else if (c == QLatin1Char('-') || c == QLatin1Char('_'))
            key = Qt::Key_Minus;
        else
            return false;
    }
    TWorkState& w = Work();
    // Ctrl, Alt and Meta count alike, so Alt+O does the same as Ctrl+O. Shift does not count, so
    // Shift+S is treated as a plain S.
    const bool mod = shift & kCommandModifiers;
    const bool withShift = shift & Qt::ShiftModifier;
    const bool ctrlShift = (shift & Qt::ControlModifier) && withShift;
    const bool ctrlShiftAlt = ctrlShift && (shift & Qt::AltModifier);
    QWidget* target = FKeyTarget && FKeyTarget != this ? FKeyTarget.data() : FocusedWidget();
    const bool textFocus = IsTextControl(target);
    const bool plainNoText = !mod && !textFocus;

    switch (key) {
        case Qt::Key_Escape: {
            // A number other than -1 marks a run. A single effect is not cancelled here: the user
            // is asked first. Batch runs and the manual brush are ended further down.
            if (w.FCurrentEffectNumber != -1 && !w.FBatchRunning && !w.FManualBrushFrame) {
                consume();
                AskInterruptProcessing(*this);
                return true;
            }
            // Set on each Esc that gets this far, even if nothing below takes the key.
            w.FCancel = true;
            if (w.FBatchRunning)
                if (TBatchMode* b = BatchMode()) b->CancelClick();  // the batch stops after its file
            if (UIZoomShown(*this)) {
                TUIZoomWindow::Of(*this)->CloseClick();
                return consume();
            }
            if (FManualBrushFrame) {
                // While the brush frame is applying, Esc is used up without closing it.
                if (!FManualBrushFrame->IsApplying()) CloseManualBrushFrame();
                return consume();
            }
            // The crop tool and the support panel are tested one after the other, so a single Esc
            // cancels both if both are open.
            bool taken = false;
            if (CropToolOpen()) {
                Cancel1Click();
                taken = true;
            }
            if (SupportShown(*this)) {
                if (QPushButton* b = SupportButton(*this, "CancelCoffeeButton")) b->click();
                taken = true;
            }
            return taken ? consume() : false;
        }
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            if (UIZoomShown(*this)) {
                TUIZoomWindow::Of(*this)->OKClick();
                return consume();
            }
            bool taken = false;
            if (CropToolOpen()) {
                Check1Click();
                taken = true;
            }
            if (SupportShown(*this)) {
                QPushButton* buy = SupportButton(*this, "BuyCoffeeButton");
                // Without a visible button to press, Enter just closes the panel.
                if (buy && buy->isVisible())
                    buy->click();
                else
                    SupportPanel(*this)->hide();
                taken = true;
            }
            return taken ? consume() : false;
        }
        case Qt::Key_Home:
            // In an edit box, Home belongs to the text cursor.
            if (!plainNoText) return false;
            SkPaintBox1->Controller().RecenterView();
            return consume();
        case Qt::Key_0:
            if (!mod) return false;
            FullSizeAndCenter();
            return consume();
        case Qt::Key_6:
        case Qt::Key_Minus:
        case Qt::Key_Underscore:
            // True only for a plain key in an edit box: "-" typed into a number stays with the
            // field, while Ctrl and "-" zooms out even from there.
            if (!mod && !plainNoText) return false;
            ZoomOut();
            return consume();
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            if (!mod && !plainNoText) return false;
            ZoomIn();
            return consume();
        default: break;
    }
    // In an edit box the clipboard and undo keys are the box's own; a number box takes a
    // picture on the clipboard as the window's paste.
    if (textFocus && mod && (key == Qt::Key_C || key == Qt::Key_V || key == Qt::Key_X || key == Qt::Key_Z)) {
        // The focus can be on the number box or on the edit field inside it, whose parent is the
        // box, hence the two tests.
        const bool numberBox = qobject_cast<QAbstractSpinBox*>(target) ||
                               (target && qobject_cast<QAbstractSpinBox*>(target->parentWidget()));
        const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
        // Only a paste into a number box with a picture on the clipboard gets past this line; text
        // is pasted by the field itself.
        if (key != Qt::Key_V || !numberBox || !clip || !clip->hasImage()) return false;
        consume();
        SpeedButton4Click(*this);
        return true;
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        // The key is cleared before the command runs and counts as taken whatever the command then
        // does.
        const auto act = [&](const std::function<void()>& fn) {
            consume();
            fn();
            return true;
        };
        switch (key) {
            case Qt::Key_A:
                if (plainNoText) return act([this] { AdvancedMIClick(); });
                return false;
            case Qt::Key_B:
                if (mod) return act([this] { StartBatchMode(); });
                return false;
            case Qt::Key_C:
                if (mod) return act([this] { SpeedButton3Click(*this); });
                if (plainNoText) return act([this] { CoffeeMIClick(*this); });
                return false;
            case Qt::Key_E:
                if (mod) return act([this] { ScriptMIClick(); });
                if (plainNoText) return act([this] { LabelEnhanceClick(); });
                return false;
            case Qt::Key_F:
                if (mod) return act([this] { CalculateBestFitAndCenter(); });
                if (plainNoText) return act([this] { LabelFineRotateClick(); });
                return false;
            case Qt::Key_I:
            case Qt::Key_W:
                if (!ctrlShiftAlt || textFocus) return false;
                return act([this, key] {
                    Work().SelectedEffectNumber = key == Qt::Key_I ? 613 : 612;
                    UpdateListboxes(ListBoxes[5], -1);
                });
            case Qt::Key_L:
                if (ctrlShift) return act([this] { ExportLanguagesClick(); });
                if (mod)
                    return act([this] {
                        // The same keys close the popup when it is showing; otherwise the menu is
                        // opened first if it is hidden.
                        if (FLanguagePopup && FLanguagePopup->isVisible()) {
                            CloseMainMenu();
                            return;
                        }
                        if (MenuContainer && !MenuContainer->isVisible()) bnMainMenuClick();
                        ShowLanguagePopupFromKeys();
                    });
                if (plainNoText) return act([this] { Label7Click(); });
                return false;
            case Qt::Key_M:
                if (plainNoText) return act([this] { ThemeSwitchClick(); });
                return false;
            case Qt::Key_N:
                // The longer combination has to be tested first. Ctrl+Shift+N also satisfies mod,
                // so in the other order it would clear the canvas instead of doing the full reset.
                if (ctrlShift) return act([this] { FullReset(*this); });
                if (mod) return act([this] { ClearCanvasClick(*this); });
                return false;
            case Qt::Key_O:
                if (mod) return act([this] { SpeedButton1Click(*this); });
                return false;
            case Qt::Key_P:
                if (mod) return act([this] { SpeedButton7Click(*this); });
                return false;
            case Qt::Key_Q:
                if (mod) return act([this] { SpeedButton23Click(*this); });
                return false;
            case Qt::Key_R:
                if (mod)
                    return act([this] {
                        // The test sits inside the action, so the key is used up even when no
                        // resize can start.
                        if (!IsEffectRunning() && Work().VAzImage) ShowResizeFrame();
                    });
                if (plainNoText) return act([this] { Label8Click(); });
                return false;
            case Qt::Key_S:
                if (mod && withShift) return act([this] { ShowScriptEditor(); });
                if (mod) return act([this] { SpeedButton2Click(*this); });
                if (plainNoText) return act([this] { SplitViewMIClick(); });
                return false;
            case Qt::Key_U:
                if (plainNoText) return act([this] { UpdateMIClick(); });
                return false;
            case Qt::Key_V:
                if (mod) return act([this] { SpeedButton4Click(*this); });
                return false;
            case Qt::Key_Z:
                if (mod && withShift) return act([this] { SpeedButton6Click(*this); });
                if (mod) return act([this] { SpeedButton5Click(*this); });
                if (plainNoText) return act([this] { ShowUIZoomWindow(*this); });
                return false;
            default: return false;
        }
    }
    // Neither modifiers nor text focus are looked at here, so F1 also works while typing in an
    // ordinary edit box; the text tool's own box has been given the key earlier, in KeyDown.
    switch (key) {
        case Qt::Key_F1: consume(); HelpMIClick(*this); return true;
        case Qt::Key_F2: consume(); InfoMIClick(*this); return true;
        case Qt::Key_F10: consume(); bnMainMenuClick(); return true;
        case Qt::Key_F11: consume(); CombineMIClick(); return true;
        case Qt::Key_F12: consume(); SwapMIClick(*this); return true;
        default: return false;
    }
}
