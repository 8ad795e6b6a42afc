// The generic reader turns shapes into regions on the pool: the regions are the same, in the same
// order, for one worker and for many.
#include "core/U_AdvancedParams.h"
#include "core/U_ParallelFor.h"
#include "tests/support/GuiApplication.h"
#include "vector/U_SvgGeneric.h"
#include <gtest/gtest.h>
#include <string>

TEST(SvgGenericMt, SameRegionsForEveryWorkerCount) {
    qltest::EnsureGuiApplication();
    const int oldSize = SvgOpenSize.load(), oldLimit = PoolThreadLimit();
    SvgOpenSize = 0;
    std::string t = "<svg width='400' height='300'><style>.s{stroke:navy;stroke-width:3}</style>";
    for (int i = 0; i < 600; ++i) {
        const int x = (i * 37) % 380, y = (i * 53) % 280;
        if (i % 3 == 0)
            t += "<path class='s' fill-rule='evenodd' fill='#" + std::to_string(100000 + i) + "' d='M" + std::to_string(x) +
                 " " + std::to_string(y) + " l20 5 l-10 15 l-5 -25 l25 10 z'/>";
        else if (i % 3 == 1)
            t += "<circle class='s' cx='" + std::to_string(x) + "' cy='" + std::to_string(y) + "' r='9' fill='red'/>";
        else
            t += "<rect x='" + std::to_string(x) + "' y='" + std::to_string(y) +
                 "' width='12' height='7' rx='3' transform='rotate(20)' fill='lime'/>";
    }
    t += "</svg>";
    TGenericSvg one, many;
    SetPoolThreadLimit(1);
    ASSERT_TRUE(BuildGenericSvg(t, one));
    SetPoolThreadLimit(8);
    ASSERT_TRUE(BuildGenericSvg(t, many));
    SetPoolThreadLimit(oldLimit);
    SvgOpenSize = oldSize;
    ASSERT_EQ(one.Regions.size(), many.Regions.size());
    EXPECT_GT(one.Regions.size(), 600u);
    for (size_t i = 0; i < one.Regions.size(); ++i) {
        const TVectorizeRegion &a = one.Regions[i], &b = many.Regions[i];
        ASSERT_EQ(a.Color, b.Color) << i;
        ASSERT_EQ(a.Area, b.Area) << i;
        ASSERT_EQ(a.Loops.size(), b.Loops.size()) << i;
        for (size_t l = 0; l < a.Loops.size(); ++l) {
            ASSERT_EQ(a.Loops[l].Start, b.Loops[l].Start);
            ASSERT_EQ(a.Loops[l].Segments.size(), b.Loops[l].Segments.size());
            for (size_t s = 0; s < a.Loops[l].Segments.size(); ++s) {
                ASSERT_EQ(a.Loops[l].Segments[s].P, b.Loops[l].Segments[s].P);
                ASSERT_EQ(a.Loops[l].Segments[s].C1, b.Loops[l].Segments[s].C1);
            }
        }
    }
}
