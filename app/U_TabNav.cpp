/*
 * Works out, at each Tab press, which controls under a root can be reached and in what order, and
 * moves the focus along that list. HandleTabKey gathers the stops level by level through
 * CollectTabStops, removes those lying under a clickable frame and steps with wrap-around. Labels
 * and frames take part once SetClickAction has attached an action to them, and gathering then
 * gives them a focus policy as a side effect. The focus ring is separate: arming it before a focus
 * change lets the next UpdateFocusRing show it once.
 */
#include "app/U_TabNav.h"
#include <QAbstractButton>
#include <QComboBox>
#include <QAbstractSpinBox>
#include <QHash>
#include <QPainter>
#include <QPointer>
#include <algorithm>
#include <cmath>

namespace {

bool Skipped(const QWidget* w) { return w && w->property("tag").toInt() == TabNavSkipTag; }

// Control to anchor. The anchor is held weakly, so a deleted one reads as null and the control
// sorts by its own position again.
QHash<const QWidget*, QPointer<QWidget>>& Anchors() {
    static QHash<const QWidget*, QPointer<QWidget>> map;
    return map;
}

bool ringArmed = false;

// Lives as a direct child of its control and is deleted with it. The class has no meta-object of
// its own, so findChild recognises it by the object name, which no other child may use.
class TClickAction final : public QObject {
public:
    TClickAction(QObject* parent, std::function<void()> fn, const void* key) : QObject(parent), Fn(std::move(fn)), Key(key) {
        setObjectName(QStringLiteral("ql_click_action"));
    }
    std::function<void()> Fn;
    const void* Key;
};

TClickAction* ActionOf(const QWidget* w) {
    return w ? w->findChild<TClickAction*>(QStringLiteral("ql_click_action"), Qt::FindDirectChildrenOnly) : nullptr;
}

// What identifies the control's click handler: two controls with the same key share one action.
const void* HandlerKey(const QWidget* w) {
    // An attached action goes before the button test; without a key its own address serves, which
    // no other live action shares.
    if (TClickAction* a = ActionOf(w)) return a->Key ? a->Key : static_cast<const void*>(a);
    return qobject_cast<const QAbstractButton*>(w) ? static_cast<const void*>(w) : nullptr;
}

// A frame used as a button: it may cover the label, icon or button drawn over it.
bool IsClickShape(const QWidget* w) { return ActionOf(w) && !w->inherits("QLabel"); }

QRect WindowRect(const QWidget* w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }

class TFocusRing final : public QWidget {
public:
    explicit TFocusRing(QWidget* owner) : QWidget(owner) {
        setObjectName(QStringLiteral("FocusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0xFF3B9AE1u), 2));
        p.setBrush(Qt::NoBrush);
        // Inset by 1 px so that the 2 px stroke lies wholly inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 15, 15);
    }
};

}  // namespace

void ExcludeFromTabStops(QWidget* control) {
    if (!control) return;
    control->setProperty("tag", TabNavSkipTag);
    // Clears just the Tab bit, so StrongFocus becomes ClickFocus. Children keep their policy, but
    // the collectors skip the tagged control with its whole subtree.
    control->setFocusPolicy(Qt::FocusPolicy(control->focusPolicy() & ~Qt::TabFocus));
}

bool IsExcludedFromTabStops(const QWidget* control) { return Skipped(control); }

void SetTabStopAnchor(QWidget* control, QWidget* anchor) {
    if (!control) return;
    if (anchor) {
        // Qt's own focus chain follows too, for the panels that step through it themselves.
        QWidget* before = anchor->previousInFocusChain();
        if (before && before != control && before != anchor) QWidget::setTabOrder(before, control);
        if (control != anchor) QWidget::setTabOrder(control, anchor);
        // Connected when the control has no entry yet, so changing its anchor adds no second
        // connection. Without the removal a later widget at the same address would inherit the
        // anchor.
        if (!Anchors().contains(control))
            QObject::connect(control, &QObject::destroyed, [control] { Anchors().remove(control); });
        Anchors().insert(control, anchor);
    } else
        Anchors().remove(control);
}

void SetClickAction(QWidget* control, std::function<void()> action, const void* handlerKey) {
    if (!control) return;
    // The old action goes first, so a control has at most one; an empty function simply removes
    // it.
    delete ActionOf(control);
    if (action) new TClickAction(control, std::move(action), handlerKey);
}

bool HasClickHandler(const QWidget* control) { return HandlerKey(control) != nullptr; }

bool RunClickHandler(QWidget* control) {
    // A button goes through click(), which emits its signals; an action attached to it is not run
    // here.
    if (auto* b = qobject_cast<QAbstractButton*>(control)) {
        b->click();
        return true;
    }
    if (TClickAction* a = ActionOf(control)) {
        const auto fn = a->Fn;  // the action may delete its control
        fn();
        return true;
    }
    return false;
}

bool IsTabStop(const QWidget* c) {
    return c && c->isVisible() && c->isEnabled() && (c->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

bool NeedsTabStop(const QWidget* c) {
    return c && HasClickHandler(c) && c->isVisible() && c->isEnabled() && !c->testAttribute(Qt::WA_TransparentForMouseEvents) &&
           !IsTabStop(c);
}

void MakeTabStop(QWidget* c) {
    if (c) c->setFocusPolicy(Qt::StrongFocus);
}

// Besides answering, it turns clickable children into tab stops. The loop does not end at the
// first hit, so later siblings are prepared too; below a child that is itself a stop it does not
// descend.
bool HasTabStopInside(QWidget* c) {
    if (!c) return false;
    bool found = false;
    for (QWidget* d : c->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (Skipped(d) || d->isWindow()) continue;
        if (NeedsTabStop(d)) MakeTabStop(d);
        if (IsTabStop(d) || HasTabStopInside(d)) found = true;
    }
    return found;
}

bool IsSameOrInside(const QWidget* control, const QWidget* container) {
    for (const QWidget* w = control; w && container; w = w->parentWidget())
        if (w == container) return true;
    return false;
}

void SortStopGeoms(std::vector<TStopGeom>& s) {
    if (s.size() < 2) return;
    // Sorted by height first so that one pass can form the rows. Each top is measured from the
    // row's first stop, not from its neighbour: tops 10, 20 and 30 give row 0 for 10 and 20, and
    // row 1 for 30.
    std::stable_sort(s.begin(), s.end(), [](const TStopGeom& a, const TStopGeom& b) { return a.Y != b.Y ? a.Y < b.Y : a.X < b.X; });
    float rowTop = s[0].Y;
    int row = 0;
    for (TStopGeom& g : s) {
        if (g.Y - rowTop > 14.0f) {
            ++row;
            rowTop = g.Y;
        }
        g.Row = row;
    }
    std::stable_sort(s.begin(), s.end(), [](const TStopGeom& a, const TStopGeom& b) {
        if (a.Row != b.Row) return a.Row < b.Row;
        return a.X != b.X ? a.X < b.X : a.Y < b.Y;
    });
}

void SortStopsReadingOrder(QList<QWidget*>& stops) {
    if (stops.size() < 2) return;
    std::vector<TStopGeom> geoms;
    for (QWidget* w : stops) {
        const QPointer<QWidget> anchor = Anchors().value(w);
        TStopGeom g{w};
        if (anchor) {
            const QPoint p = anchor->mapTo(anchor->window(), QPoint(0, 0));
            // The half pixel puts the control just after its anchor and before a stop one pixel
            // further right: anchor at 100, control at 100.5.
            g.X = float(p.x()) + 0.5f;
            g.Y = float(p.y());
        } else {
            const QPoint p = w->mapTo(w->window(), QPoint(0, 0));
            g.X = float(p.x());
            g.Y = float(p.y());
        }
        geoms.push_back(g);
    }
    SortStopGeoms(geoms);
    for (int i = 0; i < stops.size(); ++i) stops[i] = geoms[size_t(i)].Control;
}

void CollectTabStops(QWidget* root, QList<QWidget*>& out) {
    if (!root) return;
    QList<QWidget*> kept;
    for (QWidget* c : root->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (Skipped(c) || c->isWindow()) continue;
        if (NeedsTabStop(c)) MakeTabStop(c);
        if (IsTabStop(c) || HasTabStopInside(c)) kept << c;
    }
    // Only siblings are sorted against one another, so the stops inside a container stay together
    // at the container's place.
    SortStopsReadingOrder(kept);
    for (QWidget* c : kept) {
        // A focusable panel holding controls of its own is walked into; a clickable frame is one
        // stop with what is drawn over it, and an edit box's inner editor is part of it.
        const bool whole = IsClickShape(c) || qobject_cast<QAbstractSpinBox*>(c) || qobject_cast<QComboBox*>(c) ||
                           !HasTabStopInside(c);
        if (IsTabStop(c) && whole)
            out << c;
        else
            CollectTabStops(c, out);
    }
}

// Compares with the full list, not with the survivors, and never drops a clickable frame. A stop
// goes when its centre lies in such a frame, or when both share a handler key and merely overlap.
// A frame's key is never null, so controls without a handler cannot match by key.
void DropCoveredStops(QList<QWidget*>& stops) {
    QList<QWidget*> survivors;
    for (QWidget* a : stops) {
        bool covered = false;
        if (!IsClickShape(a)) {
            const QRect ra = WindowRect(a);
            const QPointF centre = QRectF(ra).center();
            for (QWidget* b : stops) {
                if (b == a || !IsClickShape(b)) continue;
                const QRect rb = WindowRect(b);
                const bool holdsCentre = centre.x() >= rb.left() && centre.x() < rb.left() + rb.width() &&
                                         centre.y() >= rb.top() && centre.y() < rb.top() + rb.height();
                if (holdsCentre || (HandlerKey(a) == HandlerKey(b) && ra.intersects(rb))) {
                    covered = true;
                    break;
                }
            }
        }
        if (!covered) survivors << a;
    }
    stops = survivors;
}

void HandleTabKey(QWidget* root, QWidget* current, bool backwards) {
    QList<QWidget*> list;
    CollectTabStops(root, list);
    DropCoveredStops(list);
    if (list.isEmpty()) return;
    qsizetype pos = list.indexOf(current);
    // The focus may sit in a part of a stop, such as a spin box's inner editor; the stop that
    // contains it then counts as the current one.
    if (pos < 0)
        for (qsizetype i = 0; i < list.size(); ++i)
            if (IsSameOrInside(current, list[i])) {
                pos = i;
                break;
            }
    const qsizetype n = list.size();
    // C++ keeps the sign in %, so n is added back: going back from 0 among 5 stops gives -1, then
    // 4.
    const qsizetype next = (((backwards ? pos - 1 : pos + 1) % n) + n) % n;
    list[next]->setFocus(backwards ? Qt::BacktabFocusReason : Qt::TabFocusReason);
}

QWidget* CreateFocusRing(QWidget* ownerForm) { return new TFocusRing(ownerForm); }

void ShowFocusRingAround(QWidget* ring, QWidget* control) {
    if (!ring || !control || !control->parentWidget()) return;
    // The geometry is in the parent's coordinates, so the ring must share the control's parent.
    // Changing the parent hides a widget, which is why show() comes last.
    if (ring->parentWidget() != control->parentWidget()) ring->setParent(control->parentWidget());
    ring->setGeometry(control->geometry().adjusted(-2, -2, 2, 2));
    ring->raise();
    ring->show();
}

void HideFocusRing(QWidget* ring, QWidget* form) {
    if (!ring) return;
    ring->hide();
    // Returned to the form, since a ring left in a panel would be deleted with that panel.
    if (form && ring->parentWidget() != form) ring->setParent(form);
}

void ArmFocusRing() { ringArmed = true; }
bool IsFocusRingArmed() { return ringArmed; }
void DisarmFocusRing() { ringArmed = false; }

void UpdateFocusRing(QWidget* ring, QWidget* control, QWidget* root, QWidget* form) {
    if (ringArmed && root && control && IsSameOrInside(control, root))
        ShowFocusRingAround(ring, control);
    else
        HideFocusRing(ring, form);
    // Disarmed in both cases, so a later focus change by mouse hides the ring.
    DisarmFocusRing();
}
