#pragma once
// The interface zoom. Qt cannot rescale a running program, so the zoom is applied when the
// program starts, as Qt's scale factor (QT_SCALE_FACTOR, on top of the monitor's own scale; never
// below 1, see chrome::ScaleFactorForZoom) and below 100 % as a scaled view (app/U_ZoomView); a change in the "Interface size" window is stored at
// once and offers a restart, which goes through the ordinary close (the unsaved-changes question,
// refused while work runs).
#include <QFrame>
#include <functional>

class QLabel;
class QPushButton;
class QSlider;
class TForm1;

// Before the application object exists: reads "uizoom" and sets Qt's scale factor. Leaves a scale
// factor the user set in the environment alone.
void PrepareUIZoomBeforeApplication();
// Qt's scale factor this process runs at (1 when PrepareUIZoomBeforeApplication set none).
double RunningUIZoom();
void SetRunningUIZoomForTesting(double zoom);

// Sets the zoom (clamped), stores it as "uizoom" when save is set, and updates the texts.
void ApplyUIZoom(TForm1& form, double zoom, bool save);
void ShowUIZoomWindow(TForm1& form);

// Starts the program again once the main window has closed (tests replace it).
extern std::function<void()> RestartProgramFn;

class TUIZoomWindow : public QFrame {
    Q_OBJECT
public:
    explicit TUIZoomWindow(TForm1& form);
    static TUIZoomWindow* Of(const TForm1& form);

    void ShowWindow();
    void TrackBarChange();
    void ApplyFromTrackBar();
    void OKClick();
    void CloseClick();
    void RestartClick();

    QLabel* ValueLabel = nullptr;
    QSlider* TrackBar = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CloseBg = nullptr;
    QLabel* RestartLabel = nullptr;
    QPushButton* RestartBtn = nullptr;
    int PctAtOpen = 100;
    QString SettingAtOpen;

protected:
    // Escape is the cross, Enter the OK button.
    void keyPressEvent(QKeyEvent* e) override;

private:
    void UpdateRestartOffer();
    TForm1& f_;
};
