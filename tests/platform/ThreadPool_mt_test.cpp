/*
 * Tests the pool through ParallelForRange, ParallelForEach and RunRounds: each index runs once,
 * the thread limit holds, nested loops finish, and exceptions and the caller's context cross
 * threads. The limit is shared by the whole pool, so a test that depends on it sets it through a
 * PoolLimitScope first. Bodies run on several threads at once and therefore count in atomics,
 * which the test reads once the loop has returned or thrown.
 */
#include "platform/ThreadPool.h"
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::ParallelForRange;

// The sleep gives other threads time to take chunks, so bodies overlap even on a machine with few
// cores.
void BriefWork() { std::this_thread::sleep_for(std::chrono::microseconds(200)); }

TEST(ThreadPool, EveryIndexRunsOnceInChunksOfAtLeastTheGrain) {
    struct Row {
        int begin, end, grain, limit;
    };
    // The rows include a negative start, a range of 7 indexes under a grain of 100, a limit of 1,
    // and 5 indexes offered to 12 threads.
    const Row rows[] = {{0, 1, 1, 8}, {0, 1000, 1, 8}, {-50, 77, 16, 4}, {3, 10, 100, 12}, {0, 999, 7, 1}, {0, 5, 1, 12}};
    for (const Row& r : rows) {
        platform::PoolLimitScope limit(r.limit);
        const int n = r.end - r.begin;
        std::vector<std::atomic<int>> hits(static_cast<size_t>(n));
        std::atomic<int> shortChunks{0};
        ParallelForRange(r.begin, r.end, [&](int lo, int hi) {
            // Only the chunk that reaches the end may be shorter than the grain, as it takes what
            // is left over.
            if (hi - lo < r.grain && hi != r.end) shortChunks++;
            // Shifted by the start so that a range from -50 begins at slot 0.
            for (int i = lo; i < hi; ++i) hits[size_t(i - r.begin)]++;
        }, r.grain);
        for (int i = 0; i < n; ++i) ASSERT_EQ(hits[size_t(i)].load(), 1) << r.begin << ".." << r.end << " at " << i;
        EXPECT_EQ(shortChunks.load(), 0) << r.begin << ".." << r.end;
    }
    int calls = 0;
    // Neither an empty range nor a reversed one may call the body.
    ParallelForRange(5, 5, [&](int, int) { calls++; });
    ParallelForRange(5, 2, [&](int, int) { calls++; });
    EXPECT_EQ(calls, 0);
}

TEST(ThreadPool, ForEachRunsEveryItemOnceAndStopsHandingOutAfterAFailure) {
    for (int n : {1, 2, 8}) {
        platform::PoolLimitScope limit(n);
        std::vector<std::atomic<int>> hits(300);
        platform::ParallelForEach(-100, 200, [&](int i) {
            if (i % 50 == 0) BriefWork();  // a few costly items
            hits[size_t(i + 100)]++;
        });
        for (size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i].load(), 1) << "limit " << n << " at " << i;
        std::atomic<int> started{0}, running{0};
        EXPECT_THROW(platform::ParallelForEach(0, 400, [&](int i) {
            ++started;
            ++running;
            BriefWork();
            // Lowered before the throw, so the failing item does not count itself as still
            // running.
            --running;
            if (i == 3) throw std::runtime_error("item 3");
        }), std::runtime_error) << "limit " << n;
        // Zero here shows that the call waits for the items already under way before it rethrows.
        // Otherwise they would go on using locals the caller has left.
        EXPECT_EQ(running.load(), 0) << "an item still ran after the failure reached the caller, limit " << n;
        EXPECT_LT(started.load(), 400) << "limit " << n;
    }
    int calls = 0;
    platform::ParallelForEach(4, 4, [&](int) { calls++; });
    EXPECT_EQ(calls, 0);
}

TEST(ThreadPool, NeverMoreThreadsInBodiesThanTheLimit) {
    {
        platform::PoolLimitScope wide(12);  // starts every pool thread, so a lower limit has idle threads to refuse
        ParallelForRange(0, 48, [](int, int) { BriefWork(); });
    }
    for (int n : {1, 2, 3, 5}) {
        platform::PoolLimitScope limit(n);
        std::atomic<int> inside{0}, most{0};
        auto enter = [&] {
            // Keeps the highest count seen. A failed exchange reloads seen, so the loop ends once
            // this count is stored or another thread has stored one at least as high.
            const int now = ++inside;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
        };
        ParallelForRange(0, 24, [&](int lo, int hi) {
            for (int i = lo; i < hi; ++i) {
                enter();
                BriefWork();
                // Counted out before the nested loop: under a limit of 1 this same thread has to
                // run the nested chunks, and a count still held here would make 2.
                --inside;
                // The nested loop's chunks are bodies too; this thread is outside while it waits.
                ParallelForRange(0, 8, [&](int a, int b) {
                    for (int j = a; j < b; ++j) {
                        enter();
                        BriefWork();
                        --inside;
                    }
                });
            }
        });
        EXPECT_LE(most.load(), n) << "limit " << n;
        // Shows that the bodies were counted at all; a mark of 0 would pass the check above.
        EXPECT_GE(most.load(), 1);
    }
}

TEST(ThreadPool, LoopsNestedThreeDeepFinish) {
    // With a limit of 1 the caller has to run all three levels itself. With 12, many threads may
    // wait in inner loops at once, and if waiting kept them from useful work the test would hang.
    for (int n : {1, 12}) {
        platform::PoolLimitScope limit(n);
        constexpr int A = 6, B = 7, C = 50;
        std::vector<std::atomic<int>> hits(A * B * C);
        ParallelForRange(0, A, [&](int a0, int a1) {
            for (int a = a0; a < a1; ++a)
                ParallelForRange(0, B, [&](int b0, int b1) {
                    for (int b = b0; b < b1; ++b)
                        ParallelForRange(0, C, [&](int c0, int c1) {
                            // Gives each triple its own cell: a = 2, b = 3, c = 4 lands on (2 * 7
                            // + 3) * 50 + 4 = 854 of 2100.
                            for (int c = c0; c < c1; ++c) hits[size_t((a * B + b) * C + c)]++;
                        });
                });
        });
        for (size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i].load(), 1) << "limit " << n << " cell " << i;
    }
}

TEST(ThreadPool, AnExceptionReachesTheCallerAfterTheLoopStopped) {
    for (int n : {1, 4, 12}) {
        platform::PoolLimitScope limit(n);
        for (bool nested : {false, true}) {
            std::atomic<int> running{0}, started{0};
            // -1 tells a catch that was never reached from one that saw 0 running.
            int runningAtCatch = -1;
            try {
                ParallelForRange(0, 400, [&](int lo, int hi) {
                    for (int i = lo; i < hi; ++i) {
                        ++running;
                        ++started;
                        auto body = [&] {
                            BriefWork();
                            if (i == 37) throw std::runtime_error("row " + std::to_string(i));
                        };
                        // The count must come down on the way out too, or the failing row itself
                        // would still show as running in the outer catch.
                        try {
                            // Only the chunk that starts at 0 calls the body, so it runs once
                            // whether the two indexes come as one chunk or two. The exception then
                            // has to cross both loops.
                            if (nested) ParallelForRange(0, 2, [&](int a, int) { if (a == 0) body(); });
                            else body();
                        } catch (...) {
                            --running;
                            throw;
                        }
                        --running;
                    }
                });
                ADD_FAILURE() << "no exception, limit " << n;
            } catch (const std::runtime_error& e) {
                runningAtCatch = running.load();
                // The type and the text must both survive the way from the throwing thread to the
                // caller.
                EXPECT_STREQ(e.what(), "row 37");
            }
            EXPECT_EQ(runningAtCatch, 0) << "limit " << n << (nested ? " nested" : "");
            EXPECT_LT(started.load(), 400) << "chunks after the failure were still started";
        }
        // The pool works normally afterwards.
        std::atomic<int> sum{0};
        ParallelForRange(0, 100, [&](int lo, int hi) {
            for (int i = lo; i < hi; ++i) sum += i;
        });
        // 0 + 1 + ... + 99 = 99 * 100 / 2 = 4950.
        EXPECT_EQ(sum.load(), 4950);
    }
}

// A context of this test's own, installed the way the engine installs its run context.
thread_local std::shared_ptr<const int> tl_value;
platform::ThreadContext TestCurrent() { return tl_value; }
// Moving the old value out leaves tl_value empty before the new one is stored, and the caller gets
// the old one to put back later. The cast is right only while the values handed in began as
// shared_ptr<const int>, as they do in this test.
platform::ThreadContext TestExchange(platform::ThreadContext v) {
    platform::ThreadContext prev = std::move(tl_value);
    tl_value = std::static_pointer_cast<const int>(std::move(v));
    return prev;
}
// Handed to the pool by address, so it needs to live as long as the hooks are installed.
const platform::ThreadContextHooks kTestHooks{&TestCurrent, &TestExchange};

TEST(ThreadPool, EveryChunkSeesTheCallersContext) {
    // tl_value is thread_local, so a pool thread cannot see the caller's copy unless the hooks
    // carry it over.
    platform::SetThreadContextHooks(&kTestHooks);
    platform::PoolLimitScope limit(8);
    const std::thread::id caller = std::this_thread::get_id();
    for (int round = 0; round < 3; ++round) {
        // The check below compares pointers, not numbers. tl_value still holds the last round's
        // object while this one is made, so the two addresses differ and a leftover value shows as
        // wrong.
        auto value = std::make_shared<const int>(100 + round);
        tl_value = value;
        std::atomic<int> chunks{0}, wrong{0}, elsewhere{0};
        ParallelForRange(0, 64, [&](int lo, int hi) {
            for (int i = lo; i < hi; ++i) {
                BriefWork();
                ParallelForRange(0, 8, [&](int, int) {
                    chunks++;
                    if (tl_value != value) wrong++;
                    if (std::this_thread::get_id() != caller) elsewhere++;
                });
            }
        });
        // Each of the 64 outer indexes starts a nested loop of at least one chunk.
        EXPECT_GE(chunks.load(), 64);
        EXPECT_EQ(wrong.load(), 0) << "round " << round << ", " << elsewhere.load() << " chunks on pool threads";
    }
    // A pool thread puts its own value back: a caller without one hands on none.
    tl_value.reset();
    std::atomic<int> stale{0};
    ParallelForRange(0, 64, [&](int lo, int hi) {
        BriefWork();
        if (tl_value) stale++;
    });
    EXPECT_EQ(stale.load(), 0);
    // Without this, later tests would still run with this test's hooks.
    platform::SetThreadContextHooks(nullptr);
}

TEST(ThreadPool, ALoopsOwnCapLowersTheLimit) {
    platform::PoolLimitScope limit(8);
    std::atomic<int> inside{0}, most{0};
    // The last two arguments are a grain of 1 and this loop's own cap of 2, which must win over
    // the wider limit of 8.
    ParallelForRange(0, 32, [&](int lo, int hi) {
        const int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        BriefWork();
        --inside;
    }, 1, 2);
    EXPECT_LE(most.load(), 2);
}

TEST(ThreadPool, LimitIsClamped) {
    // Sets the limit to what it already is; the scope is there for its end, since the calls below
    // change the limit directly.
    platform::PoolLimitScope keep(platform::PoolThreadLimit());
    platform::SetPoolThreadLimit(40);
    EXPECT_EQ(platform::PoolThreadLimit(), platform::kMaxPoolThreads);
    platform::SetPoolThreadLimit(-3);
    EXPECT_EQ(platform::PoolThreadLimit(), 1);
}

// Each round's items all run once, after every item of the round before (each reads what the
// last round wrote), on at most the limit's threads; an item's failure reaches the round's
// caller with the team still working, and the lead's own failure ends the team.
TEST(ThreadPool, RoundsRunEveryItemOnceInOrder) {
    for (int n : {1, 2, 4, 12}) {
        platform::PoolLimitScope limit(n);
        constexpr int kItems = 9, kRounds = 300;
        // Plain ints on purpose: within a round an item writes only its own slot, and the lead
        // reads them between rounds. That is free of races only if Run returns after all its items
        // are done.
        std::vector<int> value(kItems, 0);
        std::atomic<int> bad{0}, inside{0}, most{0};
        std::atomic<int> caught{0};
        platform::RunRounds([&](platform::TRounds& rounds) {
            for (int r = 0; r < kRounds; ++r) {
                // Item k of round r adds the sum of all values of round r - 1 (each equal there).
                const int before = value[0];
                for (int v : value)
                    if (v != before) ++bad;
                // Runs through 1 to 9 and starts again: round 0 has 1 item, round 8 has 9, round 9
                // has 1.
                const int count = 1 + r % kItems;
                rounds.Run(count, [&](int k) {
                    const int now = ++inside;
                    int seen = most.load();
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    // Slows the odd items so that the items of a round do not finish in step.
                    if (k % 2 == 1) std::this_thread::sleep_for(std::chrono::microseconds(20));
                    value[size_t(k)] += 1;
                    --inside;
                });
                // The lead raises the slots this round had no item for, so all values are equal
                // again when the next round checks them.
                for (int k = count; k < kItems; ++k) value[size_t(k)] += 1;
                // True for r = 7, 57, 107, 157, 207 and 257, six times, which is the kRounds / 50
                // expected below. The failing round touches no value, so the slots stay equal.
                if (r % 50 == 7) {
                    try {
                        rounds.Run(5, [&](int k) {
                            if (k == 3) throw std::runtime_error("item 3");
                        });
                        ADD_FAILURE() << "no exception, limit " << n;
                    } catch (const std::runtime_error& e) {
                        EXPECT_STREQ(e.what(), "item 3");
                        ++caught;
                    }
                }
            }
        });
        for (int v : value) EXPECT_EQ(v, kRounds) << "limit " << n;
        EXPECT_EQ(bad.load(), 0) << "limit " << n;
        EXPECT_EQ(caught.load(), kRounds / 50) << "limit " << n;
        EXPECT_LE(most.load(), n);
        EXPECT_THROW(platform::RunRounds([](platform::TRounds& rounds) {
                         rounds.Run(3, [](int) {});
                         throw std::runtime_error("lead");
                     }),
                     std::runtime_error);
        // The pool works normally afterwards.
        std::atomic<int> sum{0};
        ParallelForRange(0, 100, [&](int lo, int hi) {
            for (int i = lo; i < hi; ++i) sum += i;
        });
        EXPECT_EQ(sum.load(), 4950);
    }
}

// A member that fell asleep during a long serial step of the lead wakes for the next round (item
// 0 waits for item 1 to start on another thread), and a lead asleep on a long item wakes when
// it ends.
TEST(ThreadPool, RoundsWakeSleepingMembersAndLead) {
    platform::PoolLimitScope limit(2);
    std::atomic<int> apart{0};
    platform::RunRounds([&](platform::TRounds& rounds) {
        for (int r = 0; r < 20; ++r) {
            // A serial step of the lead, long enough for the other member to give up waiting and
            // fall asleep.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::atomic<bool> started1{false};
            // Each item writes its own element and the lead reads both after Run, so no lock is
            // needed.
            std::thread::id on[2];
            rounds.Run(2, [&](int k) {
                on[k] = std::this_thread::get_id();
                if (k == 1) {
                    started1 = true;
                    // Item 1 goes on after item 0 has been let go, so the thread that ran item 0
                    // has to wait for it.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    return;
                }
                // The deadline turns a missed wake-up into a failed count instead of a hang: item
                // 0 gives up after 10 seconds and one thread may then run both.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!started1 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            });
            if (on[0] != on[1]) ++apart;
        }
    });
    EXPECT_EQ(apart.load(), 20);
}

}  // namespace
