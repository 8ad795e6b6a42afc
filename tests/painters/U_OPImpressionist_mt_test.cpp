// The impressionist painter gives the same painting at every worker-team size.
#include "core/U_Workers.h"
#include "painters/U_OPImpressionist.h"
#include "tests/painters/PainterTestPictures.h"
#include <gtest/gtest.h>

TEST(OldPaintingStrokes, IdenticalAtTeamSizesOneTwoAndEight) {
    // Large enough for banded batches (area over 50,000) and banded single strokes.
    const TOPImage src = PainterScene(420, 300);
    const int saved = OPThreadCount.load();
    std::vector<TOPImage> outs;
    std::vector<int> sizes;
    for (int count : {1, 2, 8}) {
        OPThreadCount = count;
        sizes.push_back(TOPTeam(0).Size());
        TOPImage out;
        OldPaintingStrokes(src, out, 50, 50, 20, 130, 130, {});
        outs.push_back(std::move(out));
    }
    OPThreadCount = saved;
    EXPECT_EQ(sizes[0], 1);
    EXPECT_EQ(sizes[1], 2);
    for (size_t i = 1; i < outs.size(); ++i) EXPECT_EQ(outs[i].Px, outs[0].Px) << "team size " << sizes[i];
}
