/*
 * Carries calls from any thread to the user-interface thread through one queue guarded by a mutex.
 * QueueOnUi appends a call, wakes a waiting drain and posts one to the event loop if there is an
 * application; RunOnUiSync adds a promise to wait on. ProcessQueuedUiCalls takes the calls out and
 * runs them in order.
 */
#include "core/U_UiThread.h"
#include "core/U_DebugLog.h"
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The default id belongs to no running thread and stands for "not set".
std::atomic<std::thread::id> g_uiId{};
// True from posting a drain until it starts, so a burst of queued calls posts one event instead of
// many.
std::atomic<bool> g_drainPosted{false};

struct TQueue {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> calls;
};
TQueue& Queue() {
    static TQueue* q = new TQueue;  // never destroyed: workers may queue during process exit
    return *q;
}

bool IsMainThread() {
    // On Linux the main thread's kernel id equals the process id. A thread keeps its id, so the
    // system call is made once per thread.
    thread_local const bool main = pid_t(syscall(SYS_gettid)) == getpid();
    return main;
}

bool CompareUiThread() {
    const std::thread::id cur = g_uiId.load(std::memory_order_acquire);
    if (cur != std::thread::id()) return cur == std::this_thread::get_id();
    if (QCoreApplication* app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    return IsMainThread();
}

void WakeEventLoop() {
    QCoreApplication* app = QCoreApplication::instance();
    // Must come before the flag is set: with no application nothing would clear it, and later
    // calls would post no drain.
    if (!app) return;
    if (g_drainPosted.exchange(true, std::memory_order_acq_rel)) return;
    QMetaObject::invokeMethod(
        app,
        [] {
            // Cleared before draining, so a call queued meanwhile posts a new event. Clearing
            // afterwards could strand a call that arrives just after the queue was found empty; at
            // worst the extra drain finds nothing.
            g_drainPosted.store(false, std::memory_order_release);
            ProcessQueuedUiCalls();
        },
        Qt::QueuedConnection);
}

}  // namespace

void SetUiThread() { g_uiId.store(std::this_thread::get_id(), std::memory_order_release); }

bool IsUiThread() { return CompareUiThread(); }

void QueueOnUi(std::function<void()> fn) {
    if (!fn) return;
    TQueue& q = Queue();
    {
        std::lock_guard<std::mutex> lk(q.m);
        q.calls.push_back(std::move(fn));
    }
    q.cv.notify_all();
    WakeEventLoop();
}

void RunOnUiSync(std::function<void()> fn) {
    if (!fn) return;
    // Queueing here would make the thread wait for itself. The direct call runs ahead of calls
    // already queued.
    if (IsUiThread()) {
        fn();
        return;
    }
    // std::function needs a copyable callable and a promise can only be moved, hence the shared
    // pointer.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> f = done->get_future();
    QueueOnUi([fn = std::move(fn), done] {
        try {
            fn();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    f.get();
}

int ProcessQueuedUiCalls() {
    if (!IsUiThread()) return 0;
    TQueue& q = Queue();
    int ran = 0;
    for (;;) {
        std::function<void()> fn;
        {
            // The lock covers only the removal, so a running call may queue more calls or drain
            // the queue itself without deadlock. A call that always queues itself again keeps this
            // loop from ending.
            std::lock_guard<std::mutex> lk(q.m);
            if (q.calls.empty()) break;
            fn = std::move(q.calls.front());
            q.calls.pop_front();
        }
        try {
            fn();
        } catch (const std::exception& e) {
            DebugLogException(QStringLiteral("QueuedUiCall"), e);
        } catch (...) {
            DebugLog(QStringLiteral("!! EXCEPTION in QueuedUiCall: unknown"));
        }
        ++ran;
    }
    return ran;
}

bool ProcessQueuedUiCallsUntil(const std::function<bool()>& done, int timeoutMs) {
    if (!IsUiThread()) return done();
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    TQueue& q = Queue();
    for (;;) {
        ProcessQueuedUiCalls();
        if (done()) return true;
        if (clock::now() >= end) return false;
        std::unique_lock<std::mutex> lk(q.m);
        // Sleeps at most 1 ms at a time, because done() may turn true through something that does
        // not signal the queue. The time is checked only between drains, so a long call can
        // overrun timeoutMs; with 0, one drain and one done() still happen.
        q.cv.wait_for(lk, std::chrono::milliseconds(1), [&] { return !q.calls.empty(); });
    }
}

int PendingUiCalls() {
    TQueue& q = Queue();
    std::lock_guard<std::mutex> lk(q.m);
    return int(q.calls.size());
}

void ResetUiThreadForTesting() {
    g_uiId.store(std::thread::id(), std::memory_order_release);
    TQueue& q = Queue();
    // Swapped out under the lock but destroyed after it is released, so a captured object's
    // destructor may use the queue.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lk(q.m);
        dropped.swap(q.calls);
    }
}
