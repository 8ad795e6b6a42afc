// Classic painter strokes a second: requests traced, evaluated and kept on the 1200 x 800 preview
// cut at radii 2, 6, 20 and 60, with the stroke test on and off, on teams of 1, 2 and 8, with the
// shares of the coordinates, tufts, laying, finishing and commit, and the heap allocations per
// stroke after a warm-up (counted by this program's own operator new).
#include "bench/painters/BenchPlanes.h"
#include "bench/support/BenchPhoto.h"
#include "painters/U_ClassicPainters.h"
#include <benchmark/benchmark.h>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

namespace {
std::atomic<int64_t> gAllocs{0}, gAllocsHere{0};
thread_local bool tKeeper = false;  // the thread that runs the strokes
}  // namespace

void* operator new(size_t n) {
    gAllocs.fetch_add(1, std::memory_order_relaxed);
    if (tKeeper) gAllocsHere.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

TOPTeam* TeamOf(int n) {
    static std::unique_ptr<TOPTeam> teams[17];
    if (!teams[n]) teams[n] = std::make_unique<TOPTeam>(WorkerCount() - n);
    return teams[n].get();
}

// Args: radius, test on (1) or off (0), team size, relief threads (1: the program's count, 0: none).
void BM_Strokes(benchmark::State& state) {
    const float rad = float(state.range(0));
    const bool check = state.range(1) != 0;
    const int team = int(state.range(2));
    const bool relief = state.range(3) != 0;
    static const TOPImage img = bench::OPImageOf(*bench::SharedPreviewCut());
    TCPStyle st = CPStyleByKey("oil");
    st.Underpaint = 0;
    auto p = TPainter::Create(img, st, 0, false, 0, 0, 0, 0, nullptr, false, relief ? 0 : 2);
    p->SetReference(std::max(1.0f, rad * 0.5f));
    TOPTeam* own = p->Team;
    p->Team = TeamOf(team);
    TCPRandom rnd;
    rnd.Init(7);
    int64_t kept = 0, strokes = 0;
    auto one = [&] {
        TStrokeCall c;
        c.PX = rnd.Next() * float(p->W - 1), c.PY = rnd.Next() * float(p->H - 1);
        c.Wf = rad, c.Wv = 1;
        float r = 0.5f, g = 0.5f, b = 0.5f;
        p->RefAt(c.PX, c.PY, r, g, b);
        c.R = c.TestR = r, c.G = c.TestG = g, c.B = c.TestB = b;
        c.Check = check, c.Seed = int32_t(strokes);
        if (p->RunStroke(c)) {
            p->KeepStroke(*p);
            ++kept;
        }
        ++strokes;
    };
    for (int i = 0; i < 256; ++i) one();  // warm-up: buffers, arrays and relief jobs grow here
    p->WaitRelief();
    kept = strokes = 0;
    p->STimes = {};
    p->TimeStrokes = true;
    const int64_t a0 = gAllocs.load(), h0 = gAllocsHere.load();
    tKeeper = true;
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) one();
    p->WaitRelief();
    const double cpu = bench::ProcessCpuSeconds() - cpu0;
    tKeeper = false;
    const int64_t allocs = gAllocs.load() - a0, here = gAllocsHere.load() - h0;
    const auto& t = p->STimes;
    const double sum = t.UV + t.Tufts + t.Lay + t.Finish + t.Commit;
    state.SetItemsProcessed(strokes);
    state.counters["relief_threads"] = p->ReliefThreads();
    state.counters["kept_pct"] = strokes ? 100.0 * double(kept) / double(strokes) : 0;
    state.counters["allocs_per_stroke"] = strokes ? double(allocs) / double(strokes) : 0;
    state.counters["keeper_allocs_per_stroke"] = strokes ? double(here) / double(strokes) : 0;
    state.counters["cpu_us_per_stroke"] = strokes ? 1e6 * cpu / double(strokes) : 0;
    if (sum > 0) {
        state.counters["uv_pct"] = 100 * t.UV / sum;
        state.counters["tufts_pct"] = 100 * t.Tufts / sum;
        state.counters["lay_pct"] = 100 * t.Lay / sum;
        state.counters["finish_pct"] = 100 * t.Finish / sum;
        state.counters["commit_pct"] = 100 * t.Commit / sum;
    }
    p->Team = own;
}
BENCHMARK(BM_Strokes)
    ->ArgsProduct({{2, 6, 20, 60}, {0, 1}, {1, 2, 8}, {1}})
    ->ArgsProduct({{2, 6, 20}, {0, 1}, {1}, {0}})
    ->ArgNames({"rad", "check", "team", "relief"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

