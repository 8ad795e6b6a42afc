/*
 * Publishes one host through an atomic pointer, which does not own it, and substitutes a shared
 * do-nothing host for null, so callers of EffectHost need no check.
 */
#include "core/U_EffectHost.h"
#include "core/U_WorkState.h"
#include <atomic>

namespace {
std::atomic<IEffectHost*> g_host{nullptr};
}

// Reads the shared working state, so it answers even without a host.
bool IEffectHost::IsBackgroundWorkRunning() {
    const TWorkState& w = Work();
    return w.FCurrentEffectNumber != -1 || w.FScriptRunning || w.FBackgroundWorkers > 0;
}

void SetEffectHost(IEffectHost* host) { g_host.store(host, std::memory_order_release); }

IEffectHost& EffectHost() {
    static IEffectHost none;
    IEffectHost* h = g_host.load(std::memory_order_acquire);
    return h ? *h : none;
}

bool EffectHostExists() { return g_host.load(std::memory_order_acquire) != nullptr; }
