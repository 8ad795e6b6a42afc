// The palette knife gives the same painting and the same quads for every worker count.
#include "core/U_Workers.h"
#include "painters/U_PaletteKnife.h"
#include "tests/painters/PainterTestPictures.h"
#include <gtest/gtest.h>

TEST(OldPainting4, IdenticalAtEveryTeamSize) {
    const TOPImage src = PainterScene(320, 220);  // large enough for the banded scoring
    struct Run {
        int TeamSize;
        TOPImage Out;
        std::vector<std::vector<QPointF>> Quads;
    };
    std::vector<Run> runs;
    const int saved = OPThreadCount.exchange(9);
    const bool canGrow = TOPTeam().Size() > 1;
    OPThreadCount = saved;
    if (!canGrow) GTEST_SKIP() << "this machine gives the painter no second worker";
    for (int count : {1, 3, 9}) {
        OPThreadCount = count;
        Run r;
        r.TeamSize = TOPTeam().Size();
        OldPainting4(src, r.Out, 20, 80, 25, 0, 30, {}, {},
                     [&](const std::vector<QPointF>& p, uint32_t) { r.Quads.push_back(p); });
        runs.push_back(std::move(r));
    }
    OPThreadCount = saved;
    ASSERT_EQ(runs[0].TeamSize, 1);
    for (size_t i = 1; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].Out.Px, runs[0].Out.Px) << "team size " << runs[i].TeamSize;
        EXPECT_EQ(runs[i].Quads, runs[0].Quads) << "team size " << runs[i].TeamSize;
    }
    EXPECT_GT(runs.back().TeamSize, 1);
}

// Under the thread checker: every picture a progress call reads is one no stamp is writing meanwhile.
TEST(OldPainting4, ProgressReadsAPictureNoStampWrites) {
    const TOPImage src = PainterScene(160, 120);
    const int saved = OPThreadCount.exchange(3);
    uint64_t sum = 0;
    int calls = 0;
    TOPImage out;
    OldPainting4(src, out, 20, 80, 25, 0, 30, [&](int, const TOPImage& pic) {
        for (uint8_t v : pic.Px) sum += v;
        ++calls;
    }, {}, {});
    OPThreadCount = saved;
    EXPECT_GT(calls, 8);
    EXPECT_GT(sum, 0u);
}
