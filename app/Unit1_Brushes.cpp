// Custom brushes of the brush effects: the side window's load and reset buttons, the brush picker
// and storing the loaded tips for the selected effect.
#include "app/Unit1.h"

#include "app/U_BrushOptimizerUI.h"
#include "app/U_BrushPickerUI.h"
#include "app/U_ThemeUI.h"
#include "app/U_Timer.h"
#include "app/U_UiText.h"
#include "app/U_dictionaryUI.h"
#include "app/doc/U_CustomBrushes.h"
#include "assets/U_repository.h"
#include "core/U_DebugLog.h"
#include "core/U_EffectCatalogue.h"
#include "core/U_WorkState.h"
#include "painters/U_PainterBridge.h"
#include <QFileDialog>
#include <QFrame>
#include <QPushButton>

// Takes brush files from the user, turns them into tip pictures and stores these in the working
// state for the selected effect. LoadCustomBrushFiles either loads the tips at once or opens the
// picker overlay, and both ways meet in ApplyLoadedBrushes. From there the tips go straight into
// use and a new preview is scheduled, or the optimiser panel turns them into brush records first.
// New tips are refused while that optimiser runs. UpdateBrushButtons has to follow each change,
// because the reset button and the window height mirror the working state.
std::function<QStringList(QWidget*, const QString&, const QString&)> TForm1::OpenFilesFn =
    [](QWidget* parent, const QString& title, const QString& filter) {
        return QFileDialog::getOpenFileNames(parent, title, QString(), filter);
    };

void TForm1::FillBrushesWindow(QFrame* window) {
    auto make = [window](const char* text, int top) {
        auto* b = new QPushButton(UiText(text), window);
        // The first button covers y 14 to 50, so the second one at 64 leaves a gap of 14 px.
        b->setGeometry(12, top, 201, 36);
        b->setCursor(Qt::PointingHandCursor);
        SetStyleName(b, QStringLiteral("mybuttonstyle"));
        return b;
    };
    TestBrushButton = make("Load custom brushes", 14);
    ResetBrushesButton = make("Reset brushes", 64);
    connect(TestBrushButton, &QPushButton::clicked, this, &TForm1::TestBrushButtonClick);
    connect(ResetBrushesButton, &QPushButton::clicked, this, &TForm1::ResetBrushesButtonClick);
    // Sets the first visibility of the reset button and the matching window height, so it has to
    // come after the button is created.
    UpdateBrushButtons();
}

void TForm1::TestBrushButtonClick() {
    // Entries are separated by ";;". The patterns stay outside UiText, so a translation changes
    // only the captions and not the extensions matched.
    const QString filter = UiText("Brush files") + QStringLiteral(" (*.png *.zip *.abr *.afbrushes);;") +
                           UiText("PNG images") + QStringLiteral(" (*.png);;") + UiText("ZIP archives") +
                           QStringLiteral(" (*.zip);;") + UiText("Photoshop brushes") + QStringLiteral(" (*.abr);;") +
                           UiText("Affinity brushes") + QStringLiteral(" (*.afbrushes);;") + UiText("All files") +
                           QStringLiteral(" (*)");
    // An unset function counts as a cancelled dialog: both give an empty list, and nothing is
    // loaded.
    const QStringList files = OpenFilesFn ? OpenFilesFn(this, UiText("Select brush files"), filter) : QStringList();
    if (files.isEmpty()) return;
    LoadCustomBrushFiles(files);
}

void TForm1::LoadCustomBrushFiles(const QStringList& files) {
    if (BrushOptimizerRunning()) {
        DebugLog(QStringLiteral("Custom brushes: refused, the brush optimiser is running"));
        return;
    }
    // With the picker the tips arrive later through OnPicked, so nothing has been applied yet when
    // this returns.
    if (BrushPickerNeeded(files)) {
        ShowBrushPickerFrame(files);
        return;
    }
    std::vector<gfx::ImagePtr> tips;
    CreateForm3()->LoadBrushBitmaps(files, tips, {});
    ApplyLoadedBrushes(tips);
}

void TForm1::ApplyLoadedBrushes(const std::vector<gfx::ImagePtr>& brushes) {
    // Checked again here because picked tips come in long after the check in LoadCustomBrushFiles.
    if (BrushOptimizerRunning()) {
        DebugLog(QStringLiteral("Custom brushes: refused, the brush optimiser is running"));
        return;
    }
    TForm3* repo = CreateForm3();
    // The effect number is read now, so tips from the picker go to the effect selected at
    // confirmation, not the one selected when the picker opened.
    switch (ApplyLoadedBrushesTo(Work(), *repo, brushes, Work().SelectedEffectNumber)) {
        case TBrushApplyResult::NoTips:
            // The loader has already named the file it could not read.
            if (!repo->BrushErrorShown) ShowMessage(UiText("Error loading custom brushes"));
            return;
        // No preview is scheduled on this path; the callback in ShowBrushOptimizer does that when
        // the records are there.
        case TBrushApplyResult::Optimizer:
            // The brush optimiser takes the sheet from here once it exists.
            DebugLog(QStringLiteral("Custom brushes: %1 tips kept for 309").arg(Work().CustomBrushSheetCount309));
            // After the brush picker's overlay has closed (its close is queued behind this call).
            QMetaObject::invokeMethod(
                this, [this] { QMetaObject::invokeMethod(this, [this] { ShowBrushOptimizer(); }, Qt::QueuedConnection); },
                Qt::QueuedConnection);
            return;
        case TBrushApplyResult::Applied:
            break;
    }
    TWorkState& w = Work();
    // Effects that paint from brush records need the masks of the sheet converted. A new vector
    // replaces the shared pointer, so anyone still holding the old one keeps an unchanged set.
    if (w.CustomBrushSheet312 && EffectCustomBrushes(w.SelectedEffectNumber) == TCustomBrushes::BrushRecords)
        w.CustomBrushes312 = std::make_shared<const std::vector<TOPBrush>>(
            BrushesFromTipMasks(SheetTipMasks(w.CustomBrushSheet312, w.CustomBrushSheetCount312)));
    UpdateBrushButtons();
    UpdatePreviewTimer->SetEnabled(true);
}

void TForm1::ShowBrushPickerFrame(const QStringList& files) {
    auto* picker = new TFrameBrushPicker(this);
    // Set before the overlay is shown, so a pick always finds its receiver.
    picker->OnPicked = [this](TFrameBrushPicker* sender, const std::vector<gfx::ImagePtr>& brushes) {
        OnBrushPickerPicked(sender, brushes);
    };
    ShowOverlay(picker);
    FitTranslatedTexts(picker);
    picker->AfterShow();
    picker->LoadFiles(files);
}

void TForm1::OnBrushPickerPicked(QObject*, const std::vector<gfx::ImagePtr>& brushes) { ApplyLoadedBrushes(brushes); }

void TForm1::ResetBrushesButtonClick() {
    ResetCustomBrushesFor(Work(), Work().SelectedEffectNumber);
    UpdateBrushButtons();
    UpdatePreviewTimer->SetEnabled(true);
}

void TForm1::UpdateBrushButtons() {
    // Null until FillBrushesWindow has run; calls before that do nothing.
    if (!ResetBrushesButton) return;
    const bool on = CustomBrushesOnFor(Work(), Work().SelectedEffectNumber);
    ResetBrushesButton->setVisible(on);
    if (QWidget* window = ResetBrushesButton->parentWidget())
        window->setFixedHeight(on ? kBrushesWindowHeightOn : kBrushesWindowHeightOff);
}

bool TForm1::BrushOptimizerRunning() const {
    // The cast gives null both for no overlay and for another kind of panel, and either counts as
    // not running.
    auto* panel = qobject_cast<TFrameBrushOptimizer*>(OverlayFrame());
    return panel && panel->Running();
}

void TForm1::ShowBrushOptimizer() {
    TWorkState& w = Work();
    // This runs from a queued call, so the sheet is looked up again instead of being taken for
    // granted.
    if (!w.CustomBrushSheet309) return;
    auto* panel = new TFrameBrushOptimizer(this);
    ShowOverlay(panel);
    if (OverlayFrame() != panel) return;  // another panel is open: refused (and freed)
    FitTranslatedTexts(panel);
    panel->Run(SheetTipMasks(w.CustomBrushSheet309, w.CustomBrushSheetCount309),
               [this](const std::vector<TOPBrush>& brushes) {
                   TWorkState& ws = Work();
                   ws.CustomBrushes309 = std::make_shared<const std::vector<TOPBrush>>(brushes);
                   // An empty result still leaves a non-null pointer, so this flag is what tells
                   // whether there are brushes to use.
                   ws.CustomBrushesOn309 = !brushes.empty();
                   UpdateBrushButtons();
                   UpdatePreviewTimer->SetEnabled(true);
               });
}
