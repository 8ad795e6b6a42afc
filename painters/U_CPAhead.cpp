/*
 * Evaluates queued strokes ahead of time on worker threads. A worker claims the next index through
 * Claim, takes the item by moving State from 0 to 1, paints it on one of its own shadows and
 * publishes it with State 2. It leaves Busy set, so that shadow gets no further item until Busy is
 * cleared.
 */
#include "painters/U_CPAhead.h"
#include "core/U_Workers.h"
#include <immintrin.h>

void (*TSpecRun::WorkerProbe)(int) = nullptr;
void (*TSpecRun::CommitProbe)(TSpecRun&, TPainter&, int) = nullptr;

void SpecSpin(int Turn) {
    if (Turn < 200)
        _mm_pause();
    else
        std::this_thread::yield();
}

TSpecRun::TSpecRun(size_t AItems, int ATilesW, int ATiles, int AShadows)
    : Items(new TSpecItem[AItems]), Capacity(AItems), LastW(size_t(ATiles), -1), TilesW(ATilesW),
      Busy(new std::atomic<int32_t>[size_t(AShadows)]), NBusy(AShadows) {
    for (int i = 0; i < AShadows; ++i) Busy[size_t(i)].store(0);
}

void TSpecRun::Paint(TPainter& S, int AWho, int I) {
    // A shadow's counters cover one item; the main painter's run on.
    if (AWho >= 0) S.NTried = 0, S.NLaid = 0, S.NSkipped = 0, S.NBox = 0;
    ++S.TileN;
    S.NRd = 0;
    TSpecItem& it = Items[size_t(I)];
    it.Failed = false;
    // Read before the stroke: a commit landing during the evaluation must count as unseen, or
    // stale reads would pass.
    it.C0 = NLaid.load();
    it.Who = AWho;
    it.Kept = false;
    if (AWho >= 0 && WorkerProbe) WorkerProbe(I);
    it.Kept = S.RunStroke(it.Call);
}

TSpecWorker::TSpecWorker(TSpecRun& ARun, std::vector<std::unique_ptr<TPainter>>& AShadows, int AIdx)
    : Run(ARun), Shadows(AShadows), Idx(AIdx) {}

TSpecWorker::~TSpecWorker() { Join(); }

void TSpecWorker::Start() { Thread = std::thread([this] { Execute(); }); }

void TSpecWorker::Join() {
    // The test allows joining twice or before Start.
    if (Thread.joinable()) Thread.join();
}

void TSpecWorker::Execute() {
    int spin = 0;
    while (Run.Quit.load() == 0) {
        int shadow = -1;
        // Worker 1 owns shadows 2 and 3, so the run needs two shadows per worker.
        for (int s = 2 * Idx; s <= 2 * Idx + 1; ++s)
            if (Run.Busy[size_t(s)].load() == 0) {
                shadow = s;
                break;
            }
        if (shadow >= 0) {
            int32_t a = Run.Claim.load();
            if (a < Run.NItems.load()) {
                if (!Run.Claim.compare_exchange_strong(a, a + 1)) continue;
                TSpecItem& it = Run.Items[size_t(a)];
                int32_t st = 0;
                // An item no longer in state 0 was withdrawn or taken elsewhere, so it is left
                // alone.
                if (!it.State.compare_exchange_strong(st, 1)) continue;
                if (it.Dead) {
                    it.Who = -1;
                } else {
                    Run.Busy[size_t(shadow)].store(1);
                    try {
                        Run.Paint(*Shadows[size_t(shadow)], shadow, a);
                    } catch (...) {
                        // An exception leaving the thread would end the program. It is recorded
                        // instead, and State still reaches 2.
                        it.Failed = true;
                    }
                }
                // Stored last, so whoever sees 2 also sees the finished Who, C0, Kept and Failed.
                it.State.store(2);
                spin = 0;
                continue;
            }
        }
        ++spin;
        if (spin < 200) {
            _mm_pause();
        } else {
            // A paused effect pauses its idle workers too.
            if (spin % 1024 == 0) try {
                    CallOPPauseHook();
                } catch (...) {
                }
            std::this_thread::yield();
        }
    }
}
