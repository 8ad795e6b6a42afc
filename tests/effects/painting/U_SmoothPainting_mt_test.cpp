// Effect 306 stamps in bands of at least four per pool thread and matches rows with one generator each, drawn in
// row order: the painting must not depend on the pool's size. (A repository of its own with a
// drawn atlas: decoding the real one runs in Qt's uninstrumented threads.)
#include "effects/painting/U_SmoothPainting.h"
#include "assets/U_repository.h"
#include "core/U_ParallelFor.h"
#include "core/U_RunContext.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <string>

using namespace phototest;

namespace {

gfx::SurfacePtr Paint(const gfx::ImagePtr& src, int p1, int p2) {
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(src->width(), src->height());
    TRandom rng(11);
    TRunRandomScope rs(rng);
    auto ctx = std::make_shared<TRunContext>();
    ctx->Options = SnapshotEffectOptions();
    TRunContextScope cs(ctx);
    TemplateMatching(src, *s, p1, p2, 0, 0, 0, false);
    return s;
}

}  // namespace

TEST(SmoothPaintingThreads, SameResultForEveryPoolSize) {
    ResetUiThreadForTesting();
    SetUiThread();
    TForm3 repo(false);
    // Every cell holds a dark slanted bar.
    repo.TemplateMatchingBrushes = MakeImage(1250, 2000, [](int x, int y) {
        const int u = x % 250, v = y % 250;
        return std::abs(u - v) < 40 && u > 30 && u < 220 ? Px(20, 20, 20) : Px(255, 255, 255);
    });
    TForm3* const before = Form3;
    Form3 = &repo;
    const int limit = PoolThreadLimit();
    const gfx::ImagePtr src = MakeScene(90, 70);
    for (int p1 : {35, 100}) {
        SetPoolThreadLimit(1);
        gfx::SurfacePtr one = Paint(src, p1, 40);
        SetPoolThreadLimit(8);
        gfx::SurfacePtr eight = Paint(src, p1, 40);
        EXPECT_EQ(MaxDiff(*one, *eight->snapshot()), 0) << p1;
        EXPECT_NE(At(*one, 45, 35), 0u) << "something was painted";
    }
    SetPoolThreadLimit(limit);
    Form3 = before;
}

namespace {

// The sort's key: descending score, with the two sentinels at the ends.
uint32_t SortKey(int64_t s) { return s >= 4294967295LL ? 0u : s < 0 ? 4294967295u : uint32_t(4294967295LL - s); }

// SortStrokes at pool sizes 1, 3 and 8 gives std::stable_sort's order by the key.
void ExpectStableSortAtEveryPoolSize(const std::vector<TScoredStroke>& strokes, const std::string& label) {
    const int limit = PoolThreadLimit();
    std::vector<TScoredStroke> want = strokes;
    std::stable_sort(want.begin(), want.end(),
                     [](const TScoredStroke& a, const TScoredStroke& b) { return SortKey(a.Score) < SortKey(b.Score); });
    for (int threads : {1, 3, 8}) {
        SetPoolThreadLimit(threads);
        std::vector<TScoredStroke> got = strokes;
        SortStrokes(got);
        bool same = true;
        for (size_t i = 0; i < got.size() && same; ++i) same = got[i].X == want[i].X && got[i].Score == want[i].Score;
        EXPECT_TRUE(same) << label << threads << " threads";
    }
    SetPoolThreadLimit(limit);
}

}  // namespace

// The stroke sort counts and scatters in blocks on the pool: many strokes with many equal scores
// come out as a stable sort by descending score for every pool size.
TEST(SmoothPaintingThreads, LargeSortIsStableForEveryPoolSize) {
    TRandom rng(3);
    std::vector<TScoredStroke> strokes(300000);
    for (size_t i = 0; i < strokes.size(); ++i) {
        // Few distinct scores, some past the key's range and some negative.
        const int64_t score = rng.Int(10) == 0 ? 4294967295LL + rng.Int(3) : int64_t(rng.Int(5000)) * 997 - 1000;
        strokes[i] = {int(i), 0, 0, 0, score};
    }
    ExpectStableSortAtEveryPoolSize(strokes, "");
}

// The sort leaves out the counting passes of digits every key shares. Scores in ranges that need
// no pass, one, two, and three (a narrow range across a high digit's boundary) come out as the
// stable sort for every pool size.
TEST(SmoothPaintingThreads, SortSkipsOnlyTheDigitsEveryKeyShares) {
    struct TCase {
        int64_t Low, Spread;
    };
    const TCase cases[] = {{7000, 1}, {0, 2000}, {100, 2000000}, {(int64_t(1) << 22) - 50, 100}, {5, 4000000000LL}};
    for (const TCase& c : cases) {
        TRandom rng(17);
        std::vector<TScoredStroke> strokes(100000);
        for (size_t i = 0; i < strokes.size(); ++i)
            strokes[i] = {int(i), 0, 0, 0, c.Low + int64_t(double(rng.Next()) / 4294967296.0 * double(c.Spread))};
        ExpectStableSortAtEveryPoolSize(strokes, std::to_string(c.Low) + " + " + std::to_string(c.Spread) + ", ");
    }
}
