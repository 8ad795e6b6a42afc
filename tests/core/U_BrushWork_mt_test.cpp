/*
 * Checks the grid that decides where a brush pass may paint, and a phase timer. A position picks a
 * cell, and a pass may paint there once its number reaches the value stored for that cell. Both
 * the grid and the timer answer only to the thread that set them up, so two tests start a second
 * thread to show that it sees no grid and adds no mark.
 */
#include "core/U_BrushWork.h"
#include <gtest/gtest.h>
#include <thread>

namespace {

TBrushWork Grid2x2() {
    TBrushWork w;
    // Cells are 16 pixels wide and high and stored row by row: (20, 20) lies in column 1 of row 1,
    // so index 1 * 2 + 1 = 3 and threshold 100.
    w.Dist = std::make_shared<const std::vector<int>>(std::vector<int>{0, 3, 5, 100});
    w.Cols = 2;
    w.Rows = 2;
    return w;
}

TEST(BrushWork, CellsAndPassThresholdsWithBordersClamped) {
    const TBrushWork w = Grid2x2();
    struct Row {
        int x, y, pass;
        bool allowed;
    };
    const Row rows[] = {
        {0, 0, 0, true},     {16, 0, 2, false},   {16, 0, 3, true},    {31, 15, 3, true},
        {0, 16, 4, false},   {0, 16, 5, true},    {20, 20, 99, false}, {20, 20, 100, true},
        {-40, -40, 0, true}, {500, -3, 3, true},  {500, 500, 50, false}, {-5, 500, 5, true},
    };
    for (const Row& r : rows)
        EXPECT_EQ(BrushWorkAllows(w, r.x, r.y, r.pass), r.allowed) << r.x << "," << r.y << " pass " << r.pass;
    EXPECT_TRUE(BrushWorkAllows(TBrushWork{}, 5, 5, -1));
    EXPECT_TRUE(BrushWorkActive(w));
    EXPECT_FALSE(BrushWorkActive(TBrushWork{}));
}

TEST(BrushWork, OnlyTheThreadThatSetTheGridSeesIt) {
    SetBrushWork(Grid2x2());
    EXPECT_TRUE(BrushWorkActive(GetBrushWork()));
    TBrushWork other;
    std::thread([&] { other = GetBrushWork(); }).join();  // a preview beside the effect brush
    EXPECT_FALSE(BrushWorkActive(other));
    EXPECT_EQ(other.Cols, 0);
    SetBrushWork(TBrushWork{});
    EXPECT_FALSE(BrushWorkActive(GetBrushWork()));
}

TEST(PhaseTiming, MarksCountOnTheOwnerThreadOnly) {
    int64_t now = 1000;
    SetProfileClockForTesting([&] { return now; });
    ProfileStart();
    now += 12;
    ProfileMark("A");
    std::thread([] { ProfileMark("X"); }).join();
    now += 30;
    ProfileMark("B");
    now += 5;
    EXPECT_EQ(ProfileResult(), "A=12 B=30 rest=5");
    ProfileMark("C");  // no measurement runs
    EXPECT_EQ(ProfileResult(), "A=12 B=30 rest=5");
    SetProfileClockForTesting(nullptr);
}

}  // namespace
