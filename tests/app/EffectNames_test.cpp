/*
 * Checks the two lookups for effect names: from a number to its display name, and from a group to
 * its ordered list entries. The wordings differ in places, such as "Black & White" against "Black
 * & white", so both are pinned.
 */
#include "app/U_EffectNames.h"
#include <gtest/gtest.h>

namespace {

struct TName {
    int Effect;
    const char* Name;
};

TEST(EffectNames, DisplayNamesOfTheTable) {
    // The last three rows, a gap inside a group, a negative number and one past a group, share the
    // fallback name.
    const TName rows[] = {
        {100, "Pencil Sketch 1"}, {104, "Crosshatch 2"}, {200, "Black & White"}, {203, "Comic print"},
        {302, "Oil Pastel"}, {307, "Stochastic Painting"}, {312, "Brushstrokes 3"}, {402, "Vintage / Sepia"},
        {404, "LUTs"}, {501, "Cartoon"}, {508, "Modern art"}, {601, "Brellin"}, {612, "Camera Watercolor"},
        {613, "Camera Illustration"}, {614, "Tazmere"}, {900, "Brushstrokes Frame"}, {901, "Add a frame"},
        {105, "Unknown Effect"}, {-1, "Unknown Effect"}, {650, "Unknown Effect"},
    };
    for (const TName& r : rows) EXPECT_EQ(EffectDisplayName(r.Effect), QString::fromUtf8(r.Name)) << r.Effect;
}

TEST(EffectNames, ListsHoldEveryEntryInOrder) {
    // Groups count from 1, so group g has its size at g - 1; groups 0 and 7 must be empty.
    const int sizes[kEffectGroups] = {5, 5, 13, 7, 9, 12};
    for (int g = 1; g <= kEffectGroups; ++g) EXPECT_EQ(EffectListEntries(g).size(), sizes[g - 1]) << g;
    EXPECT_EQ(EffectListEntries(2).at(0), QStringLiteral("Black & white"));
    EXPECT_EQ(EffectListEntries(2).at(3), QStringLiteral("Comic Print"));
    EXPECT_EQ(EffectListEntries(3).at(12), QStringLiteral("Brushstrokes 3"));
    EXPECT_EQ(EffectListEntries(4).at(2), QStringLiteral("Vintage / Sepia"));
    EXPECT_EQ(EffectListEntries(5).at(5), QStringLiteral("Vectorize"));
    EXPECT_EQ(EffectListEntries(6).at(11), QStringLiteral("Ombrevo"));
    EXPECT_TRUE(EffectListEntries(0).isEmpty());
    EXPECT_TRUE(EffectListEntries(7).isEmpty());
    // In Qt captions a double ampersand shows one "&" instead of marking a shortcut key.
    EXPECT_EQ(EffectGroupCaption(1), QStringLiteral("      Sketch && Drawing"));
    EXPECT_EQ(EffectGroupCaption(6), QStringLiteral("      Classic Painters"));
}

}  // namespace
