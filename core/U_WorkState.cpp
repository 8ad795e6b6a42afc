#include "core/U_WorkState.h"
#include <new>

TWorkState::TWorkState() = default;

namespace {
TWorkState* g_work = nullptr;
}

TWorkState& Work() {
    static TWorkState* w = (g_work = new TWorkState);  // lives to the end of the process
    return *w;
}

void ResetWorkStateForTesting() {
    TWorkState& w = Work();
    w.~TWorkState();
    new (&w) TWorkState();
}
