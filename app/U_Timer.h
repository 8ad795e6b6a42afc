#pragma once
// Timers of the windows. Unlike QTimer, enabling a timer that is already enabled keeps its running
// interval: only the change from disabled to enabled starts a new one. The preview scheduling relies
// on that (further slider moves must not push the preview further away).
//
// Tests install a TFakeTimerClock; every timer then runs on that clock's virtual time instead of
// the event loop, so a two-second slider drag takes no real time.
#include <QObject>
#include <QTimer>
#include <functional>
#include <vector>

class TFakeTimerClock;

class TTimer : public QObject {
    Q_OBJECT
public:
    explicit TTimer(QObject* parent = nullptr, int intervalMs = 1000, bool enabled = false);
    ~TTimer() override;

    std::function<void()> OnTimer;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool on);
    int Interval() const { return interval_; }
    // A new interval restarts a running timer.
    void SetInterval(int ms);

private:
    friend class TFakeTimerClock;
    void Fire();
    void Arm();

    QTimer qt_;
    int interval_;
    bool enabled_ = false;
    long long dueMs_ = 0;  // on the fake clock
};

class TFakeTimerClock {
public:
    TFakeTimerClock();
    ~TFakeTimerClock();
    static TFakeTimerClock* Active();

    long long Now() const { return now_; }
    // Moves virtual time forward, firing every due timer in time order (a timer's handler may
    // enable or disable other timers).
    void Advance(int ms);

private:
    friend class TTimer;
    void Add(TTimer* t);
    void Remove(TTimer* t);
    long long now_ = 0;
    std::vector<TTimer*> timers_;
};

// Milliseconds on the timers' clock: the fake clock's virtual time while one is installed, else a
// monotonic clock. Animations driven by timers read it.
long long TimerClockMs();
