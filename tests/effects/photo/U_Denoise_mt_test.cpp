// Denoise splits every pass over the pool's threads: the bytes must not depend on how many.
#include "effects/photo/U_Denoise.h"
#include "PhotoTestSupport.h"
#include "gfx/Codec.h"
#include "platform/ThreadPool.h"
#include <gtest/gtest.h>
#include <cstring>

using namespace phototest;

TEST(DenoiseThreads, EveryWorkerCountGivesTheSameBytes) {
    const gfx::DecodeResult r = gfx::DecodeFile(QStringLiteral(QL_TESTDATA_DIR "/photos/chelsea.png"));
    ASSERT_TRUE(r.ok());
    const gfx::ImagePtr crop = r.image->subset(QRect(40, 20, 301, 233));
    auto run = [&](int workers) {
        // The limit object lives until the lambda returns, so it spans the whole effect call, and
        // each count in the loop gets a limit of its own.
        platform::PoolLimitScope limit(workers);
        return RunEffect(Denoise, crop, 90, 100, 10, 100, 100);
    };
    const gfx::SurfacePtr one = run(1);
    const size_t bytes = one->rowBytes() * size_t(one->height());
    for (const int workers : {2, 3, 8, 12}) {
        const gfx::SurfacePtr many = run(workers);
        // The byte count comes from the one-worker surface. With another stride memcmp would
        // compare shifted rows or read past the end, so a mismatch stops the test here.
        ASSERT_EQ(many->rowBytes(), one->rowBytes());
        EXPECT_EQ(std::memcmp(many->peekPixels(), one->peekPixels(), bytes), 0) << workers << " workers";
    }
}
