#include "core/U_RunRandom.h"

namespace {
thread_local TRandom tl_own;
thread_local TRandom* tl_current = nullptr;
}  // namespace

TRandom& RunRandom() { return tl_current ? *tl_current : tl_own; }

TRunRandomScope::TRunRandomScope(TRandom& gen) : prev_(tl_current) { tl_current = &gen; }
TRunRandomScope::~TRunRandomScope() { tl_current = prev_; }
