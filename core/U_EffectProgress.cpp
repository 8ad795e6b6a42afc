/*
 * Connects running effect routines with the window. A routine calls in from its own thread; the
 * call first looks for a pause, a newer preview or a cancel, and leaves the routine by throwing
 * EAbort if the run is over. Otherwise a shared tick decides whether an update is due, and the
 * update is queued to the user-interface thread, where the host is looked up again because it may
 * be gone by then. BeginEffectRun comes before the routine, so that a full run lets previews drain
 * and the generator is seeded.
 */
#include "core/U_EffectProgress.h"
#include "core/U_RunRandom.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectRunner.h"
#include "core/U_EffectSeed.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

std::atomic<uint32_t> g_lastUiTick{0};
std::atomic<bool> g_paused{false};

// Manual-reset event, created signalled.
struct TPauseEvent {
    std::mutex m;
    std::condition_variable cv;
    bool signalled = true;
};
TPauseEvent& PauseEvent() {
    // Allocated once and never destroyed, so threads still running at program exit can go on using
    // it.
    static TPauseEvent* e = new TPauseEvent;
    return *e;
}

struct THooks {
    std::mutex m;
    std::function<uint32_t()> tick;
    std::function<void()> sleep;
};
THooks& Hooks() {
    static THooks* h = new THooks;
    return *h;
}
// True while at least one hook is set, so normal runs skip the mutex. Both setters compute it from
// both hooks; clearing one must not switch off the other.
std::atomic<bool> g_hooked{false};

constexpr uint32_t kFullRunInterval = 50;
constexpr uint32_t kPreviewInterval = 120;

// A preview keeps the generation it started with: one started as 7 is superseded once the shared
// counter reads 8. Full runs are never superseded.
bool PreviewSuperseded(const TRunContext& ctx) {
    return ctx.IsPreview && ctx.Generation != Work().FPreviewGeneration.load(std::memory_order_acquire);
}

void QueueProgress(int percent) {
    QueueOnUi([percent] {
        if (EffectHostExists()) EffectHost().UpdateProgressBar(percent);
    });
}

void Sleep1ms() {
    if (g_hooked.load(std::memory_order_acquire)) {
        // Copied under the lock but called outside it, so a hook that sets hooks itself does not
        // deadlock.
        std::function<void()> s;
        {
            std::lock_guard<std::mutex> lk(Hooks().m);
            s = Hooks().sleep;
        }
        if (s) {
            s();
            return;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

uint32_t EffectTick() {
    if (g_hooked.load(std::memory_order_acquire)) {
        std::function<uint32_t()> t;
        {
            std::lock_guard<std::mutex> lk(Hooks().m);
            t = Hooks().tick;
        }
        if (t) return t();
    }
    static QElapsedTimer* timer = [] {
        auto* e = new QElapsedTimer;
        e->start();
        return e;
    }();
    return uint32_t(timer->elapsed());
}

void SetEffectTickSourceForTesting(std::function<uint32_t()> source) {
    std::lock_guard<std::mutex> lk(Hooks().m);
    Hooks().tick = std::move(source);
    g_hooked.store(Hooks().tick || Hooks().sleep, std::memory_order_release);
}

void SetEffectSleepForTesting(std::function<void()> sleep1ms) {
    std::lock_guard<std::mutex> lk(Hooks().m);
    Hooks().sleep = std::move(sleep1ms);
    g_hooked.store(Hooks().tick || Hooks().sleep, std::memory_order_release);
}

void ResetEffectProgressForTesting() {
    SetEffectTickSourceForTesting(nullptr);
    SetEffectSleepForTesting(nullptr);
    g_lastUiTick.store(0);
    SetEffectsPaused(false);
}

bool IsEffectCancelled() {
    WaitWhilePaused();
    if (!EffectHostExists()) return false;
    const TRunContext& ctx = CurrentRunContext();
    // A preview ignores the cancel flag and a full run ignores the generation.
    if (ctx.IsPreview) return PreviewSuperseded(ctx);
    return Work().FCancel.load(std::memory_order_acquire);
}

void CheckCancellation() {
    if (!IsEffectCancelled()) return;
    if (!ThreadIsPreview()) QueueProgress(101);
    throw EAbort();
}

void SafeUpdateProgress(int Percent) {
    if (IsEffectCancelled()) {
        QueueProgress(101);
        throw EAbort();
    }
    const uint32_t now = EffectTick();
    // Unsigned subtraction survives the wrap of the tick: last 4294967290 and now 50 differ by 56,
    // so the update passes. A difference of exactly 50 is still held back.
    if (now - g_lastUiTick.load(std::memory_order_relaxed) <= kFullRunInterval && Percent > 0 && Percent < 100)
        return;
    g_lastUiTick.store(now, std::memory_order_relaxed);
    QueueProgress(Percent);
}

namespace {

void UpdatePreview(gfx::Surface* Dest, int Percent, const std::function<void()>* Prepare) {
    const TRunContext& ctx = CurrentRunContext();
    // Tested before IsEffectCancelled because that call waits during a pause and answers false
    // without a host; a stale preview leaves at once in both cases.
    if (PreviewSuperseded(ctx)) throw EAbort();
    if (IsEffectCancelled()) throw EAbort();
    Work().ProgressPercent.store(Percent, std::memory_order_relaxed);
    const uint32_t interval = ctx.IsPreview ? kPreviewInterval : kFullRunInterval;
    const uint32_t now = EffectTick();
    // Unlike in SafeUpdateProgress, 100 is throttled here like 1..99; only values above 100 or up
    // to 0 skip the interval.
    if (!(now - g_lastUiTick.load(std::memory_order_relaxed) > interval || Percent > 100 || Percent <= 0)) return;
    g_lastUiTick.store(now, std::memory_order_relaxed);
    if (!Dest) return;
    // Runs after the throttle, so its copying is paid for only when a picture is really taken.
    if (Prepare) (*Prepare)();
    gfx::ImagePtr snap = Dest->snapshot();
    const QRect crop = ctx.CropRect;
    // QRect's right() is left + width - 1, hence the + 1: a crop at x 10 of width 100 needs a
    // picture at least 110 wide. A smaller picture is shown uncropped.
    if (snap && !crop.isEmpty() && snap->width() >= crop.right() + 1 && snap->height() >= crop.bottom() + 1)
        snap = snap->subset(crop);
    const int gen = ctx.Generation;
    const bool preview = ctx.IsPreview;
    QueueOnUi([snap, Percent, gen, preview] {
        if (!EffectHostExists()) return;
        // Looked at again because a newer preview may have begun while this call sat in the queue.
        if (preview && gen != Work().FPreviewGeneration.load()) return;
        if (snap) EffectHost().ShowPreviewFeedback(snap, Percent);
    });
}

}  // namespace

void SafeUpdatePreview(gfx::Surface* Dest, int Percent) { UpdatePreview(Dest, Percent, nullptr); }

void SafeUpdatePreview(gfx::Surface& Dest, int Percent, const std::function<void()>& Prepare) {
    UpdatePreview(&Dest, Percent, &Prepare);
}

void PreviewProgressOnly(int Percent) {
    const TRunContext& ctx = CurrentRunContext();
    if (PreviewSuperseded(ctx)) throw EAbort();
    if (IsEffectCancelled()) throw EAbort();
    const uint32_t now = EffectTick();
    if (now - g_lastUiTick.load(std::memory_order_relaxed) <= kPreviewInterval) return;
    g_lastUiTick.store(now, std::memory_order_relaxed);
    Work().ProgressPercent.store(Percent, std::memory_order_relaxed);
    const int gen = ctx.Generation;
    QueueOnUi([Percent, gen] {
        if (!EffectHostExists()) return;
        if (gen != Work().FPreviewGeneration.load()) return;
        EffectHost().ShowPreviewPercent(Percent);
    });
}

void PushFeedbackImage(const gfx::ImagePtr& Image, int Percent) {
    auto step = [Image, Percent] {
        if (!EffectHostExists()) return;
        IEffectHost& host = EffectHost();
        if (host.IsDestroying()) return;
        TWorkState& w = Work();
        // With the manual-brush frame open the displayed picture stays, but the progress display
        // below still moves.
        if (!w.FManualBrushFrame) {
            w.VAzImage = Image;
            host.RedrawCanvas();
        }
        if (Percent >= 0) host.UpdateProgressBar(Percent);
    };
    if (IsUiThread())
        step();
    else
        RunOnUiSync(step);
}

uint32_t LastUiTick() { return g_lastUiTick.load(std::memory_order_relaxed); }
void SetLastUiTick(uint32_t tick) { g_lastUiTick.store(tick, std::memory_order_relaxed); }

void WaitWhilePaused() {
    if (!g_paused.load(std::memory_order_acquire)) return;
    if (IsUiThread()) return;
    TPauseEvent& e = PauseEvent();
    std::unique_lock<std::mutex> lk(e.m);
    // The predicate covers spurious wake-ups and a resume that came between the first look at
    // g_paused and this wait.
    e.cv.wait(lk, [&] { return e.signalled; });
}

void SetEffectsPaused(bool Paused) {
    TPauseEvent& e = PauseEvent();
    // The event is cleared before the flag is raised. In the opposite order a worker could see the
    // flag, find the event still signalled and run on through the pause.
    if (Paused) {
        {
            std::lock_guard<std::mutex> lk(e.m);
            e.signalled = false;
        }
        g_paused.store(true, std::memory_order_release);
    } else {
        g_paused.store(false, std::memory_order_release);
        {
            std::lock_guard<std::mutex> lk(e.m);
            e.signalled = true;
        }
        e.cv.notify_all();
    }
}

bool EffectsPaused() { return g_paused.load(std::memory_order_acquire); }

void BeginEffectRun(bool Preview) {
    if (!Preview) {
        const uint32_t start = EffectTick();
        // On the user-interface thread (a synchronous run) the previews may be waiting for it.
        const bool ui = IsUiThread();
        // Ends when no preview is left or the time is up, so a full run may start beside a slow
        // preview.
        while (RunningPreviews() > 0 && EffectTick() - start < uint32_t(kPreviewDrainTimeoutMs)) {
            // Without this, a preview waiting for the user-interface thread could not finish, and
            // the loop would last until the timeout.
            if (ui) ProcessQueuedUiCalls();
            Sleep1ms();
        }
    }
    SeedRunRandom();
}
