// The refinement's row loops run on the pool: its result must not depend on the worker count.
#include "editing/U_EraserNet.h"
#include "EraserFixtures.h"
#include "platform/ThreadPool.h"
#include <gtest/gtest.h>

using namespace qltest;

TEST(RefineWithNetworkThreads, SameResultForOneAndManyWorkers) {
    constexpr int W = 230, H = 190;
    auto inHole = [](int x, int y) { return x >= 50 && x < 160 && y >= 40 && y < 150; };
    // A false edge with a soft ramp across the hole, a smooth network answer.
    const TPixels fill = MakePixels(W, H, [&](int x, int y) {
        if (!inHole(x, y)) return Rgb(120 + x / 20, 128, 136 - y / 20);
        return x - y / 2 < 60 ? Rgb(90, 100, 110) : Rgb(170, 160, 150);
    });
    const TPixels net = MakePixels(W, H, [&](int x, int y) {
        return inHole(x, y) ? Rgb(120 + x / 20, 128, 136 - y / 20) : fill[size_t(y) * W + x];
    });
    const TBytes hole = MakeMask(W, H, inHole);
    TPixels one = fill, many = fill;
    {
        platform::PoolLimitScope limit(1);
        RefineWithNetwork(one, net, hole, W, H, 60);
    }
    {
        platform::PoolLimitScope limit(8);
        RefineWithNetwork(many, net, hole, W, H, 60);
    }
    ASSERT_NE(one, fill) << "the scene must exercise the blend";
    EXPECT_EQ(one, many);
}
