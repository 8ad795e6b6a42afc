// The main menu: a drop-down panel of rows under three section titles, opened by the menu button
// and F10, driven by mouse and keys, with the language popup beside its "Language" row.
#include "app/Unit1.h"
#include "app/doc/U_WindowChrome.h"
#include "app/U_TabNav.h"
#include "app/U_ThemeUI.h"
#include "app/U_UIZoomWindow.h"
#include "app/U_UiText.h"
#include "app/Unit1_About.h"
#include "app/Unit1_PictureCommands.h"
#include "app/Unit1_WindowCommands.h"
#include "app/U_ZoomView.h"
#include "core/U_DebugLog.h"
#include "core/U_EffectCatalogue.h"
#include "core/U_Settings.h"
#include "core/U_Theme.h"
#include <QCursor>
#include <QEvent>
#include <QFontMetricsF>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QTextLayout>
#include <cmath>

namespace {

// Builds the menu panel once from a table of rows, then shows, hides and steps through it. Two
// event filters shared by the window turn hovering into row colours and a left release into the
// row's stored action; MenuKeyDown moves an index over a sorted list of rows and runs those same
// actions. CreateMainMenu comes first, as the other steps need its panel and the full height it
// leaves in the "tag" property. FMenuSelIndex and FLangSelIndex hold the current rows, with -1 for
// none, and FMenuLastSel carries the menu row over to the next opening. The language popup is a
// separate frame, made on first use.
constexpr int kMenuX = 14, kMenuY = 90, kMenuW = 353;
// kRowX is more than a position: PairMenuIcons and BuildMenuItemList recognise a row by its left
// edge lying within 1 of it. A label placed there becomes a row for the keys, and a row moved away
// drops out of both.
constexpr int kRowX = 62, kRowH = 22, kRowStep = 28;
constexpr int kIconX = 20;

// The fourteen interface languages in their own names, in the order of their codes.
const char* const kLanguageNames[] = {"中文", "Deutsch", "English", "Español", "Français", "Italiano", "日本語",
                                      "한국어", "Nederlands", "Polski", "Português", "Русский", "Türkçe", "Українська"};

// The row colours are worked out at each call, so a row takes on the theme of the moment when it
// is next coloured.
uint32_t RowGrey() { return ThemeGrey(0xFFD5D5D5u); }
uint32_t RowHighlight() { return IsLightMode() ? 0xFF61B9D2u : 0xFFFFFFFFu; }

void SetTextColour(QLabel* l, uint32_t argb, int size) {
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent; font-size: %2px;").arg(CssColor(argb)).arg(size));
}

// The icon bound to a row (and the row bound to an icon).
QLabel* Partner(const QWidget* w) { return w ? w->property("ql_partner").value<QLabel*>() : nullptr; }

// The icon follows through its partner link. While the rows are being built no link exists yet, so
// PairMenuIcons copies the style once more.
void ApplyRowColour(QLabel* row, uint32_t argb) {
    SetTextColour(row, argb, 16);
    TForm1::SyncMenuIcon(row);
}

// Hover of labels and of a menu icon, applied to its row.
class THoverColour final : public QObject {
public:
    using QObject::QObject;
    // An icon passes the hover on to its row, and colouring the row colours the icon too, so both
    // light up together from either side. This changes colours but not FMenuSelIndex; returning
    // false lets the label still handle the event itself.
    bool eventFilter(QObject* obj, QEvent* ev) override {
        if (ev->type() == QEvent::Enter || ev->type() == QEvent::Leave) {
            auto* l = qobject_cast<QLabel*>(obj);
            if (QLabel* row = l && l->property("ql_menu_icon").toBool() ? Partner(l) : l)
                ApplyRowColour(row, ev->type() == QEvent::Enter ? RowHighlight() : RowGrey());
        }
        return false;
    }
};

class TMenuEvents final : public QObject {
public:
    TMenuEvents(TForm1& f, QObject* parent) : QObject(parent), f_(f) {}
    // The release must fall inside the widget, so a press that is dragged off and let go elsewhere
    // does nothing. The cursor position is read globally because the leave check compares it with
    // the popup as well as the menu.
    bool eventFilter(QObject* obj, QEvent* ev) override {
        if (obj == f_.MenuContainer && ev->type() == QEvent::Leave) f_.MenuContainerMouseLeave(QCursor::pos());
        if (ev->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(ev)->button() == Qt::LeftButton)
            if (auto* w = qobject_cast<QWidget*>(obj); w && w->rect().contains(static_cast<QMouseEvent*>(ev)->position().toPoint()))
                RunClickHandler(w);
        return false;
    }

private:
    TForm1& f_;
};

// One filter serves all labels of the window: it is looked up by object name among the form's
// direct children, made on first use and owned by the form.
THoverColour* Hover(TForm1& f) {
    auto* h = f.findChild<THoverColour*>(QStringLiteral("MenuHover"), Qt::FindDirectChildrenOnly);
    if (!h) {
        h = new THoverColour(&f);
        h->setObjectName(QStringLiteral("MenuHover"));
    }
    return h;
}

TMenuEvents* Events(TForm1& f) {
    auto* e = f.findChild<TMenuEvents*>(QStringLiteral("MenuEvents"), Qt::FindDirectChildrenOnly);
    if (!e) {
        e = new TMenuEvents(f, &f);
        e->setObjectName(QStringLiteral("MenuEvents"));
    }
    return e;
}

// A label that acts when released under the left button.
QLabel* ClickLabel(TForm1& f, QWidget* parent, const QString& text, const QRect& r, std::function<void()> action,
                   const void* key) {
    // The parent widget owns the label. The click arrives through the shared event filter, which
    // runs the action stored here by SetClickAction.
    auto* l = new QLabel(text, parent);
    l->setGeometry(r);
    l->setWordWrap(false);
    l->setCursor(Qt::PointingHandCursor);
    SetThemeFixed(l);  // its colour follows the highlight and the theme, set here
    SetClickAction(l, std::move(action), key);
    l->installEventFilter(Events(f));
    return l;
}

// The teardown of scrolling labels: no label ever scrolls (texts that do not fit are shrunk), so
// only the log line remains.
void TeardownMenuMarquee() { DebugLog(QStringLiteral("  TeardownMenuMarquee: 0 states")); }

// The unclipped height stored at the end of CreateMainMenu; the panel's own height may have been
// cut to the window. Gives 0 when there is no menu.
int FullMenuHeight(const TForm1& f) { return f.MenuContainer ? f.MenuContainer->property("tag").toInt() : 0; }

void Place(TForm1& f) {
    const double z = 1.0;  // the interface zoom is Qt's scale factor: logical units stay as designed
    f.MenuContainer->move(int(kMenuX * z), int(kMenuY * z));
}

}  // namespace

// The whole style sheet is copied, so the icon gets the row's font size along with its colour.
// Labels without a partner, such as the language options, are passed over.
void TForm1::SyncMenuIcon(QLabel* row) {
    if (QLabel* icon = Partner(row)) icon->setStyleSheet(row->styleSheet());
}

// Leaves 10 units free below the panel but does not go under 200 unless the menu itself is
// shorter. With a full height of 741 and a top of 90, a window 700 high gives 600, one 900 high
// gives 741, and one 250 high gives 200.
int TForm1::MenuHeightLimit(int fullHeight, int clientHeight, int panelTop) {
    return std::min(fullHeight, std::max(200, clientHeight - panelTop - 10));
}

// The popup starts level with its row unless it would come within 5 units of the window's bottom;
// then it moves up, but no higher than 5. A row at 648 with a popup 365 high stays at 648 in a
// window 1100 high and moves to 430 in one 800 high.
int TForm1::LanguagePopupTop(int rowTop, int popupHeight, int clientHeight) {
    return rowTop + popupHeight > clientHeight - 5 ? std::max(5, clientHeight - popupHeight - 5) : rowTop;
}

// Lays the text out as a single unwrapped line on a very wide measure and returns the width it
// really takes, with fractions. The result stays 0 if no line can be made.
double TForm1::MeasureTextWidth(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    QTextOption opt(Qt::AlignLeft | Qt::AlignTop);
    opt.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(opt);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    double w = 0;
    if (line.isValid()) {
        line.setLineWidth(1e6);
        w = line.naturalTextWidth();
    }
    layout.endLayout();
    return w;
}

double TForm1::MenuLabelWidth(const QLabel* label) { return label ? MeasureTextWidth(label->text(), label->font()) : 0; }

void TForm1::CreateMainMenu() {
    if (MenuContainer) return;
    MenuContainer = new QFrame(this);
    MenuContainer->setObjectName(QStringLiteral("MenuContainer"));
    // Section titles and separators are matched by dynamic properties, while rows and hints carry
    // style sheets of their own.
    SetDesignStyleSheet(MenuContainer, QStringLiteral("#MenuContainer { background: #314158; border: 2px solid #545F72;"
                                                      " border-radius: 15px; }"
                                                      "#MenuContainer QLabel[ql_section=\"true\"] { color: #7A8699;"
                                                      " font-size: 12px; font-weight: 600; background: transparent; }"
                                                      "#MenuContainer QFrame[ql_separator=\"true\"] { background: #545F72; }"));
    // The offset is a distance of 5 at 45 degrees, about 3.5 right and 3.5 down; an alpha of 102
    // out of 255 is 40 percent.
    auto* shadow = new TDropShadowEffect(MenuContainer);
    shadow->setOffset(5 * std::cos(M_PI / 4), 5 * std::sin(M_PI / 4));
    shadow->setBlurRadius(16);
    shadow->setColor(QColor(0, 0, 0, 102));
    MenuContainer->setGraphicsEffect(shadow);
    MenuContainer->installEventFilter(Events(*this));

    // Name serves both as the row's object name and as the key of its click action. Hint is
    // display text: no shortcut is registered from it here.
    struct TRow {
        const char* Name;
        const char* Text;
        const char* Hint;
        const char* Glyph;
        std::function<void()> Action;
    };
    TForm1& f = *this;
    // Rows whose command leaves the menu hidden say so; the others leave it as it is.
    const auto hiding = [&f](std::function<void()> fn) {
        return [&f, fn] {
            if (f.MenuContainer) f.MenuContainer->hide();
            fn();
        };
    };
    // Unlike plain hiding, CloseMainMenu also hides the language popup, remembers the selected row
    // and clears both indices.
    const auto closing = [&f](std::function<void()> fn) {
        return [&f, fn] {
            f.CloseMainMenu();
            fn();
        };
    };
    const std::vector<std::pair<const char*, std::vector<TRow>>> sections = {
        {UiTextMark("FILE"),
         {{"OpenMI", UiTextMark("Open"), "CTRL+O", "↗", hiding([&f] { SpeedButton1Click(f); })},
          {"SaveMI", UiTextMark("Save"), "CTRL+S", "↓", hiding([&f] { SpeedButton2Click(f); })},
          {"PrintMI", UiTextMark("Print"), "CTRL+P", "▦", hiding([&f] { SpeedButton7Click(f); })},
          {"QuitMI", UiTextMark("Quit"), "CTRL+Q", "✕", [&f] { SpeedButton23Click(f); }}}},
        {UiTextMark("EDIT"),
         {{"UndoMI", UiTextMark("Undo"), "CTRL+Z", "↶", [&f] { SpeedButton5Click(f); }},
          {"RedoMI", UiTextMark("Redo"), "CTRL+SHIFT+Z", "↷", [&f] { SpeedButton6Click(f); }},
          {"CopyMI", UiTextMark("Copy to clipboard"), "CTRL+C", "❐", [&f] { SpeedButton3Click(f); }},
          {"PasteMI", UiTextMark("Paste from clipboard"), "CTRL+V", "▣", [&f] { SpeedButton4Click(f); }},
          {"SplitViewMI", UiTextMark("View source image"), "S", "◧", [&f] { f.SplitViewMIClick(); }},
          {"SwapMI", UiTextMark("Swap Source/Result"), "F12", "⇄", [&f] { SwapMIClick(f); }},
          {"CombineMI", UiTextMark("Combine source/result"), "F11", "⊕", hiding([&f] { f.CombineMIClick(); })},
          {"BatchMI", UiTextMark("Batch mode"), "CTRL+B", "▤", hiding([&f] { f.StartBatchMode(); })},
          {"ScriptMI", UiTextMark("Script Editor"), "CTRL+E", "✎", hiding([&f] { f.ScriptMIClick(); })},
          {"EnhanceMI", UiTextMark("Auto-enhance"), "E", "✦", [&f] { f.LabelEnhanceClick(); }},
          {"ClearCanvasMI", UiTextMark("Clear the canvas"), "CTRL+N", "▢", closing([&f] { ClearCanvasClick(f); })}}},
        {UiTextMark("HELP"),
         {{"HelpMI", UiTextMark("Help"), "F1", "?", [&f] { HelpMIClick(f); }},
          {"LanguageMI", UiTextMark("Language"), "CTRL+L", "◍", [&f] { f.LanguageMIClick(); }},
          {"InfoMI", UiTextMark("About Quillory"), "F2", "ⓘ", [&f] { InfoMIClick(f); }},
          {"UpdateMI", UiTextMark("Check for update"), "U", "⟳", [&f] { f.UpdateMIClick(); }},
          {"CoffeeMI", UiTextMark("How about a coffee?"), "C", "☕", [&f] { CoffeeMIClick(f); }}}},
    };
    // y runs down the panel as rows are added: the FILE title at 12, its four rows from 38 to 122,
    // the next separator at 152 and the EDIT title at 160. An added row moves everything below it,
    // and the panel's height with it.
    int y = 12;
    QWidget* const panel = MenuContainer;
    // Adds one row with its hint and icon at the current y and moves y on by a step. The icon gets
    // no action here; PairMenuIcons links it to the row afterwards.
    const auto addRow = [&](const TRow& r) {
        const void* key = r.Name;  // row, icon and hint share one action
        QLabel* row = ClickLabel(f, panel, UiText(r.Text), QRect(kRowX, y, 220, kRowH), r.Action, key);
        row->setObjectName(QString::fromLatin1(r.Name));
        row->installEventFilter(Hover(f));
        ApplyRowColour(row, RowGrey());
        QLabel* hint = ClickLabel(f, panel, QString::fromLatin1(r.Hint), QRect(225, y + 3, 105, 17), r.Action, key);
        hint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        hint->setStyleSheet(QStringLiteral("color: #7A8699; background: transparent; font-size: 11px;"));
        hint->setObjectName(row->objectName() + QStringLiteral("Hint"));
        auto* icon = new QLabel(QString::fromUtf8(r.Glyph), panel);
        icon->setObjectName(row->objectName() + QStringLiteral("Icon"));
        icon->setGeometry(kIconX, y + 1, 20, 20);
        icon->setAlignment(Qt::AlignCenter);
        // The property marks the label as an icon for PairMenuIcons and for the hover filter.
        icon->setProperty("ql_menu_icon", true);
        SetThemeFixed(icon);
        y += kRowStep;
        return row;
    };
    for (size_t s = 0; s < sections.size(); ++s) {
        if (s > 0) {
            auto* sep = new QFrame(panel);
            sep->setProperty("ql_separator", true);
            sep->setGeometry(0, y + 2, kMenuW, 2);
            y += 10;
        }
        auto* title = new QLabel(UiText(sections[s].first), panel);
        // Set before the panel is first shown, because Qt does not re-evaluate property selectors
        // by itself when a property changes later.
        title->setProperty("ql_section", true);
        title->setGeometry(kIconX, y, 200, 20);
        y += 26;
        for (const TRow& r : sections[s].second) {
            QLabel* row = addRow(r);
            // The row is kept because the popup is placed beside it and MenuKeyDown treats it
            // differently from the others.
            if (QLatin1String(r.Name) == QLatin1String("LanguageMI")) LanguageMI = row;
        }
    }
    // The interface-size row.
    UIZoomMenuRow = addRow({"UIZoomMenuRow", "Interface size", "Z", "⤢", closing([&f] { ShowUIZoomWindow(f); })});
    UIZoomMenuRow->setText(chrome::UIZoomLabel(UiText("Interface size"), FUIZoom));
    MenuContainer->setGeometry(kMenuX, kMenuY, kMenuW, y + 20);
    MenuContainer->hide();
    // The order matters. The extra row must exist before the icons are paired, or its icon would
    // get neither click nor hover, and it makes the panel taller, so the full height is stored
    // last: 718 after the table, 741 with this row.
    CreateAdvancedMenuItem();
    PairMenuIcons();
    MenuContainer->setProperty("tag", MenuContainer->height());
}

// Does nothing without a menu or when the row already exists. The row goes 29 below the
// interface-size row, at 699 when that one is at 670, and the panel is resized to end 20 below it.
void TForm1::CreateAdvancedMenuItem() {
    if (!MenuContainer || AdvancedMI) return;
    const int y = UIZoomMenuRow ? UIZoomMenuRow->y() + 29 : MenuContainer->height() - 20;
    TForm1& f = *this;
    const auto action = [&f] { f.AdvancedMIClick(); };
    AdvancedMI = ClickLabel(f, MenuContainer, UiText("Advanced settings"), QRect(kRowX, y, 259, kRowH), action, "AdvancedMI");
    AdvancedMI->setObjectName(QStringLiteral("AdvancedMI"));
    ApplyRowColour(AdvancedMI, RowGrey());
    QLabel* hint = ClickLabel(f, MenuContainer, QStringLiteral("A"), QRect(305, y + 3, 25, 17), action, "AdvancedMI");
    hint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    hint->setStyleSheet(QStringLiteral("color: #7A8699; background: transparent; font-size: 11px;"));
    auto* icon = new QLabel(QStringLiteral("⚙"), MenuContainer);
    icon->setObjectName(QStringLiteral("AdvancedMIIcon"));
    icon->setGeometry(kIconX, y + 1, 20, 20);
    icon->setAlignment(Qt::AlignCenter);
    icon->setProperty("ql_menu_icon", true);
    SetThemeFixed(icon);
    MenuContainer->resize(kMenuW, y + kRowH + 20);
}

// Links icons to rows by geometry: an icon left of the rows belongs to the row whose vertical
// centre is within 10 of its own. An icon 20 high at y + 1 and a row 22 high at y share the centre
// y + 11, while the next row is 28 away, so one row matches. Moving rows closer together than the
// tolerance would pair icons wrongly.
void TForm1::PairMenuIcons() {
    if (!MenuContainer) return;
    const auto rows = MenuContainer->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    for (QLabel* icon : rows) {
        if (!icon->property("ql_menu_icon").toBool() || icon->x() >= kRowX) continue;
        const double ic = icon->y() + icon->height() / 2.0;
        for (QLabel* row : rows) {
            if (row == icon || std::abs(row->x() - kRowX) > 1 || std::abs(row->y() + row->height() / 2.0 - ic) > 10) continue;
            // The link is stored on both labels: the row needs it to colour its icon, the icon to
            // find its row when hovered.
            row->setProperty("ql_partner", QVariant::fromValue(icon));
            icon->setProperty("ql_partner", QVariant::fromValue(row));
            icon->setCursor(Qt::PointingHandCursor);
            // The icon runs whatever action its row holds at the time of the click, so the command
            // is not stored a second time.
            SetClickAction(icon, [row] { RunClickHandler(row); }, row);
            icon->installEventFilter(Events(*this));
            icon->installEventFilter(Hover(*this));
            SyncMenuIcon(row);
            break;
        }
    }
}

// Toggles the menu. Opening places it, cuts it to the window, rebuilds the row list and selects
// the remembered row again; hiding stores the selection and clears the indices.
void TForm1::bnMainMenuClick() {
    if (!MenuContainer) return;
    // The last opening may have cut the panel, so the full height comes back first; the limit
    // below starts from the panel's current height and could otherwise only shrink it.
    MenuContainer->resize(kMenuW, FullMenuHeight(*this));
    MenuContainer->setVisible(!MenuContainer->isVisible());
    if (!MenuContainer->isVisible()) {
        TeardownMenuMarquee();
        if (FLanguagePopup) FLanguagePopup->hide();
        if (FMenuSelIndex >= 0) FMenuLastSel = FMenuSelIndex;
        FMenuSelIndex = -1;
        FLangSelIndex = -1;
        return;
    }
    // The position must be set before the height limit is taken, which reads the panel's top.
    Place(*this);
    MenuContainer->resize(kMenuW, MenuHeightLimit(MenuContainer->height(), height(), MenuContainer->y()));
    MenuContainer->raise();
    TeardownMenuMarquee();
    if (UIZoomMenuRow) UIZoomMenuRow->setText(chrome::UIZoomLabel(UiText("Interface size"), FUIZoom));
    // This resets FMenuSelIndex to -1, so the remembered row is selected after it. With none
    // remembered, Down goes to the first row and Up wraps to the last.
    BuildMenuItemList();
    if (FMenuLastSel >= 0 && FMenuLastSel < int(FMenuItems.size())) SelectMenuItem(FMenuLastSel);
}

// Returns the row that was selected before closing, or -1. It can be called on a closed menu:
// FMenuLastSel is overwritten only by a real selection, so a second call does not lose it.
int TForm1::CloseMainMenu() {
    const int previous = FMenuSelIndex;
    if (FLanguagePopup) FLanguagePopup->hide();
    if (MenuContainer && MenuContainer->isVisible()) {
        MenuContainer->hide();
        TeardownMenuMarquee();
    }
    if (FMenuSelIndex >= 0) FMenuLastSel = FMenuSelIndex;
    FMenuSelIndex = -1;
    FLangSelIndex = -1;
    return previous;
}

// Hides menu and popup once the pointer is outside both. The popup is a child of the window, not
// of the menu, so moving onto it counts as leaving the menu and has to be tested for. The
// selection is not stored here, as CloseMainMenu would do.
void TForm1::MenuContainerMouseLeave(const QPoint& globalPos) {
    if (!MenuContainer) return;
    // Corner to corner: a zoom view shows the panels smaller than their size.
    const auto onScreen = [](const QWidget* w) {
        return QRect(w->mapToGlobal(QPoint(0, 0)), w->mapToGlobal(QPoint(w->width() - 1, w->height() - 1)));
    };
    if (onScreen(MenuContainer).contains(globalPos)) return;
    if (FLanguagePopup && FLanguagePopup->isVisible() &&
        onScreen(FLanguagePopup).contains(globalPos))
        return;
    TeardownMenuMarquee();
    MenuContainer->hide();
    if (FLanguagePopup) FLanguagePopup->hide();
}

// Returns true and sets the key to 0 when the menu has used it; otherwise the key is left as it
// was for the caller. An open popup gets the keys first, and those it does not know are not passed
// on to the menu below it.
bool TForm1::MenuKeyDown(int& key) {
    if (!MenuContainer || !MenuContainer->isVisible()) return false;
    const auto take = [&key] {
        key = 0;
        return true;
    };
    if (FLanguagePopup && FLanguagePopup->isVisible()) {
        switch (key) {
            case Qt::Key_Up: SelectLanguageItem(FLangSelIndex - 1); return take();
            case Qt::Key_Down: SelectLanguageItem(FLangSelIndex + 1); return take();
            case Qt::Key_Left:
            case Qt::Key_Escape:
                FLanguagePopup->hide();
                // Colours the menu row again that was selected before the popup took over the
                // keys.
                SelectMenuItem(FMenuSelIndex);
                return take();
            case Qt::Key_Return:
            case Qt::Key_Enter:
                if (FLangSelIndex >= 0 && FLangSelIndex < int(FLangItems.size())) {
                    // The tag is read before closing, because CloseMainMenu sets FLangSelIndex to
                    // -1.
                    const int index = FLangItems[size_t(FLangSelIndex)]->property("tag").toInt();
                    CloseMainMenu();
                    LangOptionClick(index);
                }
                return take();
            default: return false;
        }
    }
    switch (key) {
        case Qt::Key_Up: SelectMenuItem(FMenuSelIndex - 1); return take();
        case Qt::Key_Down: SelectMenuItem(FMenuSelIndex + 1); return take();
        case Qt::Key_Escape: CloseMainMenu(); return take();
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Right:
            if (FMenuSelIndex >= 0 && FMenuSelIndex < int(FMenuItems.size())) {
                QLabel* row = FMenuItems[size_t(FMenuSelIndex)];
                // The menu stays open for this row, since the popup stands beside it. On other
                // rows Right is used up without effect, while Enter closes the menu first and then
                // runs the command, even for rows that leave it open under the mouse.
                if (row == LanguageMI)
                    ShowLanguagePopupFromKeys();
                else if (key != Qt::Key_Right) {
                    CloseMainMenu();
                    RunClickHandler(row);
                }
            }
            return take();
        default: return false;
    }
}

// Collects the rows by their left edge, which leaves out titles, icons and hints, and sorts them
// from top to bottom so that an index step is a step on screen. Explicitly hidden rows are
// skipped. The old index is dropped because it may not fit the new list.
void TForm1::BuildMenuItemList() {
    FMenuItems.clear();
    if (MenuContainer)
        for (QLabel* l : MenuContainer->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
            if (l->isVisibleTo(MenuContainer) && std::abs(l->x() - kRowX) <= 1) FMenuItems.push_back(l);
    std::stable_sort(FMenuItems.begin(), FMenuItems.end(), [](QLabel* a, QLabel* b) { return a->y() < b->y(); });
    FMenuSelIndex = -1;
}

// The popup holds nothing but its options, so no filter is needed; sorted by height, they stand in
// the order of their tags.
void TForm1::BuildLanguageItemList() {
    FLangItems.clear();
    if (FLanguagePopup)
        for (QLabel* l : FLanguagePopup->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) FLangItems.push_back(l);
    std::stable_sort(FLangItems.begin(), FLangItems.end(), [](QLabel* a, QLabel* b) { return a->y() < b->y(); });
}

namespace {

// Steps past either end come round to the other: with 22 rows, -1 gives 21 and 22 gives 0. The
// count must not be 0, which both callers rule out first.
int Wrap(int i, size_t n) { return i < 0 ? int(n) - 1 : i >= int(n) ? 0 : i; }

}  // namespace

void TForm1::SelectMenuItem(int index) {
    if (FMenuItems.empty()) return;
    FMenuSelIndex = Wrap(index, FMenuItems.size());
    HighlightMenuRows(FMenuItems, FMenuSelIndex);
}

void TForm1::SelectLanguageItem(int index) {
    if (FLangItems.empty()) return;
    FLangSelIndex = Wrap(index, FLangItems.size());
    HighlightMenuRows(FLangItems, FLangSelIndex);
}

// Recolours the whole list, so the previous row, or one left lit by the mouse, goes grey without
// being tracked. An index of -1 greys them all.
void TForm1::HighlightMenuRows(const std::vector<QLabel*>& rows, int index) {
    for (size_t i = 0; i < rows.size(); ++i) ApplyRowColour(rows[i], int(i) == index ? RowHighlight() : RowGrey());
}

// LanguageMIClick toggles the popup, so it is called only while the popup is hidden. The Language
// row is selected in the menu so that Left or Escape returns to it. The option list is built after
// that call, which creates the popup the first time; the selection starts at the first option, not
// at the language in use.
void TForm1::ShowLanguagePopupFromKeys() {
    if (!FLanguagePopup || !FLanguagePopup->isVisible()) LanguageMIClick();
    if (LanguageMI) {
        const auto it = std::find(FMenuItems.begin(), FMenuItems.end(), LanguageMI);
        if (it != FMenuItems.end()) SelectMenuItem(int(it - FMenuItems.begin()));
    }
    BuildLanguageItemList();
    SelectLanguageItem(0);
}

// Creates the popup on first use, then places it and toggles it. The menu must have been built, as
// its position is read here.
void TForm1::LanguageMIClick() {
    if (!FLanguagePopup) {
        // A child of the window rather than of the menu, so the menu's reduced height cannot clip
        // it.
        FLanguagePopup = new QFrame(this);
        FLanguagePopup->setObjectName(QStringLiteral("LanguagePopup"));
        FLanguagePopup->resize(160, 365);
        SetDesignStyleSheet(FLanguagePopup, QStringLiteral("#LanguagePopup { background: #314158; border: 2px solid #545F72;"
                                                           " border-radius: 10px; }"));
        auto* shadow = new TDropShadowEffect(FLanguagePopup);
        shadow->setOffset(4 * std::cos(M_PI / 4), 4 * std::sin(M_PI / 4));
        shadow->setBlurRadius(16);
        shadow->setColor(QColor(0, 0, 0, 128));
        FLanguagePopup->setGraphicsEffect(shadow);
        FLanguagePopup->hide();
        // The index i picks the name here and the code in LangOptionClick, so both lists must keep
        // the same order and length. The last option starts at 330 and ends at 352, inside the
        // height of 365.
        for (int i = 0; i < 14; ++i) {
            QLabel* l = ClickLabel(*this, FLanguagePopup, QString::fromUtf8(kLanguageNames[i]), QRect(15, i * 25 + 5, 130, 22),
                                   [this, i] {
                                       LangOptionClick(i);
                                       CloseMainMenu();
                                   },
                                   nullptr);
            l->setObjectName(QStringLiteral("LangOption%1").arg(i));
            l->setProperty("tag", i);
            l->installEventFilter(Hover(*this));
            ApplyRowColour(l, RowGrey());
        }
    }
    QWidget* row = LanguageMI;
    // With the row as built this gives 14 + 62 + 220 + 5 = 301. The menu reaches to 367, so the
    // two overlap and the pointer crosses to the popup without a gap that would close the menu.
    const int x = MenuContainer->x() + (row ? row->x() + row->width() : 0) + 5;
    FLanguagePopup->move(x, LanguagePopupTop(MenuContainer->y() + (row ? row->y() : 0), FLanguagePopup->height(), height()));
    FLanguagePopup->setVisible(!FLanguagePopup->isVisible());
    FLanguagePopup->raise();
}

void TForm1::AdvancedMIClick() {
    if (MenuContainer && MenuContainer->isVisible()) CloseMainMenu();
    ShowAdvancedSettings();
}

// Hides the panel directly, so the selection is neither stored nor cleared as it would be by
// CloseMainMenu.
void TForm1::UpdateMIClick() {
    if (MenuContainer) MenuContainer->hide();
    Check4Update(true);
}
