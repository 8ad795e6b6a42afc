// The text and watermark tool in the main window: the overlay from the first typed character, the
// commit as one step over the untouched source, watermarks through the decoder chain (too large
// refused), the remembered watermark, arrow-key nudging and keys alone.
#include "tests/app/AppTestSupport.h"
#include "app/U_Canvas.h"
#include "app/U_TextToolUI.h"
#include "core/ImageHistory.h"
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <zlib.h>

namespace {

using qltest::MainWindowFixture;
using qltest::SolidImage;

// A PNG whose header declares w x h (and whose data is empty): the decoder chain must refuse it
// from the header alone.
QByteArray PngHeaderOnly(quint32 w, quint32 h) {
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    // Big-endian bytes, as PNG wants them: 60000 is 0x0000EA60 and gives 00 00 EA 60.
    auto be = [](quint32 v) {
        QByteArray b(4, 0);
        for (int i = 0; i < 4; ++i) b[i] = char((v >> (24 - 8 * i)) & 255);
        return b;
    };
    // Bit depth 8, colour type 6 (RGBA), then compression, filter and interlace 0. The explicit
    // length 5 is needed because the zero bytes would otherwise end the string.
    QByteArray ihdr = QByteArray("IHDR") + be(w) + be(h) + QByteArray("\x08\x06\x00\x00\x00", 5);
    // The length 13 counts the data alone (4 + 4 + 5), while the checksum covers the chunk type
    // and the data but not the length.
    png += be(13) + ihdr + be(quint32(crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), uInt(ihdr.size()))));
    return png;
}

// Typed text of any script (QTest's key clicks know only ASCII).
void Type(QWidget* w, const QString& text) {
    // Sends one UTF-16 unit per key press with key code 0, so the character travels only in the
    // event's text. sendEvent delivers before it returns, which is why the events may live on the
    // stack.
    for (QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(w, &release);
    }
}

// Each test starts with a plain 1000 x 600 picture fitted into the window and the text tool still
// closed. The tests then drive the tool through its widgets and read the overlay data, Text and
// Wm, directly.
class TextToolTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        F().InstallPicture(SolidImage(1000, 600, 0xFF336699));
        // Comes after the picture is installed, since the fit depends on the picture's size.
        F().CalculateBestFitAndCenter();
    }
    void TearDown() override {
        // The hook is static and outlives the window, while the lambda a test puts there refers to
        // that test's locals; left in place it would dangle.
        TTextToolUI::OpenWatermarkFn = nullptr;
        MainWindowFixture::TearDown();
    }
    TTextToolUI& T() { return TTextToolUI::Of(F()); }
    QString WritePng(const QString& name, const QImage& img) {
        const QString path = dir_.filePath(name);
        img.save(path, "PNG");
        return path;
    }
    // Destroyed with the fixture after TearDown, so the files last as long as the window that may
    // read them.
    QTemporaryDir dir_;
};

TEST_F(TextToolTest, TheFirstCharacterMakesTheOverlayCentredInTheVisibleCanvas) {
    F().Label9Click();
    ASSERT_TRUE(T().WindowShown());
    QTest::keyClicks(T().TextToolEdit, QStringLiteral("H"));
    ASSERT_TRUE(T().HasText());
    // The box and the viewport are compared in the same coordinates; the tolerance of 1 leaves
    // room for rounding.
    const QRectF box = T().TextScreenRect();
    const QPointF centre = T().Viewport().center();
    EXPECT_NEAR(box.center().x(), centre.x(), 1);
    EXPECT_NEAR(box.center().y(), centre.y(), 1);
    // The first character settles the position. If it were centred again with each further one,
    // the text would jump while the user types.
    const QPointF pos = T().Text.Pos;
    QTest::keyClicks(T().TextToolEdit, QStringLiteral("i"));
    EXPECT_EQ(T().Text.Pos, pos);  // typing on keeps the place
    T().TextToolEdit->selectAll();
    QTest::keyClick(T().TextToolEdit, Qt::Key_Backspace);
    EXPECT_TRUE(T().FTextToolActive);  // the overlay stays
    EXPECT_FALSE(T().HasText());       // and draws nothing
}

TEST_F(TextToolTest, CommitMakesOneStepAndLeavesTheSource) {
    const gfx::ImagePtr source = Work().VAzSourceImage;
    F().Label9Click();
    Type(T().TextToolEdit, QStringLiteral("Привет 世界 Quillory"));
    EXPECT_EQ(T().Text.Text, QStringLiteral("Привет 世界 Quillory"));
    // Set directly on the overlay data, so the commit has to draw turned text.
    T().Text.Angle = 30;
    // Flushed before each count, so that a step still pending from the setup is not taken for the
    // commit's own.
    F().FHistory->Flush();
    const int steps = F().FHistory->Count();
    F().ApplyTextButtonClick();
    F().FHistory->Flush();
    EXPECT_EQ(F().FHistory->Count(), steps + 1);
    // The source must stay the very same object, while the shown picture becomes a new one of
    // equal size.
    EXPECT_EQ(Work().VAzSourceImage, source);
    EXPECT_NE(Work().VAzImage, source);
    EXPECT_EQ(Work().VAzImage->size(), source->size());
    EXPECT_FALSE(T().FTextToolActive);
    EXPECT_TRUE(T().TextToolEdit->text().isEmpty());
    EXPECT_FALSE(T().WindowShown());
}

TEST_F(TextToolTest, AMissingFamilyFallsBackAndKeepsThePicture) {
    F().Label9Click();
    T().Text.Family = QStringLiteral("No Such Family Anywhere");
    QTest::keyClicks(T().TextToolEdit, QStringLiteral("Fallback"));
    // Set again after the typing, so the commit meets the unknown name whatever the typing did to
    // the family.
    T().Text.Family = QStringLiteral("No Such Family Anywhere");
    F().CommitText();
    ASSERT_TRUE(Work().VAzImage);
    EXPECT_EQ(Work().VAzImage->size(), QSize(1000, 600));
    EXPECT_FALSE(T().FTextToolActive);
}

TEST_F(TextToolTest, WatermarksComeThroughTheDecoderChainAndComeBackInPlace) {
    F().Label9Click();
    QFile big(dir_.filePath("huge.png"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // A file of 33 bytes that declares 3.6 billion pixels: decoding it would need over 14 GB at
    // four bytes each, so the refusal has to come before memory is taken.
    big.write(PngHeaderOnly(60000, 60000));
    // Closed before loading, so the buffered bytes have reached the disk.
    big.close();
    EXPECT_FALSE(T().LoadWatermarkFile(big.fileName()));
    // An assertion that stops the test, because the next lines index the first message.
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_TRUE(messages_[0].startsWith("Failed to load image: huge.png")) << messages_[0].toStdString();
    EXPECT_TRUE(messages_[0].contains("too large")) << messages_[0].toStdString();
    EXPECT_FALSE(T().FWmActive);

    QImage logo(800, 200, QImage::Format_ARGB32_Premultiplied);
    logo.fill(Qt::transparent);
    // The temporary painter ends with this statement, so the drawing is finished before the image
    // is saved.
    QPainter(&logo).fillRect(100, 50, 600, 100, Qt::white);  // cropped to its visible pixels
    const QString path = WritePng("logo.png", logo);
    // Stands in for the file dialog and hands back the path at once.
    TTextToolUI::OpenWatermarkFn = [&](QWidget*, const QString&, const QString&) { return path; };
    T().LoadWatermarkBtnClick();
    ASSERT_TRUE(T().HasWatermark());
    EXPECT_EQ(T().Wm.Image->size(), QSize(600, 100));
    EXPECT_NEAR(T().Wm.DrawnSize().width(), 250, 1e-3);  // a quarter of the picture
    // Place and angle are changed before the commit, so what comes back later can be told from the
    // defaults.
    T().Wm.Pos = QPointF(700, 40);
    T().Wm.Angle = 15;
    F().ApplyTextButtonClick();
    EXPECT_FALSE(T().HasWatermark());
    // The next picture: one click brings it back at the same relative place and width.
    F().InstallPicture(SolidImage(500, 300, 0xFF000000));
    F().Label9Click();
    T().LoadWatermarkBtnClick();
    ASSERT_TRUE(T().HasWatermark());
    // The width was 250 of 1000, a quarter, and is now 125 of 500; the place 700 of 1000 becomes
    // 350. The angle doesn't depend on the size and stays at 15.
    EXPECT_NEAR(T().Wm.DrawnSize().width(), 125, 1e-3);
    EXPECT_NEAR(T().Wm.Pos.x(), 350, 1e-3);
    EXPECT_FLOAT_EQ(T().Wm.Angle, 15);
}

TEST_F(TextToolTest, ArrowsNudgeByOnePicturePixelAndShiftByTen) {
    // A widget gets the keyboard focus only in the active window, and activation may take a
    // moment, hence the wait below.
    QApplication::setActiveWindow(&F());
    F().Label9Click();
    ASSERT_TRUE(WaitFor([this] { return T().TextToolEdit->hasFocus(); }, 2000));
    QTest::keyClicks(T().TextToolEdit, QStringLiteral("Nudge"));
    const double zoom = T().Zoom();
    ASSERT_GT(zoom, 0);
    // The step is measured in picture pixels and is at least 1: at zoom 0.5 it is 2, at zoom 4 the
    // quotient 0.25 rounds to 0 and is raised to 1.
    const int step = std::max(1, int(std::lround(1 / zoom)));
    const QPointF start = T().Text.Pos;
    // The text box holds text: the caret moves, not the overlay.
    QTest::keyClick(T().TextToolEdit, Qt::Key_Left);
    EXPECT_EQ(T().Text.Pos, start);
    // Picked with the pointer: the arrows move it even from the text box.
    const QPointF inside = T().TextScreenRect().center();
    // Subtracting the viewport's position turns the point into the canvas widget's own
    // coordinates. Press and release at one point pick the overlay without dragging it.
    QTest::mousePress(F().SkPaintBox1, Qt::LeftButton, Qt::NoModifier,
                      (inside - F().SkPaintBox1->Controller().ViewportPos).toPoint());
    QTest::mouseRelease(F().SkPaintBox1, Qt::LeftButton, Qt::NoModifier,
                        (inside - F().SkPaintBox1->Controller().ViewportPos).toPoint());
    EXPECT_TRUE(T().FOverlayKeys);
    T().TextToolEdit->setFocus();  // the pick remembers the focus it found: give it back
    T().FOverlayKeysFocus = T().TextToolEdit;
    // Read after the click, so the moves below are measured from where the pick left the text.
    const QPointF picked = T().Text.Pos;
    QTest::keyClick(T().TextToolEdit, Qt::Key_Right);
    EXPECT_EQ(T().Text.Pos, picked + QPointF(step, 0));
    QTest::keyClick(T().TextToolEdit, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(T().Text.Pos, picked + QPointF(step, 10 * step));
    // Any other key ends the pick.
    QTest::keyClick(T().TextToolEdit, Qt::Key_A);
    EXPECT_FALSE(T().FOverlayKeys);
}

TEST_F(TextToolTest, ADoubleClickOnTheRotateHandleResetsTheAngle) {
    F().Label9Click();
    QTest::keyClicks(T().TextToolEdit, QStringLiteral("Turn"));
    T().Text.Angle = 40;
    const QRectF b = T().TextScreenRect();
    // The handle is found on the upright box and then turned around its centre by the text's
    // angle, which is where the pointer meets it.
    const QPointF handle = texttool::RotatePointAround(texttool::OverlayRotHandle(b), b.center(), 40);
    // Three pixels beside the middle still hit the handle. The centre of the box does not, and the
    // false result says the click was not used.
    EXPECT_TRUE(T().DoubleClick(handle + QPointF(3, -3)));
    EXPECT_EQ(T().Text.Angle, 0);
    EXPECT_FALSE(T().DoubleClick(b.center()));
}

// Keyboard only: every control of the window is reached with Tab and works with keys.
TEST_F(TextToolTest, EveryControlWorksWithKeysAlone) {
    QApplication::setActiveWindow(&F());
    F().Label9Click();
    ASSERT_TRUE(WaitFor([this] { return T().TextToolEdit->hasFocus(); }, 2000));
    QTest::keyClicks(T().TextToolEdit, QStringLiteral("Keys"));
    // Sends Tab to whatever has the focus now, so the checks below follow the tab order of the
    // window one by one. A control added or moved in that order shifts every step after it.
    auto tab = [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); };
    tab();
    ASSERT_TRUE(T().FontListBox->hasFocus());
    QTest::keyClick(T().FontListBox, Qt::Key_Down);
    // Moving in the list applies the family at once, without a confirming key.
    EXPECT_EQ(T().Text.Family, T().FontListBox->currentItem()->text());
    tab();
    ASSERT_TRUE(T().SmallerLabel->hasFocus());
    QTest::keyClick(T().SmallerLabel, Qt::Key_Space);
    // The size starts at 24: this label takes it to 23, the arrow in the number box back to 24 and
    // the other label to 25.
    EXPECT_EQ(T().NumberBox1->value(), 23);
    tab();
    ASSERT_TRUE(T().NumberBox1->hasFocus());
    QTest::keyClick(T().NumberBox1, Qt::Key_Up);
    EXPECT_EQ(T().Text.Size, 24);
    tab();
    QTest::keyClick(T().BiggerLabel, Qt::Key_Space);
    EXPECT_EQ(T().Text.Size, 25);
    tab();
    QTest::keyClick(T().Bold, Qt::Key_Space);
    EXPECT_TRUE(T().Text.Bold);
    tab();
    QTest::keyClick(T().Italic, Qt::Key_Space);
    EXPECT_TRUE(T().Text.Italic);
    tab();
    ASSERT_TRUE(T().FontColor->hasFocus());
    // Replaces the colour dialog: it writes opaque red through the reference and returns true, as
    // for an accepted choice.
    TTextToolUI::PickColorFn = [](QWidget*, uint32_t& c) {
        c = 0xFFFF0000;
        return true;
    };
    QTest::keyClick(T().FontColor, Qt::Key_Space);
    EXPECT_EQ(T().Text.Color, 0xFFFF0000u);
    tab();
    EXPECT_TRUE(T().FTextPipette->hasFocus());
    tab();
    ASSERT_TRUE(T().ShadowCheckBox->hasFocus());
    QTest::keyClick(T().ShadowCheckBox, Qt::Key_Space);
    // The shadow is on at the start, so the first Space turns it off.
    EXPECT_FALSE(T().Text.Shadow);
    tab();
    EXPECT_TRUE(T().LoadWatermarkBtn->hasFocus());
    tab();
    EXPECT_TRUE(T().CancelTextButton->hasFocus());
    tab();
    ASSERT_TRUE(T().ApplyTextButton->hasFocus());
    // Kept to show that Return on the button really commits: the shown picture must be a different
    // object afterwards.
    const gfx::ImagePtr before = Work().VAzImage;
    QTest::keyClick(T().ApplyTextButton, Qt::Key_Return);
    EXPECT_NE(Work().VAzImage, before);
    EXPECT_FALSE(T().WindowShown());
    // Esc in the window cancels.
    F().Label9Click();
    QTest::keyClicks(T().TextToolEdit, QStringLiteral("Esc"));
    QTest::keyClick(T().TextToolEdit, Qt::Key_Escape);
    EXPECT_FALSE(T().WindowShown());
    EXPECT_FALSE(T().FTextToolActive);
}

}  // namespace
