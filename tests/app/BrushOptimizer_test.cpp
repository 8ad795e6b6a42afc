// The brush optimiser panel in the main window's overlay, offscreen: the hand-over, the log line
// and the closing; skipping; the fill text; closing mid-run; a second load while it runs.
#include "tests/app/AppTestSupport.h"
#include "app/U_BrushOptimizerUI.h"
#include "app/U_EffectPanelUI.h"
#include "core/U_DebugLog.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

using qltest::MainWindowFixture;

// The mask is 256 by 256 bytes, row by row, with the square centred on 128: side 100 fills rows
// and columns 78 to 177. An odd side loses one pixel, since side / 2 rounds down.
std::vector<uint8_t> Square(int side) {
    std::vector<uint8_t> m(65536, 0);
    for (int y = 128 - side / 2; y < 128 + side / 2; ++y)
        for (int x = 128 - side / 2; x < 128 + side / 2; ++x) m[size_t(y) * 256 + size_t(x)] = 255;
    return m;
}

// Dots 16 pixels apart: the tightest rectangle is almost empty.
std::vector<uint8_t> Dots() {
    std::vector<uint8_t> m(65536, 0);
    // Fifteen positions each way, 8 to 232, give 225 set pixels in a rectangle of 225 by 225. That
    // is about 0.4 %, which the panel shows as 0% filled.
    for (int y = 8; y < 248; y += 16)
        for (int x = 8; x < 248; x += 16) m[size_t(y) * 256 + size_t(x)] = 255;
    return m;
}

class BrushOptimizerPanel : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        SetDebugLogEnabledForTesting(true);
        // The old log is removed so that Log() returns only what the running test caused.
        QFile::remove(DebugLogFileName());
    }
    void TearDown() override {
        SetDebugLogEnabledForTesting(false);
        MainWindowFixture::TearDown();
    }
    // Processes the window's events (timers, queued calls, deferred deletes) until done().
    static bool Pump(const std::function<bool()>& done, int timeoutMs = 20000) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > timeoutMs) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // processEvents() does not by itself deliver the deletions asked for with
            // deleteLater() here, so they are sent explicitly. Without this, waiting for a closed
            // panel to be destroyed would run into the timeout.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        return true;
    }
    // The returned pointer is good only until the panel closes and is deleted, so tests stop using
    // it by then or watch the panel through a QPointer.
    TFrameBrushOptimizer* Open() {
        auto* p = new TFrameBrushOptimizer(&F());
        F().ShowOverlay(p);
        EXPECT_EQ(F().OverlayFrame(), p);
        return p;
    }
    QString Log() {
        QFile f(DebugLogFileName());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    struct TGot {
        int Calls = 0;
        std::vector<TOPBrush> Brushes;
    };
    // The callback keeps a reference to got, which must therefore outlive the run. Calls is
    // counted so that a missing or a repeated hand-over shows.
    TFrameBrushOptimizer::TDone Into(TGot& got) {
        return [&got](const std::vector<TOPBrush>& b) {
            ++got.Calls;
            got.Brushes = b;
        };
    }
};

}  // namespace

TEST_F(BrushOptimizerPanel, AnEmptyListHandsOverNothingLogsAndCloses) {
    TGot got;
    // With no masks the hand-over happens inside Run() itself, so the call is counted before any
    // event is processed; closing the overlay still takes the event loop.
    ASSERT_TRUE(Open()->Run({}, Into(got)));
    EXPECT_EQ(got.Calls, 1);
    EXPECT_TRUE(got.Brushes.empty());
    ASSERT_TRUE(Pump([&] { return F().OverlayFrame() == nullptr; }));
    EXPECT_TRUE(Log().contains(QStringLiteral("Brush optimiser: 0 brushes in "))) << qPrintable(Log());
    EXPECT_TRUE(Log().contains(QStringLiteral("Overlay: closed")));
}

TEST_F(BrushOptimizerPanel, EscGivesTheBrushesOfAWatchedRunAndFillTextsShow) {
    const std::vector<std::vector<uint8_t>> masks = {Square(100), std::vector<uint8_t>(65536, 0), Dots()};
    TGot watched, skipped;
    TFrameBrushOptimizer* p = Open();
    QString last;
    // The panel's text is read inside the callback, at the moment of the hand-over, since the
    // panel closes soon afterwards.
    ASSERT_TRUE(p->Run(masks, [&](const std::vector<TOPBrush>& b) {
        Into(watched)(b);
        last = p->Info()->text();
    }));
    // The full square shows 100 % while it is held on screen.
    ASSERT_TRUE(Pump([&] { return watched.Calls || p->Info()->text().contains(QStringLiteral("100% filled")); }));
    // The wait above also ends when the run is over, so this check tells a text that was seen from
    // one that was missed.
    ASSERT_EQ(watched.Calls, 0);
    EXPECT_EQ(p->Info()->text(), QStringLiteral("Brush 1 of 3: 100% filled (Esc to skip)"));
    ASSERT_TRUE(Pump([&] { return watched.Calls == 1; }));
    EXPECT_EQ(last, QStringLiteral("Brush 3 of 3: 0% filled (Esc to skip)"));
    ASSERT_TRUE(Pump([&] { return F().OverlayFrame() == nullptr; }));

    p = Open();
    ASSERT_TRUE(p->Run(masks, Into(skipped)));
    // The key goes to the button, as it does when the button has the focus. Skipping may change
    // only what is shown: the brushes are compared byte for byte with those of the watched run.
    QTest::keyClick(static_cast<QWidget*>(p->SkipButton()), Qt::Key_Escape);
    ASSERT_TRUE(Pump([&] { return skipped.Calls == 1; }));
    ASSERT_EQ(watched.Brushes.size(), 2u) << "the empty mask gives no brush";
    ASSERT_EQ(skipped.Brushes.size(), 2u);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(skipped.Brushes[i].Px, watched.Brushes[i].Px) << i;
    ASSERT_TRUE(Pump([&] { return F().OverlayFrame() == nullptr; }));
}

TEST_F(BrushOptimizerPanel, ClosingMidRunHandsNothingOverAndRestoresTheCursor) {
    TGot got;
    TFrameBrushOptimizer* p = Open();
    ASSERT_TRUE(p->Run({Square(60), Square(80), Square(120)}, Into(got)));
    EXPECT_EQ(F().cursor().shape(), Qt::WaitCursor);
    QPointer<TFrameBrushOptimizer> alive(p);
    // Text on the panel shows that the run is under way, so the close really falls in the middle
    // of it.
    ASSERT_TRUE(Pump([&] { return !p->Info()->text().isEmpty(); }));
    F().CloseOverlay();
    ASSERT_TRUE(Pump([&] { return alive.isNull(); }));
    QTest::qWait(400);  // longer than the rest of the run would have taken
    EXPECT_EQ(got.Calls, 0);
    EXPECT_NE(F().cursor().shape(), Qt::WaitCursor);
}

TEST_F(BrushOptimizerPanel, ASecondLoadIsRefusedWhileItRuns) {
    TGot got;
    TFrameBrushOptimizer* p = Open();
    ASSERT_TRUE(p->Run({Square(60), Square(90)}, Into(got)));
    TGot second;
    EXPECT_FALSE(p->Run({Square(30)}, Into(second)));
    EXPECT_TRUE(F().BrushOptimizerRunning());
    // A marker value: had ApplyLoadedBrushes() gone through with its empty list, the count would
    // no longer be 7.
    Work().CustomBrushSheetCount309 = 7;
    F().ApplyLoadedBrushes({});
    EXPECT_EQ(Work().CustomBrushSheetCount309, 7) << "nothing loaded under the running panel";
    EXPECT_TRUE(Log().contains(QStringLiteral("refused")));
    ASSERT_TRUE(Pump([&] { return got.Calls == 1; }));
    EXPECT_EQ(second.Calls, 0);
    EXPECT_EQ(got.Brushes.size(), 2u);
    ASSERT_TRUE(Pump([&] { return F().OverlayFrame() == nullptr; }));
}

TEST_F(BrushOptimizerPanel, TheKnifesSheetBecomesItsBrushes) {
    // Two tips in a sheet of 256-pixel cells (their alpha is the mask).
    QImage sheet(512, 256, QImage::Format_ARGB32);
    sheet.fill(Qt::transparent);
    // The first tip is 60 by 140 pixels in the left cell, the second 180 by 50 in the right one.
    // The upright first tip therefore has to be turned to come out as 140 by 60.
    for (int y = 60; y < 200; ++y)
        for (int x = 30; x < 90; ++x) sheet.setPixelColor(x, y, QColor(0, 0, 0, 255));
    for (int y = 100; y < 150; ++y)
        for (int x = 300; x < 480; ++x) sheet.setPixelColor(x, y, QColor(0, 0, 0, 200));
    const QImage px = sheet.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    Work().CustomBrushSheet309 = gfx::Image::CopyPixels(512, 256, px.constBits(), size_t(px.bytesPerLine()));
    Work().CustomBrushSheetCount309 = 2;
    F().ShowBrushOptimizer();
    ASSERT_TRUE(F().BrushOptimizerRunning());
    ASSERT_TRUE(Pump([&] { return F().OverlayFrame() == nullptr; }));
    ASSERT_TRUE(Work().CustomBrushes309);
    ASSERT_EQ(Work().CustomBrushes309->size(), 2u);
    EXPECT_TRUE(Work().CustomBrushesOn309);
    EXPECT_EQ((*Work().CustomBrushes309)[0].W, 140);  // the long side first
    EXPECT_EQ((*Work().CustomBrushes309)[0].H, 60);
}

// The tips of the test brush folder through "Load custom brushes" of the palette knife, looked at
// in both themes: the cell keeps its colour and the turned tip shows white on it. With
// QL_SHOT_DIR=<folder> the pictures are saved for a look by eye.
TEST_F(BrushOptimizerPanel, RealTipsInBothThemes) {
    const QString dir = QString::fromLocal8Bit(qgetenv("QL_SHOT_DIR"));
    if (!dir.isEmpty()) QDir().mkpath(dir);
    const QString tips = QStringLiteral(QL_TESTDATA_DIR "/brush-tips/");
    for (bool light : {false, true}) {
        F().SetLightMode(light);
        // The loaded files go to the effect selected at that moment, so 309 has to be selected
        // first; it sends them through the optimiser panel.
        TEffectPanel::Of(F()).SelectEffectByNumber(309);
        ASSERT_EQ(Work().SelectedEffectNumber.load(), 309);
        F().LoadCustomBrushFiles({tips + "3_brush.png", tips + "3_flat-brush.png", tips + "3_rake.png",
                                  tips + "bristle.png"});
        ASSERT_TRUE(Pump([&] { return F().BrushOptimizerRunning(); }));
        auto* p = qobject_cast<TFrameBrushOptimizer*>(F().OverlayFrame());
        ASSERT_TRUE(p);
        ASSERT_TRUE(Pump([&] { return p->Info()->text().startsWith(QStringLiteral("Brush 2 of 4")); }));
        const QImage shot = F().grab().toImage();
        // The picture shows the whole window, so the point inside the panel is converted to window
        // coordinates before its pixel is read.
        const QPoint cell = p->mapTo(&F(), QPoint(48, 60));
        EXPECT_EQ(shot.pixelColor(cell).rgb() & 0xFFFFFF, 0x2A3648u) << (light ? "light" : "dark");
        if (!dir.isEmpty()) ASSERT_TRUE(shot.save(dir + (light ? "/optimizer_light.png" : "/optimizer_dark.png")));
        ASSERT_TRUE(Pump([&] { return F().OverlayFrame() == nullptr; }));
        ASSERT_TRUE(Work().CustomBrushes309);
        EXPECT_EQ(Work().CustomBrushes309->size(), 4u);
    }
}

TEST_F(BrushOptimizerPanel, BrushstrokesThreeTakesTheLoadedTipsAsBrushesWithoutThePanel) {
    const QString tips = QStringLiteral(QL_TESTDATA_DIR "/brush-tips/");
    TEffectPanel::Of(F()).SelectEffectByNumber(312);
    ASSERT_EQ(Work().SelectedEffectNumber.load(), 312);
    F().LoadCustomBrushFiles({tips + "3_brush.png", tips + "3_rake.png"});
    // Handles queued calls first, so that a panel opened late would be noticed by the next check.
    QCoreApplication::processEvents();
    EXPECT_EQ(F().OverlayFrame(), nullptr);
    ASSERT_TRUE(Work().CustomBrushes312);
    ASSERT_EQ(Work().CustomBrushes312->size(), 2u);
    const TOPBrush& b = (*Work().CustomBrushes312)[0];
    // The pixel check below relies on this width: row 128, column 128 starts at byte (128 * 256 +
    // 128) * 4 = 131584, and the + 2 picks the third byte of that pixel.
    EXPECT_EQ(b.W, 256);
    // The grey tip's dark middle is paint (a low shade), its white paper none.
    EXPECT_LT(b.Px[(128 * 256 + 128) * 4 + 2], 128);
}
