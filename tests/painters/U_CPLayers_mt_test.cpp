// Speculative layer painting against serial painting: the canvas planes are the same bits with
// 0, 1, 3 and 7 speculative workers, with rewinds, with a full item queue, with conflicting
// commits and with failing workers; whole runs are the same at every thread count; idle workers
// wait with a paused effect.
#include "PainterFixtures.h"
#include "painters/U_CPRun.h"
#include "painters/U_CPAhead.h"
#include <gtest/gtest.h>
#include <chrono>
#include <thread>

using namespace painter_test;

namespace {

// Team sizes 1, 2, 4 and 8 give 0, 1, 3 and 7 speculative workers (1 and 2 paint serially).
constexpr int kWorkersForTeam[] = {1, 2, 5, 10};
constexpr int kTeamSizes[] = {1, 2, 4, 8};

struct TPlanes {
    TCPPlane Cv[3], Cov, Hgt, HGv;
};
TPlanes Grab(TPainter& p) {
    p.WaitRelief();
    TPlanes t;
    for (int c = 0; c < 3; ++c) t.Cv[c] = *p.Cv[c];
    t.Cov = *p.Cov, t.Hgt = *p.Hgt, t.HGv = *p.HGv;
    return t;
}
void ExpectSame(const TPlanes& a, const TPlanes& b) {
    for (int c = 0; c < 3; ++c) ASSERT_EQ(a.Cv[c], b.Cv[c]) << "colour " << c;
    ASSERT_EQ(a.Cov, b.Cov);
    ASSERT_EQ(a.Hgt, b.Hgt);
    ASSERT_EQ(a.HGv, b.HGv);
}

TOPImage Stripes(int W, int H) {
    return Picture(W, H, [](int x, int y, uint8_t& R, uint8_t& G, uint8_t& B) {
        const bool s = ((x + y / 2) / 9) % 2 == 0;
        R = s ? 200 : 40, G = uint8_t(60 + (y * 3) % 120), B = s ? 50 : 210;
    });
}
TOPImage Blobs(int W, int H) {
    return Picture(W, H, [](int x, int y, uint8_t& R, uint8_t& G, uint8_t& B) {
        const double v = std::sin(0.07 * x) * std::sin(0.09 * y) + 0.5 * std::sin(0.31 * (x + y));
        R = uint8_t(std::clamp(128 + 100 * v, 0.0, 255.0)), G = uint8_t(std::clamp(128 - 80 * v, 0.0, 255.0));
        B = uint8_t((x * y) % 200 + 20);
    });
}

TCPStyle LayerStyle() {
    TCPStyle st = CPStyleByKey("oil");
    st.Vignette = 0;
    return st;
}

// Coarse layer, its top-up and a finer layer, as a run paints them.
struct TLayerRun {
    float Rad = 3;
    size_t Capacity = 0;
    float GridFactor = 0;  // 0: the style's
};
std::unique_ptr<TPainter> PaintLayers(const TOPImage& img, TCPStyle st, int workers, bool speculate,
                                      const TLayerRun& L) {
    if (L.GridFactor > 0) st.GridFactor = L.GridFactor;
    auto p = Make(img, st, workers);
    p->Speculate = speculate;
    p->SpecCapacity = L.Capacity;
    p->BareW = 1, p->LenMul = 1, p->DryMul = 0.3f;
    p->SetReference(std::max(0.5f, st.BlurFactor * L.Rad * 2));
    p->PaintLayer(L.Rad * 2, false, false);
    p->PaintLayer(L.Rad * 2, true, false);
    p->BareW = 0.15f, p->DryMul = 1, p->LenMul = 1.3f;
    p->SetReference(std::max(0.5f, st.BlurFactor * L.Rad));
    p->PaintLayer(L.Rad, false, true);
    return p;
}

struct TCase {
    const char* Name;
    TOPImage Img;
    TLayerRun L;
};

TEST(CPLayersSpeculative, SameCanvasAsSerialAtEveryWorkerCount) {
    const TCase cases[] = {
        {"busy r3", Busy(120, 90), {3}},       {"busy r6", Busy(120, 90), {6}},
        {"stripes r3", Stripes(110, 80), {3}}, {"stripes r6", Stripes(110, 80), {6}},
        {"blobs r3", Blobs(120, 80), {3}},     {"blobs r6", Blobs(120, 80), {6}},
        // Seeds one pixel apart fall inside the boxes of strokes not yet committed: rewinds.
        {"rewinds", Busy(90, 70), {2, 0, 0.35f}},
        // A queue of 40 items fills at once; the rest of the layer is painted serially.
        {"full queue", Blobs(100, 70), {3, 40}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto serial = PaintLayers(c.Img, LayerStyle(), 1, false, c.L);
        const TPlanes ref = Grab(*serial);
        int64_t rewinds = 0;
        for (int t = 0; t < 4; ++t) {
            SCOPED_TRACE(testing::Message() << "team " << kTeamSizes[t]);
            auto p = PaintLayers(c.Img, LayerStyle(), kWorkersForTeam[t], true, c.L);
            ASSERT_EQ(p->Team->Size(), kTeamSizes[t]);
            ExpectSame(ref, Grab(*p));
            if (kTeamSizes[t] <= 2) EXPECT_EQ(p->NAhead, 0);
            else EXPECT_GT(p->NAhead, 0);
            rewinds += p->NRewind;
        }
        if (std::string(c.Name) == "rewinds") EXPECT_GT(rewinds, 0);
    }
}

TEST(CPLayersSpeculative, FlatPictureGivesNoSeedsNoWorkersNoStrokes) {
    TCPStyle st = LayerStyle();
    st.Underpaint = 1, st.UnderpaintMix = 0;  // the canvas starts as the picture
    auto p = Make(Flat(120, 80, 90, 140, 200), st, 10);
    p->BareW = 0.15f;
    p->SetReference(2);
    const TPlanes before = Grab(*p);
    p->PaintLayer(4, false, false);
    EXPECT_TRUE(p->Seeds.empty());
    EXPECT_EQ(p->NTried, 0);
    EXPECT_EQ(p->NAhead, 0);
    EXPECT_TRUE(p->Shadows.empty());  // no worker ever started
    ExpectSame(before, Grab(*p));
}

// A commit probe that marks every tile the evaluation read as just written: each evaluation
// on a shadow is stale and runs again on the main painter.
void Conflict(TSpecRun& R, TPainter& S, int) {
    for (int32_t t = 0; t < S.NRd; ++t) R.LastW[size_t(S.RdTiles[size_t(t)])] = R.NLaid.load();
}
std::atomic<int> g_failEvery{0};
void FailSome(int I) {
    if (I % g_failEvery.load() == 0) throw std::runtime_error("worker failure");
}

TEST(CPLayersSpeculative, ConflictingCommitsAndFailingWorkersAreEvaluatedAgain) {
    const TOPImage img = Busy(110, 80);
    const TLayerRun L{3};
    const TPlanes ref = Grab(*PaintLayers(img, LayerStyle(), 1, false, L));
    {
        TSpecRun::CommitProbe = Conflict;
        auto p = PaintLayers(img, LayerStyle(), 5, true, L);
        TSpecRun::CommitProbe = nullptr;
        ExpectSame(ref, Grab(*p));
        EXPECT_GT(p->NAhead, 0);
        EXPECT_EQ(p->NAgain, p->NAhead);
    }
    {
        g_failEvery = 3;
        TSpecRun::WorkerProbe = FailSome;
        auto p = PaintLayers(img, LayerStyle(), 5, true, L);
        TSpecRun::WorkerProbe = nullptr;
        ExpectSame(ref, Grab(*p));
        EXPECT_GT(p->NAgain, 0);
    }
}

// Holds the worker under test (other idle threads of the process pass through).
std::atomic<int> g_pauses{0};
std::atomic<bool> g_hold{false};
std::atomic<std::thread::id> g_worker{};
void PauseHook() {
    if (std::this_thread::get_id() != g_worker.load()) return;
    g_pauses.fetch_add(1);
    while (g_hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(CPLayersSpeculative, IdleWorkersWaitInThePauseHook) {
    std::vector<std::unique_ptr<TPainter>> shadows;
    shadows.push_back(TPainter::CreateShadow());
    shadows.push_back(TPainter::CreateShadow());
    TSpecRun run(16, 1, 1, 2);
    g_pauses = 0;
    g_hold = true;
    void (*old)() = OPPauseHook.exchange(PauseHook);
    TSpecWorker w(run, shadows, 0);
    w.Start();
    g_worker = w.Id();
    // 1024 idle turns bring the worker into the hook; it stays there while the effect is paused
    // and takes no item meanwhile.
    for (int i = 0; i < 20000 && g_pauses.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(g_pauses.load(), 1);
    run.Items[0].Dead = true;
    run.NItems = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(run.Items[0].State.load(), 0);
    EXPECT_EQ(g_pauses.load(), 1);
    g_hold = false;
    for (int t = 0; run.Items[0].State.load() != 2; ++t) SpecSpin(t);
    run.Quit = 1;
    w.Join();
    OPPauseHook.store(old);
}

TEST(CPLayersSpeculative, AWorkerFindingOnlyDeadItemsTakesNoShadow) {
    std::vector<std::unique_ptr<TPainter>> shadows;
    shadows.push_back(TPainter::CreateShadow());
    shadows.push_back(TPainter::CreateShadow());
    TSpecRun run(8, 1, 1, 2);
    for (int i = 0; i < 4; ++i) run.Items[size_t(i)].Dead = true;
    run.NItems = 4;
    TSpecWorker w(run, shadows, 0);
    w.Start();
    for (int i = 0; i < 4; ++i)
        for (int t = 0; run.Items[size_t(i)].State.load() != 2; ++t) SpecSpin(t);
    run.Quit = 1;
    w.Join();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(run.Items[size_t(i)].Who, -1);
    EXPECT_EQ(run.Busy[0].load(), 0);
    EXPECT_EQ(run.Busy[1].load(), 0);
    EXPECT_EQ(shadows[0]->TileN, 0);  // never evaluated
}

TEST(CPRunThreads, WholeRunsAreTheSameAtEveryThreadCount) {
    const TOPImage img = Blobs(140, 100);
    for (int effect : {600, 603, 604}) {
        SCOPED_TRACE(effect);
        const TCPStyle st = CPStyleForEffect(effect, 50, 50, 50, 50, 50);
        TOPImage first;
        for (int cores : {1, 2, 4, 8}) {
            TOPImage out;
            CPPaintImage(img, out, st, nullptr, 0, 0, 0, 0, 0, nullptr, cores);
            ASSERT_EQ(out.W, img.W);
            if (cores == 1) first = out;
            else EXPECT_EQ(out.Px, first.Px) << "cores " << cores;
        }
    }
}

}  // namespace
