#include "effects/EffectTable.h"
#include "core/U_EffectDispatch.h"

// One line per effect number; numbers whose routine does not exist yet stay empty and dispatch nothing.
void InstallEffectTable() {
}
