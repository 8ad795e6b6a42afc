/*
 * Looks effect numbers and groups up in the effect catalogue and turns them into text; a name is
 * translated unless its row is marked verbatim, and its tail is added as it stands.
 */
#include "app/U_EffectNames.h"
#include "app/U_UiText.h"
#include "core/U_EffectCatalogue.h"

QString EffectDisplayName(int effectNumber) {
    const TEffectInfo* row = FindEffectInfo(effectNumber);
    if (!row) return UiText("Unknown Effect");
    const QString name = QString::fromUtf8(row->Name);
    return (row->Has(kVerbatimName) ? name : UiText(name)) + QString::fromUtf8(row->NameTail);
}

QStringList EffectListEntries(int group) {
    QStringList out;
    for (const TEffectInfo& row : EffectCatalogue())
        if (row.Group() == group && row.ListName) out << QString::fromUtf8(row.ListName);
    return out;
}

QString EffectGroupCaption(int group) { return QString::fromUtf8(EffectGroupCaptionText(group)); }
