#pragma once
// The splash window: the first window shown. Its artwork (a rounded square, a swirl, the logo and
// the edition word) is drawn by code and fades in once; after 5.5 s it shows the main window and
// hides. The same window comes back as the about window from the logo of the program bar.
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
    // Shown again as the about window, centred over the main window, the animations at their end.
    void ShowAsAbout(QWidget* over);
    // Registers "Inter-Regular.ttf" beside the program when it is there and puts the family on
    // every window of the program.
    static void ApplyInterFontToAllForms();
    // The splash wait in milliseconds: 5500, or QL_SPLASH_MS when that holds a number >= 0.
    static int SplashWaitMs();
    // The opacities of the animated parts ms after the first showing (the about window: the end).
    struct TLook {
        double Rect = 1, Logo = 1, Version = 1, Shadow = 0.85, Back = 1, BackShadow = 0.8, Glow = 0;
    };
    static TLook LookAt(long long ms);
    const TLook& Look() const { return look_; }
    static const char* const kVersion;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void changeEvent(QEvent*) override;

private:
    void AnimTick();
    TTimer* anim_ = nullptr;
    long long shownMs_ = -1;
    bool animated_ = false;
    bool painted_ = false;
    double zoom_ = 1;  // the interface zoom below 100 % it is painted at
    TLook look_;
};

extern TForm2* Form2;
