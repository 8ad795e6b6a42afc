// The focus ring at an interface scale of 1.5: bounds 2 logical px outside the control, drawn as a
// 2 px outline (3 device pixels) with the middle left clear.
#include "app/U_TabNav.h"
#include "tests/app/UiServicesTestSupport.h"
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Before the application object exists.
const bool kScaled = [] {
    qputenv("QT_SCALE_FACTOR", "1.5");
    return true;
}();

TEST(FocusRingScaleTest, RingBoundsAndStrokeAtScale15) {
    ASSERT_TRUE(kScaled);
    qltest::UiServicesApp();
    QWidget form;
    form.resize(300, 200);
    auto* button = new QPushButton(QStringLiteral("OK"), &form);
    button->setGeometry(30, 40, 60, 24);
    QWidget* ring = CreateFocusRing(&form);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_DOUBLE_EQ(form.devicePixelRatioF(), 1.5);

    // Unarmed (a click moved the focus): no ring.
    UpdateFocusRing(ring, button, &form, &form);
    EXPECT_FALSE(ring->isVisible());
    ArmFocusRing();
    UpdateFocusRing(ring, button, &form, &form);
    EXPECT_FALSE(IsFocusRingArmed()) << "one keyboard step rings once";
    ASSERT_TRUE(ring->isVisible());
    EXPECT_EQ(ring->geometry(), QRect(28, 38, 64, 28));

    // Drawn alone over a clear image (no window background).
    QImage img(96, 42, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(1.5);
    img.fill(Qt::transparent);
    ring->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    ASSERT_EQ(img.size(), QSize(96, 42));
    const QColor edge = img.pixelColor(1, 21);
    EXPECT_GT(edge.alpha(), 200);
    EXPECT_GT(edge.blue(), edge.red());
    EXPECT_LT(img.pixelColor(4, 21).alpha(), 60) << "the stroke is 3 device pixels wide";
    EXPECT_EQ(img.pixelColor(48, 21).alpha(), 0);

    HideFocusRing(ring, &form);
    EXPECT_FALSE(ring->isVisible());
}

}  // namespace
