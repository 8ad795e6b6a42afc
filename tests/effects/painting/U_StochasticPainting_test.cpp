#include "effects/painting/U_StochasticPainting.h"
#include "assets/U_repository.h"
#include "core/U_ParallelFor.h"
#include "core/U_RunContext.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "gfx/Canvas.h"
#include "tests/effects/painting/BrushEffectSupport.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include <gtest/gtest.h>
#include <array>
#include <cstring>

using namespace phototest;

namespace {

using brushtest::kCreated;
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new brushtest::RepositoryEnv);

gfx::SurfacePtr Paint(const gfx::ImagePtr& src, std::array<int, 5> p, bool preview = false, uint32_t seed = 7) {
    return brushtest::PaintOnCreated(StochasticPainting, src, p, preview, seed);
}

int64_t Error(gfx::Surface& s, const gfx::Image& src) {
    int64_t e = 0;
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x) {
            const uint32_t d = At(s, x, y), a = At(src, x, y);
            e += std::abs(R(d) - R(a)) + std::abs(G(d) - G(a)) + std::abs(B(d) - B(a));
        }
    return e;
}

}  // namespace

TEST(StochasticPainting, SliderMapping) {
    struct Row {
        int P1, P2, P3, P4, P5;
        int MinSize, MaxSize, Precision, Opacity, Sub, Attempts;
        double Factor;
    };
    const Row rows[] = {
        {10, 50, 20, 50, 90, 20, 100, 50, 229, 5, 6, 35.0},      // defaults; 90 * 2.55 = 229.4999...
        {50, 10, 0, 0, 0, 20, 100, 1, 20, 10, 1, 5.0},           // limits swapped, opacity at least 20
        {0, 0, 100, 100, 100, 5, 10, 100, 255, 3, 2, 116.25},    // caps of a high budget; 0.75 above 80
        {30, 90, 55, 100, 8, 60, 180, 100, 20, 1, 5, 65.625},    // precision 100: step 1, 11 tries capped at 5
        {200, 200, 65, 81, 50, 250, 250, 81, 127, 2, 5, 76.875}, // sizes limited to 250; 50 * 2.55 = 127.4999...
        {10, 50, 40, 100, 51, 20, 100, 100, 130, 1, 11, 48.75},  // 11 tries before any cap
    };
    for (const Row& r : rows) {
        const TStochasticSettings s = StochasticSettings(r.P1, r.P2, r.P3, r.P4, r.P5);
        EXPECT_EQ(s.MinSize, r.MinSize) << r.P1;
        EXPECT_EQ(s.MaxSize, r.MaxSize) << r.P2;
        EXPECT_EQ(s.Precision, r.Precision) << r.P4;
        EXPECT_EQ(s.Opacity, r.Opacity) << r.P5;
        EXPECT_EQ(s.Sub, r.Sub) << r.P3 << " " << r.P4;
        EXPECT_EQ(s.Attempts, r.Attempts) << r.P3 << " " << r.P4;
        EXPECT_DOUBLE_EQ(s.Factor, r.Factor) << r.P3 << " " << r.P4;
    }
}

// Sizes fall with a cubic ease from the largest at the first stroke towards the smallest; the
// budget counts whole 400-pixel blocks.
TEST(StochasticPainting, SizeScheduleAndBudget) {
    const TStochasticSettings s = StochasticSettings(10, 50, 20, 50, 90);
    EXPECT_FLOAT_EQ(StochasticStrokeSize(s, 0, 1000), 100.0f);
    EXPECT_FLOAT_EQ(StochasticStrokeSize(s, 500, 1000), 30.0f);
    EXPECT_NEAR(StochasticStrokeSize(s, 999, 1000), 20.0f, 1e-3);
    EXPECT_EQ(StochasticBudget(s, 19, 21), 0);  // 399 pixels
    EXPECT_EQ(StochasticBudget(s, 20, 20), 35);
    EXPECT_EQ(StochasticBudget(s, 100, 50), 12 * 35);
    EXPECT_EQ(StochasticBudget(StochasticSettings(10, 50, 21, 50, 90), 20, 20), 36);  // 36.5 to even
}

// An attempt is kept when it lowers the error; on a canvas that started from the shown picture also
// when its new pixels stay within 18 of the source on average.
TEST(StochasticPainting, AcceptanceRule) {
    struct Row {
        int64_t Gain, Err, Count;
        bool DoClear, Accepted;
    };
    const Row rows[] = {
        {1, 100000, 10, true, true},  {0, 0, 10, true, false},     {-5, 10, 10, true, false},
        {0, 180, 10, false, true},    {-50, 180, 10, false, true}, {-50, 181, 10, false, false},
        {0, 0, 0, false, false},      {3, 0, 0, false, true},
    };
    for (const Row& r : rows)
        EXPECT_EQ(StochasticAttemptAccepted(r.Gain, r.Err, r.Count, r.DoClear), r.Accepted)
            << r.Gain << " " << r.Err << " " << r.Count << " " << r.DoClear;
}

// From white, only strokes that lower the error are drawn: the painting ends far nearer the source
// than the white canvas, and a fixed seed repeats it.
TEST(StochasticPainting, PaintsTowardsTheSource) {
    const gfx::ImagePtr src = MakeImage(80, 60, [](int x, int y) {
        return x < 50 ? Px(30 + 2 * x, 90 + y, 160) : Px(230, 200 - 2 * y, 40);
    });
    gfx::SurfacePtr white = gfx::Surface::MakeRaster(80, 60);
    white->canvas().clear(gfx::kWhite);
    white->canvas().flush();
    gfx::SurfacePtr s = Paint(src, {10, 50, 20, 50, 90});
    EXPECT_LT(Error(*s, *src) * 3, Error(*white, *src));
    gfx::SurfacePtr again = Paint(src, {10, 50, 20, 50, 90});
    EXPECT_EQ(MaxDiff(*again, *s->snapshot()), 0);
    EXPECT_TRUE(PremulValid(*s));
}

// Fewer than 400 pixels: no stroke, only the white start canvas.
TEST(StochasticPainting, TinyPictureGetsOnlyTheStartCanvas) {
    gfx::SurfacePtr s = Paint(MakeScene(19, 21), {10, 50, 20, 50, 90});
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 19; ++x) ASSERT_EQ(At(*s, x, y), gfx::kWhite);
}

// With transparency a full run starts from a white silhouette, and strokes centred on transparent
// pixels are skipped; the result stays validly premultiplied.
TEST(StochasticPainting, TransparentSourceStartsFromAWhiteSilhouette) {
    const gfx::ImagePtr src = MakeSceneWithAlpha(60, 48);
    gfx::SurfacePtr s = Paint(src, {10, 20, 10, 50, 90});
    EXPECT_TRUE(PremulValid(*s));
    // The silhouette's edge: rows of alpha 0 far from any painted centre keep transparent black.
    EXPECT_EQ(At(*s, 30, 0), 0u);
    EXPECT_EQ(A(At(*s, 30, 47)), 255);
}

// Strokes are drawn in groups that do not overlap while later ones are weighed: small pictures
// under large, dense strokes make nearly every stroke meet one still to be drawn. Every pool size
// must give the pinned painting of one stroke at a time, and so must the reference paths that look
// at every pixel of the square and of the brush cell.
TEST(StochasticPainting, PinnedForEveryPoolSize) {
    struct Row {
        int W, H;
        std::array<int, 5> P;
        bool Preview, Alpha;
        uint64_t Digest;
    };
    const Row rows[] = {
        {48, 40, {10, 50, 100, 50, 90}, false, false, 0x4329253bf7f48721},    // strokes larger than the picture
        {160, 120, {3, 20, 100, 100, 60}, false, false, 0xe4cbb0bde589214b},  // many small strokes, precision 100
        {150, 110, {10, 50, 20, 50, 90}, true, false, 0x422af6b4b475cfae},    // a preview over the shown picture
        {120, 96, {5, 30, 70, 80, 100}, false, true, 0x2b34a7bd7f13cf66},     // a transparent source, full opacity
    };
    const int limit = PoolThreadLimit();
    for (const bool plain : {false, true}) {
        SetStochasticPlainPathsForTesting(plain);
        for (const Row& r : rows) {
            const gfx::ImagePtr src = r.Alpha ? MakeSceneWithAlpha(r.W, r.H) : MakeScene(r.W, r.H);
            for (int threads : {1, 2, 3, 8}) {
                SetPoolThreadLimit(threads);
                gfx::SurfacePtr s = Paint(src, r.P, r.Preview, 5);
                EXPECT_EQ(RowsDigest(*s), r.Digest) << std::hex << RowsDigest(*s) << std::dec << " " << r.W << "x"
                                                    << r.H << " " << threads << " threads, plain " << plain;
            }
        }
    }
    SetStochasticPlainPathsForTesting(false);
    SetPoolThreadLimit(limit);
}

// The fast paths cut strokes and attempts to the brush marks and sum the samples without branching
// on the texels above 10 and the source pixels of alpha 10 and more: they must give the painting of
// the reference paths bit for bit. The source's alpha runs through every value, and fine detail
// keeps many attempts near the acceptance line.
TEST(StochasticPainting, FastPathsMatchTheReference) {
    const gfx::ImagePtr src = MakeImage(140, 100, [](int x, int y) {
        const int a = y < 50 ? (x * 5 + y * 3) % 24 : (x + 3 * y) % 256;  // many alphas around 10
        return Px((x * 37) % 256, (y * 53) % 256, ((x ^ y) * 11) % 256, a);
    });
    const std::array<int, 5> settings[] = {
        {10, 50, 20, 50, 90},   // the defaults: sampled every 5th pixel
        {3, 12, 40, 100, 100},  // small strokes, every pixel, full opacity
        {20, 90, 90, 30, 40},   // large strokes, every 3rd pixel, two tries
    };
    const int limit = PoolThreadLimit();
    for (const auto& p : settings)
        for (const bool preview : {false, true})
            for (int threads : {1, 3}) {
                SetPoolThreadLimit(threads);
                SetStochasticPlainPathsForTesting(true);
                gfx::SurfacePtr ref = Paint(src, p, preview, 11);
                SetStochasticPlainPathsForTesting(false);
                gfx::SurfacePtr fast = Paint(src, p, preview, 11);
                EXPECT_EQ(MaxDiff(*fast, *ref->snapshot()), 0)
                    << p[0] << " " << p[1] << " " << p[2] << " " << p[3] << " " << p[4] << " preview " << preview
                    << ", " << threads << " threads";
            }
    SetPoolThreadLimit(limit);
}

namespace {
// Keeps every picture a feedback step shows.
class FeedbackRecorder : public RecordingHost {
public:
    void RedrawCanvas() override {
        if (Work().VAzImage) shown.push_back(Work().VAzImage);
    }
    std::vector<gfx::ImagePtr> shown;
};
}  // namespace

// A full run's feedback pictures are the same with the fast paths as with the reference loops (so
// strokes are drawn in order by each picture), and the last is the finished canvas.
TEST(StochasticPainting, FeedbackPicturesMatchTheSnapshots) {
    const gfx::ImagePtr src = MakeScene(120, 90);
    std::vector<gfx::ImagePtr> seen[2];
    const int limit = PoolThreadLimit();
    SetPoolThreadLimit(3);
    for (const bool plain : {true, false}) {
        FeedbackRecorder host;
        SetStochasticPlainPathsForTesting(plain);
        gfx::SurfacePtr s = Paint(src, {10, 50, 20, 50, 90}, false, 3);
        host.Drain();
        seen[plain ? 0 : 1] = host.shown;
        ASSERT_FALSE(host.shown.empty());
        EXPECT_EQ(MaxDiff(*s, *host.shown.back()), 0);  // the last is the finished canvas
    }
    SetStochasticPlainPathsForTesting(false);
    SetPoolThreadLimit(limit);
    ASSERT_GE(seen[0].size(), 3u);
    ASSERT_EQ(seen[1].size(), seen[0].size());
    for (size_t i = 0; i < seen[0].size(); ++i) {
        gfx::SurfacePtr ref = gfx::Surface::MakeFromImage(*seen[0][i]);
        EXPECT_EQ(MaxDiff(*ref, *seen[1][i]), 0) << "picture " << i;
    }
    Work().VAzImage = nullptr;
}
