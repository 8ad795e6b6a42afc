#pragma once
// The splash window: the first window shown; after its wait it shows the main window and hides.
#include <QWidget>

class TTimer;

class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    // The window the splash hands over to.
    QWidget* MainForm = nullptr;
    TTimer* Timer1 = nullptr;

    void Timer1Timer();
    // The interface font on every window of the program.
    static void ApplyInterFontToAllForms();
    // The splash wait in milliseconds: 5500, or QL_SPLASH_MS when that holds a number >= 0.
    static int SplashWaitMs();

protected:
    void paintEvent(QPaintEvent*) override;
};

extern TForm2* Form2;
