/*
 * Keeps each effect's history as a list with a current position; recording moves it, while
 * FindStep only reports a neighbour.
 */
#include "app/doc/U_ParamHistory.h"

bool TParamHistory::Record(const TParamHistoryEntry& v) {
    if (Idx >= 0 && Idx < int(Entries.size()) && Entries[size_t(Idx)] == v) return false;
    // Cuts the redo entries and makes room for one: Idx 1 of five entries leaves three.
    Entries.resize(size_t(Idx + 2));
    Entries[size_t(Idx + 1)] = v;
    ++Idx;
    if (int(Entries.size()) > kMaxEntries) {
        Entries.erase(Entries.begin());
        --Idx;
    }
    return true;
}

int TParamHistory::FindStep(int dir) const {
    const int i = Idx + dir;
    return i >= 0 && i < int(Entries.size()) ? i : -1;
}

TParamHistory* TParamHistoryTable::For(int effectNumber) {
    if (effectNumber < 0) return nullptr;
    const int g = effectNumber / 100, i = effectNumber % 100;
    if (g > 9 || i >= kParamIndices) return nullptr;
    return &H[g][i];
}
