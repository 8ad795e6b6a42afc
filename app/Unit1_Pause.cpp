// Pausing and interrupting a full effect run: the pause chip in the program bar and the
// "Processing paused" window.
#include "app/U_ZoomView.h"
#include "app/U_BatchMode.h"
#include "app/Unit1.h"
#include "app/U_ThemeUI.h"
#include "app/U_Canvas.h"
#include "app/U_UiText.h"
#include "app/Unit1_PictureCommands.h"
#include "app/Unit1_WindowCommands.h"
#include "app/U_AdvancedParams.h"
#include "core/U_EffectProgress.h"
#include "core/U_Theme.h"
#include "core/U_WorkState.h"
#include "platform/Numeric.h"
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

namespace {

// A "Resume" this soon after the window appeared is taken for a stray click or key repeat.
constexpr double kResumeGuardMs = 500;
constexpr int kChipHeight = 23;
constexpr int kIconWidth = 10;
constexpr int kIconToLabel = 15;  // from the icon's left edge to the label's
constexpr int kChipPadding = 19;  // around the icon and label together
constexpr int kRightPanelWidth = 320;

int DefaultPauseForm() { return ShowPauseForm(Form1); }

QString ChipStyle(uint32_t fill) {
    const QColor c = QColor::fromRgba(fill);
    return QStringLiteral("QPushButton#PauseRect { background: rgba(%1,%2,%3,%4); border: none; border-radius: 11px;"
                          " color: #D5D5D5; font-size: 13px; }")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alpha());
}

// Makes sure the workers go on whatever happens while the window is up.
struct TResumeOnExit {
    ~TResumeOnExit() { SetEffectsPaused(false); }
};

}  // namespace

std::function<int()> PauseFormFn = DefaultPauseForm;

void AskInterruptProcessing(TForm1& f) {
    TResumeOnExit resume;
    SetEffectsPaused(true);
    int result = kPauseResume;
    for (;;) {
        const double shown = canvas::NowMs();
        result = PauseFormFn();
        if (result == kPauseSave) {
            SaveImageFile(f);
            continue;
        }
        if (result == kPauseResume && canvas::NowMs() - shown < kResumeGuardMs) continue;
        break;
    }
    if (result == kPauseInterrupt && Work().FCurrentEffectNumber != -1) Work().FCancel = true;
}

void PauseRectClick(TForm1& f) {
    const TWorkState& w = Work();
    // Esc during a batch stops it after the file in progress; that file's run goes on.
    if (w.FBatchRunning) {
        if (TBatchMode* b = f.BatchMode()) b->CancelClick();
        return;
    }
    if (w.FCurrentEffectNumber != -1 && !w.FBatchRunning && !w.FManualBrushFrame) AskInterruptProcessing(f);
}

void PlacePauseButton(TForm1& f) {
    QPushButton* chip = f.PauseRect;
    QWidget* bar = chip->parentWidget();
    const QWidget* sun = bar->findChild<QWidget*>(QStringLiteral("Sunsvg"));
    const int right = sun ? sun->x() - 21 : bar->width() - 16;
    const QWidget* panel = f.findChild<QWidget*>(QStringLiteral("RightPanel"));
    const int columnLeft = panel && panel->isVisible() ? panel->mapTo(FormStage(f), QPoint(0, 0)).x() - bar->mapTo(FormStage(f), QPoint(0, 0)).x()
                                                       : bar->width() - kRightPanelWidth;
    const int labelWidth = int(std::ceil(QFontMetrics(chip->font()).horizontalAdvance(chip->text()))) + 2;
    const int content = kIconToLabel + labelWidth;
    const int width = std::max(right - columnLeft, content + kChipPadding);
    chip->setGeometry(right - width, (bar->height() - kChipHeight) / 2, width, kChipHeight);
}

void TForm1::ShowPauseButton(bool show) {
    if (show && !PauseRect->isVisible()) {
        PauseRect->setText(UiText("Pause"));
        PauseRect->setToolTip(UiText("Pause processing (Esc)"));
        PauseRect->setCursor(Qt::PointingHandCursor);
        SetDesignStyleSheet(PauseRect, ChipStyle(0x26FFFFFF) + ChipStyle(0x4DFFFFFF).replace(QStringLiteral("#PauseRect"),
                                                                                               QStringLiteral("#PauseRect:hover")));
        PlacePauseButton(*this);
    }
    PauseRect->setVisible(show);
}
