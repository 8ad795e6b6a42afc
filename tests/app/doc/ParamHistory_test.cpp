/*
 * Checks the undo list kept for effect parameters. Record appends a set that differs from the
 * current one, and FindStep returns the neighbouring index, or -1, without moving, so the caller
 * undoes by writing that index to Idx. A table hands out a separate history per effect id and null
 * for ids outside its grid.
 */
#include "app/doc/U_ParamHistory.h"
#include <gtest/gtest.h>

namespace {

TParamHistoryEntry E(int v) { return {v, v + 1, v + 2, v + 3, v + 4}; }

TEST(ParamHistory, UnchangedValuesAddNoStep) {
    TParamHistory h;
    EXPECT_EQ(h.FindStep(-1), -1);
    EXPECT_EQ(h.FindStep(+1), -1);
    EXPECT_TRUE(h.Record(E(1)));
    EXPECT_FALSE(h.Record(E(1)));
    EXPECT_EQ(h.Entries.size(), 1u);
    EXPECT_EQ(h.FindStep(-1), -1);
    EXPECT_TRUE(h.Record(E(2)));
    EXPECT_EQ(h.FindStep(-1), 0);
    EXPECT_EQ(h.FindStep(+1), -1);
}

TEST(ParamHistory, RecordingAfterUndoDropsRedo) {
    TParamHistory h;
    h.Record(E(1));
    h.Record(E(2));
    h.Record(E(3));
    h.Idx = h.FindStep(-1);  // undo to E(2)
    EXPECT_EQ(h.FindStep(+1), 2);
    EXPECT_FALSE(h.Record(E(2)));  // the preview after the undo
    EXPECT_EQ(h.Entries.size(), 3u);
    EXPECT_TRUE(h.Record(E(9)));
    ASSERT_EQ(h.Entries.size(), 3u);
    EXPECT_EQ(h.Entries[2], E(9));
    EXPECT_EQ(h.FindStep(+1), -1);
}

TEST(ParamHistory, KeepsTwoHundredStepsPerEffect) {
    TParamHistoryTable t;
    TParamHistory* a = t.For(300);
    // The 201st set pushes out the oldest, E(0), so Idx ends on the last slot, 199.
    for (int i = 0; i < 201; ++i) a->Record(E(i));
    EXPECT_EQ(a->Entries.size(), 200u);
    EXPECT_EQ(a->Idx, 199);
    EXPECT_EQ(a->Entries.front(), E(1));
    EXPECT_EQ(a->Entries.back(), E(200));
    EXPECT_EQ(t.For(301)->Idx, -1);  // other effects keep their own history
    EXPECT_EQ(t.For(-1), nullptr);
    EXPECT_EQ(t.For(1000), nullptr);
    EXPECT_EQ(t.For(120), nullptr);
    // Id 614 splits into row 614 / 100 = 6 and column 614 % 100 = 14.
    EXPECT_EQ(t.For(614), &t.H[6][14]);
}

}  // namespace
