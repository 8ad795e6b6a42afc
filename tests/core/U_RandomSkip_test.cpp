// Skipping draws of the run generator lands where drawing them one by one does.
#include "core/U_RunRandom.h"
#include <gtest/gtest.h>

TEST(RandomSkip, MatchesDrawingOneByOne) {
    const uint32_t seeds[] = {0u, 1u, 1969u, 0x80000000u, 0xFFFFFFFFu};
    const uint64_t counts[] = {0, 1, 2, 3, 7, 64, 255, 1000, 5001, 70000};
    for (uint32_t seed : seeds) {
        for (uint64_t n : counts) {
            TRandom slow(seed), fast(seed);
            for (uint64_t k = 0; k < n; ++k) slow.Next();
            fast.Skip(n);
            EXPECT_EQ(fast.Seed(), slow.Seed()) << "seed " << seed << ", " << n << " draws";
        }
    }
    // The period is 2^32: a whole period comes back to the start.
    TRandom r(12345u);
    r.Skip(uint64_t(1) << 32);
    EXPECT_EQ(r.Seed(), 12345u);
}
