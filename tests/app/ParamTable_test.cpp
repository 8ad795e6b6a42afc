/*
 * Checks the built-in slider captions and default values of the effects. Rows copied by hand are
 * compared with the table that FillDefaultParameters fills, and with the single record that
 * DefaultParameters returns for the same effect. Further tests cover which records the fill
 * touches and which effect numbers have a record at all. An effect number is split into hundreds
 * and remainder to find its place in the table.
 */
#include "app/U_ParamTable.h"
#include <gtest/gtest.h>
#include <memory>

namespace {

// One expected record: an empty caption marks a slider that the effect does not use, and its value
// is 0.
struct TRow {
    int Effect;
    const char* Names[5];
    int Values[5];
};

// Rows copied by hand from the table of built-in captions and defaults.
const TRow kRows[] = {
    {100, {"edge threshold", "edge darkness", "brightness", "contrast", "color intensity"}, {20, 50, 65, 5, 80}},
    {201, {"darkening", "dot size", "color", "", ""}, {50, 0, 0, 0, 0}},
    {306, {"max brush size", "iterations", "", "", ""}, {35, 0, 0, 0, 0}},
    {309, {"min brush size", "max brush size", "iterations", "opacity", "precision"}, {8, 31, 25, 100, 12}},
    {405, {"despeckle", "noise reduction", "detail preservation", "color noise", "unblur"}, {20, 40, 60, 50, 25}},
    {506, {"line spacing", "angle", "flow", "waves", "color"}, {19, 75, 30, 0, 100}},
    {508, {"brush size", "level of details", "color", "relief", "canvas texture"}, {30, 60, 50, 50, 50}},
    {601, {"brush size", "level of details", "color", "relief", "canvas texture"}, {40, 60, 50, 50, 50}},
    {611, {"brush size", "level of details", "color", "relief", "canvas texture"}, {30, 60, 50, 50, 50}},
    {613, {"brush size", "simplification", "line thickness", "line strength", "saturation"}, {50, 50, 50, 50, 50}},
    {614, {"simplification", "level of details", "darkening", "color", "canvas texture"}, {50, 50, 50, 0, 50}},
};

// Wraps the array in a struct so that make_unique can put the whole table on the heap.
struct TTable {
    TParamTable T;
};

class ParamTableRows : public ::testing::TestWithParam<TRow> {};

TEST_P(ParamTableRows, MatchTheBuiltInTable) {
    auto table = std::make_unique<TTable>();
    FillDefaultParameters(table->T);
    const TRow& row = GetParam();
    // Effect 309 is found at [3][9]. Sliders count from 1, the arrays of the row from 0.
    const TParameters& r = table->T[row.Effect / 100][row.Effect % 100];
    for (int k = 1; k <= 5; ++k) {
        EXPECT_EQ(r.Name(k), QString::fromLatin1(row.Names[k - 1])) << row.Effect << " slider " << k;
        EXPECT_EQ(r.Value(k), row.Values[k - 1]) << row.Effect << " slider " << k;
    }
    const TParameters d = DefaultParameters(row.Effect);
    EXPECT_EQ(d.Name1, r.Name1);
    EXPECT_EQ(d.Value5, r.Value5);
}

INSTANTIATE_TEST_SUITE_P(Rows, ParamTableRows, ::testing::ValuesIn(kRows));

TEST(ParamTable, FillsExactlyTheDispatchedEffects) {
    auto table = std::make_unique<TTable>();
    // A mark in a record without defaults must survive; records with defaults are replaced.
    table->T[1][5].Value1 = 77;
    // [1][5] stands for effect 105, which has no defaults and keeps its 77; [3][0] is effect 300,
    // where 99 gives way to 30.
    table->T[3][0].Value1 = 99;
    FillDefaultParameters(table->T);
    EXPECT_EQ(table->T[1][5].Value1, 77);
    EXPECT_EQ(table->T[3][0].Value1, 30);
    int records = 0;
    for (int g = 0; g < kParamGroups; ++g)
        for (int i = 0; i < kParamIndices; ++i)
            if (!table->T[g][i].Name1.isEmpty()) ++records;
    // A record counts as filled when its first caption is not empty.
    EXPECT_EQ(records, 54);
    EXPECT_TRUE(table->T[6][15].Name1.isEmpty());
    EXPECT_TRUE(table->T[0][0].Name1.isEmpty());
}

TEST(ParamTable, RecordRange) {
    EXPECT_TRUE(HasParamRecord(0));
    EXPECT_TRUE(HasParamRecord(919));
    EXPECT_FALSE(HasParamRecord(-1));
    // The remainder is limited too: 919 has index 19 and is accepted, 650 would need index 50.
    EXPECT_FALSE(HasParamRecord(650));
    EXPECT_FALSE(HasParamRecord(1000));
    EXPECT_TRUE(DefaultParameters(105).Name1.isEmpty());
}

}  // namespace
