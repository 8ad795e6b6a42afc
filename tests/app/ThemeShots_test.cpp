// The main window in both themes: the tool bar and the side panel follow the theme (a light
// panel in the light theme, a dark one in the dark theme). With QL_SHOT_DIR=<folder> the pictures
// are also saved for a look by eye.
#include "app/U_AdvWindow.h"
#include "app/U_ThemeUI.h"
#include "core/U_Theme.h"
#include "tests/app/AppTestSupport.h"
#include <QDir>

namespace {

class ThemeShots : public qltest::MainWindowFixture {};

int Lightness(QRgb c) { return (qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114) / 1000; }

TEST_F(ThemeShots, MainWindowInBothThemes) {
    const QString dir = QString::fromLocal8Bit(qgetenv("QL_SHOT_DIR"));
    if (!dir.isEmpty()) QDir().mkpath(dir);
    QWidget* bar = F().findChild<QWidget*>(QStringLiteral("MainBarRect"));
    ASSERT_TRUE(bar);
    int barLight[2] = {0, 0};
    for (bool light : {true, false}) {
        F().SetLightMode(light);
        QApplication::processEvents();
        const QImage shot = F().grab().toImage();
        ASSERT_FALSE(shot.isNull());
        // A point of the tool bar between its buttons and the zoom controls.
        const QPoint p = bar->mapTo(&F(), QPoint(bar->width() / 2, 3));
        barLight[light] = Lightness(shot.pixel(p));
        if (!dir.isEmpty()) {
            ASSERT_TRUE(shot.save(dir + (light ? "/main_light.png" : "/main_dark.png")));
        }
    }
    EXPECT_GT(barLight[1], 150) << "the light theme's tool bar";
    EXPECT_LT(barLight[0], 80) << "the dark theme's tool bar";
}

}  // namespace
