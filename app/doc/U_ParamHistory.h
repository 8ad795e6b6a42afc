#pragma once
// Per-effect undo and redo of the five slider values. A step is recorded whenever a preview takes
// the values; an unchanged setting adds none.
#include "core/U_WorkState.h"
#include <vector>

struct TParamHistoryEntry {
    int Value1 = 0, Value2 = 0, Value3 = 0, Value4 = 0, Value5 = 0;
    bool operator==(const TParamHistoryEntry&) const = default;
    static TParamHistoryEntry Of(const TParameters& p) { return {p.Value1, p.Value2, p.Value3, p.Value4, p.Value5}; }
    int Value(int k) const { return k == 1 ? Value1 : k == 2 ? Value2 : k == 3 ? Value3 : k == 4 ? Value4 : Value5; }
};

struct TParamHistory {
    static constexpr int kMaxEntries = 200;
    std::vector<TParamHistoryEntry> Entries;
    int Idx = -1;  // current entry, -1 when there is none

    // Records v after the current entry, dropping the redo branch; false when v is the current
    // entry already.
    bool Record(const TParamHistoryEntry& v);
    // Idx + dir when that is an entry, else -1.
    int FindStep(int dir) const;
};

// One history per record of the parameter table.
struct TParamHistoryTable {
    TParamHistory H[kParamGroups][kParamIndices];
    // The history of an effect number; null outside the table.
    TParamHistory* For(int effectNumber);
};
