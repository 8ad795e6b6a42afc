#pragma once
// What the main-window tests share: one QApplication, a private home folder, the fake timer clock,
// captured message boxes and a fresh main window.
#include "app/Unit1.h"
#include "app/U_Timer.h"
#include "app/U_ZoomView.h"
#include "core/U_AdvancedParams.h"
#include "core/U_DebugLog.h"
#include "core/U_EffectDispatch.h"
#include "core/U_PendingVector.h"
#include "core/U_Settings.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "tests/app/UiServicesTestSupport.h"
#include "tests/support/TempHome.h"
#include <QApplication>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

namespace qltest {

inline QApplication& EnsureApp() { return UiServicesApp(); }

// A solid picture of the given colour (0xAARRGGBB).
inline gfx::ImagePtr SolidImage(int w, int h, QRgb argb) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor::fromRgba(argb));
    return gfx::Image::FromQImage(std::move(img));
}

// A vector region: one square of side s from (x, y), of colour c.
inline TVectorizeRegion Square(double x, double y, double s, gfx::Color c) {
    TVectorizeRegion r;
    r.Color = c;
    TVectorizeLoop l;
    l.Start = QPointF(x, y);
    for (QPointF p : {QPointF(x + s, y), QPointF(x + s, y + s), QPointF(x, y + s)}) l.Segments.push_back({false, {}, {}, p});
    r.Loops.push_back(l);
    return r;
}

class MainWindowFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApp(); }

    void SetUp() override {
        home_ = std::make_unique<TempHome>();
        ResetSettingsForTesting();
        ResetAdvancedSettingsForTesting();
        ResetWorkStateForTesting();
        ClearEffectTableForTesting();
        // The window tests are written for 100 %; the offscreen screen's automatic zoom is lower.
        SetZoomViewEnabledForTesting(false);
        clock_ = std::make_unique<TFakeTimerClock>();
        TForm1::MessageFn = [this](const QString& text) { messages_ << text; };
        form_ = std::make_unique<TForm1>();
        form_->resize(1400, 900);
        form_->show();
        clock_->Advance(10);  // the deferred start-up
    }

    void TearDown() override {
        form_.reset();
        TForm1::MessageFn = nullptr;
        TForm1::InputFn = nullptr;
        clock_.reset();
        ClearEffectTableForTesting();
    }

    // Waits (processing queued calls) until done() holds; false after the timeout.
    static bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
        return ProcessQueuedUiCallsUntil(done, timeoutMs);
    }

    TForm1& F() { return *form_; }
    TFakeTimerClock& Clock() { return *clock_; }

    std::unique_ptr<TempHome> home_;
    std::unique_ptr<TFakeTimerClock> clock_;
    std::unique_ptr<TForm1> form_;
    QStringList messages_;
};

}  // namespace qltest
