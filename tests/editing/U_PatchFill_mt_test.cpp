#include "editing/U_PatchFill.h"
#include "EraserFixtures.h"
#include "platform/ThreadPool.h"
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

using namespace qltest;

// The vote runs in row bands and the search passes in tiles on the pool; the fill must not depend
// on how many threads run them: a disc with a thin bar beside it, and a slanted band whose tiles
// run along a diagonal with empty tiles beside it (each tile waits for different neighbours).
TEST(PatchFillThreads, SameResultForEveryThreadCountAndRun) {
    const int W = 300, H = 260;  // several vote bands
    const TPixels src = MakePixels(W, H, [](int x, int y) {
        const int v = (x * 7 + y * 13) % 61 + ((x / 9 + y / 11) % 2) * 90;
        return Rgb(v + 40, (x + 2 * y) % 200, 255 - v);
    });
    const std::function<bool(int, int)> holes[] = {
        [](int x, int y) {
            return ((x - 150) * (x - 150) + (y - 130) * (y - 130) < 40 * 40) || (x > 40 && x < 48 && y > 30 && y < 220);
        },
        [](int x, int y) { return y > 20 && y < 240 && std::abs(3 * x - y - 250) < 40; },
    };
    ASSERT_GT(ModeVoteParts(W, H), 1);
    for (const auto& inHole : holes) {
        const TBytes hole = MakeMask(W, H, inHole);
        TPixels first;
        for (int threads : {1, 2, 8, 8, 3, 1}) {
            platform::PoolLimitScope limit(threads);
            TPixels p = src;
            PatchFill(p, hole, TBytes(hole.size(), 0), W, H, HoleWidth(hole, W, H), {}, {});
            if (first.empty()) first = p;
            else EXPECT_EQ(p, first) << threads << " threads";
        }
    }
}
