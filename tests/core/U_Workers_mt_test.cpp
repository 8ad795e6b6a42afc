/*
 * Covers the machinery that runs effects on several threads: worker counts, the TOPTeam, the
 * random generators and the ParallelFor pool. A team or pool spreads indices over threads, and the
 * tests count in atomics that each index ran exactly once. Random draws come from a shared
 * generator unless a TRunRandomScope installs one for the run on the current thread. Thread
 * counts, the pool limit, the pause and the fixed seed are process-wide, so a test that changes
 * one sets it back at its end.
 */
#include "core/U_EffectProgress.h"
#include "core/U_EffectSeed.h"
#include "core/U_RunRandom.h"
#include "core/U_ParallelFor.h"
#include "core/U_RunContext.h"
#include "core/U_Workers.h"
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(WorkerCount, FollowsProcessorsAndTheUsersCount) {
    struct Row {
        int processors, cores, expected;
    };
    // With cores at 0 the count is derived from the processors: 8 give 6 and 32 give 16. A
    // positive count is taken as it is but capped at the processors, so 40 on 32 gives 32.
    const Row rows[] = {{1, 0, 1}, {2, 0, 1}, {3, 0, 2}, {4, 0, 2}, {8, 0, 6},
                        {32, 0, 16}, {32, 5, 5}, {32, 40, 32}, {4, 1, 1}, {1, -3, 1}};
    for (const Row& r : rows)
        EXPECT_EQ(WorkerCountFor(r.processors, r.cores), r.expected) << r.processors << " " << r.cores;
}

TEST(WorkerCount, NegativeCoresActLikeAutomatic) {
    SetEffectThreadCount(-4);
    EXPECT_EQ(OPThreadCount.load(), 0);
    EXPECT_EQ(EffectThreadCount.load(), 0);
    EXPECT_EQ(WorkerCount(), WorkerCountFor(AvailableProcessorCount(), 0));
    EXPECT_GE(PoolThreadLimit(), 1);
    EXPECT_LE(PoolThreadLimit(), 12);
    SetEffectThreadCount(1);
    EXPECT_EQ(PoolThreadLimit(), 1);
    EXPECT_EQ(EffectWorkerCount(), 1);
    EXPECT_EQ(EraserThreadCount.load(), 1);
    // Back to automatic, as the teams of later tests depend on this count.
    SetEffectThreadCount(0);
}

TEST(OPTeam, RunsEveryIndexOnceAndReRaisesTheFirstException) {
    TOPTeam team;
    std::vector<std::atomic<int>> hits(500);
    team.Run(500, [&](int i) { hits[i]++; });
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);

    std::atomic<int> ran{0};
    try {
        team.Run(200, [&](int i) {
            ran++;
            // Items 7, 57, 107 and 157 throw but only one exception can reach the caller. Which
            // one comes first depends on scheduling, so the check below compares just the prefix.
            if (i % 50 == 7) throw std::runtime_error("item " + std::to_string(i));
        });
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("item ", 0), 0u);
    }
    EXPECT_EQ(ran.load(), 200);  // the other items still ran
    // The team is usable again and the old error is gone.
    std::atomic<int> again{0};
    team.Run(10, [&](int) { again++; });
    EXPECT_EQ(again.load(), 10);
}

// Runs follow each other faster than sleeping workers wake: a late worker must take nothing of a
// job that has ended (its callable and counters are gone) and every item of every job runs once.
TEST(OPTeam, BackToBackRunsGiveEveryItemToItsOwnJobOnce) {
    TOPTeam team;
    for (int job = 0; job < 3000; ++job) {
        // Counts run from 2 to Size() + 4, so that some jobs have fewer items than the team has
        // threads and others more. A team of 4 gets 2 to 8 items.
        const int count = 2 + job % (team.Size() + 3);
        std::vector<std::atomic<int>> hits(static_cast<size_t>(count));
        team.Run(count, [&hits](int i) { hits[size_t(i)]++; });
        for (int i = 0; i < count; ++i) ASSERT_EQ(hits[size_t(i)].load(), 1) << "job " << job << " item " << i;
        if (job % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));  // let the workers fall asleep
    }
}

TEST(OPTeam, AReserveThatLeavesNoThreadWorksOnTheCaller) {
    // Size counts the caller as well, so 1 means no extra threads. The body can then push to a
    // plain vector without a lock, and the items come in index order.
    TOPTeam team(1000);
    EXPECT_EQ(team.Size(), 1);
    const std::thread::id me = std::this_thread::get_id();
    std::vector<int> order;
    team.Run(4, [&](int i) {
        EXPECT_EQ(std::this_thread::get_id(), me);
        order.push_back(i);
    });
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(OPTeam, PausedTeamHoldsStill) {
    TOPTeam team;
    if (team.Size() < 2) GTEST_SKIP() << "one processor";
    std::atomic<int> done{0};
    // The pause has to be on before Run starts, or items could slip through. Run blocks while
    // paused, so it needs a thread of its own and this one stays free to lift the pause.
    SetEffectsPaused(true);
    std::thread caller([&] { team.Run(64, [&](int) { done++; }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(done.load(), 0);
    SetEffectsPaused(false);
    caller.join();
    EXPECT_EQ(done.load(), 64);
}

TEST(Seeds, GeneratorSequenceForAFixedSeed) {
    SetSharedRandomSeed(0);
    // Each draw is the new state, old * 134775813 + 1 modulo 2^32: seed 0 gives 1, then 134775814.
    EXPECT_EQ(NextSharedRandom(), 1u);
    EXPECT_EQ(NextSharedRandom(), 134775814u);
    EXPECT_EQ(NextSharedRandom(), 3698175007u);
    EXPECT_EQ(NextSharedRandom(), 870078620u);
    // The draws come from the run's generator, with the same recurrence.
    TRandom run(12345);
    TRunRandomScope scope(run);
    // The state is scaled to the range, not reduced by a remainder: 12345 steps to 1655067934,
    // which is 0.385 of 2^32 and gives 38.
    EXPECT_EQ(SharedRandomInt(100), 38);
    EXPECT_EQ(Random(100), 28);
    EXPECT_EQ(SharedRandomInt(100), 7);
    EXPECT_EQ(SharedRandomInt(0), 0);
    run.SetSeed(0x80000000u);
    // The product wraps back to 0x80000000, so the result lies just above 0.5; a state read as
    // signed would come out negative.
    EXPECT_DOUBLE_EQ(SharedRandomFloat(), double(0x80000000u * 134775813u + 1u) / 4294967296.0);
}

TEST(Seeds, DrawsFromManyThreadsNeverRepeatAState) {
    SetSharedRandomSeed(99);
    std::vector<std::vector<uint32_t>> seen(4);
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&, t] {
            // Each thread fills its own vector, so only the generator is contended. The recurrence
            // has a period of 2^32, so a repeated value would mean two threads had stepped from
            // the same state.
            for (int i = 0; i < 5000; ++i) seen[t].push_back(NextSharedRandom());
        });
    for (auto& t : ts) t.join();
    std::set<uint32_t> all;
    for (auto& v : seen) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), 20000u);  // every draw advanced the one generator once
}

TEST(Seeds, FixedSeedReachesEveryRunAndIsReported) {
    SetFixedSeed(true, 4242);
    SetSharedRandomSeed(1);
    TRandom run1;
    {
        TRunRandomScope scope(run1);
        BeginEffectRun(true);
        EXPECT_EQ(RunRandom().Seed(), 4242u);
    }
    EXPECT_EQ(CurrentSeed(), 4242);
    // run1 keeps its state after the scope ends, and Seed() took no draw, so this is the first
    // number after seed 4242.
    const uint32_t first = run1.Next();
    TRandom run2;
    {
        TRunRandomScope scope(run2);
        BeginEffectRun(true);
        EXPECT_EQ(RunRandom().Next(), first);
    }
    EXPECT_EQ(OPRandomSeed(7), 4242);
    SetFixedSeed(false, 0);
    // With the fixed seed off, the proposed seed is used and becomes the one CurrentSeed reports.
    EXPECT_EQ(EffectSeed(77), 77);
    EXPECT_EQ(CurrentSeed(), 77);
    EXPECT_EQ(OPRandomSeed(7), 7);
}

TEST(ParallelFor, NestedLoopsFinishAndSeeTheCallersRunContext) {
    auto ctx = std::make_shared<TRunContext>();
    ctx->IsPreview = true;
    ctx->Generation = 17;
    TRunContextScope scope(ctx);
    std::atomic<int> cells{0}, wrong{0};
    ParallelFor(0, 16, [&](int) {
        // The outer bodies wait inside pool threads for these inner loops, which must finish even
        // when the pool is fully occupied. The context was installed on the calling thread alone,
        // so wrong stays 0 only if it is handed on at both levels.
        ParallelFor(0, 64, [&](int) {
            cells++;
            if (!ThreadIsPreview() || ThreadGeneration() != 17) wrong++;
        });
    });
    EXPECT_EQ(cells.load(), 16 * 64);
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ParallelFor, PoolThreadsKeepTheirOwnRandomGenerator) {
    const int before = PoolThreadLimit();
    SetPoolThreadLimit(8);
    TRandom gen(99);
    TRunRandomScope scope(gen);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> shared{0};
    ParallelFor(0, 64, [&](int) {
        // The short sleep gives pool threads time to take items before the caller has done them
        // all. Unlike the run context, the generator must not be handed on, since the threads
        // would then draw from it at the same time.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (std::this_thread::get_id() != caller && &RunRandom() == &gen) shared++;
    });
    EXPECT_EQ(shared.load(), 0);
    SetPoolThreadLimit(before);
}

TEST(ParallelFor, AnExceptionOfABodyReachesTheCaller) {
    EXPECT_THROW(ParallelFor(0, 1000,
                             [](int i) {
                                 if (i == 500) throw std::runtime_error("x");
                             }),
                 std::runtime_error);
    int n = 0;
    // An empty range does not call the body at all, not even with (5, 5).
    ParallelForRange(5, 5, [&](int, int) { n++; });
    EXPECT_EQ(n, 0);
}

TEST(ParallelFor, LimitIsClamped) {
    const int before = PoolThreadLimit();
    SetPoolThreadLimit(40);
    EXPECT_EQ(PoolThreadLimit(), 12);
    SetPoolThreadLimit(0);
    EXPECT_EQ(PoolThreadLimit(), 1);
    std::atomic<int> sum{0};
    // With a limit of 1 the loop still covers every index: 0 to 99 add up to 4950.
    ParallelFor(0, 100, [&](int i) { sum += i; });
    EXPECT_EQ(sum.load(), 4950);
    SetPoolThreadLimit(before);
}

TEST(OPImage, InitAndFill) {
    TOPImage img;
    InitOPImage(img, 3, 2);
    EXPECT_EQ(img.Px.size(), 18u);
    FillOPImage(img, 9);
    EXPECT_EQ(OPImageRow(img, 1)[0], 9);
    // Three values per pixel: 3 * 2 * 3 makes 18 in all, and row 1 starts after 3 * 3 = 9. The 9
    // in the line above is the fill value.
    EXPECT_EQ(OPImageRow(img, 1) - img.Px.data(), 9);
    TOPImage empty;
    FillOPImage(empty, 1);
    EXPECT_TRUE(empty.Px.empty());
}

}  // namespace
