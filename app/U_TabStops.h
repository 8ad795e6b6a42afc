#pragma once
// The keyboard tab order of the window's frames: controls left out of it, and a control taking
// another's place in it.
#include <QWidget>

// A control with this numeric tag is left out of the tab stops.
constexpr int kNoTabStopTag = 128704705;

// Tags the control and takes it out of the tab order; it still takes clicks.
void ExcludeFromTabStops(QWidget* control);
bool IsExcludedFromTabStops(const QWidget* control);
// Puts control at anchor's place in the tab order (anchor follows it); a null anchor does nothing.
void SetTabStopAnchor(QWidget* control, QWidget* anchor);
