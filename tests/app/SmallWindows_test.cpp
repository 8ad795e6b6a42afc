// The small windows of the main window (add-on, pause, canvas colour, Advanced settings, interface
// size), the screen colour picker and the update check's panel and notice, offscreen.
#include "tests/app/AppTestSupport.h"
#include "app/U_AdvancedParams.h"
#include "app/U_Help.h"
#include "app/U_ScreenPipette.h"
#include "app/U_UIZoomWindow.h"
#include "app/Unit1_Update.h"
#include "app/Unit1_WindowCommands.h"
#include "assets/U_AddOnDownload.h"
#include "tests/support/HttpsTestServer.h"
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>

namespace {

using qltest::MainWindowFixture;

// Runs action on the modal window once it is up (from inside its exec()).
void WhenModal(std::function<void(QWidget*)> action) {
    // Has to be called before the window is opened, because exec() blocks the caller. The zero
    // timer fires inside an event loop; if no modal window is up yet, it arms itself again with a
    // copy of action.
    QTimer::singleShot(0, [action] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w) return WhenModal(action);
        action(w);
    });
}

// Runs every kind of event (queued calls, sockets) until done holds; false after 10 s.
bool Until(const std::function<bool()>& done) {
    // The condition is tested before any event is handled, so one that already holds returns at
    // once. One round of events is given at most 10 ms before the condition and the clock are
    // looked at again.
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 10000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class SmallWindowsTest : public MainWindowFixture {};

TEST_F(SmallWindowsTest, CanvasColourHexNeedsSixDigitsAndClearStoresItUpperCase) {
    // White is the start value, so the field shows it and the first rejected entry has a known
    // colour to keep.
    CanvasColor = 0xFFFFFFFFu;
    TCanvasColorForm form(&F());
    form.Build();
    EXPECT_EQ(form.FHexEdit->text(), QStringLiteral("#FFFFFF"));
    struct Case {
        const char* typed;
        uint32_t colour;
    } cases[] = {
        {"#12AB", 0xFFFFFFFFu},    // four digits change nothing
        {"12ab9f", 0xFF12AB9Fu},   // six, without "#"
        {"#3a3a3a", 0xFF3A3A3Au},  // six, with "#"
        {"#3a3a3g", 0xFF3A3A3Au},
        {"", 0xFF3A3A3Au},
    };
    // The cases share one form and build on each other: a rejected entry is expected to leave the
    // colour of the last accepted one, so "#3a3a3g" and the empty text both keep 0xFF3A3A3A.
    for (const Case& c : cases) {
        form.FHexEdit->setText(QString::fromLatin1(c.typed));
        EXPECT_EQ(form.Color, c.colour) << c.typed;
    }
    // A preset updates the field and the colour panel.
    form.FPresets[7]->click();  // black
    EXPECT_EQ(form.Color, 0xFF000000u);
    EXPECT_EQ(form.FHexEdit->text(), QStringLiteral("#000000"));
    EXPECT_EQ(form.FColorPanel->Color().rgba(), 0xFF000000u);

    // Through the window: Clear stores, Cancel does not.
    QColor got;
    // Armed before CanvasColorFn, which returns only when its window has closed. The ASSERT in the
    // callback leaves the callback alone, not the test.
    WhenModal([](QWidget* w) {
        auto* f = qobject_cast<TCanvasColorForm*>(w);
        ASSERT_TRUE(f);
        f->FPresets[6]->click();  // the dark grey
        f->FClearBtn->click();
    });
    EXPECT_TRUE(CanvasColorFn(got));
    EXPECT_EQ(GetSetting(QStringLiteral("canvascolor")), QStringLiteral("#3A3A3A"));
    EXPECT_EQ(got.rgba(), 0xFF3A3A3Au);
    WhenModal([](QWidget* w) {
        auto* f = qobject_cast<TCanvasColorForm*>(w);
        // A valid colour that would have been accepted, so the unchanged setting and the unchanged
        // got show that Cancel drops it.
        f->FHexEdit->setText(QStringLiteral("#00ff00"));
        f->FCancelBtn->click();
    });
    EXPECT_FALSE(CanvasColorFn(got));
    EXPECT_EQ(GetSetting(QStringLiteral("canvascolor")), QStringLiteral("#3A3A3A"));
    EXPECT_EQ(got.rgba(), 0xFF3A3A3Au);
}

TEST_F(SmallWindowsTest, PauseWindowEnterInterruptsEscResumes) {
    // Escape and the cross both give kPauseResume, so dismissing the window never interrupts the
    // work; that takes Enter.
    struct Case {
        std::function<void(TPauseForm*)> act;
        int result;
    } cases[] = {
        {[](TPauseForm* f) { QTest::keyClick(f, Qt::Key_Return); }, kPauseInterrupt},
        {[](TPauseForm* f) { QTest::keyClick(f, Qt::Key_Escape); }, kPauseResume},
        {[](TPauseForm* f) { f->SaveButton->click(); }, kPauseSave},
        {[](TPauseForm* f) { f->CloseButton->click(); }, kPauseResume},
    };
    for (const Case& c : cases) {
        // Capturing c by reference is fine because PauseFormFn returns only after the callback has
        // closed the window, within the same round of the loop.
        WhenModal([&c](QWidget* w) {
            auto* f = qobject_cast<TPauseForm*>(w);
            ASSERT_TRUE(f);
            EXPECT_EQ(f->height(), 222 + 24);
            c.act(f);
        });
        EXPECT_EQ(PauseFormFn(), c.result);
    }
}

// The add-on window over a fake transfer the test releases.
TEST_F(SmallWindowsTest, AddOnWindowStaysWhileBusyAndOffersARetry) {
    // Read by the transfer on its worker and set by the test, hence atomic. They are declared
    // before the form, so they outlive it.
    std::atomic<bool> release{false}, succeed{false};
    TEraserNetForm form(&F(), QStringLiteral("Add-on"), QStringLiteral("An add-on (%d MB)."), 29,
                        [&](const TNetProgress& progress) {
                            // progress reports a cancel back through this reference. The loop ends
                            // on either release or abort, and an abort makes the result false
                            // whatever succeed says.
                            bool abort = false;
                            while (!release && !abort) {
                                QThread::msleep(2);
                                // 3 * 1048576 / 2 is 1572864 bytes, or 1.5 MB, which the status
                                // shows rounded as 2. The total of 0 means unknown, so the 29 in
                                // that text comes from the size given to the form.
                                progress(3 * 1048576 / 2, 0, abort);
                            }
                            return !abort && succeed;
                        });
    form.Build();
    // The form puts the size in place of %d and turns the hyphen into a non-breaking one (U+2011),
    // so comparing with a plain "add-on" would fail.
    EXPECT_EQ(form.FOfferLabel->text(), QStringLiteral("An add\u2011on (29 MB)."));
    form.show();
    form.FDownloadButton->click();
    EXPECT_FALSE(form.FDownloadButton->isVisible());
    EXPECT_EQ(form.FOtherButton->text(), QStringLiteral("Cancel"));
    EXPECT_TRUE(Until([&] { return form.FStatus->text() == QStringLiteral("Downloading: 2 of 29 MB"); }));
    EXPECT_EQ(form.FBar->value(), 0) << "no total: the bar stays at 0";
    // Failure: the user may try again.
    release = true;
    // succeed is still false, so letting the loop end makes this transfer fail.
    EXPECT_TRUE(Until([&] { return !form.Transfer().Busy(); }));
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.FDownloadButton->isVisible());
    EXPECT_EQ(form.FOtherButton->text(), QStringLiteral("Not now"));
    EXPECT_EQ(form.FOtherButton->x(), 120);
    EXPECT_EQ(form.FStatus->text(), QStringLiteral("The download did not work. Check the Internet connection and try again."));
    // Success.
    succeed = true;
    // release is still true, so this second transfer returns at once, now with success.
    form.FDownloadButton->click();
    EXPECT_TRUE(Until([&] { return !form.Transfer().Busy(); }));
    EXPECT_EQ(form.FStatus->text(), QStringLiteral("Installed"));
    EXPECT_EQ(form.FOtherButton->text(), QStringLiteral("OK"));
    // Cancel while busy: the cross is refused until the worker has returned.
    release = false;
    form.FDownloadButton->click();
    form.CloseButton->click();
    EXPECT_TRUE(form.isVisible());
    // The cross has asked for the cancel. The button stays disabled meanwhile, and the window goes
    // away by itself once the transfer has returned.
    EXPECT_FALSE(form.FOtherButton->isEnabled());
    EXPECT_TRUE(Until([&] { return !form.isVisible(); }));
    // Cancelled is kept apart from a failure, although the transfer function returns false for
    // both.
    EXPECT_EQ(form.Transfer().State(), TAddOnTransfer::TState::Cancelled);
}

TEST_F(SmallWindowsTest, AddOnsAreNotOfferedWithoutTheirAddress) {
    // The test build has no add-on addresses: neither offer may open a window.
    bool shown = false;
    // Fires once and does not arm itself again as WhenModal does, because no window is expected.
    // If one does open, it is noted and closed, so the test fails instead of hanging in exec().
    const auto closeAny = [&] {
        QTimer::singleShot(0, [&] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                shown = true;
                w->close();
            }
        });
    };
    SetSetting(QStringLiteral("erasernnoffer"), QStringLiteral("1"));
    closeAny();
    OfferEraserAddOnOnce(&F());
    // The once-only offer must not be used up by a call that showed nothing.
    EXPECT_EQ(GetSetting(QStringLiteral("erasernnoffer"), QStringLiteral("1")), QStringLiteral("1"));
    closeAny();
    OfferHeifAddOn(&F(), QStringLiteral("/nowhere/photo.heic"));
    // Lets the timers armed above run while shown, which they hold by reference, is still in scope
    // and before it is read.
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown);
}

TEST_F(SmallWindowsTest, AdvancedSettingsOpenAndCancelKeepsSettings) {
    const QString before = GetSetting(QStringLiteral("quality"));
    bool opened = false;
    WhenModal([&](QWidget* w) {
        auto* f = qobject_cast<TAdvParamsForm*>(w);
        // Any other window leaves opened false and is closed below, so that ShowAdvancedSettings
        // can return and the test can report it.
        opened = f != nullptr;
        if (f) {
            EXPECT_NE(f->FPipette, nullptr) << "the colour row has a screen picker";
            f->CancelButton->click();
        } else {
            w->close();
        }
    });
    F().ShowAdvancedSettings();
    EXPECT_TRUE(opened);
    EXPECT_EQ(GetSetting(QStringLiteral("quality")), before);
}

TEST_F(SmallWindowsTest, InterfaceSizeWindowClosesOnEscape) {
    ShowUIZoomWindow(F());
    TUIZoomWindow* w = TUIZoomWindow::Of(F());
    ASSERT_TRUE(w && w->isVisible());
    // Moves the slider so that Escape has a change to drop; the setting read at the end is still
    // empty.
    w->TrackBar->setValue(120);
    // The key goes to the focused widget, as a typed one would, and to the slider when nothing has
    // the focus. The window therefore has to react to an Escape that arrives at a child.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : w->TrackBar;
    QTest::keyClick(target, Qt::Key_Escape);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(GetSetting(QStringLiteral("uizoom")), QString()) << "Escape is the cross: the old size stays";
}

// ---- Screen colour picker ----

TEST(ScreenColorAtTest, VirtualScreenWithNegativeOrigin) {
    // Pixel (0, 0) of the image lies at screen point (-20, -5), so the copy covers x from -20 to 9
    // and y from -5 to 4. Screen point (0, 0) is pixel (20, 5).
    TScreenCopy copy{QImage(30, 10, QImage::Format_RGB32), QRect(-20, -5, 30, 10)};
    copy.image.fill(QColor(1, 2, 3));
    copy.image.setPixel(0, 0, 0x00AABBCC);  // the fourth byte is forced opaque
    copy.image.setPixel(29, 9, 0xFF102030);
    // (9, 4) is the last pixel, (29, 9). The points that are not inside lie one step past the
    // right, bottom and left edges.
    struct Case {
        QPoint at;
        bool inside;
        uint32_t colour;
    } cases[] = {
        {{-20, -5}, true, 0xFFAABBCC}, {{9, 4}, true, 0xFF102030}, {{0, 0}, true, 0xFF010203},
        {{10, 0}, false, 0},           {{0, 5}, false, 0},         {{-21, 0}, false, 0},
    };
    for (const Case& c : cases) {
        uint32_t got = 0;
        EXPECT_EQ(ScreenColorAt(copy, c.at, got), c.inside) << c.at.x() << "," << c.at.y();
        if (c.inside) EXPECT_EQ(got, c.colour);
    }
    uint32_t got = 0;
    // An empty copy contains no point, not even its own origin.
    EXPECT_FALSE(ScreenColorAt(TScreenCopy{}, QPoint(0, 0), got));
}

TEST_F(SmallWindowsTest, PickerTakesOnLeftRestoresOnRightOrEscAndRunsAlone) {
    // Both buttons read and write this one variable. Only a is made with true as the last
    // argument, which gives it the live mode used below.
    uint32_t colour = 0xFF111111u;
    QWidget host;
    auto* a = qobject_cast<TPipetteButton*>(CreatePipetteButton(&host, 0, 0, 28, [&] { return colour; },
                                                               [&](uint32_t c) { colour = c; }, true));
    auto* b = qobject_cast<TPipetteButton*>(CreatePipetteButton(&host, 40, 0, 28, [&] { return colour; },
                                                               [&](uint32_t c) { colour = c; }, false));
    ASSERT_TRUE(a && b);
    TScreenCopy copy{QImage(40, 30, QImage::Format_RGB32), QRect(0, 0, 40, 30)};
    copy.image.fill(QColor(0x20, 0x40, 0x60));
    // One pixel differs from the fill, so a click there can be told from the colour under any
    // other point.
    copy.image.setPixel(5, 6, 0xFFABCDEF);
    std::vector<bool> picks;
    a->OnPick = [&](bool on) { picks.push_back(on); };

    a->StartPicking(copy);
    ASSERT_TRUE(a->Picking());
    EXPECT_EQ(TPipetteButton::ActivePicker(), a);
    // A start during another button's picking is ignored; it does not take over, and a remains the
    // active picker.
    b->StartPicking(copy);
    EXPECT_FALSE(b->Picking()) << "one picker at a time";
    a->PointerAt(QPoint(1, 1));
    EXPECT_EQ(colour, 0xFF204060u) << "live mode follows the pointer";
    // Live mode has already written 0xFF204060, so the value from before the start has to be put
    // back.
    QTest::keyClick(a->Picker(), Qt::Key_Escape);
    EXPECT_EQ(colour, 0xFF111111u) << "Esc restores";
    EXPECT_EQ(TPipetteButton::ActivePicker(), nullptr);

    a->StartPicking(copy);
    QTest::mouseClick(a->Picker(), Qt::RightButton, {}, QPoint(5, 6));
    EXPECT_EQ(colour, 0xFF111111u) << "a right click restores";
    a->StartPicking(copy);
    QWidget* picker = a->Picker();
    // The click is given in the picker's own coordinates, so screen point (5, 6) is mapped into
    // the widget first.
    QTest::mouseClick(picker, Qt::LeftButton, {}, picker->mapFromGlobal(QPoint(5, 6)));
    EXPECT_EQ(colour, 0xFFABCDEFu) << "a left click takes";
    // Three sessions of a, each with one true at its start and one false at its end, whether it
    // was taken or given up.
    EXPECT_EQ(picks, (std::vector<bool>{true, false, true, false, true, false}));

    // Destroying a picking button ends picking.
    b->StartPicking(copy);
    // Deleting a child removes it from its parent, so host does not delete b a second time.
    delete b;
    EXPECT_EQ(TPipetteButton::ActivePicker(), nullptr);
}

TEST_F(SmallWindowsTest, PickerIsDisabledWhereTheScreenCannotBeRead) {
    SetScreenPickerSupportedForTesting(0);
    QWidget host;
    QWidget* w = CreatePipetteButton(&host, 0, 0, 28, [] { return 0u; }, [](uint32_t) {}, false);
    // The override is global and is put back before the checks, so it does not reach later tests.
    // The button has to settle its enabled state and tooltip when it is created.
    SetScreenPickerSupportedForTesting(-1);
    EXPECT_FALSE(w->isEnabled());
    EXPECT_TRUE(w->toolTip().contains(QStringLiteral("does not let programs read the screen")));
}

// ---- Update check through the window ----

class UpdateWindowTest : public MainWindowFixture {
protected:
    THttpsServer server;
    void SetUp() override {
        MainWindowFixture::SetUp();
        // A skip here leaves out the test body, but TearDown still runs, so it has to work without
        // the address having been set.
        if (const QString why = StartTrusted(server); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
        update::SetVersionFileUrlForTesting(server.Url(QStringLiteral("/tessane_version.txt")));
    }
    void TearDown() override {
        // Certificates and address are global, not part of the fixture, and would otherwise carry
        // over into later tests.
        SetAddOnCaCertificatesForTesting({});
        update::SetVersionFileUrlForTesting({});
        MainWindowFixture::TearDown();
    }
    void Check(bool manual) {
        F().Check4Update(manual);
        // The check runs on after the call, so its end is awaited by the count of running checks.
        // The extra round of events then delivers what it queued for the window.
        ASSERT_TRUE(Until([] { return UpdateChecksRunning() == 0; }));
        QCoreApplication::processEvents();
    }
};

TEST_F(UpdateWindowTest, A404IsShownOnlyForTheManualCheck) {
    server.handler = [](const QByteArray&) { return TReply{404, "gone"}; };
    // An automatic check that fails stays silent; the same reply to a manual check has to be
    // reported.
    Check(false);
    EXPECT_TRUE(UpdateNotice(F())->text().isEmpty());
    EXPECT_FALSE(UpdatePanel(F())->isVisible());
    Check(true);
    EXPECT_EQ(UpdateNotice(F())->text(), QStringLiteral("Could not check for updates. Check the Internet connection."));
}

TEST_F(UpdateWindowTest, NewerVersionShowsThePanelWhoseButtonOpensOnlyTheBuiltInAddress) {
    // Only the leading number of the reply is used: the suffix and the text after the blank must
    // appear neither in the panel nor in the address opened.
    server.handler = [](const QByteArray&) { return TReply{200, "4.71_beta https://evil.example/"}; };
    std::vector<QUrl> opened;
    const auto oldOpen = OpenUrlFn;
    // Records the address instead of opening a browser. The function is global, so the old one is
    // put back below.
    OpenUrlFn = [&](const QUrl& u) { opened.push_back(u); };
    Check(false);
    QWidget* panel = UpdatePanel(F());
    ASSERT_TRUE(panel->isVisible());
    const QString text = panel->findChild<QLabel*>(QStringLiteral("Check4UpdateText"))->text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Version 4.71 is available.\r\nYou are currently using 4.70.")));
    EXPECT_FALSE(text.contains(QStringLiteral("evil")));
    panel->findChild<QPushButton*>(QStringLiteral("BtnUpdate"))->click();
    EXPECT_FALSE(panel->isVisible());
    for (const QUrl& u : opened) EXPECT_EQ(u.toString(), update::WebSiteUrl());
    OpenUrlFn = oldOpen;
    // Up to date: the notice, also at start-up.
    server.handler = [](const QByteArray&) { return TReply{200, "4.8"}; };
    // The parts are compared as whole numbers: 4.8 is older than 4.70 because 8 is less than 70,
    // though as a decimal it would be larger. The notice appears although this check is automatic.
    Check(false);
    EXPECT_EQ(UpdateNotice(F())->text(), QStringLiteral("Quillory Tessane is up to date"));
}

}  // namespace

namespace {

// Each small window in both themes: every control lies inside the window's panel, and the
// pictures go to QL_SHOT_DIR when it is set (run under Xvfb with QT_SCALE_FACTOR=1.5 for 150 %).
TEST_F(SmallWindowsTest, EachWindowFitsItsPanelInBothThemes) {
    // Without the variable dir is empty, and the test only checks the geometry and writes no
    // files.
    const QString dir = QString::fromLocal8Bit(qgetenv("QL_SHOT_DIR"));
    if (!dir.isEmpty()) QDir().mkpath(dir);
    for (bool light : {false, true}) {
        F().SetLightMode(light);
        // Built anew in each round, after SetLightMode, so each window is created under the theme
        // being tested.
        std::vector<std::pair<QString, std::unique_ptr<TAdvWindow>>> windows;
        auto addOn = std::make_unique<TEraserNetForm>(
            &F(), QStringLiteral("Smart eraser add-on"),
            QStringLiteral("To make the smart eraser even smarter, you can download a free add-on (%d MB). You can "
                           "download or remove it later in the Advanced settings."),
            29, [](const TNetProgress&) { return false; });
        addOn->Build();
        windows.emplace_back(QStringLiteral("addon"), std::move(addOn));
        auto pause = std::make_unique<TPauseForm>(&F());
        pause->Build();
        windows.emplace_back(QStringLiteral("pause"), std::move(pause));
        auto canvas = std::make_unique<TCanvasColorForm>(&F());
        canvas->Build();
        windows.emplace_back(QStringLiteral("canvas"), std::move(canvas));
        auto advanced = std::make_unique<TAdvParamsForm>(&F());
        advanced->Build();
        windows.emplace_back(QStringLiteral("advanced"), std::move(advanced));
        for (auto& [name, w] : windows) {
            // Shown before measuring, because a child counts as visible only while its window is,
            // and the events handled next let pending layout work finish.
            w->show();
            QApplication::processEvents();
            // The panel's rect and the geometry of its direct children use the same coordinates.
            // Deeper widgets are placed relative to their own parent, so they are left out of the
            // search.
            const QRect panel = w->FBack->rect();
            for (QWidget* c : w->FBack->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                if (c->isVisible())
                    EXPECT_TRUE(panel.contains(c->geometry())) << name.toStdString() << " " << c->objectName().toStdString();
            if (!dir.isEmpty())
                w->grab().save(dir + QStringLiteral("/%1-%2.png").arg(name, light ? QStringLiteral("light") : QStringLiteral("dark")));
            w->hide();
        }
    }
}

// Under X11 (QL_WM_TEST): a colour of another program's window is taken through the real screen copy.
TEST_F(SmallWindowsTest, PickerTakesAColourFromAnotherWindowUnderX11) {
    // Needs both the xcb platform and the variable; only its presence counts, not its value.
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !qEnvironmentVariableIsSet("QL_WM_TEST"))
        GTEST_SKIP() << "needs an X server (tests/app/wm_check.sh)";
    QWidget other;
    other.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    other.setStyleSheet(QStringLiteral("background: #C83264;"));
    other.setGeometry(40, 60, 200, 150);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    // Exposed does not yet mean that the colour is on the screen, so the X server gets a little
    // more time before the copy is made.
    QTest::qWait(300);
    uint32_t colour = 0;
    QWidget host;
    auto* pip = qobject_cast<TPipetteButton*>(CreatePipetteButton(&host, 0, 0, 28, [&] { return colour; },
                                                                 [&](uint32_t c) { colour = c; }, false));
    // Without an argument the button copies the real screen itself, so the other window has to be
    // visible by now.
    pip->StartPicking();
    ASSERT_TRUE(pip->Picking());
    QWidget* picker = pip->Picker();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(picker));
    // The grab brings clicks to the picker even where another window lies under the pointer.
    EXPECT_EQ(QWidget::mouseGrabber(), picker);
    const QString dir = QString::fromLocal8Bit(qgetenv("QL_SHOT_DIR"));
    if (!dir.isEmpty()) picker->grab().save(dir + QStringLiteral("/picker.png"));
    // (100, 75) is the middle of the 200 by 150 window, mapped to the screen and then into the
    // picker.
    QTest::mouseClick(picker, Qt::LeftButton, {}, picker->mapFromGlobal(other.mapToGlobal(QPoint(100, 75))));
    EXPECT_FALSE(pip->Picking());
    EXPECT_EQ(colour, 0xFFC83264u);
}

}  // namespace
