// Pictures of the main window in both themes for a look by eye: QL_SHOT_DIR=<folder>.
#include "app/U_AdvWindow.h"
#include "app/U_ThemeUI.h"
#include "core/U_Theme.h"
#include "tests/app/AppTestSupport.h"
#include <QDir>

namespace {

class ThemeShots : public qltest::MainWindowFixture {};

TEST_F(ThemeShots, MainWindowInBothThemes) {
    const QString dir = QString::fromLocal8Bit(qgetenv("QL_SHOT_DIR"));
    if (dir.isEmpty()) GTEST_SKIP() << "QL_SHOT_DIR not set";
    QDir().mkpath(dir);
    for (bool light : {true, false}) {
        F().SetLightMode(light);
        QApplication::processEvents();
        ASSERT_TRUE(F().grab().save(dir + (light ? "/main_light.png" : "/main_dark.png")));
    }
}

}  // namespace
