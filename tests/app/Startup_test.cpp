/*
 * Tests what happens between the start of the program and its first picture: the startup error
 * text, the splash wait, the hand-over to the main window, the interface zoom and a picture named
 * on the command line. Time in the timer tests comes from a TFakeTimerClock that stands before the
 * timer is made and moves only through Advance, so intervals are checked to the millisecond
 * without waiting. The window tests put a setting in the store and then build the main window
 * anew, because the zoom is checked on a freshly started window.
 */
#include "tests/app/AppTestSupport.h"
#include "app/Splash.h"
#include "app/U_Startup.h"
#include <algorithm>

namespace {

TEST(Startup, ErrorText) {
    EXPECT_EQ(StartupErrorText(QStringLiteral("boom")),
              QStringLiteral("Quillory startup error: boom\n\nThe application will now exit."));
}

TEST(Startup, SplashWaitFromTheEnvironment) {
    // The variable is read at each call. Zero is a valid wait and not the same as unset; text that
    // is no number gives the default of 5500, just as a missing variable does.
    qputenv("QL_SPLASH_MS", "0");
    EXPECT_EQ(TForm2::SplashWaitMs(), 0);
    qputenv("QL_SPLASH_MS", "250");
    EXPECT_EQ(TForm2::SplashWaitMs(), 250);
    qputenv("QL_SPLASH_MS", "soon");
    EXPECT_EQ(TForm2::SplashWaitMs(), 5500);
    qunsetenv("QL_SPLASH_MS");
    EXPECT_EQ(TForm2::SplashWaitMs(), 5500);
}

TEST(Timer, EnablingAnEnabledTimerKeepsItsInterval) {
    TFakeTimerClock clock;
    TTimer t(nullptr, 500, false);
    int ticks = 0;
    t.OnTimer = [&] { ++ticks; };
    t.SetEnabled(true);
    clock.Advance(400);
    // Must not restart the running interval: 400 + 100 gives the first tick at 500 ms, where a
    // restart would put it off to 900.
    t.SetEnabled(true);
    clock.Advance(100);
    EXPECT_EQ(ticks, 1);
    clock.Advance(500);
    EXPECT_EQ(ticks, 2);
    t.SetEnabled(false);
    clock.Advance(300);
    t.SetEnabled(true);  // from disabled: a new interval
    clock.Advance(499);
    EXPECT_EQ(ticks, 2);
    clock.Advance(1);
    EXPECT_EQ(ticks, 3);
}

TEST(Timer, HandlerMayDisableItself) {
    TFakeTimerClock clock;
    TTimer t(nullptr, 10, true);
    int ticks = 0;
    t.OnTimer = [&] {
        ++ticks;
        t.SetEnabled(false);
    };
    clock.Advance(100);
    EXPECT_EQ(ticks, 1);
}

TEST(Timer, SplashHandsOverToTheMainWindow) {
    qltest::EnsureApp();
    TFakeTimerClock clock;
    // Set only around the construction, so later tests don't inherit it.
    qputenv("QL_SPLASH_MS", "5500");
    TForm2 splash;
    qunsetenv("QL_SPLASH_MS");
    QWidget main;
    splash.MainForm = &main;
    splash.show();
    clock.Advance(5499);
    EXPECT_FALSE(main.isVisible());
    clock.Advance(1);
    EXPECT_TRUE(main.isVisible());
    EXPECT_FALSE(splash.isVisible());
    EXPECT_FALSE(splash.Timer1->Enabled());
}

class StartupWindowTest : public qltest::MainWindowFixture {
protected:
    // A new main window started with the settings now in the store.
    void Restart() {
        // Destroys the old window before the new one is built; assigning alone would construct the
        // second while the first still lives.
        form_.reset();
        form_ = std::make_unique<TForm1>();
        form_->show();
        Clock().Advance(10);
    }
};

TEST_F(StartupWindowTest, InterfaceZoomFromTheSetting) {
    // "text" is no number and gives 1.0; 300 means 3.0 and is limited to 1.5; 20 means 0.2 and is
    // raised to 0.5; 80 lies within the limits.
    const struct {
        const char* Setting;
        double Zoom;
    } cases[] = {{"text", 1.0}, {"300", 1.5}, {"20", 0.5}, {"80", 0.8}};
    for (const auto& c : cases) {
        SetSetting(QStringLiteral("uizoom"), QString::fromLatin1(c.Setting));
        Restart();
        EXPECT_DOUBLE_EQ(F().FUIZoom, c.Zoom) << c.Setting;
    }
}

// Without a setting the window takes the automatic value. That value comes from the monitor
// once the window chrome measures it; until then it is 1, so this checks only that an empty
// setting takes the automatic value (limited to 0.5..1.5), not how that value is found.
TEST_F(StartupWindowTest, EmptyZoomSettingTakesTheAutomaticValue) {
    SetSetting(QStringLiteral("uizoom"), QString());
    Restart();
    EXPECT_DOUBLE_EQ(F().FUIZoom, std::clamp(F().ComputeAutoUIZoom(), 0.5, 1.5));
}

TEST_F(StartupWindowTest, PictureArgumentOpensAfterTheFirstShowing) {
    const QString file = home_->path() + QStringLiteral("/start.png");
    QImage img(30, 20, QImage::Format_ARGB32);
    img.fill(Qt::green);
    ASSERT_TRUE(img.save(file));

    // Entry 0 is the program name and entry 1 the picture. A path without a file leaves the window
    // empty.
    F().HandleCommandLine({QStringLiteral("quillory"), home_->path() + QStringLiteral("/missing.png")});
    EXPECT_FALSE(Work().VAzImage);
    F().HandleCommandLine({QStringLiteral("quillory"), QStringLiteral("-psn_0_1234"), file});
    EXPECT_FALSE(Work().VAzImage) << "only the first argument counts";
    F().HandleCommandLine({QStringLiteral("quillory"), file});
    ASSERT_TRUE(Work().VAzImage);
    EXPECT_EQ(Work().VAzImage->size(), QSize(30, 20));
    EXPECT_EQ(Work().VAzSourceImage, Work().VAzImage);
    EXPECT_EQ(Work().FSourceFileName, file);
    EXPECT_TRUE(F().UpdatePreviewTimer->Enabled());
}

}  // namespace
