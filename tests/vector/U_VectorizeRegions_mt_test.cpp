/*
 * Runs the region pipeline twice on one photo, with the thread pool held to one and then to eight
 * threads, and requires identical labels, region palette indices and red palette values. The pool
 * limit outlives a run, so it is read first and put back last.
 */
#include "tests/vector/VectorizeTestSupport.h"
#include "core/U_ParallelFor.h"
#include "tests/support/TestPictures.h"
#include "vector/U_VectorizeRegions.h"

using namespace vectorize;

// Every parallel loop writes only its own rows or strips: the regions do not depend on the
// number of threads.
TEST(VectorizeRegionsThreads, SameLabelsAtOneAndEightThreads) {
    phototest::RecordingHost host;
    const gfx::ImagePtr photo = qltest::LoadTestPicture(QStringLiteral(QL_TESTDATA_DIR "/photos/coffee.png"));
    const int before = PoolThreadLimit();
    struct Params { int p1, p2, p3; };
    // The second set asks for the full palette and a minimum area of one pixel.
    for (const Params p : {Params{30, 15, 50}, Params{100, 100, 0}}) {
        TVectorizeRun one, eight;
        SetPoolThreadLimit(1);
        ASSERT_TRUE(VectorizeToRegions(one, photo, p.p1, p.p2, p.p3));
        SetPoolThreadLimit(8);
        ASSERT_TRUE(VectorizeToRegions(eight, photo, p.p1, p.p2, p.p3));
        EXPECT_EQ(one.LabelMap, eight.LabelMap) << p.p2;
        EXPECT_EQ(one.RegionPal, eight.RegionPal) << p.p2;
        EXPECT_EQ(one.PalR, eight.PalR) << p.p2;
        EXPECT_GT(one.RegionCount, 10);
    }
    SetPoolThreadLimit(before);
}
