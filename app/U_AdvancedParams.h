#pragma once
// The small windows of the main window, built on TAdvWindow: the add-on offer and download window
// (eraser network and HEIF decoder), the "Processing paused" window and the "Clear the canvas"
// colour window; and when the two add-ons are offered. Each is made for one showing and freed.
#include "app/U_AdvWindow.h"
#include "app/doc/U_AddOnTransfer.h"

#include <QColor>
#include <cstdint>

class QLabel;
class QProgressBar;
class TPipetteButton;

// Modal results of these windows.
constexpr int kModalOK = 1, kModalCancel = 2, kModalAbort = 3, kModalYes = 6;

class TEraserNetForm : public TAdvWindow {
    Q_OBJECT
public:
    TEraserNetForm(QWidget* owner, QString title, QString offer, int sizeMB, TAddOnTransfer::TFetch fetch);
    void Build();
    void DownloadClick();
    void ShowDownloadProgress(qint64 done, qint64 total);

    TAddOnTransfer& Transfer() { return transfer_; }
    QLabel* FOfferLabel = nullptr;
    QLabel* FStatus = nullptr;
    QProgressBar* FBar = nullptr;
    QPushButton* FDownloadButton = nullptr;
    QPushButton* FOtherButton = nullptr;
    int Result() const { return result_; }

protected:
    // Refused while the transfer runs: the transfer is asked to stop and the window closes when it has.
    void done(int r) override;

private:
    void DownloadFinished(TAddOnTransfer::TState end);
    void OtherClick();
    QString FTitle, FOffer;
    int FSizeMB;
    TAddOnTransfer transfer_;
    int result_ = kModalCancel;
    int buttonsY_ = 0;
};

class TPauseForm : public TAdvWindow {
    Q_OBJECT
public:
    using TAdvWindow::TAdvWindow;
    void Build();
    QPushButton *InterruptButton = nullptr, *SaveButton = nullptr, *ResumeButton = nullptr;
};

class TCanvasColorForm : public TAdvWindow {
    Q_OBJECT
public:
    using TAdvWindow::TAdvWindow;
    void Build();
    void SetCanvasColor(uint32_t value);
    uint32_t Color = 0xFFFFFFFFu;

    TAdvColorPanel* FColorPanel = nullptr;
    QLineEdit* FHexEdit = nullptr;
    QWidget* FPreview = nullptr;
    QPushButton* FCancelBtn = nullptr;
    QPushButton* FClearBtn = nullptr;
    QList<QPushButton*> FPresets;
    QWidget* FPipette = nullptr;

private:
    void HexChanged(const QString& text);
    bool FSyncing = false;
};

// Shows the add-on window modally; the transfer calls fetch on a worker thread.
void ShowAddOnWindow(QWidget* owner, const QString& title, const QString& offer, int sizeMB, TAddOnTransfer::TFetch fetch);
void ShowEraserNetWindow(QWidget* owner);
void ShowHeifWindow(QWidget* owner);
// Offers the HEIF add-on for a ".heic"/".heif" file while the system has no libheif and the build
// holds the add-on's address and digest. True when the decoder is there afterwards.
bool OfferHeifAddOn(QWidget* owner, const QString& fileName);
// The first time the eraser is switched on without its network, when the build can download it.
void OfferEraserAddOnOnce(QWidget* owner);
// The pause window's answer (kPauseResume, kPauseInterrupt, kPauseSave).
int ShowPauseForm(QWidget* owner);
// The canvas-colour window; on "Clear" stores the colour in CanvasColor and "canvascolor".
bool AskCanvasColor(QWidget* owner, QColor& color);
// The Advanced settings dialog with its hooks into the program.
void InstallAdvancedSettingsHooks(QWidget* owner);
