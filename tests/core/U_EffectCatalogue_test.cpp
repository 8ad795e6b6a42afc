/*
 * Checks the table that describes the effects against the rules its users rely on: gapless list
 * rows, complete slider captions and defaults, and lookups that cope with unknown numbers. The
 * routines themselves are kept apart in the dispatch table, which a catalogue row asks by its
 * number. The last test therefore empties that table, fills it with a fake routine and empties it
 * again.
 */
#include "core/U_EffectCatalogue.h"
#include "core/U_EffectDispatch.h"
#include <gtest/gtest.h>
#include <cstring>
#include <map>

namespace {

TEST(EffectCatalogue, ListPositionsAreTheEffectNumbers) {
    // The lists map a clicked row to group * 100 + row, so the listed rows of a group must run
    // 0, 1, 2, ... without a gap and unlisted rows may only follow them.
    std::map<int, int> next;
    for (const TEffectInfo& row : EffectCatalogue()) {
        if (!row.ListName) continue;
        ASSERT_GE(row.Group(), 1) << row.Number;
        ASSERT_LE(row.Group(), kEffectGroups) << row.Number;
        // The map starts each group at 0 and the increment moves it on, so the third listed row of
        // a group must have list index 2. A gap, a repeat or a wrong order fails here.
        EXPECT_EQ(row.ListIndex(), next[row.Group()]++) << row.Number;
    }
    // A group without listed rows gets a fresh 0 from the map and fails the first check.
    for (int g = 1; g <= kEffectGroups; ++g) {
        EXPECT_GT(next[g], 0) << g;
        EXPECT_STRNE(EffectGroupCaptionText(g), "") << g;
    }
    EXPECT_STREQ(EffectGroupCaptionText(0), "");
    EXPECT_STREQ(EffectGroupCaptionText(kEffectGroups + 1), "");
}

TEST(EffectCatalogue, EveryParameterRowIsComplete) {
    int withParameters = 0;
    for (const TEffectInfo& row : EffectCatalogue()) {
        ASSERT_NE(row.Name, nullptr) << row.Number;
        EXPECT_GT(std::strlen(row.Name), 0u) << row.Number;
        if (row.Has(kNoParameters)) continue;
        ++withParameters;
        EXPECT_NE(row.Captions[0], nullptr) << row.Number;
        EXPECT_GT(std::strlen(row.Captions[0]), 0u) << row.Number;  // every effect has a first slider
        for (int k = 0; k < 5; ++k) {
            ASSERT_NE(row.Captions[k], nullptr) << row.Number << " slider " << k + 1;
            EXPECT_GE(row.Defaults[k], 0) << row.Number;
            EXPECT_LE(row.Defaults[k], 100) << row.Number;
        }
    }
    // Adding or removing an effect that has sliders means changing this count too.
    EXPECT_EQ(withParameters, 54);
}

TEST(EffectCatalogue, LookUpAndProperties) {
    ASSERT_NE(FindEffectInfo(505), nullptr);
    EXPECT_STREQ(FindEffectInfo(505)->Name, "Vectorize");
    // An unknown number gives null here, while EffectHas and EffectBrushSheet take one and answer
    // false or None.
    EXPECT_EQ(FindEffectInfo(105), nullptr);
    EXPECT_EQ(FindEffectInfo(-1), nullptr);
    EXPECT_EQ(FindEffectInfo(100000), nullptr);
    EXPECT_FALSE(EffectHas(105, kEraseBackground));
    const struct {
        int n;
        TBrushSheet sheet;
    } sheets[] = {{302, TBrushSheet::Pastel},
                  {303, TBrushSheet::Watercolor},
                  {304, TBrushSheet::Impasto},
                  {307, TBrushSheet::ImpastoUnlessCustom},
                  {309, TBrushSheet::None},
                  {999, TBrushSheet::None}};
    for (const auto& c : sheets) EXPECT_EQ(EffectBrushSheet(c.n), c.sheet) << c.n;
    EXPECT_TRUE(EffectHas(204, kRestartsPreview));
    EXPECT_TRUE(EffectHas(505, kVectorOutput));
    EXPECT_TRUE(EffectHas(900, kNoParameters));
}

void Fake(const gfx::ImagePtr&, gfx::Surface&, int, int, int, int, int, bool) {}

TEST(EffectCatalogue, RoutinesComeFromTheDispatchTable) {
    ClearEffectTableForTesting();
    EXPECT_TRUE(RegisteredEffectNumbers().empty());
    EXPECT_EQ(FindEffectInfo(401)->Routine(), nullptr);
    // Registered in descending order on purpose: the numbers must come back sorted.
    RegisterEffect(403, Fake);
    RegisterEffect(401, Fake);
    EXPECT_EQ(FindEffectInfo(401)->Routine(), &Fake);
    EXPECT_EQ(RegisteredEffectNumbers(), (std::vector<int>{401, 403}));
    ClearEffectTableForTesting();
}

}  // namespace
