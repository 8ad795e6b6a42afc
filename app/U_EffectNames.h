#pragma once
// Display names of the effect numbers and the entries of the six effect lists, from the effect
// catalogue.
#include "core/U_EffectCatalogue.h"
#include <QString>
#include <QStringList>

// The name an effect number carries in file names and messages; "Unknown Effect" for others.
QString EffectDisplayName(int effectNumber);

// The untranslated entries of group 1..6's effect list, in list order (index = effect mod 100).
QStringList EffectListEntries(int group);
// The untranslated caption of group 1..6's category header.
QString EffectGroupCaption(int group);
