// Hover and press feedback of the main window: labels, category headers, tool-bar buttons and
// close crosses light up under the pointer; "Apply effect" and the resize frame's buttons sink
// while pressed.
//
// The looks are rules added to the widget's own style sheet, which Qt prefers to the
// application's and the parents' sheets whatever their specificity: where a theme sheet has a
// ":hover" rule of its own (the close crosses), the look set here wins.
#include "app/Unit1.h"
#include "app/U_Expander.h"
#include "app/U_ThemeUI.h"
#include "core/U_Theme.h"
#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>

namespace {

enum class THoverKind { None, Label, Expander, SpeedButton, CloseCross };
constexpr const char* kKindProp = "ql_hover_kind";
constexpr const char* kBaseProp = "ql_hover_base";    // the sheet before the first look
constexpr const char* kShownProp = "ql_hover_shown";  // the sheet the last look set

// Rules for the widget itself: bare declarations become a rule of its own class.
QString AsOwnRules(const QWidget* w, const QString& css) {
    if (css.trimmed().isEmpty() || css.contains(QLatin1Char('{'))) return css;
    return QStringLiteral(".%1 { %2 }").arg(QString::fromLatin1(w->metaObject()->className()), css);
}

// Puts the look's declarations over the widget's sheet; a sheet set since the last look becomes
// the new base, so theme switches and text fitting are kept.
void ShowLook(QWidget* w, const QString& declarations) {
    if (!w) return;
    const QString own = w->styleSheet();
    if (own != w->property(kShownProp).toString()) w->setProperty(kBaseProp, own);
    const QString base = AsOwnRules(w, w->property(kBaseProp).toString());
    const QString shown = base + QLatin1Char('\n') + AsOwnRules(w, declarations);
    w->setProperty(kShownProp, shown);
    w->setStyleSheet(shown);
}

QString TextColour(uint32_t argb) { return QStringLiteral("color: %1;").arg(CssColor(argb)); }

class THoverFilter final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* obj, QEvent* ev) override {
        const bool enter = ev->type() == QEvent::Enter;
        if (!enter && ev->type() != QEvent::Leave) return false;
        switch (THoverKind(obj->property(kKindProp).toInt())) {
            case THoverKind::Label: enter ? TForm1::LabelMouseEnter(obj) : TForm1::LabelMouseLeave(obj); break;
            case THoverKind::Expander: enter ? TForm1::ExpanderMouseEnter(obj) : TForm1::ExpanderMouseLeave(obj); break;
            case THoverKind::SpeedButton:
                enter ? TForm1::SpeedButtonMouseEnter(obj) : TForm1::SpeedButtonMouseLeave(obj);
                break;
            case THoverKind::CloseCross:
                enter ? TForm1::WindowCloseBtnMouseEnter(obj) : TForm1::WindowCloseBtnMouseLeave(obj);
                break;
            case THoverKind::None: break;
        }
        return false;
    }
};

THoverFilter* HoverFilter() {
    static QPointer<THoverFilter> filter;
    if (!filter) filter = new THoverFilter(qApp);
    return filter;
}

void Bind(QWidget* w, THoverKind kind) {
    if (!w) return;
    w->setProperty(kKindProp, int(kind));
    w->removeEventFilter(HoverFilter());  // binding twice stays one binding
    w->installEventFilter(HoverFilter());
}

class TPressFilter final : public QObject {
public:
    explicit TPressFilter(TForm1& f) : QObject(&f), f_(f) {}
    bool eventFilter(QObject* obj, QEvent* ev) override {
        if ((ev->type() == QEvent::MouseButtonPress || ev->type() == QEvent::MouseButtonRelease) &&
            static_cast<QMouseEvent*>(ev)->button() == Qt::LeftButton) {
            auto* w = static_cast<QWidget*>(obj);
            ev->type() == QEvent::MouseButtonPress ? f_.ButtonPressEffect(w) : f_.ButtonReleaseEffect(w);
        }
        return false;
    }

private:
    TForm1& f_;
};

QWidget* Widget(QObject* sender) { return qobject_cast<QWidget*>(sender); }

}  // namespace

void TForm1::LabelMouseEnter(QObject* sender) {
    auto* l = qobject_cast<QLabel*>(sender);
    if (!l) return;
    ShowLook(l, TextColour(IsLightMode() ? 0xFF61B9D2u : 0xFFFFFFFFu));
    SyncMenuIcon(l);
}

void TForm1::LabelMouseLeave(QObject* sender) {
    auto* l = qobject_cast<QLabel*>(sender);
    if (!l) return;
    ShowLook(l, TextColour(ThemeGrey(0xFFD5D5D5u)));
    SyncMenuIcon(l);
}

void TForm1::ExpanderMouseEnter(QObject* sender) {
    if (auto* e = qobject_cast<TExpander*>(sender)) ShowLook(e->Header(), TextColour(ThemeGrey(0xFFFFFFFFu)));
}

void TForm1::ExpanderMouseLeave(QObject* sender) {
    if (auto* e = qobject_cast<TExpander*>(sender)) ShowLook(e->Header(), TextColour(ThemeGrey(0xFFD5D5D5u)));
}

// A tool-bar button's picture is its glyph text: the close button turns red, every other white.
void TForm1::SpeedButtonMouseEnter(QObject* sender) {
    if (QWidget* b = Widget(sender))
        ShowLook(b, TextColour(b->objectName() == QLatin1String("SpeedButton23") ? 0xFFFF0000u : 0xFFFFFFFFu));
}

void TForm1::SpeedButtonMouseLeave(QObject* sender) {
    if (QWidget* b = Widget(sender)) ShowLook(b, TextColour(ThemeGrey(0xFFD5D5D5u)));
}

// A close cross is a rectangle holding a "×": its own text or a label inside it.
void TForm1::WindowCloseBtnMouseEnter(QObject* sender) {
    QWidget* r = Widget(sender);
    if (!r) return;
    ShowLook(r, QStringLiteral("background: #FF0000; color: #FFFFFF;"));
    for (QLabel* l : r->findChildren<QLabel*>()) ShowLook(l, TextColour(0xFFFFFFFFu));
}

void TForm1::WindowCloseBtnMouseLeave(QObject* sender) {
    QWidget* r = Widget(sender);
    if (!r) return;
    // The red goes; the cross's own design shows again under the grey.
    const QString grey = TextColour(ThemeGrey(0xFFFFFFFFu));
    ShowLook(r, grey);
    for (QLabel* l : r->findChildren<QLabel*>()) ShowLook(l, grey);
}

void TForm1::BindWindowCloseBtn(QWidget* cross) { Bind(cross, THoverKind::CloseCross); }

void TForm1::BindHoverFeedback() {
    // The menu's rows and the language popup's have their own filter with the same look.
    const auto inMenu = [this](const QWidget* w) {
        return (MenuContainer && MenuContainer->isAncestorOf(w)) || (FLanguagePopup && FLanguagePopup->isAncestorOf(w));
    };
    for (QLabel* l : findChildren<QLabel*>())
        if (!inMenu(l) && !l->testAttribute(Qt::WA_TransparentForMouseEvents)) Bind(l, THoverKind::Label);
    for (TExpander* e : findChildren<TExpander*>()) Bind(e, THoverKind::Expander);
    if (QWidget* bar = findChild<QWidget*>(QStringLiteral("MainBarRect")))
        for (QToolButton* b : bar->findChildren<QToolButton*>()) Bind(b, THoverKind::SpeedButton);
    for (const char* name : {"CoffeeCloseBtn", "TextCloseBtn", "FineRotateCloseBtn", "PrintCloseBtn"})
        if (QWidget* c = findChild<QWidget*>(QString::fromLatin1(name))) BindWindowCloseBtn(c);
}

void TForm1::ButtonPressEffect(QWidget* control) {
    if (!control) return;
    FPressedButtonOriginalPos = control->pos();
    control->move(control->pos() + QPoint(2, 2));
    if (auto* s = qobject_cast<QGraphicsDropShadowEffect*>(control->graphicsEffect())) {
        const QPointF o = s->offset();
        const double d = std::hypot(o.x(), o.y());
        // Towards the same direction (45 degrees when the shadow has no distance yet).
        const QPointF dir = d > 0 ? o / d : QPointF(M_SQRT1_2, M_SQRT1_2);
        if (!s->property("ql_rest_offset").isValid()) {
            s->setProperty("ql_rest_offset", o);
            s->setProperty("ql_rest_alpha", s->color().alphaF());
        }
        s->setOffset(dir * (d - 2));
        QColor c = s->color();
        c.setAlphaF(float(s->property("ql_rest_alpha").toDouble() * 0.7));
        s->setColor(c);
    }
}

void TForm1::ButtonReleaseEffect(QWidget* control) {
    if (!control) return;
    control->move(FPressedButtonOriginalPos);
    if (auto* s = qobject_cast<QGraphicsDropShadowEffect*>(control->graphicsEffect());
        s && s->property("ql_rest_offset").isValid()) {
        s->setOffset(s->property("ql_rest_offset").toPointF());
        QColor c = s->color();
        c.setAlphaF(float(s->property("ql_rest_alpha").toDouble()));
        s->setColor(c);
        s->setProperty("ql_rest_offset", QVariant());
    }
}

void TForm1::BindPressEffect(QWidget* button) {
    if (!button) return;
    auto* f = findChild<TPressFilter*>(QStringLiteral("PressFeedback"), Qt::FindDirectChildrenOnly);
    if (!f) {
        f = new TPressFilter(*this);
        f->setObjectName(QStringLiteral("PressFeedback"));
    }
    button->removeEventFilter(f);
    button->installEventFilter(f);
}
