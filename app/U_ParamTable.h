#pragma once
// The built-in slider captions and defaults of every effect: a view over the effect catalogue.
#include "core/U_WorkState.h"

// True when the effect number has a record in the table (group 0..9, index 0..19).
bool HasParamRecord(int effectNumber);

// Writes the built-in captions and defaults of every effect into the table; other records are left
// alone.
void FillDefaultParameters(TParamTable& table);

// The built-in record of one effect number; an empty record for numbers without defaults.
TParameters DefaultParameters(int effectNumber);
