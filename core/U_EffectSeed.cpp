#include "core/U_EffectSeed.h"
#include "core/U_RunContext.h"
#include "core/U_RunRandom.h"
#include "core/U_Workers.h"
#include <atomic>

namespace {
// Bit 32: active; low 32 bits: the seed. One word, so a reader never sees half of a change.
std::atomic<uint64_t> g_fixed{0};
std::atomic<int> g_currentSeed{0};
std::atomic<uint32_t> g_shared{0};

}  // namespace

void SetFixedSeed(bool active, int seed) {
    g_fixed.store((active ? (uint64_t(1) << 32) : 0) | uint64_t(uint32_t(seed)), std::memory_order_release);
}
bool FixedSeedActive() { return (g_fixed.load(std::memory_order_acquire) >> 32) != 0; }
int FixedSeed() { return int(uint32_t(g_fixed.load(std::memory_order_acquire))); }
int CurrentSeed() { return g_currentSeed.load(std::memory_order_acquire); }

int EffectSeed(int Seed) {
    const uint64_t f = g_fixed.load(std::memory_order_acquire);
    int r = (f >> 32) ? int(uint32_t(f)) : Seed;
    // A script's own seed travels with its runs and wins over the process-wide choice.
    const TRunContext& ctx = CurrentRunContext();
    if (ctx.ScriptSeedSet) r = ctx.ScriptSeedFixed ? ctx.ScriptSeed : Seed;
    g_currentSeed.store(r, std::memory_order_release);
    return r;
}

int OPRandomSeed(int Seed) {
    int (*hook)(int) = OPSeedHook.load(std::memory_order_acquire);
    return hook ? hook(Seed) : Seed;
}

uint32_t SharedRandomSeed() { return g_shared.load(std::memory_order_relaxed); }
void SetSharedRandomSeed(uint32_t seed) { g_shared.store(seed, std::memory_order_relaxed); }

uint32_t NextSharedRandom() {
    uint32_t cur = g_shared.load(std::memory_order_relaxed);
    uint32_t next;
    do {
        next = TRandom(cur).Next();
    } while (!g_shared.compare_exchange_weak(cur, next, std::memory_order_relaxed));
    return next;
}

uint32_t TakenSharedRandomMark(uint32_t start) {
    // A scrambled value rather than the next step: an overlapping run would otherwise replay this
    // run's sequence one draw behind.
    uint32_t x = start + 0x9E3779B9u;
    x = (x ^ (x >> 16)) * 0x85EBCA6Bu;
    x = (x ^ (x >> 13)) * 0xC2B2AE35u;
    return x ^ (x >> 16);
}

uint32_t TakeSharedRandomSeed() {
    uint32_t cur = g_shared.load(std::memory_order_relaxed);
    while (!g_shared.compare_exchange_weak(cur, TakenSharedRandomMark(cur), std::memory_order_relaxed)) {
    }
    return cur;
}

void ReturnSharedRandomSeed(uint32_t mark, uint32_t last) {
    g_shared.compare_exchange_strong(mark, last, std::memory_order_relaxed);
}

int SharedRandomInt(int n) { return RunRandom().Int(n); }
double SharedRandomFloat() { return RunRandom().Float(); }
