// Slider values reach the routine held to 0..100 on both dispatch paths, whatever the caller passed.
#include "tests/core/EngineTestSupport.h"
#include <array>
#include <climits>
#include <mutex>
#include <vector>

using namespace qltest;

namespace {

// The runner calls the routine on a worker thread while the test reads the values on its own, so
// both sides take this lock.
std::mutex g_m;
std::vector<std::array<int, 5>> g_seen;  // under g_m

void RecordValues(const gfx::ImagePtr&, gfx::Surface& d, int p1, int p2, int p3, int p4, int p5, bool) {
    {
        std::lock_guard<std::mutex> lk(g_m);
        g_seen.push_back({p1, p2, p3, p4, p5});
    }
    // The routine must leave a finished picture behind, although only the values matter here.
    d.qimage().fill(Qt::white);
}

class DispatchClampTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        g_seen.clear();
        RegisterEffect(401, RecordValues);
    }
};

struct Row {
    std::array<int, 5> in, out;
};
// The first row goes past both ends: -1 becomes 0, 101 becomes 100, and the extreme int values
// land on the nearer end. The second row lies within the range and must come through unchanged.
const Row kRows[] = {
    {{-1000, -1, 101, INT_MAX, INT_MIN}, {0, 0, 100, 100, 0}},
    {{0, 100, 50, 1, 99}, {0, 100, 50, 1, 99}},
};

TEST_F(DispatchClampTest, SynchronousEntryHandsTheRoutineClampedValues) {
    for (const Row& r : kRows) {
        for (bool preview : {false, true}) {
            auto dest = gfx::Surface::MakeRaster(4, 4);
            ProcessEffectOnSurface(SolidImage(4, 4, 0xFF000000), *dest, 401, r.in[0], r.in[1], r.in[2], r.in[3],
                                   r.in[4], preview);
            std::lock_guard<std::mutex> lk(g_m);
            ASSERT_FALSE(g_seen.empty());
            // The list grows over the whole loop here, so only the newest entry belongs to this
            // call.
            EXPECT_EQ(g_seen.back(), r.out) << r.in[0] << " preview " << preview;
        }
    }
}

TEST_F(DispatchClampTest, RunnerHandsTheRoutineClampedValues) {
    LoadPicture(8, 6);
    for (const Row& r : kRows) {
        for (bool preview : {false, true}) {
            // Cleared for each run, so that the size check below proves the routine was called
            // exactly once. No worker is active at this point, as the previous run has been waited
            // for.
            g_seen.clear();
            ProcessEffect(401, r.in[0], r.in[1], r.in[2], r.in[3], r.in[4], preview);
            ASSERT_TRUE(WaitForEffectRuns(10000));
            std::lock_guard<std::mutex> lk(g_m);
            ASSERT_EQ(g_seen.size(), 1u);
            EXPECT_EQ(g_seen.back(), r.out) << r.in[0] << " preview " << preview;
        }
    }
}

}  // namespace
