/*
 * Drives a TTimer from its own QTimer or, while a TFakeTimerClock is installed, from that clock's
 * virtual time. The clock holds plain pointers to timers, which add themselves on construction and
 * leave on destruction, so it must be installed before the timers it should run are created.
 */
#include "app/U_Timer.h"
#include <QElapsedTimer>
#include <algorithm>

namespace {
TFakeTimerClock* g_clock = nullptr;
}

TTimer::TTimer(QObject* parent, int intervalMs, bool enabled) : QObject(parent), interval_(intervalMs) {
    qt_.setSingleShot(false);
    qt_.setTimerType(Qt::PreciseTimer);  // the splash wait and the preview delay are exact
    connect(&qt_, &QTimer::timeout, this, &TTimer::Fire);
    if (g_clock) g_clock->Add(this);
    SetEnabled(enabled);
}

TTimer::~TTimer() {
    if (g_clock) g_clock->Remove(this);
}

void TTimer::Arm() {
    // A step of at least 1 ms keeps Advance finite when the interval is 0.
    if (g_clock)
        dueMs_ = g_clock->Now() + std::max(interval_, 1);
    else
        qt_.start(interval_);
}

void TTimer::SetEnabled(bool on) {
    if (on == enabled_) return;
    enabled_ = on;
    if (on)
        Arm();
    else
        qt_.stop();
}

void TTimer::SetInterval(int ms) {
    interval_ = ms;
    if (enabled_) Arm();
}

void TTimer::Fire() {
    if (!enabled_) return;
    // The next due time is set before the handler runs, so a handler that re-arms the timer has
    // the last word.
    if (g_clock) dueMs_ += std::max(interval_, 1);
    if (OnTimer) OnTimer();
}

TFakeTimerClock::TFakeTimerClock() { g_clock = this; }

TFakeTimerClock::~TFakeTimerClock() {
    if (g_clock == this) g_clock = nullptr;
}

TFakeTimerClock* TFakeTimerClock::Active() { return g_clock; }

void TFakeTimerClock::Add(TTimer* t) { timers_.push_back(t); }

void TFakeTimerClock::Remove(TTimer* t) { timers_.erase(std::remove(timers_.begin(), timers_.end(), t), timers_.end()); }

void TFakeTimerClock::Advance(int ms) {
    const long long end = now_ + ms;
    for (;;) {
        TTimer* next = nullptr;
        for (TTimer* t : timers_)
            if (t->enabled_ && t->dueMs_ <= end && (!next || t->dueMs_ < next->dueMs_)) next = t;
        if (!next) break;
        // Handlers see the due time as now: Advance(100) from 0 runs a 40 ms timer at 40 and 80,
        // then ends at 100.
        now_ = std::max(now_, next->dueMs_);
        next->Fire();
    }
    now_ = end;
}

long long TimerClockMs() {
    if (TFakeTimerClock* fake = TFakeTimerClock::Active()) return fake->Now();
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return clock.elapsed();
}
