/*
 * Holds one process-wide pending result that is published, resolved on demand and cleared, with no
 * lock because each access asserts the user-interface thread.
 */
#include "core/U_PendingVector.h"
#include "core/U_UiThread.h"
#include <cassert>

namespace {
TPendingVector& State() {
    static TPendingVector s;
    return s;
}
}  // namespace

const TPendingVector& PendingVector() {
    assert(IsUiThread());
    return State();
}

void PublishPendingVector(TPendingVector Result) {
    assert(IsUiThread());
    State() = std::move(Result);
}

const TVectorizeRegions& ResolvePendingVectorRegions() {
    assert(IsUiThread());
    TPendingVector& s = State();
    if (s.Regions.empty() && s.Source) {
        // The source is taken out before it is called, so a producer that throws or re-enters here
        // is not run twice.
        auto source = std::move(s.Source);
        s.Source = nullptr;
        s.Regions = source();
    }
    return s.Regions;
}

void SetPendingVectorShown(bool Shown) {
    assert(IsUiThread());
    State().Shown = Shown;
}

void ClearPendingVector() {
    assert(IsUiThread());
    State() = TPendingVector();
}
