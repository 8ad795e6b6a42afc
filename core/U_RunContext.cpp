/*
 * Keeps the run context in a thread-local pointer that TRunContextScope swaps in and out, and
 * answers queries from it. Hooks given to the thread pool carry the same pointer to the threads
 * that run a loop's chunks. Options come from the context first; without them, the user-interface
 * thread reads the live state and other threads read the latest snapshot, which a mutex guards.
 */
#include "core/U_RunContext.h"
#include "core/U_EffectRunner.h"
#include "core/U_UiThread.h"
#include "platform/ThreadPool.h"
#include <mutex>

namespace {

thread_local std::shared_ptr<const TRunContext> tl_ctx;
// Keeps alive the snapshot behind the reference RunOptions returned; a later fallback on the same
// thread may release it.
thread_local std::shared_ptr<const TEffectOptions> tl_optionsHold;

std::mutex g_latestMutex;
std::shared_ptr<const TEffectOptions>& LatestOptions() {
    static auto* p = new std::shared_ptr<const TEffectOptions>(std::make_shared<TEffectOptions>());
    return *p;
}

const TRunContext& DefaultContext() {
    static const TRunContext* c = new TRunContext;
    return *c;
}

// The pool hands the context on to the threads running a loop's chunks.
platform::ThreadContext PoolCurrent() { return tl_ctx; }
platform::ThreadContext PoolExchange(platform::ThreadContext ctx) {
    platform::ThreadContext prev = std::move(tl_ctx);
    tl_ctx = std::static_pointer_cast<const TRunContext>(std::move(ctx));
    return prev;
}
const platform::ThreadContextHooks kPoolHooks{&PoolCurrent, &PoolExchange};

}  // namespace

const TRunContext& CurrentRunContext() { return tl_ctx ? *tl_ctx : DefaultContext(); }
std::shared_ptr<const TRunContext> CurrentRunContextPtr() { return tl_ctx; }

TRunContextScope::TRunContextScope(std::shared_ptr<const TRunContext> ctx) : prev_(std::move(tl_ctx)) {
    // A thread has a context only inside a scope, so the hooks are in place before any loop needs them.
    static const bool hooked = (platform::SetThreadContextHooks(&kPoolHooks), true);
    (void)hooked;
    tl_ctx = std::move(ctx);
}
// Scopes must end in reverse order on the thread that opened them, since each puts back the
// pointer it found.
TRunContextScope::~TRunContextScope() { tl_ctx = std::move(prev_); }

bool ThreadIsPreview() { return CurrentRunContext().IsPreview; }
int ThreadGeneration() { return CurrentRunContext().Generation; }
QRect ThreadPreviewRect() { return CurrentRunContext().PreviewRect; }
QRect ThreadCropRect() { return CurrentRunContext().CropRect; }

std::shared_ptr<const TEffectOptions> SnapshotEffectOptions() {
    // The copy is made before locking, so the mutex covers only the pointer assignment.
    auto snap = std::make_shared<const TEffectOptions>(Work().Options());
    std::lock_guard<std::mutex> lk(g_latestMutex);
    LatestOptions() = snap;
    return snap;
}

std::shared_ptr<const TEffectOptions> RunOptionsPtr() {
    if (tl_ctx && tl_ctx->Options) return tl_ctx->Options;
    std::lock_guard<std::mutex> lk(g_latestMutex);
    return LatestOptions();
}

const TEffectOptions& RunOptions() {
    if (tl_ctx && tl_ctx->Options) return *tl_ctx->Options;
    if (IsUiThread()) return Work().Options();
    tl_optionsHold = RunOptionsPtr();
    return *tl_optionsHold;
}

gfx::ImagePtr RunBrushSheet() {
    if (tl_ctx && tl_ctx->BrushSheet) return tl_ctx->BrushSheet;
    return WorkingBrushSheet();
}

int RunBrushCount() {
    // Tests the sheet rather than the count, so both come from the same place as in RunBrushSheet.
    if (tl_ctx && tl_ctx->BrushSheet) return tl_ctx->BrushCount;
    return Work().GlobalBrushCount.load();
}
