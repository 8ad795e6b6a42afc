/*
 * Hands out one shared service table, created on the first call.
 */
#include "core/U_EffectServices.h"

TEffectServices& EffectServices() {
    static TEffectServices s;
    return s;
}
