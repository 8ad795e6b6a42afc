// A worker's commit of its vector result while the interface thread draws and drawing threads
// render snapshots: the worker hands over through RunOnUiSync, the document changes only on the
// interface thread, and held snapshots stay valid (run under TSan with the "threads" label).
#include "core/U_ParallelFor.h"
#include "core/U_PendingVector.h"
#include "tests/vector/VectTestSupport.h"
#include "vector/U_VectPending.h"
#include <atomic>
#include <thread>

using namespace vtest;

namespace {

TVectorizeRegions Grid(int n, gfx::Color base) {
    TVectorizeRegions r;
    for (int i = 0; i < n; ++i) r.push_back(Rect((i % 10) * 6, (i / 10) * 6, 5.5, 5.5, base + unsigned(i)));
    return r;
}

class VectDocumentMtTest : public VectorTest {};

}  // namespace

TEST_F(VectDocumentMtTest, WorkerCommitsWhileTheInterfaceDraws) {
    SetDoc(Grid(50, 0xFF102030), 60, 60, 0xFFFFFFFF);
    const gfx::ImagePtr picture = RenderVectorDocument(60, 60, true);
    ASSERT_TRUE(picture);
    constexpr int kCommits = 40;
    std::atomic<int> committed{0};
    std::thread worker([&] {
        for (int i = 0; i < kCommits; ++i) {
            TPendingVector p;
            p.Regions = Grid(30 + i % 20, 0xFF000000u + unsigned(i) * 0x010101u);  // built on the worker
            p.Image = picture;
            p.Stroke = 1;
            p.Shown = true;
            RunOnUiSync([&p] {
                PublishPendingVector(std::move(p));
                CommitPendingVectorRegions(false);
            });
            ++committed;
        }
    });
    int delivered = 0, started = 0, views = 0;
    const QTransform zoom = QTransform::fromScale(3, 3);
    while (committed.load() < kCommits) {
        ProcessQueuedUiCalls();
        // The interface thread draws the document as it now stands ...
        if (VectorHasShapes()) EXPECT_TRUE(RenderVectorDocument(30, 30, true));
        // ... and threads draw snapshots while the next commit replaces it.
        if (VectorDrawThreadsRunning() < 4) {
            ++started;
            RenderVectorizeToImageAsync(60, 60, [&](gfx::ImagePtr) { ++delivered; });
            TVectViewDraw out;
            if (!VectorDocumentView(zoom, QRectF(0, 0, 20, 20), QRectF(0, 0, 60, 60), out) &&
                BuildPendingVectorizeViewAsync([&] { ++views; }))
                ++views;
        }
        ScaleVectorDocument(1, 1, 60, 60);  // a change that replaces every array
    }
    worker.join();
    ProcessQueuedUiCallsUntil([] { return VectorDrawThreadsRunning() == 0 && PendingUiCalls() == 0; }, 20000);
    EXPECT_EQ(delivered, started);
    EXPECT_EQ(views % 2, 0);  // every started view build called back once
    EXPECT_EQ(VectDoc().regions().size(), size_t(30 + (kCommits - 1) % 20));
    EXPECT_GE(VectDoc().Generations.size(), 2u);
}

TEST_F(VectDocumentMtTest, RenderingIsTheSameForEveryWorkerCount) {
    TVectorizeRegions r = Grid(100, 0xFF203040);
    r[7].Color2 = 0xFFFFFF00;  // a gradient across bands
    r[7].GradTo = QPointF(60, 60);
    TVectorizeDrawMode m;
    m.Overlay = true;
    m.OverlayOpacity = 0.5f;
    m.OverlayMultiply = true;
    SetDoc(r, 60, 60, 0xFFFFFFFF, {Patch(5, 20, 30, 30, 0xFF00FF00, FullMask(30, 30))}, m);
    const int limit = PoolThreadLimit();
    std::vector<QByteArray> shots;
    for (int workers : {1, 3, 8}) {
        SetPoolThreadLimit(workers);
        // 600 rows: several bands; the patch lies across a band boundary.
        const gfx::ImagePtr img = RenderVectorDocument(400, 600, true);
        ASSERT_TRUE(img);
        shots.emplace_back(reinterpret_cast<const char*>(img->pixels()), qsizetype(img->rowBytes()) * img->height());
    }
    SetPoolThreadLimit(limit);
    EXPECT_EQ(shots[0], shots[1]);
    EXPECT_EQ(shots[0], shots[2]);
}
