#pragma once
// A stand-in user-interface thread for history tests: queued calls wait in a list until the test
// runs them; encoder tasks are either held for the test to run in any order or run on real threads.
#include "core/ImageHistory.h"
#include <QColor>
#include <QImage>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace qltest {

class FakeUi {
public:
    void Post(std::function<void()> fn) {
        {
            std::lock_guard lock(m_);
            q_.push_back(std::move(fn));
            ++posted_;
        }
        cv_.notify_all();
    }
    // Runs queued calls, including those they queue, until none is left.
    void Drain() {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lock(m_);
                if (q_.empty()) return;
                fn = std::move(q_.front());
                q_.pop_front();
            }
            fn();
        }
    }
    // Blocks until at least n calls have been queued in total.
    void WaitPosted(int n) {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return posted_ >= n; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> q_;
    int posted_ = 0;
};

// Encoder tasks kept in save order until the test runs them.
class HeldEncoders {
public:
    void Add(std::function<void()> task) { tasks_.push_back(std::move(task)); }
    int size() const { return int(tasks_.size()); }
    void Run(int i) {
        if (!tasks_[size_t(i)]) return;
        auto t = std::move(tasks_[size_t(i)]);
        tasks_[size_t(i)] = nullptr;
        t();
    }
    void RunAll() {
        for (int i = 0; i < size(); ++i) Run(i);
    }

private:
    std::vector<std::function<void()>> tasks_;
};

// Effect numbers handed to the history: each save records the next number, starting at 1.
struct EffectCounter {
    int next = 1;
    void Current(int& effect, TEffectParams& params) {
        effect = next;
        params = {next, next + 1, next + 2, next + 3, next + 4};
        ++next;
    }
};

inline gfx::ImagePtr Solid(int w, int h, QRgb argb) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor::fromRgba(argb));
    return gfx::Image::FromQImage(std::move(img));
}

// True when the picture's centre is within 6 of the colour in every channel (JPEG rounding).
inline bool CentreIs(const gfx::ImagePtr& img, QRgb argb) {
    if (!img) return false;
    const QRgb p = img->qimage().pixelColor(img->width() / 2, img->height() / 2).rgba();  // unpremultiplied
    auto near = [](int a, int b) { return std::abs(a - b) <= 6; };
    return near(qRed(p), qRed(argb)) && near(qGreen(p), qGreen(argb)) && near(qBlue(p), qBlue(argb)) &&
           near(qAlpha(p), qAlpha(argb));
}

}  // namespace qltest
