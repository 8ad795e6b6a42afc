#pragma once
// The user-interface side of effect runs. The main window implements it; every call happens on the
// user-interface thread. Without a host (tests, the hidden test mode) nothing is shown and
// IsEffectCancelled answers false.
#include "gfx/Image.h"
#include <QSize>
#include <QString>
#include <array>

class IEffectHost {
public:
    virtual ~IEffectHost() = default;

    // A message box with an already translated text.
    virtual void ShowMessage(const QString& text) {}
    // Progress display: 0..100 percent; 101 ends the display.
    virtual void UpdateProgressBar(int percent) {}
    virtual void HidePreviewPercent() {}
    // Repaints the canvas after VAzImage changed.
    virtual void RedrawCanvas() {}
    // Saves the displayed and source picture into the undo history (no eraser mask).
    virtual void SaveToHistory(const gfx::ImagePtr& display, const gfx::ImagePtr& source) {}

    // The preview image's size in device-independent pixels, each rounded; empty without one.
    virtual QSize PreviewViewSize() { return {}; }
    // Draws a finished preview scaled into a displayW x displayH preview bitmap (cleared first in
    // the theme's background colour).
    virtual void ShowPreviewResult(const gfx::ImagePtr& result, int displayW, int displayH) {}
    // An intermediate preview picture at its own size, with the percentage label (visible for
    // 0 < percent <= 100).
    virtual void ShowPreviewFeedback(const gfx::ImagePtr& picture, int percent) {}
    // Only the percentage label of the preview.
    virtual void ShowPreviewPercent(int percent) {}

    // The preview timer: enable, disable, or restart (disable then enable).
    virtual void SetPreviewTimerEnabled(bool enabled) {}
    virtual void RestartPreviewTimer() {}

    // Closes the main window (a close asked for while the run went on).
    virtual void CloseMainWindow() {}
    // Shows "The effect could not be completed." with the reason.
    virtual void EffectFailed(const QString& why) {}
    // The raster result of 309, 506 or 507 with its sliders, for the "SVG format" switch.
    virtual void NotePaletteKnifeResult(int effectNumber, const std::array<int, 5>& params) {}
    // Tool workers, a script or an effect run in progress.
    virtual bool IsBackgroundWorkRunning();
    // True while the window is being destroyed: feedback pictures are then dropped.
    virtual bool IsDestroying() { return false; }
    // Translation of a fixed text (default: the text itself).
    virtual QString Translate(const QString& english) { return english; }
};

// Installs the host (null removes it). The main window installs itself when it is created and
// removes itself before it is destroyed.
void SetEffectHost(IEffectHost* host);
// The host, or a do-nothing host when none is installed.
IEffectHost& EffectHost();
// True while a host is installed; safe from any thread.
bool EffectHostExists();
