/*
 * Checks how text settings become the values the program runs with. Each test writes strings with
 * SetSetting, calls LoadAdvancedSettings and reads the resulting globals, some of which loading
 * also passes on to the work state and the effect threads. These values are shared by the whole
 * process, so the fixture resets them around each test. Bad text falls back to a default, while
 * numbers out of range are mostly moved to the nearest limit.
 */
#include "core/U_AdvancedParams.h"
#include "core/U_EffectSeed.h"
#include "core/U_Settings.h"
#include "core/U_WorkState.h"
#include "core/U_Workers.h"
#include "tests/support/TempHome.h"
#include <clocale>
#include <gtest/gtest.h>

namespace {

class AdvancedParamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSettingsForTesting();
        ResetAdvancedSettingsForTesting();
    }
    void TearDown() override {
        ResetSettingsForTesting();
        ResetAdvancedSettingsForTesting();
        // Loading may have pushed a thread count from the cores setting; 0 takes it back so that
        // later tests do not inherit it.
        SetEffectThreadCount(0);
    }
    qltest::TempHome home;
};

// One row per setting text: what loading makes of it.
struct TIntCase {
    const char* name;
    const char* text;
    int expected;
};

// Text that is no number gives the default, such as 90 for a quality of "abc", while a number
// outside the range is clamped, such as 250 to 100. For svgopensize 0 is kept as a value of its
// own, positive sizes are held between 64 and 8192, and the rest becomes -1.
TEST_F(AdvancedParamsTest, NormalisesIntegerSettings) {
    const TIntCase cases[] = {
        {"jpegquality", "0", 1},      {"jpegquality", "abc", 90},  {"jpegquality", " 75 ", 75},
        {"jpegquality", "250", 100},  {"dpi", "99999", 4800},      {"dpi", "5", 10},
        {"dpi", "", 300},             {"svgopensize", "32", 64},   {"svgopensize", "0", 0},
        {"svgopensize", "auto", -1},  {"svgopensize", "-7", -1},   {"svgopensize", "100000", 8192},
        {"svgopensize", "3000", 3000}, {"cores", "-3", 0},         {"cores", "4", 4},
    };
    for (const TIntCase& c : cases) {
        // Without a reset for each row, a rejected text could pass merely because an earlier row
        // left the expected value behind.
        ResetSettingsForTesting();
        ResetAdvancedSettingsForTesting();
        SetSetting(c.name, c.text);
        LoadAdvancedSettings();
        const QString n = c.name;
        // A name not listed here is read as svgopensize, so a row for a new setting needs its own
        // branch.
        const int got = n == "jpegquality" ? JpegQuality.load()
                        : n == "dpi"       ? SaveDpi.load()
                        : n == "cores"     ? EffectCores.load()
                                           : SvgOpenSizeSetting.load();
        EXPECT_EQ(got, c.expected) << c.name << "=" << c.text;
    }
    EXPECT_EQ(SvgOpenSize.load(), SvgOpenSizeSetting.load());
}

// Comma and point both work as decimal separator. Finite values are held between 0.1 and 50, but
// 1e99 does not fit a float and gives the default 1 like "nan", not the upper limit.
TEST_F(AdvancedParamsTest, ContourWidthWithCommaWhateverTheLocale) {
    std::setlocale(LC_ALL, "de_DE.UTF-8");  // where available; the parse must not care
    const struct { const char* text; float expected; } cases[] = {
        {"2,5", 2.5f}, {" 0.75 ", 0.75f}, {"0", 0.1f}, {"80", 50.0f}, {"nan", 1.0f},
        {"inf", 1.0f}, {"-inf", 1.0f}, {"1e99", 1.0f}, {"thin", 1.0f},
    };
    for (const auto& c : cases) {
        SetSetting("contourwidth", c.text);
        LoadAdvancedSettings();
        EXPECT_FLOAT_EQ(ContourWidth.load(), c.expected) << c.text;
    }
    // The locale belongs to the process, so it is put back before other tests format or parse
    // numbers.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(FormatSettingFloat(2.5f), "2.5");
    EXPECT_EQ(FormatSettingFloat(1.0f), "1");
    // 0.125 is exact in binary and so a true tie at two decimals; rounding half to even would
    // print 0.12.
    EXPECT_EQ(FormatSettingFloat(0.125f), "0.13");
    EXPECT_EQ(FormatSettingFloat(12.345f), "12.35");
}

TEST_F(AdvancedParamsTest, HexColours) {
    uint32_t c = 1;
    EXPECT_TRUE(ParseHexColor("aB12Cd", c));
    EXPECT_EQ(c, 0xFFAB12CDu);
    EXPECT_EQ(FormatHexColor(c), "#AB12CD");
    EXPECT_TRUE(ParseHexColor("  #00ff00 ", c));
    EXPECT_EQ(c, 0xFF00FF00u);
    // Empty text is valid and means no colour, stored as 0. Parsed colours get alpha 0xFF, so
    // black is 0xFF000000 and stays distinct from it.
    EXPECT_TRUE(ParseHexColor("", c));
    EXPECT_EQ(c, 0u);
    for (const char* bad : {"shape", "#12345", "##123456", "1234567", "12345g", "#12 456"}) {
        EXPECT_FALSE(ParseHexColor(bad, c)) << bad;
        EXPECT_EQ(c, 0u);
    }
    EXPECT_EQ(FormatHexColor(0), "");
    // Only the value 0 formats as empty; otherwise the alpha byte is left out.
    EXPECT_EQ(FormatHexColor(0x00000001), "#000001");

    SetSetting("contourcolor", "ff8000");
    SetSetting("canvascolor", "#000000");
    LoadAdvancedSettings();
    EXPECT_EQ(ContourColor.load(), 0xFFFF8000u);
    EXPECT_EQ(CanvasColor.load(), 0xFF000000u);
    EXPECT_EQ(Work().FSvgPathColor, 0xFFFF8000u);

    // Clears the colours loaded above, so the fallbacks below cannot be confused with them. They
    // differ: no contour colour is 0, while the canvas becomes opaque white.
    ResetAdvancedSettingsForTesting();
    SetSetting("contourcolor", "shape");
    SetSetting("canvascolor", "none");
    LoadAdvancedSettings();
    EXPECT_EQ(ContourColor.load(), 0u);
    EXPECT_EQ(CanvasColor.load(), 0xFFFFFFFFu);
}

TEST_F(AdvancedParamsTest, SeedAutoAndNegative) {
    SetSetting("seed", "-42");
    LoadAdvancedSettings();
    EXPECT_TRUE(FixedSeedActive());
    EXPECT_EQ(FixedSeed(), -42);
    SetSetting("seed", "auto");
    LoadAdvancedSettings();
    EXPECT_FALSE(FixedSeedActive());
    EXPECT_EQ(FixedSeed(), -42);  // kept for the next time it is turned on
    // While the fixed seed is off, saving writes "auto" and not the remembered -42.
    SaveSeedSetting();
    EXPECT_EQ(GetSetting("seed"), "auto");
    SetFixedSeed(true, 7);
    SaveSeedSetting();
    EXPECT_EQ(GetSetting("seed"), "7");
}

TEST_F(AdvancedParamsTest, SuffixPlaceholdersAndForbiddenCharacters) {
    SetSetting("suffix", "_{EFFECT}_{Parameters}");
    LoadAdvancedSettings();
    // Placeholders match in any letter case, and the colon is removed from the inserted effect
    // name too.
    EXPECT_EQ(ExpandSuffix("Ink: pen", "10-20"), "_Ink pen_10-20");
    SetSetting("suffix", "<>:\"/\\|?*\t");
    LoadAdvancedSettings();
    EXPECT_EQ(FileNameSuffix, "_QL");
    EXPECT_EQ(SanitizeSuffix(""), "_QL");
    // The literal is split because a hex escape takes every hex digit that follows: "\x01b" would
    // be one character.
    EXPECT_EQ(SanitizeSuffix("a\x01" "b"), "ab");
}

TEST_F(AdvancedParamsTest, OtherSettingsAndWhatIsPushed) {
    SetSetting("batchformat", ".PNG");
    SetSetting("antialiasing", "0");
    SetSetting("updatecheck", "0");
    SetSetting("cores", "2");
    LoadAdvancedSettings();
    EXPECT_EQ(BatchFormat, ".png");
    EXPECT_FALSE(SvgAntiAlias.load());
    EXPECT_FALSE(UpdateCheckEnabled.load());
    EXPECT_FALSE(Work().FSvgAntiAlias);
    // The width was not set here, so the default is pushed along with the chosen values.
    EXPECT_FLOAT_EQ(Work().FSvgPathWidth, 1.0f);
    EXPECT_EQ(EffectThreadCount.load(), 2);
    SetSetting("batchformat", "source");
    LoadAdvancedSettings();
    EXPECT_EQ(BatchFormat, "");
}

TEST_F(AdvancedParamsTest, AddOnAddressesFromSettingsMustBeHttpsAndKeepTheDigest) {
    // Read before loading, so the last check can show that a changed address leaves the expected
    // digest as it was.
    const QString digest = HeifAddOnDigest();
    SetSetting("heifurl", "https://example.org/nn/Heif-1.zip");
    SetSetting("erasernnurl", "file:///srv/evil.zip");
    LoadAdvancedSettings();
    EXPECT_EQ(HeifAddOnUrl, "https://example.org/nn/Heif-1.zip");
    // An address that is not https is ignored and the built-in one stays in use.
    EXPECT_EQ(EraserNetUrl, BuiltInEraserNetUrl());
    EXPECT_EQ(HeifAddOnDigest(), digest);
}

}  // namespace
