/*
 * Drives the main window's progress display and the mouse gestures on its parameter panel, then
 * checks the widgets and stored values that result. The progress tests call UpdateProgressBar
 * while they set run flags in Work(), which decide whether the bar and the pause button appear,
 * and put those flags back to idle. The gesture tests first let the preview timer run out on the
 * test clock, so that an enabled timer after a click can only come from that click.
 */
#include "tests/app/AppTestSupport.h"
#include "core/U_EffectSeed.h"
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <thread>

namespace {

using qltest::MainWindowFixture;

class ProgressTest : public MainWindowFixture {};

TEST_F(ProgressTest, SmallValuesShowTheBarWithoutLabel) {
    for (int v : {0, 1, 2}) {
        F().UpdateProgressBar(v);
        EXPECT_TRUE(F().ProgressBarRect->isVisible());
        EXPECT_EQ(F().ProgressBarTag, v);
        EXPECT_TRUE(F().ProgressLabel->isHidden());
    }
    // The hidden label goes with a target width below 50, the visible one with 50 or more. By the
    // formula of the next test, 2 gives (parent width - 170) * 2 / 100, which is under 50 for a
    // parent narrower than 2670.
    EXPECT_GT(F().ProgressTargetWidth, 0.0);
    EXPECT_LT(F().ProgressTargetWidth, 50.0);
    F().UpdateProgressBar(60);
    EXPECT_GE(F().ProgressTargetWidth, 50.0);
    EXPECT_TRUE(F().ProgressLabel->isVisible());
    EXPECT_EQ(F().ProgressLabel->text(), QStringLiteral("60%"));
}

TEST_F(ProgressTest, TargetWidthFollowsTheBarsParent) {
    F().UpdateProgressBar(50);
    const int parentWidth = F().ProgressBarRect->parentWidget()->width();
    // The product is an integer but the division is not, so a fraction survives: a parent 1171
    // wide gives 1001 * 50 / 100.0 = 500.5.
    EXPECT_DOUBLE_EQ(F().ProgressTargetWidth, (parentWidth - 170) * 50 / 100.0);
}

TEST_F(ProgressTest, EqualValueTwiceDoesNothing) {
    F().UpdateProgressBar(50);
    // A second update that got past the test for an equal value would overwrite the marker with
    // "50%".
    F().ProgressLabel->setText(QStringLiteral("marker"));
    F().UpdateProgressBar(50);
    EXPECT_EQ(F().ProgressLabel->text(), QStringLiteral("marker"));
}

TEST_F(ProgressTest, EndValuesHideEverythingAndEndTheRun) {
    for (int end : {101, -1}) {
        // Shows the bar again in each pass; otherwise the second end value would meet a bar that
        // is already hidden.
        F().UpdateProgressBar(70);
        Work().FCurrentEffectNumber = 300;
        F().UpdateProgressBar(end);
        EXPECT_TRUE(F().ProgressBarRect->isHidden());
        EXPECT_EQ(F().ProgressBarRect->width(), 0);
        EXPECT_EQ(F().ProgressBarTag, -1);
        EXPECT_TRUE(F().ProgressLabel->isHidden());
        EXPECT_TRUE(F().ProgressLabel->text().isEmpty());
        EXPECT_TRUE(F().PauseRect->isHidden());
        // The running-effect guard is the runner's to release, not the display's.
        EXPECT_EQ(Work().FCurrentEffectNumber, 300);
        Work().FCurrentEffectNumber = -1;
    }
    // Already hidden: stays hidden.
    F().UpdateProgressBar(101);
    EXPECT_TRUE(F().ProgressBarRect->isHidden());
}

// Each step passes a new value, because an equal one is ignored and the changed flag would not
// reach the button. Effect number 300 shows the button at 20; the batch flag hides it at 30
// although 300 is still set.
TEST_F(ProgressTest, PauseButtonOnlyDuringAFullRun) {
    F().UpdateProgressBar(10);
    EXPECT_TRUE(F().PauseRect->isHidden());
    Work().FCurrentEffectNumber = 300;
    F().UpdateProgressBar(20);
    EXPECT_TRUE(F().PauseRect->isVisible());
    Work().FBatchRunning = true;
    F().UpdateProgressBar(30);
    EXPECT_TRUE(F().PauseRect->isHidden());
    Work().FBatchRunning = false;
    Work().FCurrentEffectNumber = -1;
}

TEST_F(ProgressTest, ScriptRunLeavesTheBarAlone) {
    Work().FScriptRunning = true;
    Work().FCurrentEffectNumber = 300;
    F().UpdateProgressBar(40);
    EXPECT_TRUE(F().ProgressBarRect->isHidden());
    F().UpdateProgressBar(101);
    EXPECT_EQ(Work().FCurrentEffectNumber, 300);
    Work().FScriptRunning = false;
    Work().FCurrentEffectNumber = -1;
}

TEST_F(ProgressTest, WorkerCallIsQueued) {
    std::thread t([this] { F().UpdateProgressBar(33); });
    // The worker has finished before the tag is read, so a tag of -1 means its call returned
    // without applying the value. processEvents then delivers the update on this thread.
    t.join();
    EXPECT_EQ(F().ProgressBarTag, -1) << "nothing changes before the queue runs";
    QApplication::processEvents();
    EXPECT_EQ(F().ProgressBarTag, 33);
}

class GestureTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        Clock().Advance(500);  // no picture: the preview timer goes idle
        // A fatal failure in SetUp keeps the test body from running, so no gesture is judged with
        // a preview still pending.
        ASSERT_FALSE(F().UpdatePreviewTimer->Enabled());
    }
    void DoubleClick(QWidget* w) { QTest::mouseDClick(w, Qt::LeftButton); }
};

TEST_F(GestureTest, HeaderDoubleClickResetsOnlyTheSelectedEffect) {
    F().Params[5][0].Value1 = 3;  // another effect keeps its value
    F().TrackBars[2]->setValue(90);
    F().Params[3][0].Value3 = 90;
    // Lets a preview started by the slider change run out, so the enabled timer below is due to
    // the double click.
    Clock().Advance(500);
    ASSERT_FALSE(F().UpdatePreviewTimer->Enabled());
    DoubleClick(F().ParamsLabel);
    EXPECT_EQ(F().TrackBars[2]->value(), 40);
    EXPECT_EQ(F().Params[3][0].Value3, 40);
    EXPECT_EQ(F().Params[5][0].Value1, 3);
    EXPECT_TRUE(F().UpdatePreviewTimer->Enabled()) << "a changed slider starts a preview";
}

TEST_F(GestureTest, HeaderDoubleClickAtDefaultsStartsNoPreview) {
    DoubleClick(F().ParamsLabel);
    EXPECT_FALSE(F().UpdatePreviewTimer->Enabled());
}

TEST_F(GestureTest, CaptionDoubleClickResetsOneSlider) {
    F().TrackBars[0]->setValue(1);
    F().TrackBars[2]->setValue(2);
    F().Params[3][0].Value3 = 2;
    Clock().Advance(500);
    DoubleClick(F().ParamLabels[2]);
    EXPECT_EQ(F().TrackBars[2]->value(), 40);
    EXPECT_EQ(F().Params[3][0].Value3, 40);
    EXPECT_EQ(F().TrackBars[0]->value(), 1);
    EXPECT_TRUE(F().UpdatePreviewTimer->Enabled());
}

TEST_F(GestureTest, CaptionDoubleClickOnADisabledSliderStillStartsThePreview) {
    Work().SelectedEffectNumber = 201;
    F().UpdateListboxes(F().ListForGroup(2), 1);
    Clock().Advance(500);
    ASSERT_FALSE(F().TrackBars[4]->isEnabled());
    // The slider has nothing to change here, yet the caption starts a preview, unlike the header
    // when all is at its defaults.
    DoubleClick(F().ParamLabels[4]);
    EXPECT_EQ(F().TrackBars[4]->value(), 0);
    EXPECT_EQ(F().ValueLabels[4]->text(), QStringLiteral("0"));
    EXPECT_TRUE(F().UpdatePreviewTimer->Enabled());
}

TEST_F(GestureTest, RightClickSetsTheRandomSeed) {
    QString asked;
    QString answer;
    // Takes the place of the input dialog: text arrives holding the current seed and leaves with
    // the answer, and true means accepted.
    TForm1::InputFn = [&](const QString& title, const QString& prompt, QString& text) {
        asked = title + QStringLiteral("|") + prompt + QStringLiteral("|") + text;
        text = answer;
        return true;
    };
    Work().VAzImage = qltest::SolidImage(8, 8, 0xFF000000);  // a preview needs a picture
    SetFixedSeed(false, 0);
    // The blanks around the number must be dropped, both for the seed and for the stored setting.
    answer = QStringLiteral(" 12345 ");
    QTest::mouseClick(F().ParamsLabel, Qt::RightButton);
    EXPECT_TRUE(asked.startsWith(QStringLiteral("Random seed|Seed (empty: automatic)|")));
    EXPECT_TRUE(FixedSeedActive());
    EXPECT_EQ(FixedSeed(), 12345);
    EXPECT_EQ(GetSetting(QStringLiteral("seed")), QStringLiteral("12345"));
    EXPECT_TRUE(F().UpdatePreviewTimer->Enabled());
    Clock().Advance(500);

    answer = QStringLiteral("not a number");
    QTest::mouseClick(F().ParamsLabel, Qt::RightButton);
    EXPECT_TRUE(asked.endsWith(QStringLiteral("|12345")));
    EXPECT_TRUE(FixedSeedActive());
    EXPECT_EQ(FixedSeed(), 12345);
    EXPECT_FALSE(F().UpdatePreviewTimer->Enabled()) << "a refused answer starts no preview";

    // An empty answer is not refused like the bad number above: it switches back to automatic
    // seeds.
    answer = QString();
    QTest::mouseClick(F().ParamsLabel, Qt::RightButton);
    EXPECT_FALSE(FixedSeedActive());
    EXPECT_EQ(GetSetting(QStringLiteral("seed")), QStringLiteral("auto"));

    asked.clear();
    QTest::mouseClick(F().ParamsLabel, Qt::LeftButton);
    EXPECT_TRUE(asked.isEmpty()) << "only the right button asks";
    SetFixedSeed(false, 0);
}

}  // namespace
