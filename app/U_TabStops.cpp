/*
 * Keeps a control out of the Tab order by a tag and a cleared focus bit, or links it into Qt's own
 * focus chain just before another control.
 */
#include "app/U_TabStops.h"

void ExcludeFromTabStops(QWidget* control) {
    if (!control) return;
    control->setProperty("tag", kNoTabStopTag);
    control->setFocusPolicy(Qt::FocusPolicy(control->focusPolicy() & ~Qt::TabFocus));
}

bool IsExcludedFromTabStops(const QWidget* control) {
    return control && control->property("tag").toInt() == kNoTabStopTag;
}

void SetTabStopAnchor(QWidget* control, QWidget* anchor) {
    if (!control || !anchor || control == anchor) return;
    // Read before relinking, because setTabOrder changes the chain.
    QWidget* before = anchor->previousInFocusChain();
    if (before && before != control && before != anchor) QWidget::setTabOrder(before, control);
    QWidget::setTabOrder(control, anchor);
}
