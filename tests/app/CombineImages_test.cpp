// The combine panel in the main window: opening, remembered mode and amount, the preview from
// reduced copies, the base shown while a button is held, Apply as one step, and keys alone.
#include "tests/app/AppTestSupport.h"
#include "app/U_CombineImages.h"
#include "app/Unit1_WindowCommands.h"
#include "core/ImageHistory.h"
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

namespace {

using qltest::MainWindowFixture;
using qltest::SolidImage;
using namespace combine;

// Both pictures are 800 x 600 plain grey: the source has channel value 200 (0xC8) and the shown
// result over it 100 (0x64), so a blended pixel can be worked out by hand. The remembered mode and
// amount outlive a panel, so they are reset before and after each test.
class CombineTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        ResetCombineSettings();
        // The next line replaces only the shown picture, so from here on source and result differ.
        F().InstallPicture(SolidImage(800, 600, 0xFFC8C8C8));
        Work().VAzImage = SolidImage(800, 600, 0xFF646464);  // an effect result over the source
    }
    void TearDown() override {
        // A test may have installed its own answer to confirmations; it must not reach the next
        // test.
        ConfirmFn = nullptr;
        ResetCombineSettings();
        MainWindowFixture::TearDown();
    }
    // Gives null when no overlay came up or it is of another type, so callers assert the pointer
    // before they use it.
    TFrame4* Open() {
        F().CombineMIClick();
        return qobject_cast<TFrame4*>(F().OverlayFrame());
    }
    // Pumps the event loop until the window has no overlay; false if it is still there when the
    // wait runs out. Tests call Open() again afterwards and don't go on with the old panel
    // pointer.
    bool Closed() {
        return WaitFor([this] {
            QCoreApplication::processEvents();
            return F().OverlayFrame() == nullptr;
        }, 3000);
    }
    static void Key(QWidget* w, int key, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(w, Qt::Key(key), m); }
};

TEST_F(CombineTest, OpeningNeedsBothPictures) {
    // The base picture is still there, so the missing blend image alone causes this refusal; the
    // second call turns the case round.
    EXPECT_FALSE(F().ShowCombineImagesFrame(nullptr));
    Work().VAzImage.reset();
    EXPECT_FALSE(F().ShowCombineImagesFrame(SolidImage(10, 10, 0xFF000000)));
    ASSERT_EQ(messages_.size(), 2);
    EXPECT_EQ(messages_[0], "No blend image selected.");
    EXPECT_EQ(messages_[1], "No base image loaded.");
    EXPECT_EQ(F().OverlayFrame(), nullptr);
}

TEST_F(CombineTest, ModeAndAmountComeBackAndTheFullResetForgetsThem) {
    TFrame4* c = Open();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->ComboBox1->currentIndex(), 0);
    EXPECT_EQ(c->TrackBar1->value(), 50);
    c->ComboBox1->setCurrentIndex(2);
    c->TrackBar1->setValue(30);
    Clock().Advance(1000);  // the slider's delay
    EXPECT_FLOAT_EQ(c->FBlendAmount, 0.3f);
    // The panel is closed here without applying, and the mode and amount must be remembered all
    // the same.
    c->Button2Click();
    ASSERT_TRUE(Closed());
    c = Open();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->ComboBox1->currentIndex(), 2);
    EXPECT_EQ(c->TrackBar1->value(), 30);
    EXPECT_EQ(c->Label4->text(), "30%");
    c->Button2Click();
    ASSERT_TRUE(Closed());
    ConfirmFn = [](const QString&) { return true; };
    FullReset(F());
    EXPECT_EQ(CombineLastModeIndex, 0);
    EXPECT_FLOAT_EQ(CombineLastAmount, 0.5f);
}

TEST_F(CombineTest, ApplyComposesTheFullPictureOnceAsOneStepAndLeavesTheSource) {
    const gfx::ImagePtr base = Work().VAzImage, source = Work().VAzSourceImage;
    TFrame4* c = Open();
    ASSERT_TRUE(c);
    c->ComboBox1->setCurrentIndex(3);  // Lighten
    // 50 is also the value after the reset, so no slider delay has to run out before Apply.
    c->TrackBar1->setValue(50);
    // Flushed before counting, so that a step still pending from the setup isn't counted as one
    // made by Apply.
    F().FHistory->Flush();
    const int steps = F().FHistory->Count();
    c->Button1Click();
    ASSERT_TRUE(Closed());
    ASSERT_TRUE(Work().VAzImage);
    EXPECT_EQ(Work().VAzImage->size(), QSize(800, 600));
    // Lighten takes the larger channel, max(100, 200) = 200; at 50 % that gives 100 + 0.5 * (200 -
    // 100) = 150, which is 0x96.
    EXPECT_EQ(Work().VAzImage->qimage().pixel(400, 300), 0xFF969696u);  // halfway to the lighter source
    EXPECT_EQ(Work().VAzSourceImage, source);
    F().FHistory->Flush();
    EXPECT_EQ(F().FHistory->Count(), steps + 1);
    EXPECT_NE(Work().VAzImage, base);
}

TEST_F(CombineTest, PreviewWorksOnReducedCopiesOfALargePicture) {
    Work().VAzImage = SolidImage(6000, 4000, 0xFF646464);
    TFrame4* c = Open();
    ASSERT_TRUE(c);
    EXPECT_LT(c->Copies().Scale, 0.3);
    EXPECT_LE(std::max(c->FPreviewImage->width(), c->FPreviewImage->height()), 2048);
    // The layout keeps the full picture's size although the preview image is smaller.
    EXPECT_EQ(c->Layout().Size, QSize(6000, 4000));
    // Each settled slider step composes once, on the copies.
    const int before = c->PreviewRenders;
    for (int v : {40, 41, 42}) c->TrackBar1->setValue(v);
    // Nothing is composed while the delay runs, so three quick changes cost one render instead of
    // three.
    EXPECT_EQ(c->PreviewRenders, before);
    Clock().Advance(1000);
    EXPECT_EQ(c->PreviewRenders, before + 1);
    c->Button2Click();
    ASSERT_TRUE(Closed());
}

TEST_F(CombineTest, HoldingAButtonOrSpaceShowsTheBase) {
    TFrame4* c = Open();
    ASSERT_TRUE(c);
    QWidget* box = c->SkPaintBox1;
    const QPoint mid = box->rect().center();
    QTest::mousePress(box, Qt::RightButton, Qt::NoModifier, mid);
    EXPECT_TRUE(c->FShowingSource);
    QTest::mouseRelease(box, Qt::RightButton, Qt::NoModifier, mid);
    EXPECT_FALSE(c->FShowingSource);
    // A left drag pans and shows the base meanwhile.
    const QPointF pan = c->FPanOffset;
    QTest::mousePress(box, Qt::LeftButton, Qt::NoModifier, mid);
    EXPECT_TRUE(c->FShowingSource);
    // Built by hand so that the move carries the left button as held; in a Qt move event the
    // changed button is NoButton and the held ones come in the next argument.
    QMouseEvent move(QEvent::MouseMove, QPointF(mid + QPoint(30, 10)), box->mapToGlobal(QPointF(mid + QPoint(30, 10))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(box, &move);
    EXPECT_EQ(c->FPanOffset, pan + QPointF(30, 10));
    QTest::mouseRelease(box, Qt::LeftButton, Qt::NoModifier, mid + QPoint(30, 10));
    EXPECT_FALSE(c->FShowingSource);
    c->Button2Click();
    ASSERT_TRUE(Closed());
}

TEST_F(CombineTest, WheelZoomKeepsThePointUnderTheMouse) {
    TFrame4* c = Open();
    ASSERT_TRUE(c);
    const QPointF at(300, 200);
    // The picture point under the mouse is (mouse - pan) / zoom. To keep it, ZoomAt must move the
    // pan too: with pan 0 and zoom 1 the point is (300, 200), and at 1.1 the pan has to become
    // (-30, -20).
    const QPointF before = (at - c->FPanOffset) / c->FZoomFactor;
    c->ZoomAt(1.1, at);
    EXPECT_FLOAT_EQ(c->FZoomFactor, 1.1f);
    const QPointF after = (at - c->FPanOffset) / c->FZoomFactor;
    EXPECT_NEAR(after.x(), before.x(), 1e-3);
    EXPECT_NEAR(after.y(), before.y(), 1e-3);
    // 1.1 to the power of 100 is above 13000, so the loop certainly runs into the upper limit of
    // 10.
    for (int i = 0; i < 100; ++i) c->ZoomAt(1.1, at);
    EXPECT_FLOAT_EQ(c->FZoomFactor, 10.0f);
    c->Button2Click();
    ASSERT_TRUE(Closed());
}

// Keyboard only: Tab reaches every control; the slider, the list and the buttons work with keys.
TEST_F(CombineTest, EveryControlWorksWithKeysAlone) {
    TFrame4* c = Open();
    ASSERT_TRUE(c);
    // Keyboard focus needs an active window; the wait below lets the focus arrive at the slider.
    QApplication::setActiveWindow(&F());
    ASSERT_TRUE(WaitFor([c] { return c->TrackBar1->hasFocus(); }, 2000));
    Key(c->TrackBar1, Qt::Key_Right);
    EXPECT_EQ(c->TrackBar1->value(), 51);
    Clock().Advance(1000);
    EXPECT_FLOAT_EQ(CombineLastAmount, 0.51f);
    Key(c->TrackBar1, Qt::Key_Tab);
    EXPECT_TRUE(c->ComboBox1->hasFocus());
    Key(c->ComboBox1, Qt::Key_Down);
    EXPECT_EQ(c->ComboBox1->currentIndex(), 1);
    // The mode is remembered at once, whereas the amount above needed the clock to pass the
    // slider's delay.
    EXPECT_EQ(CombineLastModeIndex, 1);
    Key(c->ComboBox1, Qt::Key_Tab);
    EXPECT_TRUE(c->Button2->hasFocus());
    Key(c->Button2, Qt::Key_Tab);
    EXPECT_TRUE(c->Button1->hasFocus());
    Key(c->Button1, Qt::Key_Tab);
    ASSERT_TRUE(c->SkPaintBox1->hasFocus());
    Key(c->SkPaintBox1, Qt::Key_Tab);
    EXPECT_TRUE(c->TrackBar1->hasFocus());  // the ring stays in the panel
    Key(c->TrackBar1, Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(c->SkPaintBox1->hasFocus());
    Key(c->SkPaintBox1, Qt::Key_Plus);
    EXPECT_FLOAT_EQ(c->FZoomFactor, 1.1f);
    QTest::keyPress(c->SkPaintBox1, Qt::Key_Space);
    EXPECT_TRUE(c->FShowingSource);
    QTest::keyRelease(c->SkPaintBox1, Qt::Key_Space);
    EXPECT_FALSE(c->FShowingSource);
    // Enter applies (Multiply at 51 %) wherever the focus is in the panel.
    Key(c->SkPaintBox1, Qt::Key_Return);
    ASSERT_TRUE(Closed());
    const QRgb px = Work().VAzImage->qimage().pixel(10, 10);
    // Multiply gives 100 * 200 / 255 = 78.4; 51 % of the way from 100 to there is about 89. The
    // tolerance of 2 covers rounding.
    EXPECT_NEAR(qRed(px), 100 + int(0.51 * (100 * 200 / 255.0 - 100)), 2);
}

TEST_F(CombineTest, EscapeCancelsAndChangesNothing) {
    const gfx::ImagePtr before = Work().VAzImage;
    TFrame4* c = Open();
    ASSERT_TRUE(c);
    // The key goes to the slider, not to the panel itself, so Escape has to work from a focused
    // child.
    Key(c->TrackBar1, Qt::Key_Escape);
    ASSERT_TRUE(Closed());
    EXPECT_EQ(Work().VAzImage, before);
}

}  // namespace
