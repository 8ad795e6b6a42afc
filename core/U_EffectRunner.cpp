/*
 * Runs numbered effects, on a worker thread for the current picture or on the calling thread for a
 * caller's own surface. StartRun claims the running effect number for a full run, or takes a new
 * preview generation, and hands a TRun to a worker. RunSteps gathers the inputs on the
 * user-interface thread, paints on the worker and goes back to the user-interface thread to
 * publish. Both entries meet in RunRoutine. A full run remembers the previous picture so that a
 * failure can put it back, and WorkerBody performs the ending steps whenever publication was not
 * reached.
 */
#include "core/U_EffectRunner.h"
#include "core/U_EffectRunReport.h"
#include "core/U_BrushWork.h"
#include "core/U_RunRandom.h"
#include "core/U_DebugLog.h"
#include "core/U_EffectCatalogue.h"
#include "core/U_EffectDispatch.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectProgress.h"
#include "core/U_EffectServices.h"
#include "core/U_KeptPicture.h"
#include "core/U_PreviewCut.h"
#include "core/U_RunContext.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <condition_variable>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

std::atomic<bool> StartCanvasShown{false};

namespace {

// The engine's globals live to the end of the process: a worker may still be finishing when the
// static objects are destroyed.
struct TEngine {
    // Recursive because StartRun holds it while calling RememberLastEffect, which locks it again.
    std::recursive_mutex lock;
    bool shutdown = false;  // under lock
    int lastEffect = -1;    // under lock
    TEffectParams lastParams{};
    std::atomic<int> runningPreviews{0};

    std::mutex sheetMutex;
    gfx::ImagePtr workingSheet;

    // Guards workers, finished and nextWorker. The count in alive is atomic, so waiters read it
    // without this mutex.
    std::mutex workersMutex;
    std::map<uint64_t, std::thread> workers;
    // A thread cannot join itself, so each worker leaves its id here for ReapFinishedWorkers.
    std::vector<uint64_t> finished;
    uint64_t nextWorker = 1;
    std::atomic<int> alive{0};
};
TEngine& Engine() {
    static TEngine* e = new TEngine;
    return *e;
}

// State of one run, handed between threads without a lock: StartRun fills it before the worker
// exists, and afterwards only the worker or a user-interface step it is waiting for touches it.
struct TRun {
    int EffectNumber = 0;
    int P1 = 0, P2 = 0, P3 = 0, P4 = 0, P5 = 0;
    bool Preview = false;
    int MyGeneration = 0;
    TEffectProc EffectProc = nullptr;
    // Filled for full runs only: the picture and the last-effect memo as they were before the
    // start, for RestoreStep.
    gfx::ImagePtr PrevImage;
    int PrevEffect = -1;
    TEffectParams PrevParams{};

    gfx::ImagePtr LocalSourceImage;
    int DisplayWidth = 0, DisplayHeight = 0;
    gfx::SurfacePtr Dest;
    gfx::ImagePtr ResultImage;
    QString LWhy;
    TFullRunReport Report;
    // Starts as Failed, so a run that ends without setting it, such as one whose number has no
    // routine, reports a failure.
    TEffectOutcome Outcome = TEffectOutcome::Failed;
};

// Only the runner's own steps give the guard back, and only when this run holds it.
void ReleaseGuard(int effectNumber) {
    // Given 302, a field holding 302 becomes -1, while a field holding 900 for an exclusive render
    // stays as it is.
    int expected = effectNumber;
    Work().FCurrentEffectNumber.compare_exchange_strong(expected, -1);
}

bool CancelRequested() { return EffectHostExists() && Work().FCancel.load(); }

// StartRun raises the generation for previews and for full runs, so either kind makes an older
// preview stale. A full run is stopped only by cancellation.
bool Stale(const TRun& r) {
    if (r.Preview && r.MyGeneration != Work().FPreviewGeneration.load()) return true;
    return IsEffectCancelled();
}

// Counts a preview between the start and the end of its routine, however the block is left.
class TPreviewCount {
public:
    explicit TPreviewCount(bool preview) : on_(preview) {
        if (on_) Engine().runningPreviews.fetch_add(1);
    }
    ~TPreviewCount() {
        if (on_) Engine().runningPreviews.fetch_sub(1);
    }

private:
    bool on_;
};

// An unset service gives a null picture instead of the exception that calling an empty
// std::function would throw.
gfx::ImagePtr FromSlot(const std::function<gfx::ImagePtr()>& slot) { return slot ? slot() : nullptr; }

// User-interface thread: fills the working brush sheet from the switches of the brush effects.
void PrepareBrushSheetOnUi(TBrushSheet sheet) {
    TWorkState& w = Work();
    const TEffectServices& s = EffectServices();
    switch (sheet) {
        case TBrushSheet::Pastel:
            SetWorkingBrushSheet(w.CustomBrushesOn302 ? w.CustomBrushBitmap302 : FromSlot(s.PastelBrushes));
            break;
        case TBrushSheet::Watercolor:
            SetWorkingBrushSheet(w.CustomBrushesOn303 ? w.CustomBrushBitmap303 : FromSlot(s.WatercolorBrushes));
            break;
        case TBrushSheet::Impasto:
            if (w.CustomBrushesOn304) {
                // The count is stored before the sheet, so a listener called from
                // SetWorkingBrushSheet already finds the count that belongs to it.
                w.GlobalBrushCount = w.CustomBrushCount304;
                SetWorkingBrushSheet(w.CustomBrushBitmap304);
            } else {
                w.GlobalBrushCount = 40;
                SetWorkingBrushSheet(FromSlot(s.DefaultBrushes));
            }
            break;
        case TBrushSheet::ImpastoUnlessCustom:
            if (!w.CustomBrushesOn304) SetWorkingBrushSheet(FromSlot(s.DefaultBrushes));
            break;
        case TBrushSheet::None:
            break;
    }
}

void PrepareBrushSheet(int effectNumber, TRunContext& ctx) {
    const TBrushSheet sheet = EffectBrushSheet(effectNumber);
    if (sheet == TBrushSheet::None) return;
    // Sheet and count are copied into the context in the same visit that sets them, so the run
    // holds a matching pair even if the global sheet is replaced later.
    RunOnUiSync([&] {
        PrepareBrushSheetOnUi(sheet);
        ctx.BrushSheet = WorkingBrushSheet();
        ctx.BrushCount = Work().GlobalBrushCount.load();
    });
}

void EmptyVectorDocument() {
    const TEffectServices& s = EffectServices();
    if (s.PushVectorGeneration) s.PushVectorGeneration();
    if (s.ClearVectorDocument) s.ClearVectorDocument();
}

// For example -5 becomes 0, 130 becomes 100 and 42 stays 42.
int SliderValue(int v) { return std::clamp(v, 0, 100); }

// The routine with the preview count, the run's start and the kept-picture step around it. Both
// entries come here, so this is where slider values are held to 0..100: scripts, parameter files
// and the test mode pass them through unchecked, and routines divide by and loop on values derived
// from them.
void RunRoutine(TEffectProc proc, const gfx::ImagePtr& source, gfx::Surface& dest, int n, int p1, int p2,
                int p3, int p4, int p5, bool preview) {
    // The count lasts to the end of the function: it still stands during the kept-picture step and
    // drops even when proc throws.
    TPreviewCount count(preview);
    BeginEffectRun(preview);
    gfx::ImagePtr kept = KeptPictureFor(n, preview);
    proc(source, dest, SliderValue(p1), SliderValue(p2), SliderValue(p3), SliderValue(p4), SliderValue(p5),
         preview);
    MultiplyOverKeptPicture(kept, &dest);
}

// ---- steps on the user-interface thread ----

void SaveToHistory(const TRun& r) {
    TWorkState& w = Work();
    if (!r.Report.NoHistory) EffectHost().SaveToHistory(w.VAzImage, w.VAzSourceImage);
}

// Ends a full run stopped by a shutdown before its routine, or found cancelled right after it.
// VAzImage is not replaced, so the history receives the picture as it stands.
void SaveStep(TRun& r) {
    r.Outcome = TEffectOutcome::Cancelled;
    SaveToHistory(r);
    ReleaseGuard(r.EffectNumber);
    EffectHost().RedrawCanvas();
}

// The ending for an EAbort that leaves a full run: as SaveStep, but without the redraw.
void AbortStep(TRun& r) {
    r.Outcome = TEffectOutcome::Cancelled;
    SaveToHistory(r);
    ReleaseGuard(r.EffectNumber);
}

void RestoreStep(const TRun& r) {
    TWorkState& w = Work();
    // StartRun records the new effect as the last one before it has succeeded, so the memo goes
    // back together with the picture. While FManualBrushFrame is set both stay, and only the
    // running number is given back.
    if (r.PrevImage && !w.FManualBrushFrame) {
        w.VAzImage = r.PrevImage;
        {
            std::lock_guard<std::recursive_mutex> lk(EffectLock());
            Engine().lastEffect = r.PrevEffect;
            Engine().lastParams = r.PrevParams;
        }
        EffectHost().RedrawCanvas();
    }
    ReleaseGuard(r.EffectNumber);
}

void PublishStep(TRun& r) {
    TWorkState& w = Work();
    IEffectHost& host = EffectHost();
    const TEffectServices& s = EffectServices();
    if (w.AddTextureChecked && w.StoredTextureBitmap && w.StoredTextureBitmap->width() > 0 &&
        w.StoredTextureBitmap->height() > 0 && s.ApplyCustomTexture) {
        // A null answer from the service keeps the untextured result.
        if (gfx::ImagePtr textured = s.ApplyCustomTexture(r.ResultImage, w.StoredTextureBitmap,
                                                          platform::RoundI(double(w.StoredTextureStrength)),
                                                          w.StoredTextureScale))
            r.ResultImage = textured;
    }
    if (r.Preview) {
        // A newer run may have started while the worker waited for this visit. Runs start on this
        // same thread, so none can slip in between the test and the display.
        if (r.MyGeneration == w.FPreviewGeneration.load())
            host.ShowPreviewResult(r.ResultImage, r.DisplayWidth, r.DisplayHeight);
        // A preview leaves VAzImage, the history and the running number alone.
        return;
    }
    // A cancel may have arrived after the worker's last test. The result is then dropped and the
    // current picture is what goes into the history.
    if (!CancelRequested()) {
        // Must come before SaveToHistory, which passes VAzImage on to the host.
        w.VAzImage = r.ResultImage;
        if (EffectHas(r.EffectNumber, kVectorOutput) || (s.VectorHasRegions && s.VectorHasRegions())) {
            if (s.SetVectResultImage) s.SetVectResultImage(r.ResultImage);
        }
        if (EffectHas(r.EffectNumber, kSvgFormatSwitch))
            host.NotePaletteKnifeResult(r.EffectNumber, {r.P1, r.P2, r.P3, r.P4, r.P5});
        r.Outcome = TEffectOutcome::Ok;
        SaveToHistory(r);
        host.RedrawCanvas();
        ReleaseGuard(r.EffectNumber);
    } else {
        r.Outcome = TEffectOutcome::Cancelled;
        SaveToHistory(r);
        ReleaseGuard(r.EffectNumber);
    }
}

void EndStep(const TRun& r) {
    TWorkState& w = Work();
    IEffectHost& host = EffectHost();
    // Covers full runs that returned early without a step of their own, such as a number without a
    // routine; otherwise the number would stay taken and later full runs would be refused.
    ReleaseGuard(r.EffectNumber);
    // Any other value means that another render has taken the number meanwhile, and the bar is
    // left to it.
    if (w.FCurrentEffectNumber.load() == -1) host.UpdateProgressBar(101);
    // Reading and clearing in one step makes a close request act once. It also takes precedence
    // over restarting the preview.
    if (w.FCloseRequested.exchange(false)) {
        host.CloseMainWindow();
    } else if (EffectHas(r.EffectNumber, kRestartsPreview) && w.SelectedEffectNumber == r.EffectNumber &&
               w.VAzSourceImage) {
        host.RestartPreviewTimer();
    }
}

void HideStep(const TRun& r) {
    // An outdated preview must not hide the percentage that a newer one is showing.
    if (!r.Preview || r.MyGeneration == Work().FPreviewGeneration.load()) EffectHost().HidePreviewPercent();
}

// ---- the worker ----

// User-interface thread: the preview's geometry from the preview panel, the start point pulled
// back so that the cut-out fits the picture.
TPreviewCut PreviewGeometryStep(TRun& r, int W, int H) {
    TWorkState& w = Work();
    const QSize view = EffectHost().PreviewViewSize();
    r.DisplayWidth = view.width();
    r.DisplayHeight = view.height();
    const TPreviewCut cut = ComputePreviewCut(W, H, w.PreviewStartX, w.PreviewStartY, r.DisplayWidth,
                                              r.DisplayHeight, w.FPreviewZoomFactor, r.EffectNumber);
    // The corrected start goes back into the shared state, where ProcessEffectOnSurface also reads
    // it as the preview origin.
    w.PreviewStartX = cut.StartX;
    w.PreviewStartY = cut.StartY;
    return cut;
}

void EndAndHideSteps(const TRun& r) {
    // A preview never claimed the running number, so it has nothing to give back.
    if (!r.Preview) EndStep(r);
    HideStep(r);
}

// Runs the run up to its publication; true when the publication also ended the run. Each visit
// to the user-interface thread costs the worker a wait, so neighbouring steps share one visit.
bool RunSteps(TRun& r, TRunContext& ctx) {
    TPreviewCut cut;
    // Picture, options and geometry are taken in one visit, so they belong together and later
    // changes in the window do not reach this run.
    RunOnUiSync([&] {
        r.LocalSourceImage = Work().VAzSourceImage;
        ctx.Options = SnapshotEffectOptions();
        // The generation is tested before the geometry step because that step moves the shared
        // start point, which an outdated preview must leave to the newer one.
        if (r.LocalSourceImage && r.Preview && r.MyGeneration == Work().FPreviewGeneration.load())
            cut = PreviewGeometryStep(r, r.LocalSourceImage->width(), r.LocalSourceImage->height());
    });
    // Returning false leaves the ending steps to WorkerBody.
    if (!r.LocalSourceImage || Stale(r)) return false;
    const int W = r.LocalSourceImage->width(), H = r.LocalSourceImage->height();
    // Kept before the preview replaces LocalSourceImage with its cut-out, so the routine can still
    // reach the whole picture.
    ctx.WholeSource = r.LocalSourceImage;

    if (r.Preview) {
        if (Stale(r) || cut.Rect.isEmpty()) return false;
        ctx.PreviewRect = cut.Rect;
        ctx.PreviewOrigin = cut.Rect.topLeft();
        // Relative to the cut-out, not to the picture. With a Rect of 220 x 170 and a Crop of 200
        // x 150 at (10, 10), the routine paints 220 x 170 pixels and the inner 200 x 150 are
        // shown.
        ctx.CropRect = cut.Crop;
        r.LocalSourceImage = r.LocalSourceImage->subset(cut.Rect);
        if (!r.LocalSourceImage || Stale(r)) return false;
        r.Dest = gfx::Surface::MakeRaster(cut.Rect.width(), cut.Rect.height());
        if (!r.Dest) return false;
    } else {
        r.Dest = gfx::Surface::MakeRaster(W, H);
        // A preview without a surface just ends, but a full run throws, so that Failed restores
        // the picture and tells the user.
        if (!r.Dest) throw std::runtime_error("no surface");
    }
    if (Stale(r)) return false;

    r.EffectProc = LookupEffect(r.EffectNumber);
    if (!r.EffectProc) return false;
    PrepareBrushSheet(r.EffectNumber, ctx);

    // Read after the brush visit, since a shutdown may have been asked for while the worker waited
    // there.
    if (EffectsShutdown()) {
        if (!r.Preview) RunOnUiSync([&] { SaveStep(r); });
        return false;
    }

    RunRoutine(r.EffectProc, r.LocalSourceImage, *r.Dest, r.EffectNumber, r.P1, r.P2, r.P3, r.P4, r.P5,
               r.Preview);

    if (r.Preview && Stale(r)) return false;
    // What was painted into Dest is dropped here; SaveStep works with VAzImage.
    if (!r.Preview && IsEffectCancelled()) {
        RunOnUiSync([&] { SaveStep(r); });
        return false;
    }
    r.ResultImage = r.Dest->snapshot();
    if (r.ResultImage && r.Preview && !ctx.CropRect.isEmpty()) r.ResultImage = r.ResultImage->subset(ctx.CropRect);
    if (!r.ResultImage) {
        if (!r.Preview) throw std::runtime_error("no result");
        return false;
    }
    if (r.Preview && Stale(r)) return false;
    // A cancel that arrives this late goes through the EAbort handler in WorkerBody, which runs
    // AbortStep.
    if (!r.Preview && IsEffectCancelled()) throw EAbort();

    // Fetched on the worker, because RunRandom answers for the calling thread and the lambda runs
    // on another one.
    TRandom& rng = RunRandom();
    RunOnUiSync([&] {
        // The texture overlay of the publication draws from this run's generator.
        TRunRandomScope rngScope(rng);
        PublishStep(r);
        // The result is out: a failure from here on must not undo it.
        try {
            EndAndHideSteps(r);
        } catch (const std::exception& e) {
            DebugLogException(QStringLiteral("EffectEnd"), e);
        }
    });
    // Tells WorkerBody that the ending steps were already taken in the publishing visit, so they
    // are not run twice.
    return true;
}

// Runs a user-interface step of the ending; a failure there is logged and the ending goes on.
void EndingStep(const char* name, const std::function<void()>& fn) {
    try {
        RunOnUiSync(fn);
    } catch (const std::exception& e) {
        DebugLogException(QString::fromLatin1(name), e);
    } catch (...) {
        DebugLog(QStringLiteral("!! EXCEPTION in %1: unknown").arg(QLatin1String(name)));
    }
}

void Failed(TRun& r, const QString& className, const QString& message) {
    DebugLogException(QStringLiteral("EffectWorker effect=%1 preview=%2 generation=%3")
                          .arg(r.EffectNumber)
                          .arg(r.Preview ? QStringLiteral("True") : QStringLiteral("False"))
                          .arg(ThreadGeneration()),
                      className, message);
    r.LWhy = className + QStringLiteral(": ") + message;
    if (r.Preview) return;
    // Waits until the old picture is back before the message is queued, so the user reads it with
    // the restored picture on screen.
    EndingStep("EffectRestore", [&] { RestoreStep(r); });
    // A copy, because the queued call may run after the run has been freed.
    const QString why = r.LWhy;
    QueueOnUi([why] { EffectHost().EffectFailed(why); });
}

void WorkerBody(const std::shared_ptr<TRun>& run) {
    TRun& r = *run;
    auto ctx = std::make_shared<TRunContext>();
    ctx->IsPreview = r.Preview;
    ctx->Generation = r.MyGeneration;
    TRunContextScope scope(ctx);
    TRandom rng;
    TRunRandomScope rngScope(rng);
    bool ended = false;
    try {
        // Stays false when an exception leaves RunSteps, so the ending steps below still run after
        // a failure or an abort.
        ended = RunSteps(r, *ctx);
    } catch (const EAbort&) {
        if (!r.Preview) EndingStep("EffectAbort", [&] { AbortStep(r); });
    } catch (const std::exception& e) {
        Failed(r, ExceptionClassName(e), QString::fromUtf8(e.what()));
    } catch (...) {
        Failed(r, QStringLiteral("Exception"), QStringLiteral("unknown error"));
    }
    if (!ended) EndingStep("EffectEnd", [&] { EndAndHideSteps(r); });
    if (!r.Preview && r.Report.Done) {
        // The queued call takes the callback and the outcome with it and needs nothing from the
        // run, which may be gone by then.
        auto done = std::move(r.Report.Done);
        const TEffectOutcome outcome = r.Outcome;
        QueueOnUi([done, outcome] { done(outcome); });
    }
    // The thread keeps its hold on the run until it has returned, so the large pictures are let go
    // here.
    r.LocalSourceImage.reset();
    r.Dest.reset();
    r.ResultImage.reset();
}

void ReapFinishedWorkers() {
    TEngine& e = Engine();
    std::vector<std::thread> done;
    {
        std::lock_guard<std::mutex> lk(e.workersMutex);
        for (uint64_t id : e.finished) {
            auto it = e.workers.find(id);
            if (it == e.workers.end()) continue;
            done.push_back(std::move(it->second));
            e.workers.erase(it);
        }
        e.finished.clear();
    }
    // Joined outside the mutex, so other workers can file their ids meanwhile. The wait is short,
    // as a listed worker has only to return.
    for (std::thread& t : done) t.join();
}

void StartWorker(std::shared_ptr<TRun> run) {
    TEngine& e = Engine();
    // Held until the thread is in the map. A very quick worker must wait for it before listing its
    // id, so a listed id has its entry.
    std::lock_guard<std::mutex> lk(e.workersMutex);
    const uint64_t id = e.nextWorker++;
    // Counted before the thread exists, so a waiter cannot read zero while a run is starting. The
    // handler below takes it back if the thread cannot be created.
    e.alive.fetch_add(1);
    try {
        e.workers.emplace(id, std::thread([id, run = std::move(run)] {
                              WorkerBody(run);
                              TEngine& en = Engine();
                              std::lock_guard<std::mutex> l(en.workersMutex);
                              // Listed before alive drops, so once WaitForEffectRuns sees zero,
                              // the reaping that follows finds every worker and joins it.
                              en.finished.push_back(id);
                              en.alive.fetch_sub(1);
                          }));
    } catch (...) {
        e.alive.fetch_sub(1);
        throw;
    }
}

}  // namespace

void PrepareWorkingBrushSheet(int effectNumber) {
    const TBrushSheet sheet = EffectBrushSheet(effectNumber);
    if (sheet != TBrushSheet::None) PrepareBrushSheetOnUi(sheet);
}

std::recursive_mutex& EffectLock() { return Engine().lock; }

namespace {

// A refused or unstarted full run still tells its caller.
void ReportNotRun(TRun& r) {
    if (r.Preview || !r.Report.Done) return;
    auto done = std::move(r.Report.Done);
    // Queued rather than called directly, so the caller is not called back from inside its own
    // ProcessEffect call.
    QueueOnUi([done] { done(TEffectOutcome::Failed); });
}

void StartRun(int EffectNumber, int P1, int P2, int P3, int P4, int P5, bool Preview, TFullRunReport Report) {
    // Threads that ended since the last start are joined here, so they do not pile up during a
    // long session.
    ReapFinishedWorkers();
    auto run = std::make_shared<TRun>();
    TRun& r = *run;
    r.EffectNumber = EffectNumber;
    r.P1 = P1, r.P2 = P2, r.P3 = P3, r.P4 = P4, r.P5 = P5;
    r.Preview = Preview;
    if (!Preview) r.Report = std::move(Report);

    TWorkState& w = Work();
    IEffectHost& host = EffectHost();
    if (!w.VAzImage) {
        host.ShowMessage(host.Translate(QStringLiteral("No image loaded")));
        ReportNotRun(r);
        return;
    }
    if (Preview && w.FCurrentEffectNumber.load() != -1) {
        // A preview asked for while the number is taken is put off without a message: the timer is
        // switched on to ask again.
        host.SetPreviewTimerEnabled(true);
        return;
    }
    // While background work is running, a set flag may be meant for that work, so the preview
    // leaves it alone.
    if (Preview && !host.IsBackgroundWorkRunning()) w.FCancel = false;
    if (!Preview) {
        bool refused = false;
        {
            std::lock_guard<std::recursive_mutex> lk(EffectLock());
            // The claim succeeds only from -1: with 12 running, a start of 40 is refused and the
            // field keeps 12. FScriptRunning is tested first, so a refusal because of a script
            // never takes the number.
            int idle = -1;
            // A running script holds the pictures until its finish.
            if (w.FScriptRunning || !w.FCurrentEffectNumber.compare_exchange_strong(idle, EffectNumber)) {
                refused = true;
            } else {
                // Must be read before RememberLastEffect overwrites the memo.
                r.PrevImage = w.VAzImage;
                r.PrevEffect = Engine().lastEffect;
                r.PrevParams = Engine().lastParams;
                RememberLastEffect(EffectNumber, P1, P2, P3, P4, P5);
                // Cleared only after the claim; earlier, a refused start would lift a cancel meant
                // for the run still going.
                w.FCancel = false;
                StartCanvasShown = false;
            }
        }
        // The message waits until the lock is released, as EffectLock must not be held across a
        // user-interface call.
        if (refused) {
            host.ShowMessage(host.Translate(QStringLiteral("Please wait for the current effect to finish.")));
            ReportNotRun(r);
            return;
        }
        EmptyVectorDocument();
    }
    if (Preview) {
        r.MyGeneration = ++w.FPreviewGeneration;
    } else {
        host.SetPreviewTimerEnabled(false);
        // Makes running previews stale: with a preview of generation 7 under way, the count
        // becomes 8 and that preview drops its result.
        ++w.FPreviewGeneration;
        r.MyGeneration = 0;
    }
    {
        std::lock_guard<std::recursive_mutex> lk(EffectLock());
        Engine().shutdown = false;
    }
    try {
        // Passes a copy of the pointer, so r is still valid in the handler although StartWorker
        // moves its own copy into the thread.
        StartWorker(run);
    } catch (const std::exception& e) {
        DebugLogException(QStringLiteral("ProcessEffect start"), e);
        if (!Preview) {
            // There is no worker to do the ending, so restoring, the message, the end step and the
            // report all happen here, in the order a failed worker would use.
            RestoreStep(r);
            host.EffectFailed(ExceptionClassName(e) + QStringLiteral(": ") + QString::fromUtf8(e.what()));
            EndStep(r);
            ReportNotRun(r);
        }
    }
}

}  // namespace

void ProcessEffect(int EffectNumber, int P1, int P2, int P3, int P4, int P5, bool Preview) {
    StartRun(EffectNumber, P1, P2, P3, P4, P5, Preview, {});
}

void ProcessEffect(int EffectNumber, int P1, int P2, int P3, int P4, int P5, TFullRunReport Report) {
    StartRun(EffectNumber, P1, P2, P3, P4, P5, false, std::move(Report));
}

void ProcessEffectOnSurface(const gfx::ImagePtr& Source, gfx::Surface& Dest, int EffectNumber, int P1, int P2,
                            int P3, int P4, int P5, bool Preview) {
    std::shared_ptr<const TRunContext> outer = CurrentRunContextPtr();
    // Inside a run this starts as a copy of the outer context, so the nested effect sees the same
    // options and rectangles while its own changes do not leak back.
    auto ctx = std::make_shared<TRunContext>(outer ? *outer : TRunContext{});
    ctx->IsPreview = Preview;
    // The caller's override goes with the run, so the loop threads of the routine see it too.
    if (gfx::ImagePtr override = KeptPictureOverride()) ctx->KeptOverride = std::move(override);
    // The brush render's origin likewise.
    ctx->BrushOriginSet = BrushRenderOriginSet();
    ctx->BrushOrigin = BrushRenderOrigin();
    // Outside a run, the window's state as it is now; inside one, the run's own.
    if (!ctx->Options || !outer) {
        RunOnUiSync([&] {
            if (!ctx->Options) ctx->Options = SnapshotEffectOptions();
            if (!outer) {
                const TWorkState& w = Work();
                ctx->WholeSource = w.VAzSourceImage;
                ctx->PreviewOrigin = QPoint(w.PreviewStartX.load(), w.PreviewStartY.load());
            }
        });
    }
    TRunContextScope scope(ctx);
    TRandom rng;
    TRunRandomScope rngScope(rng);

    if (!Preview) {
        RunOnUiSync([] {
            const TEffectServices& s = EffectServices();
            // While VectPatchMode answers true, the vector document is kept, so earlier shapes
            // survive this call.
            if (!(s.VectPatchMode && s.VectPatchMode())) EmptyVectorDocument();
        });
    }
    TEffectProc proc = LookupEffect(EffectNumber);
    if (!proc) return;
    PrepareBrushSheet(EffectNumber, *ctx);
    RunRoutine(proc, Source, Dest, EffectNumber, P1, P2, P3, P4, P5, Preview);
}

void ShutdownEffects() {
    std::lock_guard<std::recursive_mutex> lk(EffectLock());
    Engine().shutdown = true;
}

bool EffectsShutdown() {
    std::lock_guard<std::recursive_mutex> lk(EffectLock());
    return Engine().shutdown;
}

bool ShutdownEffectsAndWait(int timeoutMs) {
    // The order matters: the flag stops runs that have not reached their routine, the cancel stops
    // those that have, and lifting the pause lets a paused worker go on and notice it. Only then
    // does waiting make sense.
    ShutdownEffects();
    Work().FCancel = true;
    SetEffectsPaused(false);
    return WaitForEffectRuns(timeoutMs);
}

int RunningPreviews() { return Engine().runningPreviews.load(); }

void RememberLastEffect(int EffectNumber, int P1, int P2, int P3, int P4, int P5) {
    std::lock_guard<std::recursive_mutex> lk(EffectLock());
    Engine().lastEffect = EffectNumber;
    Engine().lastParams = {P1, P2, P3, P4, P5};
}

int LastEffectNumber() {
    std::lock_guard<std::recursive_mutex> lk(EffectLock());
    return Engine().lastEffect;
}

TEffectParams LastEffectParams() {
    std::lock_guard<std::recursive_mutex> lk(EffectLock());
    return Engine().lastParams;
}

gfx::ImagePtr WorkingBrushSheet() {
    std::lock_guard<std::mutex> lk(Engine().sheetMutex);
    return Engine().workingSheet;
}

void SetWorkingBrushSheet(gfx::ImagePtr sheet) {
    {
        // Held only for the assignment, so the listener below may call WorkingBrushSheet without
        // blocking on this mutex.
        std::lock_guard<std::mutex> lk(Engine().sheetMutex);
        Engine().workingSheet = sheet;
    }
    if (const auto& notify = EffectServices().WorkingBrushSheetChanged) notify(sheet);
}

// Uses the same field as full runs: while 900 is stored, StartRun refuses a full run and puts a
// preview off.
bool BeginExclusiveRender(int marker) {
    std::lock_guard<std::recursive_mutex> lk(EffectLock());
    int idle = -1;
    return Work().FCurrentEffectNumber.compare_exchange_strong(idle, marker);
}

void EndExclusiveRender(int marker) { ReleaseGuard(marker); }

int ActiveEffectRuns() { return Engine().alive.load(); }

bool WaitForEffectRuns(int timeoutMs) {
    // Queued calls must keep running during the wait, because a worker may itself be waiting in
    // RunOnUiSync for this thread; a plain join could hang both.
    const bool idle = ProcessQueuedUiCallsUntil([] { return Engine().alive.load() == 0; }, timeoutMs);
    // After a time-out this joins only the workers that have finished; the others stay in the map.
    ReapFinishedWorkers();
    return idle;
}

void ResetEffectEngineForTesting() {
    ReapFinishedWorkers();
    TEngine& e = Engine();
    {
        std::lock_guard<std::recursive_mutex> lk(e.lock);
        e.shutdown = false;
        e.lastEffect = -1;
        e.lastParams = {};
    }
    e.runningPreviews = 0;
    StartCanvasShown = false;
    std::lock_guard<std::mutex> lk(e.sheetMutex);
    e.workingSheet.reset();
}
