/*
 * Builds parameter records from the rows of the effect catalogue, for a whole table or for one
 * effect number, with InTable deciding on both paths which rows qualify.
 */
#include "app/U_ParamTable.h"
#include "core/U_EffectCatalogue.h"

namespace {

TParameters ToRecord(const TEffectInfo& row) {
    TParameters r;
    for (int k = 1; k <= 5; ++k) {
        r.Value(k) = row.Defaults[k - 1];
        r.Name(k) = QString::fromLatin1(row.Captions[k - 1] ? row.Captions[k - 1] : "");
    }
    return r;
}

bool InTable(const TEffectInfo& row) { return !row.Has(kNoParameters) && HasParamRecord(row.Number); }

}  // namespace

bool HasParamRecord(int effectNumber) {
    // The number splits into group and index: 219 is group 2, index 19. The sign needs its own
    // test because -5 / 100 is 0 in C++.
    return effectNumber >= 0 && effectNumber / 100 < kParamGroups && effectNumber % 100 < kParamIndices;
}

void FillDefaultParameters(TParamTable& table) {
    for (const TEffectInfo& row : EffectCatalogue())
        if (InTable(row)) table[row.Number / 100][row.Number % 100] = ToRecord(row);
}

TParameters DefaultParameters(int effectNumber) {
    const TEffectInfo* row = FindEffectInfo(effectNumber);
    return row && InTable(*row) ? ToRecord(*row) : TParameters{};
}
