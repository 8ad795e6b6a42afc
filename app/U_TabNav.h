#pragma once
// Keyboard navigation shared by the main window and the script editor: the Tab ring over the
// visible controls in reading order, and the focus ring that marks the control reached by keyboard
// (shown only after a keyboard step, never after a click).
#include <QList>
#include <QWidget>
#include <functional>
#include <vector>

// A control with this numeric tag is left out of the tab stops, with everything inside it.
constexpr int TabNavSkipTag = 128704705;

// Tags the control and takes it out of the tab order; it still takes clicks.
void ExcludeFromTabStops(QWidget* control);
bool IsExcludedFromTabStops(const QWidget* control);
// The control sorts as if it stood 0.5 px right of anchor's top-left corner; a null anchor
// removes the entry, a null control does nothing.
void SetTabStopAnchor(QWidget* control, QWidget* anchor);

// A click action for a control that is no button (labels and frames used as buttons). handlerKey
// tells two controls sharing one action apart from two with actions of their own (null: its own).
void SetClickAction(QWidget* control, std::function<void()> action, const void* handlerKey = nullptr);
bool HasClickHandler(const QWidget* control);
// Runs the button's click or the control's click action; false when it has neither.
bool RunClickHandler(QWidget* control);

bool IsTabStop(const QWidget* control);
bool NeedsTabStop(const QWidget* control);
void MakeTabStop(QWidget* control);
bool HasTabStopInside(QWidget* control);
bool IsSameOrInside(const QWidget* control, const QWidget* container);

// One stop while sorting: X and Y in window coordinates.
struct TStopGeom {
    QWidget* Control = nullptr;
    float X = 0;
    float Y = 0;
    int Row = 0;
};
// Rows of stops whose tops lie within 14 px of the row's first stop, then left to right.
void SortStopGeoms(std::vector<TStopGeom>& stops);
void SortStopsReadingOrder(QList<QWidget*>& stops);
void CollectTabStops(QWidget* root, QList<QWidget*>& out);
// A clickable background frame keeps one stop for itself and what is drawn over it.
void DropCoveredStops(QList<QWidget*>& stops);
// Moves the focus to the next (previous when backwards) stop under root, wrapping.
void HandleTabKey(QWidget* root, QWidget* current, bool backwards);

// The 2 px #3B9AE1 outline with corner radius 15, hidden, owned by the form.
QWidget* CreateFocusRing(QWidget* ownerForm);
void ShowFocusRingAround(QWidget* ring, QWidget* control);
void HideFocusRing(QWidget* ring, QWidget* form);
void ArmFocusRing();
bool IsFocusRingArmed();
void DisarmFocusRing();
// Shows the ring around control when armed and control lies under root, else hides it; disarms.
void UpdateFocusRing(QWidget* ring, QWidget* control, QWidget* root, QWidget* form);
