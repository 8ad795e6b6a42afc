// The main window frame's arithmetic, as tables.
#include "app/doc/U_WindowChrome.h"
#include <gtest/gtest.h>

using namespace chrome;

namespace {

TEST(WindowChrome, ResizeBoundsFollowTheGripAndStopAtTheMinimumSize) {
    const QRectF start(QPointF(100, 100), QPointF(1300, 900));  // 1200 x 800
    const struct {
        int Tag;
        QPointF Delta;
        QRect Want;
    } cases[] = {
        {3, {50, 0}, {150, 100, 1150, 800}},     // left edge in
        {3, {400, 0}, {220, 100, 1080, 800}},    // left stops at right - minimum width; right stays
        {3, {-30, 9}, {70, 100, 1230, 800}},     // the left strip ignores dy
        {4, {-500, 0}, {100, 100, 1080, 800}},   // right stops at left + minimum width
        {1, {0, 100}, {100, 132, 1200, 768}},    // top stops at bottom - minimum height
        {2, {0, 40.6}, {100, 100, 1200, 841}},   // bottom, rounded
        {5, {-20, -10}, {80, 90, 1220, 810}},    // top-left corner
        {6, {20, -10}, {100, 90, 1220, 810}},
        {7, {-20, 10}, {80, 100, 1220, 810}},
        {8, {-900, -900}, {100, 100, 1080, 768}},  // both minimums
    };
    for (const auto& c : cases)
        EXPECT_EQ(RoundedBounds(ComputeResizeBounds(c.Tag, start, c.Delta, 1080, 768)), c.Want) << "tag " << c.Tag;
}

TEST(WindowChrome, MinimumSizeFromTheWorkArea) {
    const struct {
        QSize Work;
        std::optional<QSize> Want;
    } cases[] = {
        {{1920, 1040}, QSize(1080, 768)},
        {{1000, 700}, QSize(984, 684)},
        {{1096, 784}, QSize(1080, 768)},
        {{0, 700}, std::nullopt},
        {{800, -1}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(MinSizeForWorkArea(c.Work), c.Want) << c.Work.width();
    // Below 100 % the design minimum is shown at the view's zoom.
    EXPECT_EQ(MinSizeForWorkArea(QSize(1366, 728), 0.62), QSize(670, 476));
    EXPECT_EQ(MinSizeForWorkArea(QSize(600, 400), 0.62), QSize(584, 384));
}

TEST(WindowChrome, StartRestoreAndMonitorBounds) {
    // 98 % of the screen, centred in the work area (a 40-px panel at the bottom).
    EXPECT_EQ(StartBounds({0, 0, 1920, 1080}, {0, 0, 1920, 1040}), QRect(19, -9, 1882, 1058));
    EXPECT_EQ(StartBounds({0, 0, 1366, 768}, {0, 28, 1366, 740}), QRect(13, 22, 1339, 753));
    // 90 % of the work area for the first restore, at least the minimum size.
    EXPECT_EQ(FirstRestoreBounds({0, 0, 1920, 1040}, {1080, 768}), QRect(96, 52, 1728, 936));
    EXPECT_EQ(FirstRestoreBounds({0, 0, 1100, 800}, {1084, 784}), QRect(8, 8, 1084, 784));
    // Restoring: the remembered bounds, or the work area less 50 on every side.
    EXPECT_EQ(RestoreTarget({10, 20, 800, 600}, {0, 0, 1920, 1040}), QRect(10, 20, 800, 600));
    EXPECT_EQ(RestoreTarget(QRect(), {0, 0, 1920, 1040}), QRect(50, 50, 1820, 940));
    EXPECT_EQ(RestoreTarget({10, 20, 100, 600}, {0, 0, 1920, 1040}), QRect(50, 50, 1820, 940));
    // A window too large for its new monitor becomes 98 % of it, centred; one that fits stays.
    EXPECT_EQ(FitToWorkArea({0, 0, 1800, 1000}, {1920, 0, 1280, 984}), QRect(1933, 10, 1254, 964));
    EXPECT_EQ(FitToWorkArea({2000, 10, 1200, 900}, {1920, 0, 1280, 984}), QRect(2000, 10, 1200, 900));
}

TEST(WindowChrome, WindowButtonsFromTheRightEdge) {
    const struct {
        int Width, Close;
        bool Maximised;
        TWindowButtons Want;
    } cases[] = {
        {1419, 39, false, {1375, 1335, 1295, 1268}},
        {1080, 39, false, {1036, 996, 956, 929}},
        {1920, 39, true, {1881, 1841, 1801, 1774}},
        {1536, 39, true, {1497, 1457, 1417, 1390}},  // 1920 px at scale 1.25
        {2560, 58, false, {2497, 2457, 2417, 2390}},
    };
    for (const auto& c : cases) {
        const TWindowButtons b = LayoutWindowButtons(c.Width, c.Close, c.Maximised);
        EXPECT_EQ(b.Close, c.Want.Close) << c.Width;
        EXPECT_EQ(b.Max, c.Want.Max) << c.Width;
        EXPECT_EQ(b.Min, c.Want.Min) << c.Width;
        EXPECT_EQ(b.Theme, c.Want.Theme) << c.Width;
    }
}

TEST(WindowChrome, AutomaticZoomFromTheWorkArea) {
    const struct {
        QSizeF Work;
        double Want;
    } cases[] = {
        {{1920, 1040}, 1024.0 / 1150}, {{1366, 728}, 712.0 / 1150}, {{2560, 1400}, 1.0},
        {{800, 600}, 584.0 / 1150},    {{700, 500}, 0.5},           {{0, 1000}, 1.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(AutoUIZoom(c.Work), c.Want) << c.Work.width();
    EXPECT_EQ(ZoomPercent(AutoUIZoom({1920, 1040})), 89);
    EXPECT_EQ(ZoomPercent(AutoUIZoom({1366, 728})), 62);
    EXPECT_EQ(ZoomPercent(AutoUIZoom({800, 600})), 51);
    EXPECT_EQ(UIZoomLabel(QStringLiteral("Interface size"), AutoUIZoom({1920, 1040})), QStringLiteral("Interface size: 89%"));
}

TEST(WindowChrome, ZoomSettingTexts) {
    const struct {
        const char* Setting;
        double Want;
    } cases[] = {{"200", 1.5}, {"30", 0.5}, {"abc", 1.0}, {"125", 1.25}, {" 80 ", 0.8}, {"", 0.7}, {"12.5", 1.0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(UIZoomFromSetting(QString::fromLatin1(c.Setting), 0.7), c.Want) << c.Setting;
    EXPECT_DOUBLE_EQ(UIZoomFromSetting(QString(), 0.2), 0.5);  // the automatic value is clamped too
    // Qt's scale factor for a zoom: 1 below 100 %, where the view scales instead.
    const struct {
        double Zoom, Factor, View;
    } factors[] = {{0.2, 1.0, 0.5}, {0.5, 1.0, 0.5}, {0.89, 1.0, 0.89}, {1.0, 1.0, 1.0}, {1.25, 1.25, 1.0}, {1.5, 1.5, 1.0}, {3.0, 1.5, 1.0}};
    for (const auto& c : factors) {
        EXPECT_DOUBLE_EQ(ScaleFactorForZoom(c.Zoom), c.Factor) << c.Zoom;
        EXPECT_DOUBLE_EQ(ViewZoomForZoom(c.Zoom), c.View) << c.Zoom;
    }
}

TEST(WindowChrome, SteamAfterEveryTwentiethSave) {
    EXPECT_EQ(NextSaveCount(QStringLiteral("39")), 40);
    EXPECT_EQ(SteamAfterSave(40), 30000);
    EXPECT_EQ(NextSaveCount(QStringLiteral("40")), 41);
    EXPECT_EQ(SteamAfterSave(41), 0);
    EXPECT_EQ(NextSaveCount(QStringLiteral("many")), 1);
    EXPECT_EQ(NextSaveCount(QString()), 1);
    TSteam s;
    EXPECT_TRUE(s.Start(SteamAfterSave(40)));
    EXPECT_EQ(s.TicksLeft, 300);
}

TEST(WindowChrome, HoverNeverShortensARunningSteamAndWorkPausesIt) {
    TSteam s;
    s.Start(kSaveSteamMs);
    for (int i = 0; i < 100; ++i) s.Tick(false);
    EXPECT_EQ(s.TicksLeft, 200);
    EXPECT_FALSE(s.Start(kHoverSteamMs));  // already running: only extended, here not at all
    EXPECT_EQ(s.TicksLeft, 200);
    const float p = s.Progress;
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(s.Tick(true));  // an effect runs: no tick is lost
    EXPECT_EQ(s.TicksLeft, 200);
    EXPECT_EQ(s.Progress, p);
    for (int i = 0; i < 195; ++i) s.Tick(false);
    EXPECT_EQ(s.TicksLeft, 5);
    s.Start(kHoverSteamMs);  // near its end, hovering gives the longer remaining time
    EXPECT_EQ(s.TicksLeft, 100);
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(s.Tick(false));
    EXPECT_FALSE(s.Tick(false));  // the tick after the last one ends it
    EXPECT_GE(s.Progress, 0.f);
    EXPECT_LT(s.Progress, 1.f);  // the cycle wraps
}

TEST(WindowChrome, SignatureWhiteCurve) {
    const struct {
        int Alpha, Want;
    } cases[] = {{0, 0}, {1, 5}, {64, 94}, {128, 155}, {200, 214}, {255, 255}};
    for (const auto& c : cases) EXPECT_EQ(SignatureWhite(uint8_t(c.Alpha)), c.Want) << c.Alpha;
}

}  // namespace
