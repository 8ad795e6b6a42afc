#include "core/U_RunRandom.h"
#include "core/U_EffectSeed.h"

namespace {
thread_local TRandom tl_own;
thread_local TRandom* tl_current = nullptr;
thread_local TRunRandomScope* tl_scope = nullptr;
}  // namespace

TRandom& RunRandom() { return tl_current ? *tl_current : tl_own; }

TRunRandomScope::TRunRandomScope(TRandom& gen) : gen_(&gen), prev_(tl_current), prevScope_(tl_scope) {
    tl_current = &gen;
    tl_scope = this;
}

TRunRandomScope::~TRunRandomScope() {
    if (tookWord_) ReturnSharedRandomSeed(mark_, gen_->Seed());
    tl_current = prev_;
    tl_scope = prevScope_;
}

void SeedRunRandom() {
    const uint32_t start = TakeSharedRandomSeed();
    RunRandom().SetSeed(uint32_t(EffectSeed(int(start))));
    // Only the scope that owns the generator hands the word on, and only once per run.
    if (tl_scope && tl_scope->gen_ == tl_current) {
        tl_scope->tookWord_ = true;
        tl_scope->mark_ = TakenSharedRandomMark(start);
    }
}
