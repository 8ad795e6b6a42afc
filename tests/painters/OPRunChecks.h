#pragma once
// Checks shared by the old-painting engines' tests: a run cancelled from inside a pause point
// ends right there, and the seed the engines take decides their pixels.
#include "core/U_EffectHost.h"
#include "core/U_EffectTypes.h"
#include "core/U_OPTypes.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "core/U_Workers.h"
#include <atomic>
#include <functional>
#include <gtest/gtest.h>

namespace op_test {

using TRun = std::function<void(TOPImage& Out, std::vector<int>& Progress)>;

struct THostScope : IEffectHost {
    THostScope() {
        SetUiThread();
        Work().FCancel = false;
        SetEffectHost(this);
    }
    ~THostScope() override {
        SetEffectHost(nullptr);
        Work().FCancel = false;
        ProcessQueuedUiCalls();
    }
};

inline std::atomic<int> g_pauses{0};
inline std::atomic<int> g_cancelAt{0};

// The user cancels during the Nth pause point: the run raises EAbort from that point, without a
// further pause point or progress report.
inline void ExpectCancelEndsAtThePausePoint(const TRun& run, int n) {
    THostScope host;
    g_pauses = 0;
    g_cancelAt = n;
    const auto saved = OPPauseHook.exchange(+[] {
        if (++g_pauses == g_cancelAt) Work().FCancel = true;
    });
    TOPImage out;
    std::vector<int> progress;
    size_t reportsAtCancel = SIZE_MAX;
    EXPECT_THROW(
        {
            try {
                run(out, progress);
            } catch (const EAbort&) {
                reportsAtCancel = progress.size();
                throw;
            }
        },
        EAbort);
    OPPauseHook = saved;
    EXPECT_EQ(g_pauses.load(), n) << "no pause point after the cancel";
    EXPECT_LT(reportsAtCancel, SIZE_MAX);
}

inline std::atomic<int> g_seed{0};

// The same seed gives the same pixels; another seed other pixels.
inline void ExpectSeedDecidesThePixels(const TRun& run) {
    const auto saved = OPSeedHook.exchange(+[](int) { return g_seed.load(); });
    TOPImage a, b, c;
    std::vector<int> p;
    g_seed = 12345;
    run(a, p);
    run(b, p);
    g_seed = 777;
    run(c, p);
    OPSeedHook = saved;
    EXPECT_EQ(a.Px, b.Px);
    EXPECT_NE(a.Px, c.Px);
}

}  // namespace op_test
