// The borderless main window: its buttons, grips and bar, the "Interface size" window, the theme's
// palette and dialogs, and the coffee cup's steam. Offscreen the window manager is absent, so a
// drag moves and resizes the window itself (the same bounds the window manager would give).
#include "app/doc/U_WindowChrome.h"
#include "app/U_Steam.h"
#include "app/U_ThemeUI.h"
#include "app/U_UIZoomWindow.h"
#include "app/U_WindowChrome.h"
#include "app/Unit1_WindowCommands.h"
#include "core/U_Theme.h"
#include "core/U_dictionary.h"
#include "tests/app/AppTestSupport.h"
#include <QColorDialog>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

namespace {

// Synthetic mouse events and button clicks drive the real main window, and the outcome is read
// back from its geometry, state flags, palette and stored settings. Where a layout has a formula,
// the chrome functions supply the expected numbers. The window starts maximised, so tests that
// move or resize it call Restore first. Timed behaviour runs on the fixture's Clock, which the
// tests advance by hand. Language, theme and replaced callbacks outlive a single test, so the
// tests that change them put them back at their end.
class WindowChromeTest : public qltest::MainWindowFixture {
protected:
    TWindowChrome& C() { return *TWindowChrome::Of(F()); }

    // At a point given in w's coordinates when the drag began (the window moves under it).
    static void Mouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
        // The origin is kept from the press to the release, so every sequence must begin with a
        // press or a double click. If it were taken anew on each move, a window that had already
        // followed the pointer by 80 pixels would shift the next global point by those 80 as well.
        static QPoint origin;
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) origin = w->mapToGlobal(QPoint());
        const QPoint global = origin + local;
        // Qt reports a move with no causing button; the buttons argument holds those still down
        // after the event, which is why releases pass NoButton.
        QMouseEvent e(type, QPointF(local), QPointF(global), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }

    void Restore() {
        // MaxButtonClick toggles, so calling it on a window that is not maximised would maximise
        // it.
        if (F().isMaximized()) F().MaxButtonClick();
        F().setGeometry(200, 100, 1200, 800);
        QApplication::processEvents();
    }
};

TEST_F(WindowChromeTest, BorderlessAndMaximisedAtStartThenRestoredToNinetyPercent) {
    EXPECT_TRUE(F().windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(F().isMaximized());
    EXPECT_TRUE(F().FIsCustomMaximized);
    EXPECT_FALSE(C().Grip(3)->isVisible()) << "no edge strips while maximised";
    // The work area is read before the restore because the expected bounds are computed from it.
    const QRect work = F().screen()->availableGeometry();
    F().MaxButtonClick();
    QApplication::processEvents();
    EXPECT_FALSE(F().isMaximized());
    EXPECT_FALSE(F().FIsCustomMaximized);
    EXPECT_EQ(F().geometry(), chrome::FirstRestoreBounds(work, F().minimumSize()));
    EXPECT_TRUE(C().Grip(3)->isVisible());
    C().MaxButton()->click();
    EXPECT_TRUE(F().isMaximized());
    // The flag follows the window state, whoever changes it.
    F().showNormal();
    // The flag is updated in response to the state change, so pending events are delivered before
    // it is read.
    QApplication::processEvents();
    EXPECT_FALSE(F().FIsCustomMaximized);
    F().showMaximized();
    QApplication::processEvents();
    EXPECT_TRUE(F().FIsCustomMaximized);
}

TEST_F(WindowChromeTest, MinimumSizeFollowsTheWorkArea) {
    const QRect work = F().screen()->availableGeometry();
    F().UpdateMinConstraintsForWorkArea();
    EXPECT_EQ(F().minimumSize(), *chrome::MinSizeForWorkArea(work.size()));
}

TEST_F(WindowChromeTest, WindowButtonsSitAtTheRightEdge) {
    Restore();
    // The second width proves that the buttons follow the right edge when the window grows, not
    // just that they started in the right place.
    for (int w : {1200, 1500}) {
        F().resize(w, 800);
        QApplication::processEvents();
        const chrome::TWindowButtons want = chrome::LayoutWindowButtons(F().width(), C().CloseButton()->width(), false);
        const auto x = [this](QWidget* b) { return b->mapTo(&F(), QPoint()).x(); };
        EXPECT_EQ(x(C().CloseButton()), want.Close);
        EXPECT_EQ(x(C().MaxButton()), want.Max);
        EXPECT_EQ(x(C().MinButton()), want.Min);
        EXPECT_EQ(x(F().findChild<QWidget*>(QStringLiteral("Sunsvg"))), want.Theme);
        // A restored window keeps 5 pixels free at the right: at width 1200 the close button ends
        // at 1195. Maximised, as checked below, it ends exactly at the window's edge.
        EXPECT_EQ(x(C().CloseButton()) + C().CloseButton()->width(), F().width() - 5);
    }
    F().MaxButtonClick();
    QApplication::processEvents();
    EXPECT_EQ(C().CloseButton()->mapTo(&F(), QPoint()).x() + C().CloseButton()->width(), F().width());
}

TEST_F(WindowChromeTest, LeftGripStopsAtRightMinusMinimumWidth) {
    Restore();
    const QRect start = F().geometry();
    QWidget* left = C().Grip(3);
    Mouse(left, QEvent::MouseButtonPress, QPoint(2, 300), Qt::LeftButton);
    // Dragging 80 pixels left turns left 200 and width 1200 into left 120 and width 1280.
    Mouse(left, QEvent::MouseMove, QPoint(2 - 80, 300), Qt::LeftButton);
    EXPECT_EQ(F().geometry(), QRect(start.left() - 80, start.top(), start.width() + 80, start.height()));
    // Offsets count from the press, not from the previous move. 900 pixels to the right would
    // leave a width of 1200 - 900 = 300, less than the minimum, so the left edge has to stop
    // early.
    Mouse(left, QEvent::MouseMove, QPoint(2 + 900, 300), Qt::LeftButton);
    Mouse(left, QEvent::MouseButtonRelease, QPoint(2 + 900, 300), Qt::NoButton);
    EXPECT_EQ(F().geometry().right(), start.right()) << "the right edge never moves";
    EXPECT_EQ(F().width(), F().minimumWidth());
    EXPECT_FALSE(C().LastDragBySystem());
}

TEST_F(WindowChromeTest, BottomRightCornerResizesBothWays) {
    Restore();
    const QRect start = F().geometry();
    // Pins the starting rectangle, so a minimum size or work area that altered Restore's request
    // shows up here and not as a wrong resize.
    EXPECT_EQ(start, QRect(200, 100, 1200, 800));
    QWidget* corner = C().Grip(8);
    Mouse(corner, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton);
    Mouse(corner, QEvent::MouseMove, QPoint(65, 45), Qt::LeftButton);
    Mouse(corner, QEvent::MouseButtonRelease, QPoint(65, 45), Qt::NoButton);
    // The top left corner stays put while the size grows by the pointer's travel, (65 - 5, 45 -
    // 5), to 1260 x 840.
    EXPECT_EQ(F().geometry(), QRect(start.topLeft(), start.size() + QSize(60, 40)));
}

TEST_F(WindowChromeTest, DraggingTheBarMovesTheWindowAndAShortClickDoesNot) {
    Restore();
    QWidget* bar = F().findChild<QWidget*>(QStringLiteral("ProgramBarRect"));
    const QPoint p(400, 20);
    // A click without movement, shorter than the hold, moves nothing.
    Mouse(bar, QEvent::MouseButtonPress, p, Qt::LeftButton);
    Clock().Advance(100);
    Mouse(bar, QEvent::MouseButtonRelease, p, Qt::NoButton);
    // Time runs on after the release so that a hold still pending from the press would have its
    // chance to fire; the release must have cancelled it.
    Clock().Advance(300);
    EXPECT_EQ(F().pos(), QPoint(200, 100));
    Mouse(bar, QEvent::MouseButtonPress, p, Qt::LeftButton);
    Mouse(bar, QEvent::MouseMove, p + QPoint(30, 0), Qt::LeftButton);
    Mouse(bar, QEvent::MouseMove, p + QPoint(130, 60), Qt::LeftButton);
    Mouse(bar, QEvent::MouseButtonRelease, p + QPoint(130, 60), Qt::NoButton);
    // The position is the start plus the last offset from the press, 200 + 130 and 100 + 60.
    // Adding up the two moves would give 360 instead of 330.
    EXPECT_EQ(F().pos(), QPoint(330, 160));
    // A press on a tool bar button never starts a drag.
    auto* open = F().findChild<QToolButton*>(QStringLiteral("SpeedButton1"));
    QWidget* mainBar = F().findChild<QWidget*>(QStringLiteral("MainBarRect"));
    const QPoint onOpen = open->mapTo(mainBar, open->rect().center());
    // The event goes to the bar itself, at the button's centre, and not to the button. The bar
    // therefore has to notice that a button lies under the point.
    Mouse(mainBar, QEvent::MouseButtonPress, onOpen, Qt::LeftButton);
    Mouse(mainBar, QEvent::MouseMove, onOpen + QPoint(100, 0), Qt::LeftButton);
    Mouse(mainBar, QEvent::MouseButtonRelease, onOpen + QPoint(100, 0), Qt::NoButton);
    EXPECT_EQ(F().pos(), QPoint(330, 160));
}

TEST_F(WindowChromeTest, DoubleClickOnTheBarTogglesMaximise) {
    Restore();
    QWidget* bar = F().findChild<QWidget*>(QStringLiteral("ProgramBarRect"));
    Mouse(bar, QEvent::MouseButtonDblClick, QPoint(400, 20), Qt::LeftButton);
    EXPECT_TRUE(F().isMaximized());
    // The window has moved since the first double click; this event type records a new origin, so
    // the global point is right again.
    Mouse(bar, QEvent::MouseButtonDblClick, QPoint(400, 20), Qt::LeftButton);
    EXPECT_FALSE(F().isMaximized());
}

TEST_F(WindowChromeTest, MinimiseButtonMinimises) {
    C().MinButton()->click();
    EXPECT_TRUE(F().isMinimized());
}

TEST_F(WindowChromeTest, InterfaceSizeWindowAppliesOnReleaseAndTheCrossRestoresTheSetting) {
    // Two different starting settings are tried, since the cross must bring back whatever was
    // stored when the window opened, not one fixed value.
    for (const char* before : {"", "90"}) {
        SetSetting(QStringLiteral("uizoom"), QString::fromLatin1(before));
        // The live zoom is derived from the same text as the setting, so the window opens with the
        // two in agreement.
        F().FUIZoom = chrome::UIZoomFromSetting(QString::fromLatin1(before), 0.89);
        ShowUIZoomWindow(F());
        TUIZoomWindow* w = TUIZoomWindow::Of(F());
        ASSERT_TRUE(w && w->isVisible());
        const int pct = chrome::ZoomPercent(F().FUIZoom);
        EXPECT_EQ(w->TrackBar->value(), pct);
        EXPECT_FALSE(w->RestartBtn->isVisible()) << "below 100 % the program already runs as it will";
        // A drag shows the percentage live and applies it on release.
        w->TrackBar->setSliderDown(true);
        w->TrackBar->setValue(130);
        EXPECT_EQ(w->ValueLabel->text(), QStringLiteral("Interface size: 130%"));
        EXPECT_EQ(chrome::ZoomPercent(F().FUIZoom), pct);
        // Letting go emits the slider's release signal, and only then are the zoom and the stored
        // setting changed.
        w->TrackBar->setSliderDown(false);
        EXPECT_EQ(chrome::ZoomPercent(F().FUIZoom), 130);
        EXPECT_EQ(GetSetting(QStringLiteral("uizoom")), QStringLiteral("130"));
        EXPECT_TRUE(w->RestartBtn->isVisible()) << "130 % needs a restart";
        w->CloseBg->click();
        EXPECT_FALSE(w->isVisible());
        EXPECT_EQ(chrome::ZoomPercent(F().FUIZoom), pct);
        // The stored text itself is compared, so writing the old percentage back as a number would
        // not be enough if the text had been different.
        EXPECT_EQ(GetSetting(QStringLiteral("uizoom")), QString::fromLatin1(before));
    }
    // OK keeps the new zoom.
    ShowUIZoomWindow(F());
    TUIZoomWindow* w = TUIZoomWindow::Of(F());
    // The slider is not held down here, so the value change alone has to apply the zoom, without
    // any release.
    w->TrackBar->setValue(125);  // keys apply at once
    w->OKBtn->click();
    EXPECT_EQ(GetSetting(QStringLiteral("uizoom")), QStringLiteral("125"));
    EXPECT_DOUBLE_EQ(F().FUIZoom, 1.25);
}

TEST_F(WindowChromeTest, RestartGoesThroughTheOrdinaryClose) {
    int restarts = 0;
    const auto oldRestart = RestartProgramFn;
    const auto oldConfirm = ConfirmFn;
    // The lambda refers to the local counter, so it must not stay installed after this test; the
    // old functions are put back at the end.
    RestartProgramFn = [&] { ++restarts; };
    ConfirmFn = [](const QString&) { return false; };  // "Exit anyway?" No
    Work().VAzImage = qltest::SolidImage(40, 30, 0xFF336699u);
    // The picture and the dirty flag together give the close a reason to ask; the answer No must
    // then stop the restart as well as the close.
    Work().FImageDirty = true;
    ShowUIZoomWindow(F());
    TUIZoomWindow* w = TUIZoomWindow::Of(F());
    w->TrackBar->setValue(140);
    w->RestartBtn->click();
    EXPECT_EQ(restarts, 0) << "unsaved changes kept the window";
    EXPECT_TRUE(F().isVisible());
    // With nothing unsaved the same click goes through, although ConfirmFn would still answer No.
    Work().FImageDirty = false;
    ShowUIZoomWindow(F());
    w->RestartBtn->click();
    EXPECT_EQ(restarts, 1);
    RestartProgramFn = oldRestart;
    ConfirmFn = oldConfirm;
}

// The restart button shows its whole (bold) text and the note never runs under it, in English and
// in a longer translation.
TEST_F(WindowChromeTest, RestartRowShowsItsWholeText) {
    const struct {
        const char* Language;
        QStringList Texts;
    } cases[] = {{"en", {}},
                 {"de", {"Jetzt neu starten", "Die neue Größe gilt erst nach einem Neustart des Programms."}}};
    for (const auto& c : cases) {
        // An empty list leaves the program's own English texts in use; otherwise each text of the
        // first list is paired with the one at the same place in the second.
        if (!c.Texts.isEmpty())
            BuildTranslations({"Restart now", "The new size applies after a restart."}, c.Texts);
        SetCurrentLanguage(c.Language);
        // The window takes its texts when it is built, so an existing one would keep the previous
        // language. Deleting a null pointer does nothing, which covers the case of no window yet.
        delete TUIZoomWindow::Of(F());  // built again in this language
        F().FUIZoom = 1.0;
        ShowUIZoomWindow(F());
        TUIZoomWindow* w = TUIZoomWindow::Of(F());
        // A size above 100 % brings up the restart button and its note, the row measured below.
        w->TrackBar->setValue(140);
        ASSERT_TRUE(w->RestartBtn->isVisible()) << c.Language;
        const QRect button = w->RestartBtn->geometry(), note = w->RestartLabel->geometry();
        // A button narrower than its size hint would cut off its text.
        EXPECT_GE(button.width(), w->RestartBtn->sizeHint().width()) << c.Language;
        EXPECT_FALSE(note.intersects(button)) << c.Language;
        // The note wraps, so the height it needs depends on the width it actually got; a fixed
        // height could hide the last line of a longer translation.
        EXPECT_GE(note.height(), w->RestartLabel->heightForWidth(note.width())) << c.Language;
        EXPECT_TRUE(w->rect().contains(button.united(note))) << c.Language;
        EXPECT_GE(note.top(), w->OKBtn->geometry().bottom()) << c.Language;
    }
    ClearTranslations();
    SetCurrentLanguage("en");
}

// Every role of the palette comes back after a round trip; the light palette has no dark field.
TEST_F(WindowChromeTest, ThemeRoundTripRestoresEveryPaletteColour) {
    // The reference comes from ThemePalette and not from the running application, so the round
    // trip is checked against the theme's definition instead of whatever was set before.
    const QPalette dark = ThemePalette(false);
    F().SetLightMode(true);
    const QPalette light = QApplication::palette();
    F().SetLightMode(false);
    const QPalette back = QApplication::palette();
    // The groups cover active, inactive and disabled widgets, so a colour left behind in the
    // disabled state alone is caught too.
    for (int g = 0; g < QPalette::NColorGroups; ++g)
        for (int r = 0; r < QPalette::NColorRoles; ++r) {
            const auto group = QPalette::ColorGroup(g);
            const auto role = QPalette::ColorRole(r);
            EXPECT_EQ(back.color(group, role), dark.color(group, role)) << g << " " << r;
        }
    // Lightness runs from 0 to 255; the gap between above 180 here and below 90 for the dark
    // palette leaves no doubt which theme a colour belongs to.
    for (QPalette::ColorRole r : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::AlternateBase})
        EXPECT_GT(light.color(r).lightness(), 180) << r;
    for (QPalette::ColorRole r : {QPalette::Window, QPalette::Base, QPalette::Button})
        EXPECT_LT(dark.color(r).lightness(), 90) << r;
    // Every fill of the table moves to its light counterpart and back.
    for (int i = 0; i < kThemePairCount; ++i) {
        const uint32_t c = 0xFF000000u | ThemePairs()[i].dark;
        // This holds only while no two different dark fills share one light colour: the way back
        // could return just one of them, and the other would fail here. Keep that in mind when
        // adding a pair.
        EXPECT_EQ(MapThemeColor(MapThemeColor(c, true), false), c) << i;
    }
}

// Weighted brightness from 0 to 255; the weights add up to 1000. For 0x336699 it is (51 * 299 +
// 102 * 587 + 153 * 114) / 1000 = 92.
int Lightness(QRgb c) { return (qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114) / 1000; }

// With QL_SHOT_DIR=<folder> the dialogs are also saved for a look by eye.
TEST_F(WindowChromeTest, OpenAndColourDialogsAreLightInTheLightTheme) {
    const QString dir = QString::fromLocal8Bit(qgetenv("QL_SHOT_DIR"));
    F().SetLightMode(true);
    QFileDialog open(&F(), QStringLiteral("Select image file"), home_->path());
    // Qt's own dialogs are built from widgets that take the application's palette and can be
    // grabbed and searched; a native dialog offers no such children.
    open.setOption(QFileDialog::DontUseNativeDialog);
    QColorDialog colour(&F());
    colour.setOption(QColorDialog::DontUseNativeDialog);
    for (QDialog* d : std::initializer_list<QDialog*>{&open, &colour}) {
        d->resize(700, 480);
        d->show();
        QApplication::processEvents();
        const QImage shot = d->grab().toImage();
        if (!dir.isEmpty()) shot.save(dir + (d == &open ? "/open_light.png" : "/colour_light.png"));
        EXPECT_GT(Lightness(shot.pixel(3, 3)), 180) << "the dialog's background";
        // Every field (lists, edits, spin boxes) is light.
        for (QWidget* field : d->findChildren<QWidget*>()) {
            // Hidden fields do not appear in the picture, so the pixel at their place would belong
            // to something else; very small ones leave no room for the sample point.
            if (!field->isVisible() || field->width() < 20 || field->height() < 12) continue;
            if (!qobject_cast<QAbstractItemView*>(field) && !qobject_cast<QLineEdit*>(field) &&
                !qobject_cast<QAbstractSpinBox*>(field))
                continue;
            // The sample is taken near the right edge at half height, away from text that starts
            // at the left.
            const QPoint p = field->mapTo(d, QPoint(field->width() - 4, field->height() / 2));
            EXPECT_GT(Lightness(shot.pixel(p)), 180) << field->metaObject()->className();
        }
        d->hide();
    }
    // The palette belongs to the whole application, so the dark theme is set again for the tests
    // that follow.
    F().SetLightMode(false);
}

TEST_F(WindowChromeTest, SteamAfterTheFortiethSaveAndNotAfterTheFortyFirst) {
    TSteamAnimation* steam = TSteamAnimation::Of(F());
    ASSERT_TRUE(steam);
    // Starting one short of the mark lets a single save reach 40 and start the steam.
    SetSetting(QStringLiteral("saves"), QStringLiteral("39"));
    NoteImageSaved(F());
    EXPECT_EQ(GetSetting(QStringLiteral("saves")), QStringLiteral("40"));
    EXPECT_EQ(steam->State().TicksLeft, 300);
    EXPECT_TRUE(steam->isVisible());
    // One tick is 100 ms, so 10 s use up 100 of the 300 ticks.
    Clock().Advance(100 * 100);
    EXPECT_EQ(steam->State().TicksLeft, 200);
    // Hovering the cup for its 10 s keeps the longer remaining time.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(F().findChild<QToolButton*>(QStringLiteral("SpeedButton9")), &enter);
    // Ten seconds of hovering are worth 100 ticks, fewer than the 200 left, so the count must be
    // neither shortened nor added to.
    EXPECT_EQ(steam->State().TicksLeft, 200);
    // One tick more than the 200 remaining, so the animation has certainly run out and hidden
    // itself.
    Clock().Advance(201 * 100);
    EXPECT_FALSE(steam->State().Running());
    EXPECT_FALSE(steam->isVisible());
    // The counter goes on to 41, but the steam belongs to the fortieth save and must not start
    // again.
    NoteImageSaved(F());
    EXPECT_EQ(GetSetting(QStringLiteral("saves")), QStringLiteral("41"));
    EXPECT_FALSE(steam->State().Running());
}

}  // namespace
