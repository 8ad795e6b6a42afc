#include "tests/vector/VectorizeTestSupport.h"
#include "core/U_EffectTypes.h"

using namespace vectorize;
using namespace vectest;

TEST(VectorizeLabel, FourConnectedIdsInRasterOrder) {
    struct Case { std::vector<std::string> rows; std::vector<int> labels; std::vector<int> pal; };
    const Case cases[] = {
        // Corner contact does not connect.
        {{"01", "10"}, {0, 1, 2, 3}, {0, 1, 1, 0}},
        // A U shape joins its arms through the bottom row: one region, the id of its first pixel.
        {{"0101", "0101", "0001"}, {0, 1, 0, 2, 0, 1, 0, 2, 0, 0, 0, 2}, {0, 1, 1}},
        // Masked pixels form regions of their own.
        {{"..0", "0.."}, {0, 0, 1, 2, 0, 0}, {255, 0, 0}},
    };
    for (const Case& c : cases) {
        TVectorizeRun run;
        MakeRun(run, c.rows, {{0, 0, 0}, {255, 255, 255}});
        EXPECT_EQ(std::vector<int>(run.LabelMap.begin(), run.LabelMap.end()), c.labels) << c.rows[0];
        ASSERT_EQ(run.RegionCount, int(c.pal.size()));
        for (size_t r = 0; r < c.pal.size(); ++r) EXPECT_EQ(run.RegionPal[r], c.pal[r]) << c.rows[0] << " region " << r;
    }
}

TEST(VectorizeLabel, AreasAndBoundaryPairs) {
    TVectorizeRun run;
    MakeRun(run, {"001", "011"}, {{0, 0, 0}, {255, 255, 255}});
    EXPECT_EQ(run.RegionArea, (std::vector<int32_t>{3, 3}));
    // Pixel 1 differs from its right and lower neighbours (2, 3), pixel 3 from its right one (6).
    ASSERT_EQ(run.BoundaryEdgeCount, 3);
    EXPECT_EQ(std::vector<int32_t>(run.BoundaryEdges.begin(), run.BoundaryEdges.begin() + 3), (std::vector<int32_t>{2, 3, 6}));
}

TEST(VectorizeLabel, MapPercent) {
    struct Case { int lo, span, v, expect; };
    for (const Case c : {Case{10, 0, 150, 150}, Case{10, 50, 150, 60}, Case{10, 50, -5, 10}, Case{30, 171, 32, 84},
                         Case{85, 15, 50, 92}}) {
        EXPECT_EQ(MapPercent(c.lo, c.span, c.v), c.expect) << c.lo << " " << c.span << " " << c.v;
    }
}

TEST(VectorizeLabel, CancelInsideTheLabellingEndsIt) {
    phototest::RecordingHost host;
    TVectorizeRun run;
    run.w = 300;
    run.h = 300;
    std::vector<uint8_t> v(size_t(300) * 300, 0);
    for (size_t p = 0; p < v.size(); p += 7) v[p] = 1;
    Work().FCancel = true;
    EXPECT_THROW(LabelRegions(run, v.data()), EAbort);
}
