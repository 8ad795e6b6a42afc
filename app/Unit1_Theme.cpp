// The light and the dark theme of the main window: the style sheet of the mode, the recolouring of
// every control, the switch icons in the program bar.
#include "app/Unit1.h"
#include "app/U_ScriptEditor.h"
#include "app/U_Canvas.h"
#include "app/U_PreviewPanel.h"
#include "app/U_ThemeUI.h"
#include "app/U_UiText.h"
#include "app/U_WindowChrome.h"
#include "app/U_Steam.h"
#include "app/U_ZoomView.h"
#include "core/U_Theme.h"
#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <cmath>

namespace {

const char* const kSunName = "Sunsvg";
const char* const kMoonName = "moonsvg";
constexpr int kSwitchIconSize = 18;

// Sun (a disc with eight rays) or moon (a crescent), drawn as lines in the given colour.
QIcon SwitchIcon(bool sun, const QColor& colour) {
    return LineIcon(kSwitchIconSize, colour, [sun](QPainter& p) {
        const QPointF c(kSwitchIconSize / 2.0, kSwitchIconSize / 2.0);
        if (sun) {
            p.drawEllipse(c, 3.6, 3.6);
            for (int i = 0; i < 8; ++i) {
                const double a = i * M_PI / 4;
                const QPointF d(std::cos(a), std::sin(a));
                p.drawLine(c + d * 6.0, c + d * 8.0);
            }
        } else {
            QPainterPath disc, bite;
            disc.addEllipse(c, 7, 7);
            bite.addEllipse(c + QPointF(3.6, -3.2), 6, 6);
            p.drawPath(disc.subtracted(bite));
        }
    });
}

}  // namespace

void TForm1::ThemeSwitchClick() { SetLightMode(!IsLightMode()); }

void TForm1::ApplyTheme(bool light) {
    SetLightModeFlag(light);
    ApplyStyle();
    ApplyThemeColors();
    SyncExpanderArrows();
    // Script editor
    if (TFormScriptEditor* ed = ScriptEditor()) ed->ApplyEditorTheme();
    SaveTheme();
    update();
    if (SkPaintBox1) SkPaintBox1->update();
}

void TForm1::ApplyStyle() { ApplyThemeStyleSheet(); }

void TForm1::ApplyThemeColors() {
    const bool light = IsLightMode();
    ThemeWalk(this, light);
    if (SkPaintBox1) SkPaintBox1->SetBackground(ArgbColor(light ? DarkenAlphaColor(0xFFE8ECF2u) : 0xFF111827u));
    // The window's surface is the theme's surface colour rather than the table's counterpart.
    if (QWidget* main = centralWidget())
        SetDesignStyleSheet(main, QStringLiteral("#MainFormRect { background: %1; }")
                                      .arg(CssColor(0xFF000000u | ThemeSurfaceColor(0xF0314158u))));
    // List entries carry their own text colour once hovered.
    for (QListWidget* list : ListBoxes)
        if (list)
            for (int i = 0; i < list->count(); ++i) SetEffectItemHover(list->item(i), list->item(i) == FHoveredEffectItem);
    UpdateParamHistoryIcons();
    UpdateThemeIcons();
    RecolorSignature(light);
    UpdateEmptyPreviewBg();
}

void TForm1::CreateThemeSwitch() {
    if (!ProgramBarRect || ProgramBarRect->findChild<QWidget*>(QString::fromLatin1(kSunName))) return;
    for (bool sun : {true, false}) {
        auto* b = new QToolButton(ProgramBarRect);
        b->setObjectName(QString::fromLatin1(sun ? kSunName : kMoonName));
        b->setFixedSize(kSwitchIconSize + 6, kSwitchIconSize + 6);
        b->setIconSize(QSize(kSwitchIconSize, kSwitchIconSize));
        b->setCursor(Qt::PointingHandCursor);
        b->setToolTip(UiText(sun ? "Switch to light mode" : "Switch to dark mode"));
        b->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
        SetThemeFixed(b);  // colours come from UpdateThemeIcons
        auto* fade = new TOpacityEffect(b);
        fade->setOpacity(0.7);
        b->setGraphicsEffect(fade);
        connect(b, &QToolButton::clicked, this, [this] { ThemeSwitchClick(); });
    }
    UpdateThemeIcons();
}

void TForm1::UpdateThemeIcons() {
    if (!ProgramBarRect) return;
    const QColor c = ArgbColor(ThemeGrey(0xFFD5D5D5u));
    const bool light = IsLightMode();
    for (bool sun : {true, false}) {
        auto* b = ProgramBarRect->findChild<QToolButton*>(QString::fromLatin1(sun ? kSunName : kMoonName));
        if (!b) continue;
        b->setIcon(SwitchIcon(sun, c));
        b->setVisible(sun != light);  // the sun leads to the light mode, the moon back
    }
    if (TWindowChrome* chrome = TWindowChrome::Of(*this)) chrome->UpdateIcons();
    if (TSteamAnimation* steam = TSteamAnimation::Of(*this)) steam->UpdateCup();
}

// The support panel's signature recolours itself when painted (white in the dark theme).
void TForm1::RecolorSignature(bool) {
    if (QWidget* sig = findChild<QWidget*>(QStringLiteral("signature"))) sig->update();
}

void TForm1::UpdateEmptyPreviewBg() {
    if (Image1 && !Work().VAzImage) Image1->update();
}
