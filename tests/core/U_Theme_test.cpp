/*
 * Checks how colours are mapped between dark and light mode and how the mode itself is chosen.
 * LoadTheme takes the mode from the theme setting, or from the legacy file if there is no setting,
 * and stores it in a flag. ThemeColor, ThemeGrey and ThemeSurfaceColor follow that flag, while
 * MapThemeColor and MapThemeGrey are told the direction by their argument. The flag outlives a
 * test, so the fixture sets it back to dark along with resetting the settings.
 */
#include "core/U_Settings.h"
#include "core/U_Theme.h"
#include "tests/support/TempHome.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

class ThemeTest : public ::testing::Test {
protected:
    void SetUp() override { ResetSettingsForTesting(); }
    void TearDown() override {
        ResetSettingsForTesting();
        SetLightModeFlag(false);
    }
    void WriteLegacy(const QByteArray& text) {
        QDir().mkpath(home.documents() + "/Quillory");
        QFile f(LegacyThemeFileName());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    qltest::TempHome home;
};

TEST_F(ThemeTest, DesignedLightColoursAreTonedDownAsShown) {
    // Transcribed "used" column; the derivation must reproduce every row.
    const uint32_t used[kThemePairCount] = {0xD1D4DA, 0xCBD0D7, 0xC6CBD4, 0xE6E6E6, 0xDEE1E4, 0xF1F2F2, 0xDCDEE1,
                                            0xD9DCE0, 0xC6CCD4, 0x8B96A6, 0xA9B2BD, 0xC2C9D3, 0xCBD1D8, 0x8593A6};
    for (int i = 0; i < kThemePairCount; ++i) EXPECT_EQ(ThemePairs()[i].lightUsed, used[i]) << "row " << i + 1;
    EXPECT_EQ(ScaleRGB(0xFFFFFFFF, 0.9), 0x00E6E6E6u);  // 229.5 rounds to even 230, alpha dropped
    // Unlike ScaleRGB, this keeps the alpha byte and darkens only the colour channels.
    EXPECT_EQ(DarkenAlphaColor(0x80FFFFFF), 0x80E6E6E6u);
}

TEST_F(ThemeTest, ColoursMapBothWays) {
    SetLightModeFlag(true);
    EXPECT_EQ(ThemeColor(0xFF111827), 0xFFD1D4DAu);
    EXPECT_EQ(ThemeColor(0x40314158), 0x40F1F2F2u);  // alpha kept
    EXPECT_EQ(MapThemeColor(0xFFD1D4DA, false), 0xFF111827u);
    EXPECT_EQ(MapThemeColor(0xFFC6CBD4, false), 0xFF06121Eu);
    // Half-transparent white turns into black of the same alpha, while opaque white on the next
    // line stays white.
    EXPECT_EQ(ThemeColor(0x80FFFFFF), 0x80000000u);
    EXPECT_EQ(ThemeColor(0xFFFFFFFF), 0xFFFFFFFFu);
    EXPECT_EQ(MapThemeColor(0x80000000, false), 0x80FFFFFFu);
    EXPECT_EQ(ThemeColor(0xFF3B82F6), 0xFF3B82F6u);
    // The colour passed in is replaced in light mode and just its alpha 7F survives; in dark mode
    // it passes unchanged.
    EXPECT_EQ(ThemeSurfaceColor(0x7F123456), 0x7FD1D4DAu);
    SetLightModeFlag(false);
    EXPECT_EQ(ThemeColor(0xFF111827), 0xFF111827u);
    EXPECT_EQ(ThemeSurfaceColor(0x7F123456), 0x7F123456u);
}

TEST_F(ThemeTest, GreysMapBothWays) {
    SetLightModeFlag(true);
    EXPECT_EQ(ThemeGrey(0xFFD5D5D5), 0xFF2A3744u);
    EXPECT_EQ(MapThemeGrey(0xFF2A3744, false), 0xFFD5D5D5u);
    // Greys 181 and 140 both become 7A8699, so the way back can give just one of them: B5B5B5. A
    // grey of 140 does not survive a round trip.
    EXPECT_EQ(ThemeGrey(0xFFB5B5B5), 0xFF7A8699u);  // luminance 181
    EXPECT_EQ(MapThemeGrey(0xFF7A8699, false), 0xFFB5B5B5u);
    EXPECT_EQ(ThemeGrey(0xFF8C8C8C), 0xFF7A8699u);  // 140: lower edge
    EXPECT_EQ(ThemeGrey(0xFF8B8B8B), 0xFF8B8B8Bu);  // 139
    EXPECT_EQ(ThemeGrey(0x00FFFFFF), 0x00FFFFFFu);  // transparent
    EXPECT_EQ(ThemeGrey(0xFF3B82F6), 0xFF3B82F6u);  // saturated
    EXPECT_EQ(ThemeGrey(0x80FFFFFF), 0x802A3744u);
}

TEST_F(ThemeTest, SettingInAnyCaseAndBlanks) {
    SetSetting("theme", "  LiGhT ");
    LoadTheme();
    EXPECT_TRUE(IsLightMode());
    EXPECT_EQ(ThemeStyleResource(), ":/styles/light.qss");
    SetSetting("theme", "dark");
    LoadTheme();
    EXPECT_FALSE(IsLightMode());
    SetSetting("theme", "sepia");
    LoadTheme();
    EXPECT_FALSE(IsLightMode());
}

TEST_F(ThemeTest, LegacyFileIsReadNeverWrittenAndTheSettingWins) {
    WriteLegacy("Light\r\n");
    LoadTheme();
    EXPECT_TRUE(IsLightMode());
    EXPECT_TRUE(QFileInfo::exists(LegacyThemeFileName()));
    // Taking the mode from the legacy file copies nothing into the settings, neither in memory nor
    // on disk.
    EXPECT_TRUE(GetSetting("theme").isEmpty());
    EXPECT_FALSE(QFileInfo::exists(SettingsFileName()));

    SetSetting("theme", "dark");
    LoadTheme();
    EXPECT_FALSE(IsLightMode());

    // SaveTheme stores the current flag, replacing the dark set above, and leaves the legacy
    // file's bytes alone.
    SetLightModeFlag(true);
    SaveTheme();
    EXPECT_EQ(GetSetting("theme"), "light");
    QFile f(LegacyThemeFileName());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("Light\r\n"));
}

TEST_F(ThemeTest, UnreadableLegacyFileGivesDark) {
    QDir().mkpath(LegacyThemeFileName());  // a folder where the file should be
    // Starts from light, so that the dark result has to come from LoadTheme.
    SetLightModeFlag(true);
    LoadTheme();
    EXPECT_FALSE(IsLightMode());
}

}  // namespace
