// The main window in the light and the dark theme: what is on screen, the stored choice, the switch.
#include "app/U_ThemeUI.h"
#include "core/U_Theme.h"
#include "tests/app/AppTestSupport.h"
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace {

class MainWindowThemeTest : public qltest::MainWindowFixture {
protected:
    void TearDown() override {
        MainWindowFixture::TearDown();
        SetLightModeFlag(false);
        qApp->setStyleSheet(QString());
    }

    void Restart() {
        form_.reset();
        form_ = std::make_unique<TForm1>();
        form_->resize(1400, 900);
        form_->show();
        clock_->Advance(10);
    }

    // The colour on screen a few pixels inside the named control's top-left corner.
    QRgb ColourIn(const char* name, QPoint at = QPoint(3, 3)) {
        QWidget* w = F().findChild<QWidget*>(QString::fromLatin1(name));
        if (!w) return 0;
        QApplication::processEvents();
        const QImage shot = F().grab().toImage();
        const QPoint p = w->mapTo(&F(), at) * shot.devicePixelRatio();
        return shot.pixel(p) & 0xFFFFFF;
    }

    struct TSample {
        const char* name;
        QPoint at;
        QRgb dark, light;
    };
    // Program bar, tool bar, effect list panel and parameter panel: each a colour of the theme table.
    const std::vector<TSample> samples_{{"ProgramBarRect", {60, 3}, 0x1F2937, 0xE6E6E6},
                                        {"MainBarRect", {3, 3}, 0x111827, 0xD1D4DA},
                                        {"LeftPanelBody", {3, 3}, 0x1F2937, 0xE6E6E6},
                                        {"ParamsRect", {8, 60}, 0x2D3B51, 0xDCDEE1}};

    void ExpectColours(bool light) {
        for (const TSample& s : samples_)
            EXPECT_EQ(ColourIn(s.name, s.at), light ? s.light : s.dark)
                << s.name << (light ? " light" : " dark") << " got " << std::hex << ColourIn(s.name, s.at);
    }
};

TEST_F(MainWindowThemeTest, StoredLightModeComesUpLight) {
    ExpectColours(false);
    SetSetting(QStringLiteral("theme"), QStringLiteral(" Light "));
    Restart();
    EXPECT_TRUE(IsLightMode());
    ExpectColours(true);
}

TEST_F(MainWindowThemeTest, SwitchingBackAndForthKeepsTheDesignAndStoresTheChoice) {
    F().SetLightMode(true);
    ExpectColours(true);
    EXPECT_EQ(GetSetting(QStringLiteral("theme")), QStringLiteral("light"));
    F().SetLightMode(false);
    ExpectColours(false);
    EXPECT_EQ(GetSetting(QStringLiteral("theme")), QStringLiteral("dark"));
    F().SetLightMode(true);
    ExpectColours(true);
}

TEST_F(MainWindowThemeTest, SunLeadsToLightAndMoonBack) {
    auto* sun = F().findChild<QToolButton*>(QStringLiteral("Sunsvg"));
    auto* moon = F().findChild<QToolButton*>(QStringLiteral("moonsvg"));
    ASSERT_TRUE(sun && moon);
    EXPECT_TRUE(sun->isVisible());
    EXPECT_FALSE(moon->isVisible());
    sun->click();
    EXPECT_TRUE(IsLightMode());
    EXPECT_FALSE(sun->isVisible());
    EXPECT_TRUE(moon->isVisible());
    moon->click();
    EXPECT_FALSE(IsLightMode());
}

TEST_F(MainWindowThemeTest, ControlsMadeLaterFollowTheMode) {
    F().SetLightMode(true);
    F().ShowPauseButton(true);  // styled when it is first shown
    const QString sheet = F().PauseRect->styleSheet();
    EXPECT_TRUE(sheet.contains("color: #2A3744")) << sheet.toStdString();
    EXPECT_TRUE(sheet.contains("rgba(0, 0, 0, 38)")) << sheet.toStdString();
    F().SetLightMode(false);
    EXPECT_TRUE(F().PauseRect->styleSheet().contains("rgba(255,255,255,38)"));
    // The percentage chip over the picture is the same in both themes.
    EXPECT_TRUE(F().PreviewPC->styleSheet().contains("color: #FFFFFF"));
}

}  // namespace
