// An interface zoom below 100 %: the window's widgets in a view scaled by the zoom.
#include "app/Splash.h"
#include "app/U_AdvancedParams.h"
#include "app/U_ScriptEditor.h"
#include "app/U_UIZoomWindow.h"
#include "app/U_ZoomView.h"
#include "app/doc/U_WindowChrome.h"
#include "tests/app/AppTestSupport.h"
#include <QAbstractItemView>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QGraphicsProxyWidget>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <functional>

namespace {

// Drives a real main window through its scaled view and checks geometry, clicks, keys, popups,
// focus, other windows and effects. Each test calls StartAt first: it turns the zoom view on,
// stores the zoom setting and builds a new main window. The widgets live on a stage in the view's
// scene, sized so that stage size times zoom gives the window's size. ClickInView maps a widget's
// centre from the stage to the viewport and clicks there, so input takes the view's own path to
// the widget.
class ZoomViewTest : public qltest::MainWindowFixture {
protected:
    // The switch is not a member of the fixture, so left on it would carry over into later tests
    // of the same process.
    void TearDown() override {
        MainWindowFixture::TearDown();
        SetZoomViewEnabledForTesting(false);
    }

    // A new main window started at the zoom, restored to the bounds.
    TZoomView& StartAt(const char* zoom, const QRect& bounds) {
        // Switch and setting must both be in place before the window is constructed: the zoom is
        // not passed to TForm1, and nothing further down applies it.
        SetZoomViewEnabledForTesting(true);
        SetSetting(QStringLiteral("uizoom"), QString::fromLatin1(zoom));
        // Without this reset the assignment would construct the second window while the first
        // still lived.
        form_.reset();
        form_ = std::make_unique<TForm1>();
        form_->show();
        Clock().Advance(10);
        // A maximised window is brought back first, so that the bounds set next are those of a
        // normal window.
        if (F().isMaximized()) F().MaxButtonClick();
        F().setGeometry(bounds);
        QApplication::processEvents();
        TZoomView* view = TZoomView::Of(F());
        EXPECT_TRUE(view);
        return *view;
    }

    // Where a widget on the stage shows in the view's viewport.
    static QPoint InViewport(TZoomView& view, QWidget* w, QPoint local) {
        // Works in two steps: mapTo gives the point in the stage's pixels, which serve as scene
        // coordinates, and mapFromScene applies the zoom. The widget must lie below the stage,
        // because mapTo needs an ancestor as its target.
        return view.mapFromScene(QPointF(w->mapTo(view.Stage(), local)));
    }

    // The event goes to the viewport and not to the widget, so it lands only if the view maps it
    // back. In an unscrolled view at 62 %, a centre at stage point (100, 50) is clicked at (62,
    // 31).
    static void ClickInView(TZoomView& view, QWidget* w) {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, InViewport(view, w, w->rect().center()));
    }
};

TEST_F(ZoomViewTest, AtSixtyTwoPercentTheWindowFitsASmallLaptopAndClicksLand) {
    const QRect work(0, 40, 1366, 728);
    TZoomView& view = StartAt("62", work);
    EXPECT_DOUBLE_EQ(view.Zoom(), 0.62);
    EXPECT_EQ(F().geometry(), work);
    // The stage is the window's size at the zoom, and the content fills it: nothing needs more.
    QWidget* stage = view.Stage();
    // The stage has whole-pixel sides, hence the tolerance of one: 1366 / 0.62 is about 2203.2,
    // and 2203 * 0.62 gives 1365.86.
    EXPECT_NEAR(stage->width() * 0.62, work.width(), 1.0);
    EXPECT_NEAR(stage->height() * 0.62, work.height(), 1.0);
    QWidget* content = F().centralWidget();
    ASSERT_EQ(content->objectName(), QStringLiteral("MainFormRect"));
    EXPECT_EQ(content->geometry(), stage->rect());
    // The size hint is in stage pixels, so it is scaled before the comparison. A larger minimum
    // would keep the content from shrinking to the window.
    EXPECT_LE(content->minimumSizeHint().width() * 0.62, work.width());
    EXPECT_LE(content->minimumSizeHint().height() * 0.62, work.height());
    for (const char* name : {"ProgramBarRect", "LeftPanel", "RightPanel", "Button1"}) {
        auto* w = F().findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_TRUE(w) << name;
        // The second corner, at (width, height), lies one past the widget's last pixel. The
        // viewport's rectangle is therefore widened by one to the right and below, or a widget
        // flush with the edge would fail.
        const QRect shown(InViewport(view, w, QPoint(0, 0)), InViewport(view, w, QPoint(w->width(), w->height())));
        EXPECT_TRUE(view.viewport()->rect().adjusted(0, 0, 1, 1).contains(shown)) << name;
    }
    // A click at the zoomed place of the size button opens the size window; one on its OK closes it.
    auto* sizeButton = F().findChild<QToolButton*>(QStringLiteral("UIZoomMI"));
    ASSERT_TRUE(sizeButton);
    ClickInView(view, sizeButton);
    TUIZoomWindow* w = TUIZoomWindow::Of(F());
    ASSERT_TRUE(w && w->isVisible());
    EXPECT_EQ(w->TrackBar->value(), 62);
    EXPECT_FALSE(w->RestartBtn->isVisible()) << "the window already shows 62 %";
    ClickInView(view, w->OKBtn);
    EXPECT_FALSE(w->isVisible());
}

TEST_F(ZoomViewTest, WidgetsGivenTheWindowLaterGoOntoTheStageAndTheSizeWindowOffersARestart) {
    TZoomView& view = StartAt("75", QRect(0, 0, 1200, 800));
    // The parent given is the window itself, not the stage. The move to the stage is checked only
    // after events have run.
    auto* late = new QWidget(&F());
    // This is 1200 by 800, the window's own size. On the stage the widget must have grown to about
    // 1600 by 1067, which is that size divided by 0.75.
    late->setGeometry(F().rect());
    late->show();
    QApplication::processEvents();
    EXPECT_EQ(late->parentWidget(), view.Stage());
    EXPECT_EQ(late->geometry(), view.Stage()->rect()) << "one that covered the window covers the stage";
    // The two helpers go opposite ways: ShownWindowOf leads from a widget on the stage to the
    // window on screen, FormStage from that window to its stage.
    EXPECT_EQ(ShownWindowOf(late), &F());
    EXPECT_EQ(FormStage(F()), view.Stage());
    ShowUIZoomWindow(F());
    TUIZoomWindow* w = TUIZoomWindow::Of(F());
    ASSERT_TRUE(w);
    // Offer tells whether the restart button must show. A percentage other than the running 75
    // offers it, above as well as below, and the last row goes back to 75 to check that the offer
    // is withdrawn.
    const struct {
        int Percent;
        bool Offer;
    } cases[] = {{75, false}, {62, true}, {100, true}, {130, true}, {75, false}};
    for (const auto& c : cases) {
        w->TrackBar->setValue(c.Percent);
        EXPECT_EQ(w->RestartBtn->isVisible(), c.Offer) << c.Percent;
    }
}

// Keys reach the window's shortcuts once, and a text field on the stage keeps its letters.
TEST_F(ZoomViewTest, KeysGoThroughTheViewToTheWindowAndToTextFields) {
    TZoomView& view = StartAt("75", QRect(0, 0, 1200, 800));
    // No text field has been clicked yet, so the key below can act as a shortcut.
    view.setFocus();
    QTest::keyClick(view.viewport(), Qt::Key_Z);
    TUIZoomWindow* w = TUIZoomWindow::Of(F());
    ASSERT_TRUE(w && w->isVisible()) << "Z opens the size window";
    QTest::keyClick(view.viewport(), Qt::Key_Escape);
    EXPECT_FALSE(w->isVisible());
    auto* edit = new QLineEdit(view.Stage());
    edit->setGeometry(20, 300, 200, 30);
    edit->show();
    QApplication::processEvents();
    ClickInView(view, edit);
    // The click gave the field its focus inside the stage. Code that wants the control being typed
    // into has to ask FocusedWidget, since QApplication::focusWidget stops at the view.
    ASSERT_EQ(FocusedWidget(), edit);
    EXPECT_EQ(QApplication::focusWidget(), &view) << "Qt's own focus widget is the view";
    // The first letter is the shortcut tried above. A key that reached both the field and the
    // window would bring the size window back.
    QTest::keyClicks(view.viewport(), QStringLiteral("zoom"));
    EXPECT_EQ(edit->text(), QStringLiteral("zoom"));
    EXPECT_FALSE(w->isVisible()) << "Z typed into the field";
}

// A popup that Qt places by the screen's pixels stays inside the window.
TEST_F(ZoomViewTest, AComboBoxListNearTheBottomStaysInsideTheWindow) {
    TZoomView& view = StartAt("62", QRect(0, 0, 1366, 728));
    auto* combo = new QComboBox(view.Stage());
    for (int i = 0; i < 40; ++i) combo->addItem(QStringLiteral("Script %1").arg(i));
    // The stage is about 728 / 0.62 = 1174 pixels high, so the box sits near 874 with some 300
    // stage pixels below it for the list.
    combo->setGeometry(600, view.Stage()->height() - 300, 200, 30);
    combo->show();
    QApplication::processEvents();
    combo->showPopup();
    QApplication::processEvents();
    // The view's window is the popup that holds the list. The assertion on its proxy also guards
    // the next use of that pointer.
    QWidget* list = combo->view()->window();
    ASSERT_TRUE(list->isVisible() && list->graphicsProxyWidget());
    // Both rectangles are in scene coordinates, so the zoom does not enter the comparison.
    const QRectF shown = list->graphicsProxyWidget()->sceneBoundingRect();
    EXPECT_TRUE(view.sceneRect().contains(shown)) << shown.bottom() << " " << view.sceneRect().bottom();
    combo->hidePopup();
}

// The Tab ring walks the controls on the stage and rings them there.
TEST_F(ZoomViewTest, TabRingsTheControlsOnTheStage) {
    TZoomView& view = StartAt("62", QRect(0, 0, 1200, 800));
    F().activateWindow();
    // Keyboard focus takes effect in an active window, so the test waits for activation before it
    // sends Tab.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&F()));
    view.setFocus();
    // A control still holding the stage's focus would be the starting point of the walk, and the
    // first Tab would then land past the menu button.
    if (QWidget* w = view.Stage()->focusWidget()) w->clearFocus();
    QTest::keyClick(view.viewport(), Qt::Key_Tab);
    ASSERT_EQ(FocusedWidget(), F().bnMainMenu);
    ASSERT_TRUE(F().FFocusRing->isVisible());
    // The ring reaches two pixels beyond the button on each side: a 30 by 30 button at (10, 10)
    // gets a 34 by 34 ring at (8, 8). Comparing the numbers directly makes sense only because both
    // have the same parent, as checked next.
    EXPECT_EQ(F().FFocusRing->geometry(), F().bnMainMenu->geometry().adjusted(-2, -2, 2, 2));
    EXPECT_EQ(F().FFocusRing->parentWidget(), F().bnMainMenu->parentWidget());
    QTest::keyClick(view.viewport(), Qt::Key_Tab);
    EXPECT_NE(FocusedWidget(), F().bnMainMenu);
    EXPECT_TRUE(F().FFocusRing->isVisible());
    QTest::keyClick(view.viewport(), Qt::Key_Escape);
    EXPECT_FALSE(F().FFocusRing->isVisible());
}

// One of the program's small windows, built over the main window.
template <class T>
std::function<QWidget*()> Built(TForm1& owner) {
    // The lambda holds a reference, so the owner must outlive it. Each call makes a new window and
    // runs Build on it before handing it over; the caller takes charge of deleting it.
    return [&owner] {
        auto* w = new T(&owner);
        w->Build();
        return w;
    };
}

// The program's other windows, its own and Qt's, come at the zoom too, and take clicks there.
TEST_F(ZoomViewTest, OtherWindowsComeAtTheZoomAndTakeClicks) {
    StartAt("62", QRect(0, 0, 1366, 728));
    // Make is a function and not a finished window because the loop needs two of each kind, one
    // without the zoom and one with it. Button picks the button whose click must close the window
    // it is given.
    const struct {
        const char* Name;
        std::function<QWidget*()> Make;
        std::function<QAbstractButton*(QWidget*)> Button;
    } cases[] = {
        {"canvas colour", Built<TCanvasColorForm>(F()),
         [](QWidget* w) -> QAbstractButton* { return static_cast<TCanvasColorForm*>(w)->FClearBtn; }},
        {"pause", Built<TPauseForm>(F()),
         [](QWidget* w) -> QAbstractButton* { return static_cast<TPauseForm*>(w)->ResumeButton; }},
        {"script editor", [&] { return new TFormScriptEditor(&F()); },
         [](QWidget* w) -> QAbstractButton* {
             // The cross is found by its text. Null comes back if no button matches, and the
             // loop's assertion reports that.
             for (auto* b : w->findChildren<QToolButton*>())
                 if (b->text() == QStringLiteral("\u2715")) return b;  // the close cross
             return nullptr;
         }},
        {"message box",
         [&] { return new QMessageBox(QMessageBox::Question, QStringLiteral("Quillory"), QStringLiteral("Replace it?"),
                                      QMessageBox::Yes | QMessageBox::No, &F()); },
         [](QWidget* w) -> QAbstractButton* { return static_cast<QMessageBox*>(w)->button(QMessageBox::No); }},
        {"file dialog", [&] { return new QFileDialog(&F(), QStringLiteral("Open")); },
         [](QWidget* w) -> QAbstractButton* { return w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel); }},
        {"input dialog",
         [&] {
             auto* d = new QInputDialog(&F());
             d->setLabelText(QStringLiteral("Name"));
             return d;
         },
         [](QWidget* w) -> QAbstractButton* { return w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok); }},
        {"colour dialog", [&] { return new QColorDialog(Qt::red, &F()); },
         [](QWidget* w) -> QAbstractButton* { return w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel); }},
    };
    for (const auto& c : cases) {
        // The same window is first shown without the zoom to measure its full size. A plain width
        // of 400 would then have to come out near 248, with two pixels allowed for rounding.
        SetZoomViewEnabledForTesting(false);
        std::unique_ptr<QWidget> plain(c.Make());
        plain->show();
        QApplication::processEvents();
        const QSize full = plain->size();
        EXPECT_FALSE(TZoomView::Of(*plain)) << c.Name;
        // The plain window is gone before the switch changes, so the two never exist side by side.
        plain.reset();
        SetZoomViewEnabledForTesting(true);
        std::unique_ptr<QWidget> w(c.Make());
        w->show();
        QApplication::processEvents();
        TZoomView* view = TZoomView::Of(*w);
        ASSERT_TRUE(view) << c.Name;
        EXPECT_NEAR(w->width(), full.width() * 0.62, 2.0) << c.Name;
        EXPECT_NEAR(w->height(), full.height() * 0.62, 2.0) << c.Name;
        EXPECT_EQ(ShownWindowOf(view->Stage()), w.get()) << c.Name;
        QAbstractButton* button = c.Button(w.get());
        ASSERT_TRUE(button) << c.Name;
        // The count must be exactly one: 0 means that the click missed the button, 2 that it was
        // delivered twice.
        int clicks = 0;
        QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
        ClickInView(*view, button);
        EXPECT_EQ(clicks, 1) << c.Name;
        // Closing has to hide the window and not delete it, since w still owns it and the same
        // object is shown again for the Esc check.
        EXPECT_FALSE(w->isVisible()) << c.Name << " closes";
        // Esc, through the view, closes it shown again.
        w->show();
        QApplication::processEvents();
        QTest::keyClick(view->viewport(), Qt::Key_Escape);
        EXPECT_FALSE(w->isVisible()) << c.Name << " closes on Esc";
    }
}

// A tool tip over the window comes with its font at the zoom.
TEST_F(ZoomViewTest, AToolTipComesWithItsFontAtTheZoom) {
    StartAt("62", QRect(0, 0, 1366, 728));
    QToolTip::showText(F().mapToGlobal(QPoint(200, 200)), QStringLiteral("Apply the effect"), &F());
    QApplication::processEvents();
    QWidget* tip = nullptr;
    // QToolTip gives no access to its label, so the tip is searched for among the top-level
    // widgets by window type and visibility.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowType() == Qt::ToolTip && w->isVisible()) tip = w;
    ASSERT_TRUE(tip);
    // 12 * 0.62 is 7.44, and a pixel size is a whole number.
    EXPECT_EQ(tip->font().pixelSize(), 7) << "12 px at 62 %";
    QToolTip::hideText();
}

// The about window paints itself at the zoom, and a click closes it.
TEST_F(ZoomViewTest, TheAboutWindowComesAtTheZoom) {
    StartAt("62", QRect(0, 0, 1366, 728));
    TForm2 about;
    about.ShowAsAbout(&F());
    QApplication::processEvents();
    EXPECT_EQ(about.size(), QSize(317, 317));
    // This click goes straight to the window, not to a viewport, and (158, 158) is the middle of
    // its 317 pixel square.
    QTest::mouseClick(&about, Qt::LeftButton, Qt::NoModifier, QPoint(158, 158));
    EXPECT_FALSE(about.isVisible());
}

// Typing reaches the focused field of a staged dialog, Tab walks on, and Enter accepts it.
TEST_F(ZoomViewTest, AStagedDialogTakesTypingAndEnter) {
    StartAt("62", QRect(0, 0, 1366, 728));
    QInputDialog d(&F());
    d.setLabelText(QStringLiteral("Name"));
    // Shown with show and not exec, the dialog does not block, and the test decides when events
    // run.
    d.show();
    QApplication::processEvents();
    TZoomView* view = TZoomView::Of(d);
    ASSERT_TRUE(view);
    auto* field = d.findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    ClickInView(*view, field);
    EXPECT_EQ(FocusedWidget(), field);
    QTest::keyClicks(view->viewport(), QStringLiteral("sketch"));
    EXPECT_EQ(d.textValue(), QStringLiteral("sketch"));
    QTest::keyClick(view->viewport(), Qt::Key_Tab);
    EXPECT_TRUE(qobject_cast<QPushButton*>(FocusedWidget())) << "Tab walks the controls on the stage";
    // Return is pressed while a push button has the focus. The Accepted result below tells this
    // end apart from a cancel, which would hide the dialog as well.
    QTest::keyClick(view->viewport(), Qt::Key_Return);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

// Qt's own effects draw nothing in a scaled view; the program's draw the faded and shadowed widget.
TEST_F(ZoomViewTest, EffectsDrawInTheScaledView) {
    TZoomView& view = StartAt("50", QRect(0, 0, 1000, 700));
    // Puts a plain coloured square on the stage. A child QWidget does not fill itself with its
    // palette colour unless autoFillBackground is set. Each new one is raised, so the black one
    // made first stays the backdrop.
    const auto solid = [&](QColor c, QRect at) {
        auto* w = new QWidget(view.Stage());
        w->setAutoFillBackground(true);
        QPalette p = w->palette();
        p.setColor(QPalette::Window, c);
        w->setPalette(p);
        w->setGeometry(at);
        w->show();
        w->raise();
        return w;
    };
    solid(Qt::black, QRect(0, 0, 600, 400));
    QWidget* faded = solid(Qt::white, QRect(40, 40, 100, 100));
    auto* fade = new TOpacityEffect(faded);
    fade->setOpacity(0.5);
    faded->setGraphicsEffect(fade);
    QWidget* shadowed = solid(Qt::red, QRect(300, 40, 100, 100));
    auto* shadow = new TDropShadowEffect(shadowed);
    shadow->setBlurRadius(0);
    // The shadow of the square at 300 to 399 by 40 to 139 falls on 340 to 439 by 80 to 179, so
    // (420, 160) is in the shadow but outside the square. The blur radius of 0 keeps its edge
    // hard, which allows an exact colour check.
    shadow->setOffset(40, 40);
    shadow->setColor(Qt::green);
    shadowed->setGraphicsEffect(shadow);
    QApplication::processEvents();
    const QImage shot = view.viewport()->grab().toImage();
    // Takes a stage point and reads the pixel where the view shows it: (90, 90) is read at (45,
    // 45) at 50 %.
    const auto at = [&](QPoint stagePoint) { return QColor(shot.pixel(view.mapFromScene(QPointF(stagePoint)))); };
    // Half of 255 is 127.5. Red alone is enough, as white over black has equal channels.
    EXPECT_NEAR(at(QPoint(90, 90)).red(), 128, 12) << "white at half opacity over black";
    EXPECT_EQ(at(QPoint(350, 90)), QColor(Qt::red));
    EXPECT_EQ(at(QPoint(420, 160)), QColor(Qt::green)) << "the shadow beyond the widget's corner";
    // This point is on the backdrop but beyond both squares and the shadow, so neither effect may
    // have spread to it.
    EXPECT_EQ(at(QPoint(500, 300)), QColor(Qt::black));
}

}  // namespace
