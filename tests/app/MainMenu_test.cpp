// The main menu through the window's key path and its mouse-leave step: wrap-around rows, the
// remembered row, the panel cut to the window, the language popup's place and keys.
#include "tests/app/AppTestSupport.h"
#include "app/U_UIZoomWindow.h"
#include "core/U_Theme.h"
#include <QFrame>
#include <QLabel>
#include <QTest>

namespace {

using qltest::MainWindowFixture;

class MainMenuTest : public MainWindowFixture {
protected:
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target && target->window() == &F() ? target : static_cast<QWidget*>(&F()), Qt::Key(key), mods);
    }
    QString Highlighted() const {
        const TForm1& f = *form_;
        return f.FMenuSelIndex >= 0 ? f.FMenuItems[size_t(f.FMenuSelIndex)]->objectName() : QString();
    }
    // Opens the menu and moves down to the row of that name.
    void HighlightRow(const QString& name) {
        if (!F().MenuContainer->isVisible()) Key(Qt::Key_F10);
        ASSERT_TRUE(F().MenuContainer->isVisible());
        for (size_t i = 0; i <= F().FMenuItems.size() && Highlighted() != name; ++i) Key(Qt::Key_Down);
        ASSERT_EQ(Highlighted(), name);
    }
    static QString Colour(const QLabel* l) {
        const QString css = l->styleSheet();
        const int at = css.indexOf(QStringLiteral("color: "));
        return css.mid(at + 7, 7).toUpper();
    }
};

TEST_F(MainMenuTest, UpAndDownWrapAroundTheRows) {
    Key(Qt::Key_F10);
    ASSERT_TRUE(F().MenuContainer->isVisible());
    ASSERT_EQ(F().FMenuSelIndex, -1);
    Key(Qt::Key_Down);
    EXPECT_EQ(Highlighted(), QStringLiteral("OpenMI"));
    Key(Qt::Key_Up);
    EXPECT_EQ(Highlighted(), QStringLiteral("AdvancedMI")) << "Up on the first row goes to the last";
    Key(Qt::Key_Down);
    EXPECT_EQ(Highlighted(), QStringLiteral("OpenMI")) << "Down on the last row goes to the first";
    // Twenty-two rows, the two made at run time last; section titles and hints are no rows.
    EXPECT_EQ(F().FMenuItems.size(), 22u);
    EXPECT_EQ(F().FMenuItems[20]->objectName(), QStringLiteral("UIZoomMenuRow"));
    // The highlighted row is white in the dark theme, every other the theme's text grey.
    EXPECT_EQ(Colour(F().FMenuItems[0]), QStringLiteral("#FFFFFF"));
    EXPECT_EQ(Colour(F().FMenuItems[1]), QStringLiteral("#D5D5D5"));
}

TEST_F(MainMenuTest, EscRemembersTheRowAndLeavingWithTheMouseDoesNot) {
    HighlightRow(QStringLiteral("BatchMI"));
    Key(Qt::Key_Escape);
    EXPECT_FALSE(F().MenuContainer->isVisible());
    EXPECT_FALSE(Work().FCancel) << "the open menu took the Esc";
    Key(Qt::Key_F10);
    EXPECT_EQ(Highlighted(), QStringLiteral("BatchMI")) << "highlighted again at once";
    // The pointer over the panel keeps it; anywhere else closes it without remembering the row.
    HighlightRow(QStringLiteral("HelpMI"));
    F().MenuContainerMouseLeave(F().MenuContainer->mapToGlobal(QPoint(10, 10)));
    EXPECT_TRUE(F().MenuContainer->isVisible());
    F().MenuContainerMouseLeave(F().mapToGlobal(QPoint(900, 600)));
    EXPECT_FALSE(F().MenuContainer->isVisible());
    Key(Qt::Key_F10);
    EXPECT_EQ(Highlighted(), QStringLiteral("BatchMI"));
}

TEST_F(MainMenuTest, ThePanelIsCutToTheWindowButNeverBelow200) {
    struct TCase {
        int ClientHeight, PanelHeight;
    } cases[] = {{250, 200}, {300, 200}, {500, 500 - 90 - 10}, {2000, 794}};
    for (const TCase& c : cases) EXPECT_EQ(TForm1::MenuHeightLimit(794, c.ClientHeight, 90), c.PanelHeight) << c.ClientHeight;
    // The window itself: opened, the panel ends 10 px above the window's bottom or is whole.
    Key(Qt::Key_F10);
    ASSERT_TRUE(F().MenuContainer->isVisible());
    const int full = F().MenuContainer->property("tag").toInt();
    EXPECT_EQ(F().MenuContainer->height(), std::min(full, F().height() - 90 - 10));
}

TEST_F(MainMenuTest, ThePopupIsPushedUpButNeverAboveY5) {
    struct TCase {
        int RowTop, ClientHeight, Top;
    } cases[] = {{600, 1200, 600}, {600, 900, 900 - 365 - 5}, {600, 300, 5}, {100, 300, 5}};
    for (const TCase& c : cases) EXPECT_EQ(TForm1::LanguagePopupTop(c.RowTop, 365, c.ClientHeight), c.Top) << c.ClientHeight;
    // In the window: beside the "Language" row, 5 px right of it; Ctrl+L again closes both panels.
    Key(Qt::Key_F10);
    Key(Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(F().FLanguagePopup && F().FLanguagePopup->isVisible());
    const QLabel* row = F().LanguageMI;
    EXPECT_EQ(F().FLanguagePopup->y(), TForm1::LanguagePopupTop(F().MenuContainer->y() + row->y(), 365, F().height()));
    EXPECT_LE(F().FLanguagePopup->geometry().bottom() + 1, F().height() - 5);
    EXPECT_EQ(F().FLanguagePopup->x(), F().MenuContainer->x() + row->x() + row->width() + 5);
    Key(Qt::Key_L, Qt::ControlModifier);
    EXPECT_FALSE(F().FLanguagePopup->isVisible());
    EXPECT_FALSE(F().MenuContainer->isVisible());
}

TEST_F(MainMenuTest, RightOnLanguageHighlightsTheFirstLanguageAndEnterChoosesOne) {
    HighlightRow(QStringLiteral("LanguageMI"));
    Key(Qt::Key_Right);
    ASSERT_TRUE(F().FLanguagePopup->isVisible());
    EXPECT_EQ(F().FLangSelIndex, 0);
    EXPECT_EQ(F().FLangItems[0]->text(), QStringLiteral("中文"));
    EXPECT_EQ(Colour(F().FLangItems[0]), QStringLiteral("#FFFFFF"));
    // Left closes the popup and keeps "Language" highlighted.
    Key(Qt::Key_Left);
    EXPECT_FALSE(F().FLanguagePopup->isVisible());
    EXPECT_EQ(Highlighted(), QStringLiteral("LanguageMI"));
    // Up from the first language wraps to the last; Enter chooses it and closes both panels.
    Key(Qt::Key_Right);
    Key(Qt::Key_Up);
    EXPECT_EQ(F().FLangItems[size_t(F().FLangSelIndex)]->text(), QStringLiteral("Українська"));
    Key(Qt::Key_Return);
    EXPECT_FALSE(F().MenuContainer->isVisible());
    EXPECT_FALSE(F().FLanguagePopup->isVisible());
    EXPECT_EQ(GetSetting(QStringLiteral("language"), QString()), QStringLiteral("uk"));
}

TEST_F(MainMenuTest, EnterRunsTheHighlightedRow) {
    HighlightRow(QStringLiteral("OpenMI"));
    Key(Qt::Key_Up);
    EXPECT_EQ(Highlighted(), QStringLiteral("AdvancedMI"));
    Key(Qt::Key_Up);
    EXPECT_EQ(Highlighted(), QStringLiteral("UIZoomMenuRow"));
    Key(Qt::Key_Return);
    EXPECT_FALSE(F().MenuContainer->isVisible());
    TUIZoomWindow* z = TUIZoomWindow::Of(F());
    ASSERT_TRUE(z);
    EXPECT_TRUE(z->isVisible()) << "Enter ran the row's action";
}

TEST_F(MainMenuTest, HighlightIsTheAccentInTheLightTheme) {
    F().SetLightMode(true);
    HighlightRow(QStringLiteral("SaveMI"));
    EXPECT_EQ(Colour(F().FMenuItems[1]), QStringLiteral("#61B9D2"));
    EXPECT_EQ(Colour(F().FMenuItems[0]), QString::fromLatin1("#%1").arg(ThemeGrey(0xFFD5D5D5u) & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper());
    F().SetLightMode(false);
}

}  // namespace
