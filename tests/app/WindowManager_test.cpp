// The borderless window under a real window manager: synthetic pointer events (xdotool, through
// the X server's test extension) drag the bar and the grips, press the window buttons and
// double-click the bar; the window manager moves, resizes, minimises and maximises the window,
// and the test reads the new geometry. tests/app/wm_check.sh runs it on its own virtual X server
// with openbox; anywhere else (offscreen) it skips. With QL_SHOT_DIR=<folder> each step's screen
// is saved.
#include "app/U_WindowChrome.h"
#include "tests/app/AppTestSupport.h"
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QToolButton>

namespace {

class WindowManagerTest : public qltest::MainWindowFixture {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb") || !qEnvironmentVariableIsSet("QL_WM_TEST"))
            GTEST_SKIP() << "needs an X server with a window manager (tests/app/wm_check.sh)";
        xdotool_ = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (xdotool_.isEmpty()) GTEST_SKIP() << "xdotool not installed";
        MainWindowFixture::SetUp();
        F().activateWindow();
        Settle(800);
    }

    TWindowChrome& C() { return *TWindowChrome::Of(F()); }

    // Runs xdotool with args while the window keeps handling its events.
    void Xdo(const QStringList& args) {
        QProcess p;
        p.start(xdotool_, args);
        ASSERT_TRUE(p.waitForStarted());
        // The event loop may see the end first; then waitForFinished has nothing left to wait for.
        while (p.state() != QProcess::NotRunning && !p.waitForFinished(10))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(p.exitCode(), 0) << args.join(' ').toStdString();
        Settle(400);
    }

    static void Settle(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(10);
        }
    }

    static bool WaitUntil(const std::function<bool()>& done, int ms = 5000) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(10);
        }
        Settle(200);
        return true;
    }

    void Shot(const char* name) {
        const QString dir = QString::fromLocal8Bit(qgetenv("QL_SHOT_DIR"));
        if (dir.isEmpty()) return;
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                     dir + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png")});
    }

    // Restored to a known place, confirmed by the window manager.
    void Restore(QRect r) {
        if (F().isMaximized()) F().MaxButtonClick();
        ASSERT_TRUE(WaitUntil([&] { return !F().isMaximized(); }));
        F().setGeometry(r);
        ASSERT_TRUE(WaitUntil([&] { return F().geometry() == r; })) << F().geometry().x() << "," << F().geometry().y();
    }

    static QStringList Drag(QPoint from, QPoint to) {
        // A first step past the drag distance hands the move to the window manager; the rest of
        // the way is its own.
        const QPoint step = from + QPoint(to.x() > from.x() ? 12 : to.x() < from.x() ? -12 : 0, to.y() > from.y() ? 12 : 0);
        const auto n = [](int v) { return QString::number(v); };
        return {"mousemove", n(from.x()), n(from.y()), "mousedown", "1", "sleep", "0.3", "mousemove", n(step.x()), n(step.y()),
                "sleep", "0.4", "mousemove", n((step.x() + to.x()) / 2), n((step.y() + to.y()) / 2), "sleep", "0.2",
                "mousemove", n(to.x()), n(to.y()), "sleep", "0.4", "mouseup", "1"};
    }

    QString xdotool_;
};

TEST_F(WindowManagerTest, BarDragMovesTheWindow) {
    Shot("wm_0_maximised");
    Restore(QRect(100, 80, 1200, 800));
    Shot("wm_1_restored");
    QWidget* bar = F().findChild<QWidget*>(QStringLiteral("ProgramBarRect"));
    const QPoint from = bar->mapToGlobal(QPoint(500, 20));
    const QPoint to = from + QPoint(12 + 150, 12 + 90);
    const QPoint before = F().pos();
    Xdo(Drag(from, to));
    ASSERT_TRUE(WaitUntil([&] { return F().pos() != before; }));
    EXPECT_TRUE(C().LastDragBySystem()) << "the window manager moved the window";
    // The window follows the pointer from where the window manager took over.
    EXPECT_NEAR(F().pos().x() - before.x(), 150, 3);
    EXPECT_NEAR(F().pos().y() - before.y(), 90, 3);
    EXPECT_EQ(F().size(), QSize(1200, 800));
    Shot("wm_2_moved");
}

TEST_F(WindowManagerTest, CornerAndEdgeGripsResizeTheWindow) {
    Restore(QRect(100, 80, 1200, 800));
    const QPoint corner = C().Grip(8)->mapToGlobal(C().Grip(8)->rect().center());
    Xdo(Drag(corner, corner + QPoint(12 + 100, 12 + 60)));
    ASSERT_TRUE(WaitUntil([&] { return F().width() != 1200; }));
    EXPECT_TRUE(C().LastDragBySystem());
    // A grip hands the resize over at the press: the window follows the whole way.
    EXPECT_NEAR(F().width(), 1312, 3);
    EXPECT_NEAR(F().height(), 872, 3);
    EXPECT_EQ(F().pos(), QPoint(100, 80)) << "the bottom-right corner leaves the top-left alone";
    Shot("wm_3_corner");
    // The left strip pulled far to the right stops at right - minimum width.
    const int right = F().geometry().right();
    const QPoint left = C().Grip(3)->mapToGlobal(C().Grip(3)->rect().center());
    Xdo(Drag(left, left + QPoint(12 + 700, 0)));
    ASSERT_TRUE(WaitUntil([&] { return F().width() <= F().minimumWidth() + 2; }));
    EXPECT_NEAR(F().geometry().right(), right, 2);
    Shot("wm_4_left_edge");
    const QPoint top = C().Grip(1)->mapToGlobal(QPoint(300, 2));
    const int bottom = F().geometry().bottom();
    Xdo(Drag(top, top + QPoint(0, 12 + 50)));
    ASSERT_TRUE(WaitUntil([&] { return F().geometry().top() > 80; }));
    EXPECT_NEAR(F().geometry().top(), 80 + 62, 3);
    EXPECT_NEAR(F().geometry().bottom(), bottom, 2);
    Shot("wm_5_top_edge");
}

TEST_F(WindowManagerTest, ButtonsMinimiseMaximiseAndTheBarDoubleClickRestores) {
    Restore(QRect(100, 80, 1200, 800));
    const QRect work = F().screen()->availableGeometry();
    const auto click = [&](QWidget* w, int repeat) {
        const QPoint p = w->mapToGlobal(w->rect().center());
        Xdo({"mousemove", QString::number(p.x()), QString::number(p.y()), "sleep", "0.2", "click", "--repeat",
             QString::number(repeat), "--delay", "80", "1"});
    };
    click(C().MaxButton(), 1);
    ASSERT_TRUE(WaitUntil([&] { return F().isMaximized() && F().geometry() == work; }));
    EXPECT_TRUE(F().FIsCustomMaximized);
    EXPECT_FALSE(C().Grip(3)->isVisible());
    Shot("wm_6_maximised");
    click(F().findChild<QWidget*>(QStringLiteral("ProgramBarRect")), 2);
    ASSERT_TRUE(WaitUntil([&] { return !F().isMaximized(); }));
    EXPECT_FALSE(F().FIsCustomMaximized);
    EXPECT_TRUE(WaitUntil([&] { return F().geometry() == QRect(100, 80, 1200, 800); }))
        << F().geometry().x() << "," << F().geometry().y() << " " << F().width() << "x" << F().height();
    Shot("wm_7_restored_by_double_click");
    click(C().MinButton(), 1);
    ASSERT_TRUE(WaitUntil([&] { return F().isMinimized(); }));
    Shot("wm_8_minimised");
    F().showNormal();
    F().activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return !F().isMinimized() && F().isVisible(); }));
    Shot("wm_9_back");
}

}  // namespace
