/*
 * Gives engine tests a host that records what it is told, a gate to hold a fake routine at a
 * chosen point, and a fixture that resets the engine's global state around each test. A test loads
 * a picture, starts work, drains the queue until its condition holds and then inspects the host.
 * TearDown lets waiting routines go and waits for the runs before it detaches the host.
 */
#pragma once
// A recording host and a clean engine for the effect-engine tests. The test's own thread is the
// user-interface thread; queued calls run when the test drains the queue.
#include "core/U_EffectDispatch.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectProgress.h"
#include "core/U_EffectRunner.h"
#include "core/U_EffectServices.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "gfx/Image.h"
#include <QColor>
#include <QImage>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace qltest {

// Each override appends its argument or counts the call, so tests can check the order and number
// of calls as well as their content.
struct TFakeHost : IEffectHost {
    // Everything here is touched on the user-interface thread only.
    QStringList messages;
    std::vector<int> progress;
    int hides = 0;
    int redraws = 0;
    std::vector<gfx::ImagePtr> saved;
    std::vector<gfx::ImagePtr> previews;
    std::vector<gfx::ImagePtr> feedback;
    std::vector<int> feedbackPercents;
    std::vector<bool> timerEnables;
    int timerRestarts = 0;
    int closes = 0;
    QStringList failures;
    // Returned as the preview area; a test can change it before asking for a preview.
    QSize view{64, 48};

    void ShowMessage(const QString& t) override { messages << t; }
    void UpdateProgressBar(int p) override { progress.push_back(p); }
    void HidePreviewPercent() override { ++hides; }
    void RedrawCanvas() override { ++redraws; }
    // Only the first picture is kept; the second is ignored.
    void SaveToHistory(const gfx::ImagePtr& d, const gfx::ImagePtr&) override { saved.push_back(d); }
    QSize PreviewViewSize() override { return view; }
    void ShowPreviewResult(const gfx::ImagePtr& r, int, int) override { previews.push_back(r); }
    void ShowPreviewFeedback(const gfx::ImagePtr& p, int percent) override {
        // The two lists grow together, so the same index in both belongs to one call.
        feedback.push_back(p);
        feedbackPercents.push_back(percent);
    }
    void SetPreviewTimerEnabled(bool on) override { timerEnables.push_back(on); }
    void RestartPreviewTimer() override { ++timerRestarts; }
    void CloseMainWindow() override { ++closes; }
    void EffectFailed(const QString& why) override { failures << why; }
};

// The colour is given unpremultiplied, and the fill converts it: 0x80FF0000 is stored as
// 0x80800000, which is the form PixelAt reads. fromRgba is needed because QColor's QRgb
// constructor ignores alpha.
inline gfx::ImagePtr SolidImage(int w, int h, QRgb argb) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor::fromRgba(argb));
    return gfx::Image::FromQImage(img);
}

inline uint32_t PixelAt(const gfx::ImagePtr& img, int x, int y) {
    return reinterpret_cast<const uint32_t*>(img->row(y))[x];
}

// One-shot gate a fake routine waits on.
struct TGate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void Open() {
        {
            // The flag changes under the lock, so a waiter cannot miss the notification between
            // testing it and going to sleep.
            std::lock_guard<std::mutex> lk(m);
            open = true;
        }
        cv.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lk(m);
        // The condition lets a thread through at once if the gate is already open, and sends it
        // back to sleep after a spurious wake-up.
        cv.wait(lk, [&] { return open; });
    }
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetUiThread();
        ResetUiThreadForTesting();
        SetUiThread();
        ClearEffectTableForTesting();
        ResetEffectEngineForTesting();
        ResetEffectProgressForTesting();
        ResetWorkStateForTesting();
        EffectServices() = TEffectServices{};
        SetEffectHost(&host);
    }
    void TearDown() override {
        // The gates open first: a routine still waiting on one could not finish, and the wait
        // below would run into its limit.
        ReleaseAll();
        SetEffectsPaused(false);
        EXPECT_TRUE(WaitForEffectRuns(10000));
        // Detached before the last drain, so that leftover queued calls run with no host set and
        // the engine keeps no pointer to a member about to be destroyed.
        SetEffectHost(nullptr);
        ProcessQueuedUiCalls();
        ClearEffectTableForTesting();
        ResetEffectProgressForTesting();
        ResetWorkStateForTesting();
        EffectServices() = TEffectServices{};
    }
    // Opens every gate a test may have left closed.
    virtual void ReleaseAll() {}

    // Drains the queue until cond holds (true) or 10 s passed (false).
    bool DrainUntil(const std::function<bool()>& cond) { return ProcessQueuedUiCallsUntil(cond, 10000); }

    // Source and current picture start as the same image, by default opaque mid-grey.
    void LoadPicture(int w, int h, QRgb argb = 0xFF808080) {
        Work().VAzSourceImage = SolidImage(w, h, argb);
        Work().VAzImage = Work().VAzSourceImage;
    }

    TFakeHost host;
};

}  // namespace qltest
