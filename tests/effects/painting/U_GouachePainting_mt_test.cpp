// Effect 308 draws every random number on the run's thread and its loops write disjoint rows,
// list entries or bands: under a fixed seed the painting must not depend on the gouache pool's
// size, also when the thread setting changes during a run. (A repository of its own: decoding the
// real one runs in Qt's uninstrumented threads; the relief then uses the default cone tip.)
#include "effects/painting/U_GouachePainting.h"
#include "assets/U_repository.h"
#include "core/U_RunContext.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "platform/ThreadPool.h"
#include "tests/effects/painting/BrushEffectSupport.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

using namespace phototest;

namespace {

// Large enough that patches are gathered by rows in parallel (boxes of 16384 pixels and more),
// filled in chunks (32768 pixels and more) and their relief drawn in bands.
gfx::ImagePtr Scene() {
    return MakeImage(480, 360, [](int x, int y) {
        const int r = (x * 255) / 479, g = (y * 255) / 359;
        const int b = ((x / 60 + y / 45) & 1) ? 210 : 35;
        if ((x - 300) * (x - 300) + (y - 150) * (y - 150) < 70 * 70) return Px(240, 40, 30);
        return Px(r, g, b);
    });
}

gfx::SurfacePtr Paint(const gfx::ImagePtr& src, std::array<int, 5> p, int poolMax) {
    SetGouachePoolMax(poolMax);
    return brushtest::PaintOnCreated(GouachePainting, src, p, false, 21);
}

class GouacheThreads : public ::testing::Test {
protected:
    void SetUp() override {
        ResetUiThreadForTesting();
        SetUiThread();
        before_ = Form3;
        Form3 = &repo_;
        poolBefore_ = GouachePoolMax();
    }
    void TearDown() override {
        Form3 = before_;
        SetGouachePoolMax(poolBefore_);
    }
    TForm3 repo_{false};
    TForm3* before_ = nullptr;
    int poolBefore_ = 1;
    platform::PoolLimitScope limit_{8};
};

}  // namespace

// Also the relief prints of a patch drawn beside the shaping of the seeds after it.
TEST_F(GouacheThreads, SameResultForOneTwoThreeAndEightWorkers) {
    const gfx::ImagePtr src = Scene();
    for (const std::array<int, 5>& p : {std::array<int, 5>{70, 25, 25, 50, 30}, std::array<int, 5>{20, 100, 25, 50, 30}}) {
        gfx::SurfacePtr one = Paint(src, p, 1);
        EXPECT_FALSE(brushtest::AllWhite(*one));
        for (int workers : {2, 3, 8}) {
            gfx::SurfacePtr other = Paint(src, p, workers);
            EXPECT_TRUE(brushtest::SameSurface(*one, *other)) << p[1] << " " << workers;
        }
    }
}

// The pixels themselves, pinned: speed work on the patches and prints must keep every bit, at
// every pool size.
TEST_F(GouacheThreads, PinnedResultsAtEveryPoolSize) {
    struct TCase {
        std::array<int, 5> P;
        bool Preview;
        uint64_t Digest;
    };
    const TCase cases[] = {
        {{70, 25, 25, 50, 30}, false, 0x98ecb80a17b1e355ull},
        {{20, 100, 25, 50, 30}, true, 0x5bc1a9faf14827dcull},
        {{100, 60, 70, 100, 0}, false, 0x81bcc1d0715f9084ull},
    };
    const gfx::ImagePtr src = Scene();
    for (const TCase& c : cases)
        for (int workers : {1, 2, 3, 8}) {
            SetGouachePoolMax(workers);
            gfx::SurfacePtr s = brushtest::PaintOnCreated(GouachePainting, src, c.P, c.Preview, 21);
            EXPECT_EQ(RowsDigest(*s), c.Digest) << c.P[0] << "," << c.P[1] << " workers " << workers << std::hex
                                                << " digest 0x" << RowsDigest(*s);
        }
}

TEST_F(GouacheThreads, PoolResizedDuringARun) {
    const gfx::ImagePtr src = Scene();
    const std::array<int, 5> p{20, 100, 25, 50, 30};
    gfx::SurfacePtr expect = Paint(src, p, 3);
    std::atomic<bool> stop{false};
    std::thread settings([&] {
        for (int i = 0; !stop.load(); ++i) {
            SetGouachePoolMax(1 + i % 8);
            std::this_thread::yield();
        }
    });
    gfx::SurfacePtr got = brushtest::PaintOnCreated(GouachePainting, src, p, false, 21);
    stop = true;
    settings.join();
    EXPECT_TRUE(brushtest::SameSurface(*expect, *got));
}
