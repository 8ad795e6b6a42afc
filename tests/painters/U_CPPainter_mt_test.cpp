// The painter's threads: relief jobs added in keep order whatever order they are shaped in, a
// failing job that neither hangs the others nor is lost, one tile load for concurrent painters,
// and creation and render giving the same bits for every worker count.
#include "PainterFixtures.h"
#include <gtest/gtest.h>
#include <chrono>
#include <future>
#include <thread>

using namespace painter_test;

namespace {

struct Stroke {
    int cx, cy, r, k;
};
// A big first stroke (slow to shape) under smaller ones that overlap it and each other, so a
// relief added out of order would leave other heights.
std::vector<Stroke> Strokes() {
    std::vector<Stroke> s = {{200, 150, 170, 6}};
    for (int i = 0; i < 40; ++i) s.push_back({60 + (i * 37) % 280, 45 + (i * 23) % 210, 3 + i % 7, 1 + i % 3});
    return s;
}

// Keeps the strokes (skipping index `skip`, or making it fail when `fail`) and returns HGv and Hgt.
struct Result {
    TCPPlane hgv, hgt, cv;
    int raised = 0;
};
Result Paint(int workers, int special = -1, bool fail = false) {
    auto p = Make(Flat(400, 300, 90, 100, 110), NeutralStyle(), workers);
    const auto strokes = Strokes();
    Result r;
    for (int i = 0; i < int(strokes.size()); ++i) {
        const Stroke& s = strokes[size_t(i)];
        if (i == special && !fail) continue;
        LayDisc(*p, s.cx, s.cy, s.r, 0.01f * i, 0.5f, 0.9f - 0.01f * i, i == special ? -1 : s.k);
        try {
            p->KeepCommit(*p);
        } catch (const std::invalid_argument&) {
            ++r.raised;
        }
    }
    // Guard: a relief wait that never returns fails the test instead of hanging it.
    auto wait = std::async(std::launch::async, [&] {
        for (int i = 0; i < 2; ++i) try {
                p->WaitRelief();
            } catch (const std::invalid_argument&) {
                ++r.raised;
            }
    });
    if (wait.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "relief threads hang";
        std::abort();
    }
    wait.get();
    r.hgv = *p->HGv, r.hgt = *p->Hgt, r.cv = *p->Cv[0];
    return r;
}

TEST(CPReliefThreads, ReliefIsAddedInKeepOrder) {
    const Result serial = Paint(1);
    for (int workers : {3, 8, 12}) {
        SCOPED_TRACE(workers);
        const Result threaded = Paint(workers);
        EXPECT_EQ(threaded.hgv, serial.hgv);
        EXPECT_EQ(threaded.hgt, serial.hgt);
        EXPECT_EQ(threaded.cv, serial.cv);
    }
    float sum = 0;
    for (float v : serial.hgv) sum += std::fabs(v);
    EXPECT_GT(sum, 1.0f);
}

TEST(CPReliefThreads, AFailingJobRaisesOnceAndTheOthersAreStillAdded) {
    // Job 1 fails while the big job 0 is still being shaped; 2.. follow it.
    for (int failing : {1, 20}) {
        SCOPED_TRACE(failing);
        const Result without = Paint(1, failing);
        const Result threaded = Paint(12, failing, true);
        EXPECT_EQ(threaded.raised, 1);  // from the first WaitRelief only
        EXPECT_EQ(threaded.hgv, without.hgv);
    }
}

TEST(CPReliefThreads, DestroyingWithJobsPendingEnds) {
    auto p = Make(Flat(400, 300, 90, 100, 110), NeutralStyle(), 12);
    for (const Stroke& s : Strokes()) {
        LayDisc(*p, s.cx, s.cy, s.r, 0.3f, 0.5f, 0.7f, s.k);
        p->KeepCommit(*p);
    }
    p.reset();  // no WaitRelief: the destructor stops the threads
}

TEST(CPReliefThreads, ConcurrentPaintersLoadTheTilesOnce) {
    const TPaintTileSet* seen[4] = {};
    std::vector<std::thread> t;
    for (int i = 0; i < 4; ++i) t.emplace_back([&, i] { seen[i] = &LoadPaintTiles(); });
    for (auto& th : t) th.join();
    for (auto* s : seen) EXPECT_EQ(s, seen[0]);
}

TEST(CPReliefThreads, CreationAndRenderAreTheSameForEveryWorkerCount) {
    const TOPImage img = Busy(200, 150);
    for (int effect : {600, 605, 609}) {
        SCOPED_TRACE(effect);
        TCPStyle st = CPStyleByKey(CPEffectKey(effect));
        st.Underpaint = 1.5f, st.UnderpaintMix = 0.3f, st.Vignette = 0.4f;
        std::vector<uint8_t> first;
        for (int workers : {1, 2, 8}) {
            auto p = Make(img, st, workers);
            LayDisc(*p, 100, 75, 90, 0.7f, 0.6f, 0.3f, 3);  // over 19,999 pixels: committed on the team
            ASSERT_GT(p->SPixels, 19999);
            p->KeepCommit(*p);
            for (int i = 0; i < 6; ++i) {
                LayDisc(*p, 20 + 22 * i, 30 + 9 * i, 9, 0.2f, 0.1f * i, 0.6f, 2);
                p->KeepCommit(*p);
            }
            TOPImage lit;
            p->Render(lit, true);
            std::vector<uint8_t> all = lit.Px;
            for (int c = 0; c < 3; ++c) all.insert(all.end(), p->SceneB[c]->begin(), p->SceneB[c]->end());
            all.insert(all.end(), p->ImpB->begin(), p->ImpB->end());
            all.insert(all.end(), p->Dir->begin(), p->Dir->end());
            if (first.empty())
                first = all;
            else
                EXPECT_EQ(all, first) << workers << " workers";
        }
    }
}

TEST(CPReliefThreads, ReducedAnalysisIsTheSameForEveryWorkerCount) {
    // Over 2,200,000 pixels: the small painter analyses on the big one's team, then upsampling.
    const TOPImage img = Busy(2000, 1101);
    const TCPStyle st = CPStyleByKey(CPEffectKey(602));
    auto a = Make(img, st, 1), b = Make(img, st, 8);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(*a->SceneB[c], *b->SceneB[c]);
    EXPECT_EQ(*a->ImpB, *b->ImpB);
    EXPECT_EQ(*a->Dir, *b->Dir);
    EXPECT_EQ(*a->Cv[1], *b->Cv[1]);
}

}  // namespace
