// The palette knife's background stamp worker and the shared one-time brush load.
#include "painters/U_OPAsync.h"
#include "painters/U_OldPaintings.h"
#include <atomic>
#include <barrier>
#include <stdexcept>
#include <thread>
#include <gtest/gtest.h>

TEST(OldBrushes, FirstLoadFromTwoThreadsLoadsOnce) {
    ResetOldBrushesForTesting();
    // Only the difference is tested, so loads made by earlier tests do not matter.
    const int before = OldBrushLoadCount();
    // Releases both threads together, so that both can find the brushes not yet loaded.
    std::barrier start(2);
    auto load = [&] {
        start.arrive_and_wait();
        LoadOldBrushes();
    };
    std::thread a(load), b(load);
    a.join();
    b.join();
    EXPECT_EQ(OldBrushLoadCount(), before + 1);
    EXPECT_EQ(BuiltinOldBrushes().size(), 5u);
}

TEST(TOPAsync, WaitWithoutJobReturnsAndJobsRunOnTheWorker) {
    TOPAsync async;
    async.Wait();
    std::atomic<std::thread::id> where{};
    async.Start([&] { where = std::this_thread::get_id(); });
    async.Wait();
    EXPECT_NE(where.load(), std::this_thread::get_id());
}

TEST(TOPAsync, JobExceptionComesOutOfTheNextWaitInsideStart) {
    TOPAsync async;
    async.Start([] { throw std::runtime_error("stamp failed"); });
    std::atomic<bool> ran{false};
    try {
        // Start waits for the job before it, so the stored exception comes out here and the new
        // job is not taken.
        async.Start([&] { ran = true; });
        FAIL() << "the stored exception should come out of Start";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "stamp failed");
    }
    async.Wait();  // nothing was started, nothing is kept
    EXPECT_FALSE(ran.load());
    async.Start([&] { ran = true; });
    async.Wait();
    EXPECT_TRUE(ran.load());
}

TEST(TOPAsync, DestroyWithAStoredExceptionRaisesNothing) {
    // A destructor is noexcept by default, so an exception leaving it would end the program; the
    // stored one has to be dropped.
    EXPECT_NO_THROW({
        TOPAsync async;
        async.Start([] { throw std::runtime_error("dropped"); });
    });
}

TEST(TOPAsync, StampJobMatchesAnInlineStamp) {
    TOPBrush brush;
    brush.W = 5;
    brush.H = 3;
    // 5 * 3 pixels of 4 bytes make 60. The loop below gives each pixel its own alpha, from 100 up
    // to 156, so a shifted or turned stamp would show.
    brush.Px.assign(60, 0);
    for (size_t i = 0; i < 60; i += 4) brush.Px[i + 3] = uint8_t(100 + i);
    TOPImage inl, job;
    InitOPImage(inl, 30, 30);
    FillOPImage(inl, 240);
    // Copied after the fill and before the first stamp, so both stamps start from equal pictures.
    job = inl;
    StampBrush(14.6, 13.2, 17.9, 8.4, 71.5, inl, 10, 80, 160, brush, 40);
    TOPAsync async;
    async.Start(StampJob(14.6, 13.2, 17.9, 8.4, 71.5, job, 10, 80, 160, brush, 40));
    async.Wait();
    EXPECT_EQ(job.Px, inl.Px);
}

TEST(EmitQuadRegion, AxisAlignedCornersAtAngleZero) {
    std::vector<QPointF> got;
    uint32_t colour = 0;
    EmitQuadRegion([&](const std::vector<QPointF>& p, uint32_t c) {
        got = p;
        colour = c;
    }, 50, 40, 20, 10, 0, 0x123456);
    ASSERT_EQ(got.size(), 4u);
    // The centre 50,40 with half sizes 10 and 5 gives 40 to 60 across and 35 to 45 down, starting
    // at the top left corner and going round.
    const QPointF want[] = {{40, 35}, {60, 35}, {60, 45}, {40, 45}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(got[size_t(k)].x(), want[k].x(), 1e-4);
        EXPECT_NEAR(got[size_t(k)].y(), want[k].y(), 1e-4);
    }
    EXPECT_EQ(colour, 0x123456u);
}
