// Window life: activation, the unsaved-changes question, closing deferred while work runs, the
// run-state queries, the overwrite question, destruction and the housekeeping timer.
#include "app/Unit1.h"
#include "app/U_Canvas.h"
#include "app/U_EffectPanelUI.h"
#include "app/U_Timer.h"
#include "app/U_UiText.h"
#include "app/Unit1_WindowCommands.h"
#include "core/ImageHistory.h"
#include "core/U_DebugLog.h"
#include "core/U_EffectProgress.h"
#include "core/U_EffectRunner.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "platform/Numeric.h"
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QSlider>

namespace {

// Destruction waits this long for running work, then goes on regardless.
constexpr int kDestroyWaitMs = 5000;
// After the engine is shut down, the last workers get this long to hand over.
constexpr int kShutdownGraceMs = 250;

bool DefaultConfirm(const QString& text) {
    return QMessageBox::question(QApplication::activeWindow(), QStringLiteral("Quillory"), text,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace

std::function<bool(const QString&)> ConfirmFn = DefaultConfirm;

bool TForm1::IsEffectRunning() const { return Work().FCurrentEffectNumber != -1; }

bool TForm1::IsBackgroundWorkRunning() const {
    const TWorkState& w = Work();
    return IsEffectRunning() || w.FScriptRunning || w.FBackgroundWorkers > 0;
}

bool TForm1::GetCancel() const {
    WaitWhilePaused();
    return Work().FCancel;
}

void TForm1::HonorDeferredClose() {
    TWorkState& w = Work();
    if (!w.FCloseRequested || IsBackgroundWorkRunning()) return;
    w.FCloseRequested = false;
    close();
}

void TForm1::EndBackgroundWorker() {
    std::atomic<int>& n = Work().FBackgroundWorkers;
    int cur = n.load();
    while (cur > 0 && !n.compare_exchange_weak(cur, cur - 1)) {
    }
    HonorDeferredClose();
}

bool ConfirmOverwrite(const QString& fileName) {
    if (!QFileInfo::exists(fileName)) return true;
    QString text = UiText("The file \"%s\" already exists. Replace it?");
    text.replace(QStringLiteral("%s"), QFileInfo(fileName).fileName());
    return ConfirmFn(text);
}

bool TForm1::FormCloseQuery() {
    const TWorkState& w = Work();
    if (!w.FImageDirty || !w.VAzImage) return true;
    return ConfirmFn(UiText("There are unsaved changes.") + QStringLiteral("\r\n") + UiText("Exit anyway?"));
}

void TForm1::closeEvent(QCloseEvent* e) {
    if (FDestroying) {
        e->accept();
        return;
    }
    if (!FormCloseQuery()) {
        e->ignore();
        return;
    }
    TWorkState& w = Work();
    w.FCancel = true;
    if (IsBackgroundWorkRunning()) {
        // Whoever ends the last piece of work closes the window (and may ask again).
        w.FCloseRequested = true;
        e->ignore();
        return;
    }
    e->accept();
}

void TForm1::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    if (e->type() != QEvent::ActivationChange || FDestroying || !SkPaintBox1) return;
    canvas::TCanvasController& c = SkPaintBox1->Controller();
    if (isActiveWindow()) {
        LayoutWindowButtons();
        for (int k = 0; k < 5; ++k)
            if (TrackBars[k] && ValueLabels[k]) ValueLabels[k]->setText(QString::number(TrackBars[k]->value()));
    } else {
        c.FIsPanning = false;
        c.StopPanGlide();
        c.ZoomInTimer->SetEnabled(false);
        c.ZoomOutTimer->SetEnabled(false);
    }
}

void TForm1::FormDestroy() {
    FDestroying = true;
    TWorkState& w = Work();
    if (SkPaintBox1) SkPaintBox1->Controller().StopPanGlide();
    w.FCancel = true;
    // A paused worker would never reach the cancellation check.
    SetEffectsPaused(false);
    // Workers hand their results over through queued calls; one deadline for all of them, so a
    // worker that never checks for cancellation cannot hold the program up.
    ProcessQueuedUiCallsUntil([this] { return !IsBackgroundWorkRunning() && ActiveEffectRuns() == 0; },
                              kDestroyWaitMs);

    DebugLog(QStringLiteral(">>> FormDestroy begin"));
    try {
        DebugLog(QStringLiteral("  FormDestroy: disable timers"));
        for (TTimer* t : {InitializationTimer, UpdatePreviewTimer, CleanUpTimer, FMonitorCheckTimer})
            if (t) t->SetEnabled(false);
        if (SkPaintBox1) {
            canvas::TCanvasController& c = SkPaintBox1->Controller();
            for (TTimer* t : {c.ZoomInTimer, c.ZoomOutTimer, c.FZoomDebounceTimer, c.FZoomCoalesceTimer})
                if (t) t->SetEnabled(false);
        }

        DebugLog(QStringLiteral("  FormDestroy: AbortProcessing + Sleep"));
        ShutdownEffects();
        w.FCancel = true;
        ProcessQueuedUiCallsUntil([] { return ActiveEffectRuns() == 0; }, kShutdownGraceMs);

        DebugLog(QStringLiteral("  FormDestroy: batch cleanup"));
        w.FBatchRunning = false;
        DebugLog(QStringLiteral("  FormDestroy: script cleanup"));
        w.FScriptRunning = false;

        // A worker still alive now reaches only the engine's idle host from here on: its later
        // steps on this thread never touch the window or the history.
        RemoveEffectHost();

        DebugLog(QStringLiteral("  FormDestroy: history + bitmaps"));
        if (FHistory) FHistory->Flush();
        w.FHistory = nullptr;
        FHistory.reset();
        w.StoredTextureBitmap.reset();
        w.CustomBrushBitmap302.reset();
        w.CustomBrushBitmap303.reset();
        w.CustomBrushBitmap304.reset();

        DebugLog(QStringLiteral("  FormDestroy: nil Skia images"));
        w.VAzImage.reset();
        w.VAzSourceImage.reset();
        DebugLog(QStringLiteral("<<< FormDestroy done"));
    } catch (const std::exception& e) {
        DebugLogException(QStringLiteral("FormDestroy"), e);
        throw;
    }
}

void TForm1::CleanUpTimerTimer() {
    const TWorkState& w = Work();
    if (w.FCurrentEffectNumber == -1 && !w.FManualBrushFrame) UpdateProgressBar(101);
    // Pictures are always raster in memory here, so there is no copy to make.
    TEffectPanel& panel = TEffectPanel::Of(*this);
    panel.HeaderFadeTick();
    if (w.VAzImage && panel.FParamIconsFadeCountdown > 0) RedrawCanvas();
}
