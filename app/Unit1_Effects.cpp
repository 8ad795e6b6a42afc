// Choosing an effect, its sliders, the preview schedule and "Apply effect".
#include "app/Unit1.h"
#include "app/U_PreviewPanel.h"
#include "app/U_ThemeUI.h"
#include "app/U_Expander.h"
#include "app/U_Timer.h"
#include "app/U_UiText.h"
#include "app/doc/U_EffectPanel.h"
#include "core/U_EffectRunner.h"
#include "core/U_Theme.h"
#include "core/U_WorkState.h"
#include "platform/Numeric.h"
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QSlider>

namespace {
// Turns a click in an effect list into the selected effect number, puts the stored parameters of
// that effect on the five sliders and schedules previews. Selections and slider moves do not run
// the effect themselves but enable UpdatePreviewTimer; its tick waits until no slider is held,
// stores the values and calls ProcessEffect for a preview. The apply button makes the same call
// with the last argument false. The number in the working state links all steps, so it has to be
// set before the sliders are filled.
constexpr int kParamsRectHeightOptions = 469, kParamsRectHeight = 435;
}

QListWidget* TForm1::ListForGroup(int group) const {
    // Groups count from 1; a number outside 1 to 6 gives null, which ListBoxItemClick checks.
    return group >= 1 && group <= 6 ? ListBoxes[group - 1] : nullptr;
}

int TForm1::SliderValue(int k) const { return platform::RoundI(double(TrackBars[k - 1]->value())); }

// Returns a reference, so writing to it changes the stored record: effect 312 is Params[3][12].
// Numbers without a record get a shared blank that is emptied on each call, so values written
// there are not kept.
TParameters& TForm1::SelectedParams() {
    const int sel = Work().SelectedEffectNumber;
    static TParameters none;
    if (!HasParamRecord(sel)) {
        none = {};
        return none;
    }
    return Params[sel / 100][sel % 100];
}

void TForm1::ListBoxItemClick(int group, QListWidgetItem* item) {
    QListWidget* list = ListForGroup(group);
    if (!list || !item) return;
    const int index = list->row(item);
    TWorkState& w = Work();
    // Group 4, row 2 gives 402. UpdateListboxes reads this number, so it has to be set first.
    w.SelectedEffectNumber = group * 100 + index;
    UpdateListboxes(list, index);
    if (group == 4) {
        const TSideWindow side = SideWindowFor(w.SelectedEffectNumber);
        // The built-in tables are loaded only if neither a file nor data is set, so a table the
        // user chose survives a change of effect.
        if (side == TSideWindow::LUTs && w.FLUTFilePath.isEmpty() && w.FLUTData.isEmpty()) InitEmbeddedLUTs();
        if (side == TSideWindow::PaletteRef && !w.FPaletteRefImage) LoadPaletteReference();
    }
    // The previous effect's preview must not stand for the new one: a running preview of it is
    // made stale and the panel shows the source region until the new preview lands.
    if (w.VAzImage) {
        // The higher generation marks results of earlier previews as out of date.
        ++w.FPreviewGeneration;
        if (Image1) Image1->DrawZoomedPreview();
    }
}

void TForm1::UpdateListboxes(QListWidget* lbox, int itemIndex) {
    const int sel = Work().SelectedEffectNumber;
    // A copy, so nothing set off by the slider signals can change the values while the loops run.
    const TParameters r = SelectedParams();
    for (int k = 1; k <= 5; ++k) ParamLabels[k - 1]->setText(r.Name(k).isEmpty() ? QString() : UiText(r.Name(k)));
    for (int k = 1; k <= 5; ++k) TrackBars[k - 1]->setValue(r.Value(k));
    // A parameter without a name is one the effect doesn't have: its caption is blank and its
    // slider disabled.
    for (int k = 1; k <= 5; ++k) TrackBars[k - 1]->setEnabled(!r.Name(k).isEmpty());

    // Each list keeps its own selection, so the others are cleared to leave one selected effect in
    // the window.
    for (QListWidget* other : ListBoxes)
        if (other != lbox) other->setCurrentRow(-1);
    if (lbox) {
        lbox->setCurrentRow(itemIndex);
        UpdateEffectAccent(lbox, itemIndex);
    }

    const bool contours = ContourSwitchShownFor(sel);
    const bool pathsOnly = PathsOnlySwitchShownFor(sel);
    const bool svgFormat = VectorStrokesSwitchShownFor(sel);
    OptionRows[0]->setVisible(contours);
    OptionRows[1]->setVisible(pathsOnly);
    if (pathsOnly) UpdatePathsOnlySwitchVisual();
    OptionRows[2]->setVisible(svgFormat);
    if (svgFormat) UpdateVectorStrokesSwitchVisual();
    // Any visible switch row adds 469 - 435 = 34 px.
    ParamsRect->setMinimumHeight(contours || pathsOnly || svgFormat ? kParamsRectHeightOptions : kParamsRectHeight);
    if (!contours) HideContourColorWindow();
    SetupUILabelMarquee();
    UpdatePreviewTimer->SetEnabled(true);
    UpdateParamHistoryIcons();
}

void TForm1::UpdateEffectAccent(QListWidget* lbox, int itemIndex) {
    if (!FEffectAccentBar) {
        FEffectAccentBar = new QFrame(this);
        FEffectAccentBar->setAttribute(Qt::WA_TransparentForMouseEvents);
        SetDesignStyleSheet(FEffectAccentBar, QStringLiteral("background: #61B9D2; border-radius: 2px;"));
        FEffectAccentBar->setFixedSize(4, 18);
    }
    // Hidden and moved back to the window first, so it stays out of sight if no valid row is
    // given.
    FEffectAccentBar->hide();
    FEffectAccentBar->setParent(this);
    QListWidgetItem* item = lbox && itemIndex >= 0 && itemIndex < lbox->count() ? lbox->item(itemIndex) : nullptr;
    if (!item) return;
    const QRect r = lbox->visualItemRect(item);
    // Before the list has been laid out the rectangle may have no height; the size hint stands in
    // for it.
    const int itemHeight = r.height() > 0 ? r.height() : item->sizeHint().height();
    QWidget* parent = lbox->parentWidget() ? lbox->parentWidget() : lbox;
    FEffectAccentBar->setParent(parent);
    const QPoint p = lbox->viewport()->mapTo(parent, r.topLeft());
    // The 4 px wide bar starts 18 px left of the row, which leaves a gap of 14 px. In a 30 px row
    // it sits (30 - 18) / 2 = 6 px down.
    FEffectAccentBar->move(p.x() - 18, p.y() + (itemHeight - 18) / 2);
    FEffectAccentBar->raise();
    // Changing the parent hides a widget, so it has to be shown again.
    FEffectAccentBar->show();
}

void TForm1::WireEffectHoverHandlers() {
    for (QListWidget* list : ListBoxes) {
        connect(list, &QListWidget::itemEntered, this, [this](QListWidgetItem* item) {
            if (item == FHoveredEffectItem) return;
            SetEffectItemHover(FHoveredEffectItem, false);
            FHoveredEffectItem = item;
            SetEffectItemHover(item, true);
        });
    }
}

void TForm1::SetEffectItemHover(QListWidgetItem* item, bool hovered) {
    if (!item) return;
    const bool light = IsLightMode();
    // A hovered row gets the accent colour in the light theme and white in the dark one; leaving
    // it brings back the theme's grey.
    const uint32_t c = hovered ? (light ? 0xFF61B9D2u : 0xFFFFFFFFu) : MapThemeGrey(0xFFD5D5D5u, light);
    item->setForeground(QColor::fromRgba(c));
}

bool TForm1::eventFilter(QObject* obj, QEvent* ev) {
    if (ev->type() == QEvent::Leave) {
        for (QListWidget* list : ListBoxes)
            if (obj == list->viewport()) {
                // Leaving a list enters no other row, so the last hovered one is reset here. The
                // event still goes on to the base class.
                SetEffectItemHover(FHoveredEffectItem, false);
                FHoveredEffectItem = nullptr;
            }
    }
    if (obj == ParamsLabel) {
        if (ev->type() == QEvent::MouseButtonDblClick) {
            ParamsLabelDblClick();
            return true;
        }
        // Not consumed, so the label handles the release as usual, unlike the double-click above.
        if (ev->type() == QEvent::MouseButtonRelease) ParamsLabelMouseUp(static_cast<QMouseEvent*>(ev)->button());
    }
    if (ev->type() == QEvent::MouseButtonDblClick)
        for (int k = 1; k <= 5; ++k)
            if (obj == ParamLabels[k - 1]) {
                ParamLabelDblClick(k);
                return true;
            }
    return QMainWindow::eventFilter(obj, ev);
}

void TForm1::ExpanderClick(int group) {
    TExpander* exp = Expanders[group - 1];
    exp->SetIsExpanded(!exp->IsExpanded());
    // At most one category stays open. If the click closed this one, ScrollToOpenedCategory
    // returns without scrolling.
    for (TExpander* other : Expanders)
        if (other != exp) other->SetIsExpanded(false);
    ScrollToOpenedCategory(exp);
}

void TForm1::ExpanderExpandedChanged(int group) {
    TExpander* exp = Expanders[group - 1];
    // Twelve effects need 12 * 30 = 360 px plus the header.
    if (exp->IsExpanded()) exp->setFixedHeight(ListBoxes[group - 1]->count() * 30 + TExpander::kHeaderHeight);
    RepositionPictos();
}

void TForm1::TrackBarTracking(int k) {
    ValueLabels[k - 1]->setText(QString::number(SliderValue(k)));
    UpdatePreviewTimer->SetEnabled(true);
}

void TForm1::UpdatePreviewTimerTimer() {
    TWorkState& w = Work();
    if (!w.VAzSourceImage || (w.FManualBrushFrame && FManualBrushApplying)) {
        UpdatePreviewTimer->SetEnabled(false);
        return;
    }
    for (QSlider* s : TrackBars)
        if (s->isSliderDown()) return;
    UpdatePreviewTimer->SetEnabled(false);
    TParameters& r = SelectedParams();
    // The values are stored before the history is recorded and the effect runs, so selecting this
    // effect again brings them back.
    for (int k = 1; k <= 5; ++k) r.Value(k) = SliderValue(k);
    RecordParamHistory();
    if (w.SelectedEffectNumber >= 0)
        ProcessEffect(w.SelectedEffectNumber, SliderValue(1), SliderValue(2), SliderValue(3), SliderValue(4),
                      SliderValue(5), true);
}

void TForm1::UpdatePreviewButtonClick() {
    ProcessEffect(Work().SelectedEffectNumber, SliderValue(1), SliderValue(2), SliderValue(3), SliderValue(4),
                  SliderValue(5), true);
}

void TForm1::Button1Click() {
    if (ContourColorWindowVisible()) HideContourColorWindow();
    const int sel = Work().SelectedEffectNumber;
    // A negative number means that no effect is selected.
    if (sel < 0) return;
    ProcessEffect(sel, SliderValue(1), SliderValue(2), SliderValue(3), SliderValue(4), SliderValue(5), false);
}
