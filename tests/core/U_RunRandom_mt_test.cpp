// Each run draws from its own generator: a fixed seed repeats a run whatever else runs, a run on
// its own draws exactly the process-wide sequence, and runs without a fixed seed differ.
#include "core/U_EffectSeed.h"
#include "core/U_RunRandom.h"
#include "tests/core/EngineTestSupport.h"
#include <atomic>
#include <thread>
#include <vector>

using namespace qltest;

namespace {

TGate* g_release = nullptr;         // NoisyUntilReleased draws until it opens
std::atomic<bool> g_drawing{false};  // NoisyUntilReleased has started drawing
std::vector<uint32_t>* g_draws = nullptr;

// Every pixel from the run's generator: any draw taken by someone else shows in the picture.
void Noise(const gfx::ImagePtr&, gfx::Surface& d, int, int, int, int, int, bool) {
    for (int y = 0; y < d.height(); ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(d.pixels() + size_t(y) * d.rowBytes());
        for (int x = 0; x < d.width(); ++x) {
            const uint32_t v = uint32_t(Random(256));
            row[x] = 0xFF000000u | (v << 16) | (uint32_t(RandomFloat() * 256) << 8) | uint32_t(Random(256));
        }
    }
}

// A preview that keeps drawing from its own generator until the test lets it go.
void NoisyUntilReleased(const gfx::ImagePtr& s, gfx::Surface& d, int p1, int p2, int p3, int p4, int p5, bool pr) {
    g_drawing = true;
    std::atomic<bool> open{false};
    std::thread watch([&] {
        g_release->Wait();
        open = true;
    });
    while (!open.load()) Noise(s, d, p1, p2, p3, p4, p5, pr);
    watch.join();
}

void RecordThree(const gfx::ImagePtr&, gfx::Surface&, int, int, int, int, int, bool) {
    for (int i = 0; i < 3; ++i) g_draws->push_back(RunRandom().Next());
}

uint32_t Px(const gfx::SurfacePtr& s, int x, int y) {
    return reinterpret_cast<const uint32_t*>(s->pixels() + size_t(y) * s->rowBytes())[x];
}

bool SamePixels(const gfx::SurfacePtr& a, const gfx::SurfacePtr& b) {
    for (int y = 0; y < a->height(); ++y)
        for (int x = 0; x < a->width(); ++x)
            if (Px(a, x, y) != Px(b, x, y)) return false;
    return true;
}

class RunRandomTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        g_release = &release;
        g_drawing = false;
        RegisterEffect(300, Noise);
        RegisterEffect(301, NoisyUntilReleased);
        RegisterEffect(305, RecordThree);
    }
    void TearDown() override {
        SetFixedSeed(false, 0);
        EngineTest::TearDown();
        g_release = nullptr;
    }
    void ReleaseAll() override { release.Open(); }

    gfx::SurfacePtr RunAlone(int effect, bool preview) {
        auto dest = gfx::Surface::MakeRaster(32, 24);
        ProcessEffectOnSurface(src, *dest, effect, 50, 50, 50, 50, 50, preview);
        return dest;
    }

    TGate release;
    gfx::ImagePtr src = SolidImage(32, 24, 0xFF808080);
};

TEST_F(RunRandomTest, FixedSeedRepeatsAPreviewWhileAnotherPreviewDraws) {
    SetFixedSeed(true, 777);
    const gfx::SurfacePtr alone = RunAlone(300, true);

    // A preview of another seed draws on another thread the whole time.
    SetFixedSeed(false, 0);
    SetSharedRandomSeed(0xDEADBEEF);
    std::thread other([&] {
        auto d = gfx::Surface::MakeRaster(32, 24);
        ProcessEffectOnSurface(src, *d, 301, 0, 0, 0, 0, 0, true);
    });
    ASSERT_TRUE(DrainUntil([] { return g_drawing.load(); }));
    SetFixedSeed(true, 777);
    std::vector<gfx::SurfacePtr> during;
    std::atomic<bool> done{false};
    std::thread second([&] {
        during.push_back(RunAlone(300, true));
        done = true;
    });
    EXPECT_TRUE(DrainUntil([&] { return done.load(); }));
    second.join();
    during.push_back(RunAlone(300, true));
    release.Open();
    other.join();

    for (const auto& d : during) EXPECT_TRUE(SamePixels(alone, d));
}

TEST_F(RunRandomTest, AppliedRunRepeatsItsPictureWhileAStalePreviewStillDraws) {
    // The full run waits for the preview only in fake time: 100 ms per look.
    std::atomic<uint32_t> clock{1000};
    SetEffectTickSourceForTesting([&] { return clock.load(); });
    SetEffectSleepForTesting([&] { clock += 100; });
    LoadPicture(32, 24);
    SetFixedSeed(true, 4242);

    ProcessEffect(300, 50, 50, 50, 50, 50, false);
    ASSERT_TRUE(DrainUntil([] { return Work().FCurrentEffectNumber.load() == -1; }));
    const gfx::ImagePtr alone = Work().VAzImage;

    ProcessEffect(301, 0, 0, 0, 0, 0, true);  // never checks for staleness; draws until released
    ASSERT_TRUE(DrainUntil([] { return g_drawing.load(); }));
    ProcessEffect(300, 50, 50, 50, 50, 50, false);
    ASSERT_TRUE(DrainUntil([] { return Work().FCurrentEffectNumber.load() == -1; }));
    const gfx::ImagePtr during = Work().VAzImage;
    release.Open();

    ASSERT_NE(alone, during);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_EQ(PixelAt(alone, x, y), PixelAt(during, x, y)) << x << "," << y;
}

TEST_F(RunRandomTest, RunsWithoutAFixedSeedDifferAndFixingTheReportedSeedRepeatsOne) {
    const gfx::SurfacePtr a = RunAlone(300, false);
    const gfx::SurfacePtr b = RunAlone(300, false);
    EXPECT_FALSE(SamePixels(a, b));
    SetFixedSeed(true, CurrentSeed());  // what the main window does to keep the last run's look
    EXPECT_TRUE(SamePixels(RunAlone(300, false), b));
}

TEST_F(RunRandomTest, RunsOnTheirOwnDrawTheProcessWideSequence) {
    std::vector<uint32_t> draws;
    g_draws = &draws;
    SetSharedRandomSeed(12345);
    RunAlone(305, false);
    RunAlone(305, true);
    g_draws = nullptr;
    // Two runs one after the other continue one sequence from the seed word, as one generator would.
    TRandom expected(12345);
    ASSERT_EQ(draws.size(), 6u);
    for (uint32_t d : draws) EXPECT_EQ(d, expected.Next());
    EXPECT_EQ(SharedRandomSeed(), expected.Seed());
}

TEST_F(RunRandomTest, OverlappingRunsStartApart) {
    SetSharedRandomSeed(5);
    TRandom a, b;
    {
        TRunRandomScope sa(a);
        SeedRunRandom();
        const uint32_t startA = a.Seed();
        {
            TRunRandomScope sb(b);  // a run on the same thread's nested entry, started before a ends
            SeedRunRandom();
        }
        EXPECT_EQ(startA, 5u);
        EXPECT_NE(b.Seed(), startA);
        EXPECT_NE(b.Seed(), TRandom(startA).Next());  // not a's sequence one draw behind
    }
}

}  // namespace
