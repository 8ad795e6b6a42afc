/*
 * Keeps the routines in an array of atomic pointers indexed by effect number. Release stores pair
 * with acquire loads, so a lookup needs no lock while another thread registers.
 */
#include "core/U_EffectDispatch.h"
#include <atomic>

namespace {
// Effect numbers are group * 100 + index with groups 0..9 and indexes 0..99.
constexpr int kSlots = 1000;
std::atomic<TEffectProc> gTable[kSlots];
}  // namespace

TEffectProc LookupEffect(int n) {
    if (n < 0 || n >= kSlots) return nullptr;
    return gTable[n].load(std::memory_order_acquire);
}

void RegisterEffect(int n, TEffectProc proc) {
    // Numbers outside 0..999 are dropped without a report.
    if (n < 0 || n >= kSlots) return;
    gTable[n].store(proc, std::memory_order_release);
}

void ClearEffectTableForTesting() {
    for (auto& e : gTable) e.store(nullptr, std::memory_order_release);
}
