// Hover and press feedback of the main window, read back from what Qt resolves for the widget
// (palette from the style sheets, pixels of a grab), in both themes.
#include "tests/app/AppTestSupport.h"
#include "app/U_AdvWindow.h"
#include "app/U_Expander.h"
#include "core/U_Theme.h"
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <cmath>

namespace {

using qltest::MainWindowFixture;

class HoverTest : public MainWindowFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        F().SetLightMode(GetParam());
    }
    void TearDown() override {
        SetLightModeFlag(false);
        MainWindowFixture::TearDown();
    }
    static void Hover(QWidget* w, bool enter) {
        QEvent ev(enter ? QEvent::Enter : QEvent::Leave);
        QCoreApplication::sendEvent(w, &ev);
    }
    static QRgb Text(QWidget* w) {
        w->ensurePolished();
        return w->palette().color(w->foregroundRole()).rgb();
    }
    // The fill beside the cross, left of its middle.
    static QRgb Fill(QWidget* w) { return w->grab().toImage().pixel(3, w->height() / 2); }
};

TEST_P(HoverTest, LabelsHeadersAndToolBarButtonsLightUpAndReturnToTheThemeGrey) {
    const bool light = GetParam();
    const QRgb grey = ThemeGrey(0xFFD5D5D5u) & 0xFFFFFFFFu;
    auto* label = F().findChild<QLabel*>(QStringLiteral("ZoomLabel"));
    ASSERT_TRUE(label);
    TExpander* expander = F().Expanders[0];
    ASSERT_TRUE(expander);
    auto* close = F().findChild<QToolButton*>(QStringLiteral("SpeedButton23"));
    auto* open = F().findChild<QToolButton*>(QStringLiteral("SpeedButton1"));
    ASSERT_TRUE(close && open);
    struct Case {
        QWidget* hovered;
        QWidget* shows;
        QRgb lit;
    } const cases[] = {
        {label, label, light ? 0xFF61B9D2u : 0xFFFFFFFFu},
        {expander, expander->Header(), ThemeGrey(0xFFFFFFFFu)},
        {close, close, 0xFFFF0000u},  // the close button turns red
        {open, open, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hovered->objectName().toStdString());
        Hover(c.hovered, true);
        EXPECT_EQ(QColor(Text(c.shows)).name(), QColor(c.lit).name());
        Hover(c.hovered, false);
        EXPECT_EQ(QColor(Text(c.shows)).name(), QColor(grey).name());
    }
}

TEST_P(HoverTest, CloseCrossesTurnRedWithAWhiteCross) {
    const QRgb grey = ThemeGrey(0xFFFFFFFFu);
    TAdvWindow small(&F());
    small.BuildChrome(QStringLiteral("Small"), 200);
    small.FinishChrome(100);
    auto* text = F().findChild<QPushButton*>(QStringLiteral("TextCloseBtn"));
    auto* coffee = F().findChild<QPushButton*>(QStringLiteral("CoffeeCloseBtn"));
    ASSERT_TRUE(text && coffee);
    // The support panel's sheet has a hover colour of its own: the look set here wins.
    for (QWidget* cross : {static_cast<QWidget*>(small.CloseButton), static_cast<QWidget*>(text), static_cast<QWidget*>(coffee)}) {
        SCOPED_TRACE(cross->objectName().toStdString());
        // The label inside the cross, or the cross's own text.
        auto* x = cross->findChild<QLabel*>();
        QWidget* glyph = x ? static_cast<QWidget*>(x) : cross;
        const QRgb before = Fill(cross);
        Hover(cross, true);
        EXPECT_EQ(QColor(Fill(cross)).name(), QStringLiteral("#ff0000"));
        EXPECT_EQ(QColor(Text(glyph)).name(), QStringLiteral("#ffffff"));
        Hover(cross, false);
        EXPECT_EQ(Fill(cross), before) << "the fill is removed";
        EXPECT_EQ(QColor(Text(glyph)).name(), QColor(grey).name());
    }
}

INSTANTIATE_TEST_SUITE_P(Themes, HoverTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Light" : "Dark"; });

class PressTest : public MainWindowFixture {};

TEST_F(PressTest, ApplyEffectSinksWhilePressedAndComesBackWithItsShadow) {
    QPushButton* b = F().Button1;
    ASSERT_TRUE(b);
    auto* shadow = new QGraphicsDropShadowEffect;
    const double d = 3 / std::sqrt(2.0);
    shadow->setOffset(d, d);
    shadow->setColor(QColor(0, 0, 0, 153));
    b->setGraphicsEffect(shadow);
    const QPoint at = b->pos();

    QTest::mousePress(b, Qt::LeftButton);
    EXPECT_EQ(b->pos(), at + QPoint(2, 2));
    EXPECT_NEAR(std::hypot(shadow->offset().x(), shadow->offset().y()), 1.0, 1e-9);
    EXPECT_NEAR(shadow->color().alphaF(), 0.6 * 0.7, 0.01);

    // Released away from the button: the look comes back without running the effect.
    QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(-20, -20));
    EXPECT_EQ(b->pos(), at);
    EXPECT_NEAR(shadow->offset().x(), d, 1e-9);
    EXPECT_NEAR(shadow->offset().y(), d, 1e-9);
    EXPECT_EQ(shadow->color().alpha(), 153);

    // A second press starts from the restored look, not from the pressed one.
    QTest::mousePress(b, Qt::LeftButton);
    QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(-20, -20));
    EXPECT_EQ(b->pos(), at);
    EXPECT_EQ(shadow->color().alpha(), 153);
}

}  // namespace
