// Brush archives decode their tiles in parallel, one decoder per call: calls on several threads
// at once must give each its own correct bytes (the thread sanitizer build watches for shared
// state, such as the default tables built on first use).
#include "assets/U_Zstd.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace assets;

TEST(ZstdThreads, ConcurrentDecodesEachGetTheirOwnResult) {
    const QDir dir(QStringLiteral(QL_TESTS_DIR "/assets/data/zstd"));
    std::vector<QByteArray> frames;
    for (const char* name : {"text-l1.zst", "text-l19-sum.zst", "random-l3-size.zst", "concat.zst",
                                "text-multiblock-l3.zst", "skippable.zst"}) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        frames.push_back(f.readAll());
    }
    // Reference results first, one at a time; the threads then start together on cold tables.
    std::vector<QByteArray> expected;
    for (const QByteArray& f : frames) expected.push_back(ZstdDecompress(f));

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 4; ++round) {
                const size_t i = size_t(t + round) % frames.size();
                if (ZstdDecompress(frames[i]) != expected[i]) ++mismatches;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}
