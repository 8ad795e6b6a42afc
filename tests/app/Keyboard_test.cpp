// The window's keyboard: the shortcut table driven through the window's key path, the Tab ring's
// reading order and covered stops, the focus ring, and a whole session without the pointer.
#include "tests/app/AppTestSupport.h"
#include "app/U_Canvas.h"
#include "app/U_TabNav.h"
#include "app/U_ToolsState.h"
#include "app/U_UIZoomWindow.h"
#include "app/Unit1_About.h"
#include "app/Unit1_PictureCommands.h"
#include "core/ImageHistory.h"
#include "core/U_EffectDispatch.h"
#include "core/U_EffectRunner.h"
#include "core/U_Theme.h"
#include "gfx/Codec.h"
#include <QClipboard>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

using qltest::MainWindowFixture;
using qltest::SolidImage;

// Paints the whole result opaque red and ignores the source and the parameters, so one pixel is
// enough to tell that the effect has run.
void RedRoutine(const gfx::ImagePtr&, gfx::Surface& dest, int, int, int, int, int, bool) {
    dest.qimage().fill(qRgb(255, 0, 0));
}

class KeyboardTest : public MainWindowFixture {
protected:
    // Key() picks its target from QApplication::focusWidget(), which is null while no window of
    // the program is active. If activation fails, the fatal assertion here keeps the test body
    // from running.
    void SetUp() override {
        MainWindowFixture::SetUp();
        F().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&F()));
    }
    // A key sent where the user's key goes: to the focused control, else the window.
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // A focused control in another top-level window does not count: the key then goes to the
        // main window, as it does with no focus at all.
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target && target->window() == &F() ? target : static_cast<QWidget*>(&F()), Qt::Key(key), mods);
    }
    // Leaves 0xFF302010 as the current picture with 0xFF102030 one undo behind it. The second
    // picture is put into Work() directly, so the Save call is what makes it a history step. The
    // undo and redo rows tell the two apart by one pixel.
    void TwoSteps() {
        F().InstallPicture(SolidImage(40, 30, 0xFF102030));
        Work().VAzImage = SolidImage(40, 30, 0xFF302010);
        F().FHistory->Save(Work().VAzImage, Work().VAzSourceImage);
        F().FHistory->Flush();
    }
    // Of() can return null, which counts as not shown, so this may be asked before the window was
    // ever opened.
    bool UIZoomShown() {
        TUIZoomWindow* z = TUIZoomWindow::Of(F());
        return z && z->isVisible();
    }
};

// A row runs in a fixed order: reset, Setup, focus on the edit box or the picture, the key, then
// Done. The rows share one window and one Work(), so a new row that changes other state also needs
// a line in the reset part of the loop.
TEST_F(KeyboardTest, TheShortcutTable) {
    auto* edit = new QLineEdit(F().centralWidget());  // a text control to type into
    edit->show();
    struct TCase {
        const char* Name;
        int Key;
        Qt::KeyboardModifiers Mods;
        bool TextFocus;
        std::function<void()> Setup;
        std::function<bool()> Done;
    };
    // No picture reads as 0, which cannot equal either colour below, because qRgb sets the alpha
    // byte to 0xFF.
    const auto pixel = [] { return Work().VAzImage ? Work().VAzImage->qimage().pixel(1, 1) : 0u; };
    const uint first = qRgb(0x10, 0x20, 0x30), second = qRgb(0x30, 0x20, 0x10);
    const TCase cases[] = {
        {"plain Z opens the interface-size window", Qt::Key_Z, Qt::NoModifier, false, [] {}, [this] { return UIZoomShown(); }},
        {"Z typed into an edit box is text", Qt::Key_Z, Qt::NoModifier, true, [] {}, [this, edit] {
             // Two things must hold: the window stays shut and the letter arrives. The key is sent
             // without Shift, hence the small "z".
             return !UIZoomShown() && edit->text() == QStringLiteral("z");
         }},
        {"Ctrl+Z undoes", Qt::Key_Z, Qt::ControlModifier, false, [this] { TwoSteps(); }, [&] { return pixel() == first; }},
        {"Ctrl+Shift+Z redoes", Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, false,
         [this] {
             TwoSteps();
             // Setup runs before the row's own focus is set, so this undo goes to the control the
             // previous row left focused. That row uses the picture area; with a text-focus row
             // directly above, Ctrl+Z would land in the edit box.
             Key(Qt::Key_Z, Qt::ControlModifier);
         },
         [&] { return pixel() == second; }},
        {"Ctrl+Z in an edit box is the box's own", Qt::Key_Z, Qt::ControlModifier, true, [this] { TwoSteps(); },
         [&] { return pixel() == second; }},
        {"M switches the theme", Qt::Key_M, Qt::NoModifier, false, [] {}, [] { return IsLightMode(); }},
        {"F10 opens the menu", Qt::Key_F10, Qt::NoModifier, true, [] {}, [this] { return F().MenuContainer->isVisible(); }},
        {"Ctrl+L opens the language popup with the menu", Qt::Key_L, Qt::ControlModifier, false, [] {},
         [this] { return F().MenuContainer->isVisible() && F().FLanguagePopup->isVisible() && F().FLangSelIndex == 0; }},
        {"plain L turns the picture left", Qt::Key_L, Qt::NoModifier, false,
         [this] { F().InstallPicture(SolidImage(40, 30, 0xFF102030)); },
         [] { return Work().VAzImage->size() == QSize(30, 40); }},
        {"plain C shows the support panel", Qt::Key_C, Qt::NoModifier, false, [] {},
         [this] { return SupportPanel(F()) && SupportPanel(F())->isVisible(); }},
        {"Ctrl+Shift+Alt+W selects effect 612", Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier, false,
         [] {}, [] { return Work().SelectedEffectNumber == 612; }},
        {"Ctrl+Shift+Alt+W in an edit box does nothing", Qt::Key_W,
         Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier, true, [] {}, [] { return Work().SelectedEffectNumber == 300; }},
        {"plain S shows the source beside the result", Qt::Key_S, Qt::NoModifier, false,
         [this] { F().InstallPicture(SolidImage(40, 30, 0xFF102030)); }, [this] { return F().SkPaintBox1->SplitView(); }},
        {"= zooms in", Qt::Key_Equal, Qt::NoModifier, false,
         [this] {
             F().InstallPicture(SolidImage(400, 300, 0xFF102030));
             // Full size is the baseline: Done compares the zoom factor with 1.0, above it after
             // zooming in and below it in the zoom-out row.
             F().FullSizeAndCenter();
         },
         [this] { return F().SkPaintBox1->Controller().FZoomFactor > 1.0f; }},
        {"Ctrl+- zooms out in an edit box too", Qt::Key_Minus, Qt::ControlModifier, true,
         [this] {
             F().InstallPicture(SolidImage(400, 300, 0xFF102030));
             F().FullSizeAndCenter();
         },
         [this] { return F().SkPaintBox1->Controller().FZoomFactor < 1.0f; }},
        {"Esc with nothing open sets the cancel flag and passes on", Qt::Key_Escape, Qt::NoModifier, false, [] {},
         [] { return Work().FCancel.load(); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh state for each row.
        F().CloseMainMenu();
        // Of() is dereferenced without a check because UIZoomShown() has just ruled out null.
        if (UIZoomShown()) TUIZoomWindow::Of(F())->CloseClick();
        if (QWidget* p = SupportPanel(F())) p->hide();
        if (IsLightMode()) F().SetLightMode(false);
        if (F().SkPaintBox1->SplitView()) F().SplitViewMIClick();
        // 300 is the number the edit-box row for Ctrl+Shift+Alt+W expects to find untouched.
        // Without this line the 612 chosen by the row before it would still be there.
        Work().SelectedEffectNumber = 300;
        // The Esc row must see the flag go from false to true; a flag left set would let it pass
        // without the key.
        Work().FCancel = false;
        edit->clear();
        c.Setup();
        if (c.TextFocus)
            edit->setFocus();
        else
            F().SkPaintBox1->setFocus();
        // Lets events queued by Setup and by the focus change run before the key is sent.
        QApplication::processEvents();
        Key(c.Key, c.Mods);
        // Done is asked once, directly after the key, so a row suits only a shortcut whose result
        // is there when the key returns. Work that ends later needs WaitFor, as in the tests
        // below.
        EXPECT_TRUE(c.Done());
    }
}

TEST_F(KeyboardTest, CtrlVInANumberBoxPastesAPictureButNotText) {
    F().InstallPicture(SolidImage(40, 30, 0xFF102030));
    auto* box = new QDoubleSpinBox(F().centralWidget());
    box->setRange(0, 1000);
    box->show();
    // The spin box types into an inner QLineEdit, and that is the control that receives the user's
    // keys.
    QLineEdit* edit = box->findChild<QLineEdit*>();
    ASSERT_TRUE(edit);
    edit->setFocus();
    // 24 x 12 differs from the installed 40 x 30, so the size alone shows that the picture was
    // pasted.
    QImage clip(24, 12, QImage::Format_ARGB32);
    clip.fill(qRgb(1, 2, 3));
    QGuiApplication::clipboard()->setImage(clip);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([] { return Work().VAzImage && Work().VAzImage->size() == QSize(24, 12); }));
    QGuiApplication::clipboard()->setText(QStringLiteral("12"));
    // With the whole content selected the pasted text replaces it; otherwise "12" would be
    // inserted into the number already there.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), QStringLiteral("12"));
    // The size of the first paste is still there, so pasting text left the picture alone.
    EXPECT_EQ(Work().VAzImage->size(), QSize(24, 12));
}

TEST_F(KeyboardTest, AnOpenMenuTakesItsKeysFirst) {
    F().InstallPicture(SolidImage(40, 30, 0xFF102030));
    Key(Qt::Key_F10);
    ASSERT_TRUE(F().MenuContainer->isVisible());
    Key(Qt::Key_Down);
    // A freshly opened menu has no row selected; the first Down moves to row 0.
    EXPECT_EQ(F().FMenuSelIndex, 0);
    // Enter runs the menu's row, not the table's Enter; the row ("Open") closes the menu.
    bool asked = false;
    const auto keep = OpenFileNameFn;
    // Takes the place of the file dialog. The empty name is what a cancelled dialog gives, so the
    // test sees the request without loading a file.
    OpenFileNameFn = [&asked](const QString&, const QString&, const QString&) {
        asked = true;
        return QString();
    };
    Key(Qt::Key_Return);
    // The function is put back directly after the key, so the request has to come while Return is
    // being handled.
    OpenFileNameFn = keep;
    EXPECT_TRUE(asked);
    EXPECT_FALSE(F().MenuContainer->isVisible());
    // Esc closes the menu only; without it, Esc reaches the table.
    Key(Qt::Key_F10);
    Key(Qt::Key_Escape);
    EXPECT_FALSE(F().MenuContainer->isVisible());
    // The flag separates the two Esc presses: the first is used up by the menu, the second, with
    // the menu gone, sets it.
    EXPECT_FALSE(Work().FCancel.load());
    Key(Qt::Key_Escape);
    EXPECT_TRUE(Work().FCancel.load());
}

// ---- Tab ring ----

TEST(TabRingTest, RowsAreStopsWithin14PxOfTheRowsFirstTop) {
    // A plain TEST has no fixture to create the QApplication, and a QWidget cannot be built
    // without one.
    qltest::EnsureApp();
    QWidget a, b;
    struct TCase {
        float LowerY;
        bool SameRow;
    } cases[] = {{14.0f, true}, {14.5f, false}, {0.0f, true}};
    for (const TCase& c : cases) {
        // a stands right of b; b lies lower by LowerY.
        std::vector<TStopGeom> stops = {{&a, 100, 0}, {&b, 10, c.LowerY}};
        // Sorts by row, then from left to right, and fills in Row. With b 14 px lower both stops
        // are in row 0 and b at x 10 comes before a at x 100. With 14.5 px b opens row 1, so a
        // comes first although it stands further right.
        SortStopGeoms(stops);
        EXPECT_EQ(stops[0].Control, c.SameRow ? &b : &a) << c.LowerY;
        EXPECT_EQ(stops[1].Row, c.SameRow ? 0 : 1) << c.LowerY;
    }
}

class TabRingWindowTest : public MainWindowFixture {};

TEST_F(TabRingWindowTest, CoveredStopsAreDroppedAndTabWrapsBothWays) {
    QWidget root;
    root.resize(400, 200);
    // A clickable background with a label drawn over it (same action) and a button whose centre it holds.
    auto* back = new QFrame(&root);
    back->setGeometry(10, 10, 200, 60);
    // Only the address matters: passed with both click actions, it marks the frame and its label
    // as doing the same thing, which two separate lambdas could not show.
    static int handler;
    SetClickAction(back, [] {}, &handler);
    auto* label = new QLabel(QStringLiteral("Row"), back);
    label->setGeometry(100, 20, 80, 20);
    SetClickAction(label, [] {}, &handler);
    auto* covered = new QPushButton(QStringLiteral("covered"), &root);
    // The centre is at x 20 + 20 = 40 and y 20 + 10 = 30, inside the frame's area from 10 to 210
    // across and 10 to 70 down.
    covered->setGeometry(20, 20, 40, 20);
    auto* b1 = new QPushButton(QStringLiteral("one"), &root);
    b1->setGeometry(10, 100, 60, 24);
    auto* b2 = new QPushButton(QStringLiteral("two"), &root);
    b2->setGeometry(100, 104, 60, 24);  // 4 px lower: the same row
    auto* hidden = new QPushButton(QStringLiteral("hidden"), &root);
    hidden->setGeometry(200, 100, 60, 24);
    hidden->hide();
    auto* skipped = new QPushButton(QStringLiteral("skipped"), &root);
    skipped->setGeometry(300, 100, 60, 24);
    ExcludeFromTabStops(skipped);
    root.show();
    // The root is shown before collecting, because hidden controls are no stops.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));

    QList<QWidget*> stops;
    CollectTabStops(&root, stops);
    DropCoveredStops(stops);
    EXPECT_EQ(stops, (QList<QWidget*>{back, b1, b2})) << "the label and the button under the background are one stop";
    EXPECT_EQ(back->focusPolicy(), Qt::StrongFocus) << "a clickable frame became a stop";

    // Tab from no stop lands on the first, Shift+Tab on the second-to-last; both wrap.
    HandleTabKey(&root, nullptr, false);
    EXPECT_EQ(QApplication::focusWidget(), back);
    // The second argument is the starting point, not the widget that has the focus. Going back
    // from null acts like index -1 in a ring of three: -1 - 1 + 3 = 1, which is b1.
    HandleTabKey(&root, nullptr, true);
    EXPECT_EQ(QApplication::focusWidget(), b1);
    HandleTabKey(&root, b2, false);
    EXPECT_EQ(QApplication::focusWidget(), back);
    HandleTabKey(&root, back, true);
    EXPECT_EQ(QApplication::focusWidget(), b2);
}

TEST_F(TabRingWindowTest, TabOnTheBareWindowFocusesTheMenuButtonAndRingsIt) {
    F().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&F()));
    // With a control still focused, Tab would step on from there and not start at the first stop.
    if (QWidget* w = QApplication::focusWidget()) w->clearFocus();
    QTest::keyClick(&F(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), F().bnMainMenu);
    ASSERT_TRUE(F().FFocusRing->isVisible());
    // The ring stands 2 px outside the button on each side, so a 30 x 20 button gets a 34 x 24
    // ring. The rectangles can be compared because both widgets have the same parent, checked
    // next.
    EXPECT_EQ(F().FFocusRing->geometry(), F().bnMainMenu->geometry().adjusted(-2, -2, 2, 2));
    EXPECT_EQ(F().FFocusRing->parentWidget(), F().bnMainMenu->parentWidget());
    // Tab walks on; a focus change by the mouse's way (no keyboard step) hides the ring.
    QTest::keyClick(F().bnMainMenu, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), F().bnMainMenu);
    EXPECT_TRUE(F().FFocusRing->isVisible());
    F().Button1->setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(F().FFocusRing->isVisible());
    // Esc ends keyboard marking.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(F().FFocusRing->isVisible());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(F().FFocusRing->isVisible());
}

// ---- Keyboard only: open, apply an effect, use the tools, save ----

TEST_F(KeyboardTest, AWholeSessionWithoutThePointer) {
    // No effect is selected in this test, so the one replaced here has to be the one selected at
    // the start.
    RegisterEffect(300, RedRoutine);
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.png")), out = dir.filePath(QStringLiteral("out.png"));
    QImage src(80, 60, QImage::Format_ARGB32);
    // The source has no red pixel, so red at (3, 3) later can only come from the effect.
    src.fill(qRgb(20, 120, 200));
    ASSERT_TRUE(src.save(in));
    const auto keepOpen = OpenFileNameFn;
    const auto keepSave = SaveFileNameFn;
    OpenFileNameFn = [&in](const QString&, const QString&, const QString&) { return in; };
    SaveFileNameFn = [&out](const QString&, const QString&, const QString&, int) { return out; };

    Key(Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([] { return Work().VAzImage && Work().VAzImage->size() == QSize(80, 60); }));
    // Tab round to "Apply effect" and press Enter.
    for (int i = 0; i < 200 && QApplication::focusWidget() != F().Button1; ++i) Key(Qt::Key_Tab);
    // The loop stops after 200 Tabs so that a broken ring cannot hang the test; this check tells
    // reaching the button from running out of steps.
    ASSERT_EQ(QApplication::focusWidget(), F().Button1);
    EXPECT_TRUE(F().FFocusRing->isVisible());
    Key(Qt::Key_Return);
    ASSERT_TRUE(WaitFor([] { return Work().FCurrentEffectNumber == -1 && ActiveEffectRuns() == 0 &&
                                    Work().VAzImage->qimage().pixel(3, 3) == qRgb(255, 0, 0); }));
    // The tools: quarter turns, auto-enhance, rotation window (Esc),
    // resize panel, interface size (Esc), support panel (Esc).
    Key(Qt::Key_R);
    EXPECT_EQ(Work().VAzImage->size(), QSize(60, 80));
    Key(Qt::Key_L);
    EXPECT_EQ(Work().VAzImage->size(), QSize(80, 60));
    // The enhanced picture is recognised by its pointer, so the check does not depend on how much
    // the pixels change.
    const gfx::ImagePtr beforeEnhance = Work().VAzImage;
    Key(Qt::Key_E);
    EXPECT_TRUE(WaitFor([&] { return Work().VAzImage != beforeEnhance; }));
    // Letter shortcuts act as text in an edit box, so the focus goes back to the picture before
    // the next one.
    F().SkPaintBox1->setFocus();
    Key(Qt::Key_F);
    Key(Qt::Key_Escape);
    // The resize panel once the tools' workers are done: type half the size, Enter.
    ASSERT_TRUE(WaitFor([this] { return TToolsState::Of(F()).WorkersInFlight == 0 && ActiveEffectRuns() == 0; }));
    F().SkPaintBox1->setFocus();
    Key(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(F().OverlayFrame());
    // Gives the panel a chance to take the focus, since the digits are typed into whatever holds
    // it.
    QApplication::processEvents();
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("50"));
    Key(Qt::Key_Return);
    EXPECT_TRUE(WaitFor([this] {
        QCoreApplication::processEvents();
        return !F().OverlayFrame() && TToolsState::Of(F()).WorkersInFlight == 0;
    }));
    // 50 typed into the panel halves 80 x 60 to 40 x 30.
    EXPECT_EQ(Work().VAzImage->size(), QSize(40, 30));
    F().SkPaintBox1->setFocus();
    Key(Qt::Key_Z);
    EXPECT_TRUE(UIZoomShown());
    Key(Qt::Key_Escape);
    EXPECT_FALSE(UIZoomShown());
    Key(Qt::Key_C);
    EXPECT_TRUE(SupportPanel(F())->isVisible());
    Key(Qt::Key_Escape);
    EXPECT_FALSE(SupportPanel(F())->isVisible());
    F().SkPaintBox1->setFocus();
    Key(Qt::Key_S, Qt::ControlModifier);
    // The name is asked for while Ctrl+S is being handled, so the functions can go back at once;
    // the file itself may appear later, hence the wait.
    OpenFileNameFn = keepOpen;
    SaveFileNameFn = keepSave;
    ASSERT_TRUE(WaitFor([&out] { return QFile::exists(out); }));
    const QImage saved(out);
    // An unreadable file gives a null image of size 0 x 0, so this also checks that the file
    // decodes.
    EXPECT_EQ(saved.size(), QSize(40, 30));
}

}  // namespace
