/*
 * Carries effect data to the code that needs it without extra parameters. The work grid and the
 * phase timing each sit in one mutex-guarded slot stamped with a thread id; other threads get an
 * empty grid, and their marks are ignored. The render origin is thread-local instead and falls
 * back to the one in the run context. Timing runs from ProfileStart through ProfileMark calls to
 * ProfileResult.
 */
#include "core/U_BrushWork.h"
#include "core/U_RunContext.h"
#include <QElapsedTimer>
#include <algorithm>
#include <mutex>
#include <thread>

namespace {

struct TBrushSlot {
    std::mutex m;
    TBrushWork work;
    std::thread::id owner;
};
TBrushSlot& BrushSlot() {
    // Never deleted, so the slot outlives static destruction and stays usable by threads still
    // running at exit.
    static TBrushSlot* s = new TBrushSlot;
    return *s;
}

struct TProfile {
    std::mutex m;
    QString marks;
    int64_t start = 0;
    int64_t last = 0;
    std::thread::id owner;
    std::function<int64_t()> clock;
};
TProfile& Profile() {
    static TProfile* p = new TProfile;
    return *p;
}

int64_t ProfileNow(TProfile& p) {
    if (p.clock) return p.clock();
    static QElapsedTimer* t = [] {
        auto* e = new QElapsedTimer;
        e->start();
        return e;
    }();
    return t->elapsed();
}

}  // namespace

void SetBrushWork(const TBrushWork& Work) {
    TBrushSlot& s = BrushSlot();
    std::lock_guard<std::mutex> lk(s.m);
    s.work = Work;
    // A null Dist clears the owner, after which GetBrushWork answers an empty grid on every
    // thread.
    s.owner = Work.Dist ? std::this_thread::get_id() : std::thread::id();
}

TBrushWork GetBrushWork() {
    TBrushSlot& s = BrushSlot();
    std::lock_guard<std::mutex> lk(s.m);
    if (s.owner != std::thread::id() && s.owner == std::this_thread::get_id()) return s.work;
    return {};
}

bool BrushWorkActive(const TBrushWork& Work) { return Work.Dist != nullptr; }

bool BrushWorkAllows(const TBrushWork& Work, int X, int Y, int Pass) {
    if (!Work.Dist) return true;
    if (Work.Cols <= 0 || Work.Rows <= 0) return true;
    // Points outside the grid use the nearest edge cell: with 4 columns, X = 70 falls in cell 4
    // and is clamped to 3.
    const int cx = std::clamp(X / kBrushWorkCell, 0, Work.Cols - 1);
    const int cy = std::clamp(Y / kBrushWorkCell, 0, Work.Rows - 1);
    const size_t i = size_t(cy) * size_t(Work.Cols) + size_t(cx);
    if (i >= Work.Dist->size()) return true;
    // A cell at distance 38 is skipped when Pass is 30 and worked when Pass is 38 or more.
    return (*Work.Dist)[i] <= Pass;
}

namespace {
thread_local bool tl_originSet = false;
thread_local QPoint tl_origin;
}  // namespace

void SetBrushRenderOrigin(QPoint origin) {
    tl_origin = origin;
    tl_originSet = true;
}

void ClearBrushRenderOrigin() {
    tl_origin = QPoint();
    tl_originSet = false;
}

bool BrushRenderOriginSet() { return tl_originSet || CurrentRunContext().BrushOriginSet; }

QPoint BrushRenderOrigin() {
    // The thread's own origin wins over the run context's, even when it is (0, 0).
    if (tl_originSet) return tl_origin;
    const TRunContext& ctx = CurrentRunContext();
    return ctx.BrushOriginSet ? ctx.BrushOrigin : QPoint();
}

void ProfileStart() {
    TProfile& p = Profile();
    std::lock_guard<std::mutex> lk(p.m);
    p.marks.clear();
    p.start = p.last = ProfileNow(p);
    p.owner = std::this_thread::get_id();
}

namespace {
// The caller holds p.m. With a start at 100, a mark "a" at 130 and the result at 150, the final
// text is "a=30 rest=20".
void MarkLocked(TProfile& p, const QString& name) {
    if (p.owner == std::thread::id() || p.owner != std::this_thread::get_id()) return;
    const int64_t now = ProfileNow(p);
    p.marks += QStringLiteral("%1=%2 ").arg(name).arg(now - p.last);
    p.last = now;
}
}  // namespace

void ProfileMark(const QString& Name) {
    TProfile& p = Profile();
    std::lock_guard<std::mutex> lk(p.m);
    MarkLocked(p, Name);
}

QString ProfileResult() {
    TProfile& p = Profile();
    std::lock_guard<std::mutex> lk(p.m);
    MarkLocked(p, QStringLiteral("rest"));
    // Without an owner, later marks do nothing until the next ProfileStart.
    p.owner = std::thread::id();
    return p.marks.trimmed();
}

void SetProfileClockForTesting(std::function<int64_t()> clock) {
    TProfile& p = Profile();
    std::lock_guard<std::mutex> lk(p.m);
    p.clock = std::move(clock);
}
