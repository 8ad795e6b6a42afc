// Parallel loops whose bodies paint with QPainter.
#include "gfx/Parallel.h"
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace gfx {

// fn(i) for every i in [0, Count), on threads of Qt's global pool, at most the program's thread
// limit at a time. Qt's raster engine hands a fill of many spans to that pool in pieces unless it
// runs on one of the pool's own threads: for thousands of small shapes the hand-offs cost far more
// than the drawing. The first exception of fn reaches the caller once every item is done.
void PaintInParallel(int Count, const std::function<void(int)>& fn) {
    if (Count <= 0) return;
    QThreadPool* pool = QThreadPool::globalInstance();
    struct TState {
        std::atomic<int> Next{0};
        int Count = 0, Done = 0;
        const std::function<void(int)>* Fn = nullptr;
        std::mutex M;
        std::condition_variable Cv;
        std::exception_ptr Error;
    };
    // The pool's own hand-off is hidden from the thread sanitizer (Qt is not built with it): the
    // caller holds this lock while it hands the tasks over, and each task takes it before it reads
    // anything of the caller's.
    static std::mutex handOff;
    auto st = std::make_shared<TState>();
    st->Count = Count;
    st->Fn = &fn;
    // Tasks that start after the last item never touch fn: the caller may be gone by then.
    auto work = [st] {
        { std::lock_guard<std::mutex> lock(handOff); }
        for (int i; (i = st->Next.fetch_add(1)) < st->Count;) {
            std::exception_ptr e;
            try {
                (*st->Fn)(i);
            } catch (...) {
                e = std::current_exception();
            }
            std::lock_guard<std::mutex> lock(st->M);
            if (e && !st->Error) st->Error = e;
            if (++st->Done == st->Count) st->Cv.notify_all();
        }
    };
    const bool onPool = pool && pool->contains(QThread::currentThread());
    const int helpers = pool ? std::min({platform::PoolThreadLimit(), Count, pool->maxThreadCount()}) - (onPool ? 1 : 0) : 0;
    {
        std::lock_guard<std::mutex> lock(handOff);
        for (int k = 0; k < helpers; ++k) pool->start(work);
    }
    // A caller on the pool takes items itself (its fills stay in one piece); so does one without a
    // pool to hand them to.
    if (onPool || helpers <= 0) work();
    std::unique_lock<std::mutex> lock(st->M);
    st->Cv.wait(lock, [&] { return st->Done == st->Count; });
    if (st->Error) std::rethrow_exception(st->Error);
}

}  // namespace gfx
