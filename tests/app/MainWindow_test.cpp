/*
 * Drives the main window through clicks, slider moves and a clock advanced by hand, and checks its
 * effect list, category panels, previews, Apply and file suffix. FakeRoutine is registered in
 * place of an effect's routine; it logs its arguments in g_calls and paints the output red, so a
 * test can tell how often it ran, with which values and whether for a preview. It runs outside the
 * test's thread, so tests advance the clock to make a preview due, then poll with WaitFor until
 * the log and the run count have settled. Log and hold flag are shared by the whole file and reset
 * around each test.
 */
#include "tests/app/AppTestSupport.h"
#include "app/U_Canvas.h"
#include "app/U_Expander.h"
#include "app/U_PreviewPanel.h"
#include "core/U_EffectRunner.h"
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

using qltest::MainWindowFixture;

// What the fake routine saw, one entry per call.
struct TCall {
    int P[5];
    bool Preview;
};
// Guards g_calls, which the routine appends to while a test reads it from its own thread.
std::mutex g_callsLock;
std::vector<TCall> g_calls;
std::atomic<bool> g_hold{false};  // the routine waits while set

void FakeRoutine(const gfx::ImagePtr&, gfx::Surface& dest, int p1, int p2, int p3, int p4, int p5, bool preview) {
    {
        // The lock ends with this block, before the wait below. Held through the wait, it would
        // block Calls() in the test that still has to clear g_hold.
        std::lock_guard<std::mutex> lock(g_callsLock);
        g_calls.push_back({{p1, p2, p3, p4, p5}, preview});
    }
    while (g_hold) QThread::msleep(2);
    // Red differs from LoadPicture's 0xFF204060, so one pixel tells a result from the source.
    dest.qimage().fill(QColor(255, 0, 0));
}

// Returns a copy made under the lock, so a caller can loop over it while a run is still appending.
std::vector<TCall> Calls() {
    std::lock_guard<std::mutex> lock(g_callsLock);
    return g_calls;
}

class MainWindowTest : public MainWindowFixture {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> lock(g_callsLock);
            g_calls.clear();
        }
        g_hold = false;
        MainWindowFixture::SetUp();
    }
    // The hold is released first: a test that stopped at a failed ASSERT may have left it set, and
    // the routine would then never return. Runs are waited for before the fixture is torn down.
    void TearDown() override {
        g_hold = false;
        WaitForEffectRuns(10000);
        MainWindowFixture::TearDown();
    }

    // The group counts from 1, the index from 0. Events are processed before the entry's rectangle
    // is read, so that the click uses the position after layout.
    void ClickEntry(int group, int index) {
        QListWidget* list = F().ListForGroup(group);
        F().ExpanderClick(group);  // open the category so the entry can be clicked
        QApplication::processEvents();
        const QRect r = list->visualItemRect(list->item(index));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    }

    // Installing a picture also makes a preview due 500 ms later, which tests that count calls
    // must let pass first.
    void LoadPicture() {
        F().InstallPicture(qltest::SolidImage(64, 48, 0xFF204060));
    }

    // Lets the preview timer go idle without a picture.
    void DrainPreviewTimer() { Clock().Advance(500); }
};

// An effect number is the category times 100 plus the entry's index: 300 is entry 0 of category 3,
// which sits at index 2 of the arrays.
TEST_F(MainWindowTest, StartUpState) {
    const TWorkState& w = Work();
    EXPECT_EQ(w.SelectedEffectNumber, 300);
    // -1 means that no effect is being applied; the Apply tests below wait for this value to
    // return.
    EXPECT_EQ(w.FCurrentEffectNumber, -1);
    EXPECT_TRUE(w.FEraseBdChecked);
    EXPECT_EQ(w.GlobalBrushCount, 40);
    EXPECT_EQ(F().ListBoxes[2]->currentRow(), 0);
    EXPECT_TRUE(F().Expanders[2]->IsExpanded());
    EXPECT_EQ(F().Expanders[2]->height(), 13 * 30 + 25);
    EXPECT_EQ(F().ParamLabels[0]->text(), QStringLiteral("iterations"));
    EXPECT_EQ(F().TrackBars[3]->value(), 100);
    EXPECT_EQ(F().ValueLabels[3]->text(), QStringLiteral("100"));
    EXPECT_FALSE(F().InitializationTimer->Enabled());
    for (int g = 1; g <= 6; ++g) EXPECT_EQ(F().ListForGroup(g)->objectName(), QStringLiteral("ListBox%1").arg(g));
}

TEST_F(MainWindowTest, ClickingAnEntrySetsTheEffectAndItsCaptions) {
    struct TCase {
        int Group, Index, Effect;
        const char* Caption1;
        int EnabledSliders;
    };
    const TCase cases[] = {
        {4, 2, 402, "color intensity", 5}, {4, 3, 403, "saturation", 5}, {2, 1, 201, "darkening", 3},
        {3, 6, 306, "max brush size", 2},  {6, 1, 601, "brush size", 5}, {1, 4, 104, "color intensity", 5},
    };
    for (const TCase& c : cases) {
        ClickEntry(c.Group, c.Index);
        EXPECT_EQ(Work().SelectedEffectNumber, c.Effect);
        EXPECT_EQ(F().ParamLabels[0]->text(), QString::fromLatin1(c.Caption1)) << c.Effect;
        // Effect 402 gives Params[4][2]. Value and Name count from 1, the sliders and labels from
        // 0, hence k - 1 below.
        const TParameters& r = F().Params[c.Effect / 100][c.Effect % 100];
        int enabled = 0;
        for (int k = 1; k <= 5; ++k) {
            EXPECT_EQ(F().TrackBars[k - 1]->value(), r.Value(k)) << c.Effect;
            EXPECT_EQ(F().ParamLabels[k - 1]->text(), r.Name(k)) << c.Effect;
            enabled += F().TrackBars[k - 1]->isEnabled();
        }
        EXPECT_EQ(enabled, c.EnabledSliders) << c.Effect;
        // Only the clicked list keeps a selection.
        for (int g = 1; g <= 6; ++g)
            EXPECT_EQ(F().ListForGroup(g)->currentRow(), g == c.Group ? c.Index : -1) << c.Effect << " list " << g;
    }
    EXPECT_EQ(F().TrackBars[0]->value(), 60);  // 104 after the others
}

TEST_F(MainWindowTest, AccentBarMarksTheSelectedEntry) {
    ClickEntry(5, 3);
    QListWidget* list = F().ListForGroup(5);
    QFrame* bar = F().FEffectAccentBar;
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->parentWidget(), list->parentWidget());
    EXPECT_EQ(bar->size(), QSize(4, 18));
    const QRect item = list->visualItemRect(list->item(3));
    // The entry's rectangle is in viewport coordinates, while the bar is a child of the list's
    // parent, so the corner is mapped there before comparing.
    const QPoint itemTopLeft = list->viewport()->mapTo(list->parentWidget(), item.topLeft());
    EXPECT_EQ(bar->x(), itemTopLeft.x() - 18);
    // Half of the bar's 18 px is 9, so this compares centres: in a row 30 px high the bar would
    // start 6 px below the row's top.
    EXPECT_EQ(bar->y() + 9, itemTopLeft.y() + item.height() / 2);
    // With no entry at index 99 there is nothing to mark, and the bar must hide.
    F().UpdateEffectAccent(list, 99);
    EXPECT_FALSE(bar->isVisible());
}

TEST_F(MainWindowTest, OneCategoryOpenAtATime) {
    F().ExpanderClick(5);
    EXPECT_TRUE(F().Expanders[4]->IsExpanded());
    EXPECT_FALSE(F().Expanders[2]->IsExpanded());
    EXPECT_EQ(F().Expanders[4]->height(), 9 * 30 + 25);
    EXPECT_EQ(F().Expanders[2]->height(), TExpander::kHeaderHeight);
    // A second click on the open category closes it and opens no other.
    F().ExpanderClick(5);
    for (TExpander* e : F().Expanders) EXPECT_FALSE(e->IsExpanded());
    QTest::mouseClick(F().Expanders[0]->Header(), Qt::LeftButton);
    EXPECT_TRUE(F().Expanders[0]->IsExpanded());
}

TEST_F(MainWindowTest, OpenedCategoryScrollsToTheTopOnceLaidOut) {
    F().resize(1400, 520);
    QCoreApplication::processEvents();
    auto* panel = F().findChild<QScrollArea*>(QStringLiteral("LeftPanel"));
    ASSERT_TRUE(panel);
    QScrollBar* bar = panel->verticalScrollBar();
    QWidget* body = panel->widget();
    // Measured inside the scrolled body, so the result does not change with the scroll position.
    auto headerTop = [&](int group) { return F().Expanders[group - 1]->Header()->mapTo(body, QPoint(0, 0)).y(); };
    auto maxScroll = [&] { return std::max(0, body->height() - panel->viewport()->height()); };

    // Queued: nothing moves until the category's new height is laid out.
    F().ExpanderClick(4);
    EXPECT_EQ(bar->value(), 0);
    QCoreApplication::processEvents();
    ASSERT_GT(maxScroll(), 0) << "the panel should scroll at this window height";
    // The header ends 4 px below the panel's top where the scroll range allows it: a header at 200
    // gives 196, but 150 if the panel scrolls no further than that.
    EXPECT_EQ(bar->value(), std::min(maxScroll(), headerTop(4) - 4));
    EXPECT_GT(bar->value(), 0);

    // The last category: only as far as the panel scrolls.
    F().ExpanderClick(6);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), maxScroll());
    // Makes sure that the limit, not the header's position, decided the value above.
    EXPECT_LT(maxScroll(), headerTop(6) - 4);

    // Closed again before the step runs: the panel stays where it is.
    bar->setValue(0);
    // Both clicks come before events are processed, so the queued scroll step finds the category
    // closed.
    F().ExpanderClick(2);
    F().ExpanderClick(2);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(MainWindowTest, HeaderArrowsFollowTheirCategoryAcrossThemeSwitches) {
    auto grab = [](TExpander* e) { return e->Header()->grab().toImage(); };
    ASSERT_FALSE(F().Expanders[4]->IsExpanded());
    const QImage closed = grab(F().Expanders[4]);
    F().ExpanderClick(5);
    EXPECT_TRUE(F().Expanders[4]->ArrowOpen());
    EXPECT_NE(grab(F().Expanders[4]), closed);  // the arrow turned
    for (bool light : {true, false}) {
        F().ApplyTheme(light);
        for (int g = 1; g <= 6; ++g) EXPECT_EQ(F().Expanders[g - 1]->ArrowOpen(), g == 5) << g << " light " << light;
    }
    F().ExpanderClick(5);
    EXPECT_FALSE(F().Expanders[4]->ArrowOpen());
}

TEST_F(MainWindowTest, HeldSliderGivesOnePreviewAfterRelease) {
    RegisterEffect(300, FakeRoutine);
    LoadPicture();
    Clock().Advance(500);
    // Uses up the preview caused by loading the picture, so the counts below start from 1 with the
    // timer off.
    ASSERT_TRUE(WaitFor([] { return Calls().size() == 1 && ActiveEffectRuns() == 0; }));
    ASSERT_FALSE(F().UpdatePreviewTimer->Enabled());

    QSlider* s = F().TrackBars[1];
    s->setSliderDown(true);
    // Twenty steps of 100 ms, values 10 to 29: the 500 ms interval passes several times with the
    // thumb down.
    for (int t = 0; t < 2000; t += 100) {
        s->setValue(10 + t / 100);
        Clock().Advance(100);
    }
    // The condition never holds, so the whole wait is spent giving an unwanted run the chance to
    // show up in the log.
    WaitFor([] { return false; }, 50);
    EXPECT_EQ(Calls().size(), 1u) << "no preview while the thumb is held";
    EXPECT_TRUE(F().UpdatePreviewTimer->Enabled());
    s->setValue(42);
    s->setSliderDown(false);
    // Just short of one interval after the release nothing is due yet; the next 600 ms go past the
    // tick.
    Clock().Advance(499);
    EXPECT_TRUE(F().UpdatePreviewTimer->Enabled());
    Clock().Advance(600);
    ASSERT_TRUE(WaitFor([] { return Calls().size() == 2 && ActiveEffectRuns() == 0; }));
    const TCall c = Calls().back();
    EXPECT_TRUE(c.Preview);
    EXPECT_EQ(c.P[1], 42);
    EXPECT_EQ(F().Params[3][0].Value2, 42);  // stored before the preview
    Clock().Advance(2000);
    WaitFor([] { return false; }, 50);
    EXPECT_EQ(Calls().size(), 2u);
    EXPECT_FALSE(F().Image1->Bitmap.isNull());
}

TEST_F(MainWindowTest, FurtherChangesDoNotPushThePreviewBack) {
    RegisterEffect(300, FakeRoutine);
    LoadPicture();
    Clock().Advance(500);
    ASSERT_TRUE(WaitFor([] { return Calls().size() == 1 && ActiveEffectRuns() == 0; }));
    F().TrackBars[0]->setValue(5);   // first change: the tick is due 500 ms from here
    Clock().Advance(300);
    F().TrackBars[0]->setValue(6);   // a later change must not restart the interval
    // This is 550 ms after the first change and past its tick at 500. Had the second change
    // restarted the interval, the tick would be due at 800 and the wait below would fail.
    Clock().Advance(250);
    ASSERT_TRUE(WaitFor([] { return Calls().size() == 2 && ActiveEffectRuns() == 0; }));
    EXPECT_EQ(Calls().back().P[0], 6);
}

TEST_F(MainWindowTest, NoPictureSwitchesThePreviewTimerOff) {
    // The routine is registered, so the empty log at the end is due to the missing picture alone.
    RegisterEffect(300, FakeRoutine);
    F().TrackBars[0]->setValue(12);
    EXPECT_TRUE(F().UpdatePreviewTimer->Enabled());
    Clock().Advance(500);
    EXPECT_FALSE(F().UpdatePreviewTimer->Enabled());
    EXPECT_TRUE(Calls().empty());
}

TEST_F(MainWindowTest, ApplyRunsTheRoutineAndPublishesTheResult) {
    RegisterEffect(300, FakeRoutine);
    LoadPicture();
    const gfx::ImagePtr before = Work().VAzImage;
    F().TrackBars[2]->setValue(77);
    QTest::mouseClick(F().Button1, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([] { return Work().FCurrentEffectNumber == -1 && ActiveEffectRuns() == 0; }));
    const std::vector<TCall> calls = Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_FALSE(calls.back().Preview);
    // Apply takes its values from the sliders: the routine gets 77 while Params still holds 40, as
    // checked below.
    EXPECT_EQ(calls.back().P[2], 77);
    EXPECT_EQ(calls.back().P[0], 30);
    const gfx::ImagePtr after = Work().VAzImage;
    ASSERT_TRUE(after);
    // Compares pointers: the result is a new image, and the one held before is not painted over.
    EXPECT_NE(after, before);
    EXPECT_EQ(after->size(), before->size());
    EXPECT_EQ(after->qimage().pixel(5, 5), qRgb(255, 0, 0));
    EXPECT_EQ(Work().VAzSourceImage, before) << "the source stays";
    EXPECT_EQ(F().SkPaintBox1->Image(), after) << "the canvas shows the result";
    EXPECT_EQ(LastEffectNumber(), 300);
    EXPECT_EQ(F().Params[3][0].Value3, 40) << "Apply does not store the slider values";
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(MainWindowTest, SecondApplyWhileOneRunsAsksToWait) {
    RegisterEffect(300, FakeRoutine);
    LoadPicture();
    g_hold = true;
    F().Button1Click();
    // Waits until the first run is inside the routine, where g_hold keeps it, so the second click
    // is certain to meet a running effect.
    ASSERT_TRUE(WaitFor([] { return !Calls().empty(); }));
    F().Button1Click();
    EXPECT_EQ(messages_, QStringList{QStringLiteral("Please wait for the current effect to finish.")});
    g_hold = false;
    ASSERT_TRUE(WaitFor([] { return Work().FCurrentEffectNumber == -1 && ActiveEffectRuns() == 0; }));
    int full = 0;
    // Counts the calls that are not previews, so a preview in the log would not upset the result.
    for (const TCall& c : Calls()) full += !c.Preview;
    EXPECT_EQ(full, 1);
}

TEST_F(MainWindowTest, ApplyWithoutPictureSaysSo) {
    RegisterEffect(300, FakeRoutine);
    F().Button1Click();
    EXPECT_EQ(messages_, QStringList{QStringLiteral("No image loaded")});
    EXPECT_TRUE(Calls().empty());
}

TEST_F(MainWindowTest, EffectWithoutRoutineGivesNoPreview) {
    LoadPicture();
    ClickEntry(5, 8);  // Modern art: no routine registered
    Clock().Advance(500);
    ASSERT_TRUE(WaitFor([] { return ActiveEffectRuns() == 0; }));
    // The side panel keeps showing the untouched source region: no effect preview landed.
    const QImage& b = F().Image1->Bitmap;
    ASSERT_FALSE(b.isNull());
    // Still the source colour; FakeRoutine is not registered here, and no other effect's result
    // may appear either.
    EXPECT_EQ(b.pixel(b.width() / 2, b.height() / 2), 0xFF204060u);
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(MainWindowTest, EffectSuffix) {
    SetSetting(QStringLiteral("suffix"), QStringLiteral("_{effect}_{PARAMETERS}"));
    LoadAdvancedSettings();
    // Effect 201 has three enabled sliders, so three of the five values are written.
    EXPECT_EQ(F().EffectSuffix(201, {50, 0, 0, 0, 0}), QStringLiteral("_Stippling_50, 0, 0"));
    EXPECT_EQ(F().EffectSuffix(300, {1, 2}), QStringLiteral("_Watercolor_1, 2"));
    // Effect 900 has a name but no parameters, so nothing follows the last underscore.
    EXPECT_EQ(F().EffectSuffix(900, {1, 2, 3, 4, 5}), QStringLiteral("_Brushstrokes Frame_"));
    // 650 and -1 name no effect: both placeholders become empty and the pattern's two underscores
    // remain.
    EXPECT_EQ(F().EffectSuffix(650, {1, 2, 3, 4, 5}), QStringLiteral("__"));
    EXPECT_EQ(F().EffectSuffix(-1, {1, 2, 3, 4, 5}), QStringLiteral("__"));
    // None of these characters is allowed in a Windows file name; the suffix becomes _QL instead
    // of being left empty.
    SetSetting(QStringLiteral("suffix"), QStringLiteral("<>:|"));
    LoadAdvancedSettings();
    EXPECT_EQ(F().EffectSuffix(300, {1, 2, 3, 4, 5}), QStringLiteral("_QL"));
}

}  // namespace
