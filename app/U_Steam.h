#pragma once
// Steam over the coffee cup of the program bar: 30 s after every twentieth saved picture, 10 s
// when the pointer enters the cup; paused while work runs.
#include "app/doc/U_WindowChrome.h"
#include <QWidget>

class QToolButton;
class TForm1;
class TTimer;

class TSteamAnimation : public QWidget {
    Q_OBJECT
public:
    TSteamAnimation(TForm1& form, QToolButton* cup);
    static TSteamAnimation* Of(const TForm1& form);

    void StartSteam(int durationMs);
    void StopSteam();
    void SteamTimerTick();
    const chrome::TSteam& State() const { return steam_; }
    TTimer* Timer() const { return timer_; }
    // The cup's icon for the current theme, with or without its three steam strokes.
    void UpdateCup();

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    TForm1& f_;
    QToolButton* cup_;
    TTimer* timer_;
    chrome::TSteam steam_;
};

// Builds the steam over the cup SpeedButton9 (once).
void SetupSteam(TForm1& form);
// After every successful save of a picture file: counts it in "saves" and, at every twentieth,
// starts the steam.
void NoteImageSaved(TForm1& form);
