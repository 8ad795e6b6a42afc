// Effect ids of EFFECT lines: numbers, keys and display names, and the names of steps.
#include "scripting/U_ScriptEffectNames.h"
#include <gtest/gtest.h>
#include <set>

// Letter case, outer spaces and spaces inside a name do not matter, and "&" may be written as
// "And". A number must be whole, so "305.0" fails, and one outside the known ids gives -1, as does
// a bare "Pencil".
TEST(ScriptEffectNames, IdsGiveTheirNumber) {
    const struct {
        const char* id;
        int number;
    } cases[] = {
        {"300", 300}, {"Watercolor", 300}, {"watercolor", 300}, {"WATERCOLOR", 300}, {"Watercolor 2", 301},
        {"Pencil Sketch 1", 100}, {"PencilSketch1", 100}, {"Pencil", -1}, {"Black & White", 200},
        {"BlackAndWhite", 200}, {"612", 612}, {"613", 613}, {"614", -1}, {"0", -1}, {"-1", -1}, {"999", -1},
        {"305.0", -1}, {" Kestabe ", 610}, {"Ombrevo", 611},
    };
    for (const auto& c : cases) EXPECT_EQ(LookupScriptEffect(QString::fromUtf8(c.id)), c.number) << c.id;
}

TEST(ScriptEffectNames, TableRowsAndStepNames) {
    std::set<int> numbers;
    for (const TScriptEffectRow& r : ScriptEffectTable) {
        numbers.insert(r.Number);
        EXPECT_FALSE(QString::fromUtf8(r.Key).contains(u' ')) << r.Key;
        EXPECT_EQ(LookupScriptEffect(QString::fromUtf8(r.Key)), r.Number);
    }
    // The set drops repeats and sorts, so this counts distinct numbers, and its two ends are the
    // lowest and the highest.
    EXPECT_EQ(numbers.size(), 51u);
    EXPECT_EQ(*numbers.begin(), 100);
    EXPECT_EQ(*numbers.rbegin(), 611);
    EXPECT_EQ(ScriptEffectName(505), "Vectorize");
    EXPECT_EQ(ScriptEffectName(402), "Vintage / Sepia");
    // 613 lies above the table's last number, so its name is made from the number.
    EXPECT_EQ(ScriptEffectName(613), "Effect 613");
}
