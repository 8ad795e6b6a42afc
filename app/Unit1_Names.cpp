// Effect names and the file-name suffix of results.
#include "app/Unit1.h"
#include "app/U_EffectNames.h"
#include "core/U_AdvancedParams.h"

QString TForm1::GetEffectName(int effectNumber) const { return EffectDisplayName(effectNumber); }

// Pairs p[k - 1] with the record's name k for at most five values and skips slots whose name is
// empty. With names only at 1 and 3, p = {10, 20, 30} gives "10, 30". An effect without a record
// passes two empty strings on.
QString TForm1::EffectSuffix(int effectNumber, const std::vector<int>& p) const {
    if (!HasParamRecord(effectNumber)) return ExpandSuffix(QString(), QString());
    const TParameters& r = Params[effectNumber / 100][effectNumber % 100];
    QString text;
    const int n = std::min<int>(5, int(p.size()));
    for (int k = 1; k <= n; ++k) {
        if (r.Name(k).isEmpty()) continue;
        if (!text.isEmpty()) text += QStringLiteral(", ");
        text += QString::number(p[k - 1]);
    }
    return ExpandSuffix(GetEffectName(effectNumber), text);
}
