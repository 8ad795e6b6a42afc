/*
 * Tests how the program changes between its dark and light looks: the style sheet text for each
 * theme, the mapping of colours between them, the walk over widgets with sheets of their own, and
 * the choice of a rule by style name. The dark design is the starting point and light colours are
 * derived from it. The light flag and the application's style sheet are shared by the whole
 * process, so each test ends by putting both back.
 */
#include "app/U_ThemeUI.h"
#include "core/U_Theme.h"
#include "tests/app/UiServicesTestSupport.h"
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {

class ThemeUITest : public ::testing::Test {
protected:
    // Widgets, style sheets and fonts need a running application, which is set up once for the
    // suite.
    static void SetUpTestSuite() { qltest::UiServicesApp(); }
    void TearDown() override {
        SetLightModeFlag(false);
        qApp->setStyleSheet(QString());
    }
};

TEST_F(ThemeUITest, BothSheetsDefineEveryStyleNameTheProgramLooksUp) {
    // Every style name used in the sources, plus the fixed list.
    QSet<QString> names;
    // The names come from two sources: this list, and the literals found in the sources below.
    for (const char* n : kStyleNames) names.insert(n);
    // Matches a lower-case literal ending in "style" within a SetStyleName call; [^;] keeps it
    // inside the statement, even across lines. One call yields one name, its first, so further
    // names depend on kStyleNames.
    const QRegularExpression use(QStringLiteral(R"re(SetStyleName\([^;]*?"([a-z]+style)")re"));
    QDirIterator it(QStringLiteral(QL_TESTS_DIR "/../app"), {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        auto m = use.globalMatch(QString::fromUtf8(f.readAll()));
        while (m.hasNext()) names.insert(m.next().captured(1));
    }
    for (bool light : {false, true}) {
        const QString css = ThemeStyleSheetText(light);
        ASSERT_FALSE(css.isEmpty());
        EXPECT_FALSE(css.contains("@font"));
        for (const QString& n : names)
            EXPECT_TRUE(css.contains(QStringLiteral("[styleLookup=\"%1\"]").arg(n))) << n.toStdString() << " light=" << light;
    }
}

TEST_F(ThemeUITest, StyleSheetColoursMoveByContext) {
    // The property and its surroundings decide, not the colour alone: #111827 changes as a
    // background in #A but stays as the text on the blue of #C. White at alpha 26 becomes black
    // with the same alpha.
    const QString dark = "#A { background: #111827; color: #D5D5D5; border: 1px solid #4B5563; }\n"
                         "#B { color: #FFFFFF; background: rgba(255, 255, 255, 26); selection-color: #B5B5B5; }\n"
                         "#C { background: #3B82F6; color: #111827; }";
    const QString light = MapStyleSheetColours(dark, true);
    EXPECT_EQ(light.toStdString(),
              "#A { background: #D1D4DA; color: #2A3744; border: 1px solid #8B96A6; }\n"
              "#B { color: #2A3744; background: rgba(0, 0, 0, 26); selection-color: #7A8699; }\n"
              "#C { background: #3B82F6; color: #111827; }");
    // The way back is not exact: #FFFFFF and #D5D5D5 both became #2A3744 as text colours, so #B
    // returns with #D5D5D5.
    EXPECT_EQ(MapStyleSheetColours(light, false).toStdString(),
              "#A { background: #111827; color: #D5D5D5; border: 1px solid #4B5563; }\n"
              "#B { color: #D5D5D5; background: rgba(255, 255, 255, 26); selection-color: #B5B5B5; }\n"
              "#C { background: #3B82F6; color: #111827; }");
}

TEST_F(ThemeUITest, ThemeWalkKeepsTheDarkDesignAndTheFitOverride) {
    QWidget root;
    auto* l = new QLabel("x", &root);
    l->setStyleSheet("color: #FFFFFF; background: #1F2937;");  // set directly: a dark design
    SetFitStyleSheet(l, "* { font-size: 9pt; }");
    ThemeWalk(&root, true);
    EXPECT_TRUE(l->styleSheet().contains("color: #2A3744; background: #E6E6E6;")) << l->styleSheet().toStdString();
    EXPECT_TRUE(l->styleSheet().contains("font-size: 9pt"));
    ThemeWalk(&root, true);  // twice is the same
    EXPECT_TRUE(l->styleSheet().contains("background: #E6E6E6;"));
    // The text is #FFFFFF again and not #D5D5D5, so the walk goes back to the design it kept and
    // does not map the light colours in reverse.
    ThemeWalk(&root, false);
    EXPECT_TRUE(l->styleSheet().contains("color: #FFFFFF; background: #1F2937;"));
    EXPECT_TRUE(l->styleSheet().contains("font-size: 9pt"));
}

TEST_F(ThemeUITest, StyleNameSelectsTheRule) {
    qApp->setStyleSheet(ThemeStyleSheetText(false));
    QWidget root;
    root.resize(200, 100);
    auto* b = new QPushButton("OK", &root);
    b->setGeometry(10, 10, 120, 34);
    SetStyleName(b, "primarybuttonstyle");
    EXPECT_EQ(StyleName(b), "primarybuttonstyle");
    root.show();
    const QImage img = b->grab().toImage();
    // The point lies in the middle of the width and near the top edge, above the caption, so it
    // shows the button's fill. The mask drops the alpha byte.
    EXPECT_EQ(img.pixelColor(60, 5).rgb() & 0xFFFFFF, 0x61B9D2u);
    // The flag comes first, because ApplyThemeStyleSheet takes no theme of its own.
    SetLightModeFlag(true);
    ApplyThemeStyleSheet();
    const QImage lightImg = b->grab().toImage();
    EXPECT_EQ(lightImg.pixelColor(60, 5).rgb() & 0xFFFFFF, 0x2F8FABu);
}

TEST_F(ThemeUITest, InterfaceFontIsInterWhenInstalled) {
    const QString family = InterfaceFontFamily();
    EXPECT_FALSE(family.isEmpty());
    // The exact name is checked only where the font's folder exists; elsewhere a family that is
    // not empty is enough.
    if (QDir("/usr/share/fonts/opentype/inter").exists()) {
        EXPECT_EQ(family, "Inter");
    }
}

}  // namespace
