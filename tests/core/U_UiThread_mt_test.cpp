/*
 * Exercises the hand-over of calls from worker threads to the user-interface thread, a role the
 * test's own thread plays. RunOnUiSync blocks a worker until that thread drains the queue, while
 * QueueOnUi returns without waiting. The queue and the thread's identity are shared by the
 * process, so the fixture resets both around each test.
 */
#include "core/U_UiThread.h"
#include <gtest/gtest.h>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

class UiThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetUiThreadForTesting();
        SetUiThread();
    }
    void TearDown() override { ResetUiThreadForTesting(); }
};

TEST_F(UiThreadTest, TheMainThreadIsTheUiThreadUntilAnotherIsSet) {
    // Undoes the SetUiThread of SetUp to look at the state before any thread is named.
    ResetUiThreadForTesting();
    EXPECT_TRUE(IsUiThread());  // the process's main thread
    bool other = true;
    std::thread([&] { other = IsUiThread(); }).join();
    EXPECT_FALSE(other);
    SetUiThread();
    EXPECT_TRUE(IsUiThread());
}

TEST_F(UiThreadTest, SyncCallOnTheUiThreadRunsDirectly) {
    int n = 0;
    RunOnUiSync([&] { n++; });
    EXPECT_EQ(n, 1);
    EXPECT_EQ(PendingUiCalls(), 0);
}

TEST_F(UiThreadTest, WorkerBlocksUntilTheUiThreadDrainsAndGetsExceptions) {
    std::atomic<bool> ran{false}, returned{false}, caught{false};
    std::thread worker([&] {
        RunOnUiSync([&] { ran = IsUiThread(); });
        returned = true;
        try {
            RunOnUiSync([] { throw std::runtime_error("ui"); });
        } catch (const std::runtime_error&) {
            caught = true;
        }
    });
    // The worker can only go on while this thread drains, so joining it before both waits are over
    // would deadlock.
    ASSERT_TRUE(ProcessQueuedUiCallsUntil([&] { return returned.load(); }, 10000));
    EXPECT_TRUE(ran);
    ASSERT_TRUE(ProcessQueuedUiCallsUntil([&] { return caught.load(); }, 10000));
    worker.join();
}

TEST_F(UiThreadTest, QueuedCallsRunInOrderOnlyOnTheUiThread) {
    std::vector<int> order;
    std::thread([&] {
        for (int i = 0; i < 5; ++i) QueueOnUi([&order, i] { order.push_back(i); });
        EXPECT_EQ(ProcessQueuedUiCalls(), 0);  // not the user-interface thread
    }).join();
    EXPECT_EQ(PendingUiCalls(), 5);
    QueueOnUi([&] { QueueOnUi([&] { order.push_back(99); }); });
    QueueOnUi([] { throw std::runtime_error("logged, not fatal"); });
    // Eight calls: five from the thread, the outer one, the throwing one, and the inner one queued
    // during the drain.
    EXPECT_EQ(ProcessQueuedUiCalls(), 8);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 99}));
}

}  // namespace
