#pragma once
// The table from effect number to routine. Core cannot see the effect families, so the table is
// filled once at start-up by InstallEffectTable() (effects/EffectTable.cpp).
#include "core/U_EffectTypes.h"

// The routine of an effect number, or null for a number outside the table.
TEffectProc LookupEffect(int effectNumber);
void RegisterEffect(int effectNumber, TEffectProc proc);
void ClearEffectTableForTesting();
