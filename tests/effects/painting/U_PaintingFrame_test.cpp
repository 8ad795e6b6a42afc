/*
 * Checks the shared steps a painting effect takes around its strokes: laying down the start
 * canvas, counting translucent pixels, filling the paper table, and small measurements on grids,
 * rings and pictures. The start canvas tests set the erase switch and the shown picture in the
 * global Work(), run PrepareStartCanvas inside a run context, and compare surface pixels with the
 * expected ones. The fixture puts that shared state back after each of its tests. The other tests
 * mostly build small pictures by formula, so the expected numbers can be worked out by hand.
 */
#include "effects/painting/U_PaintingFrame.h"
#include "assets/U_repository.h"
#include "core/U_KeptPicture.h"
#include "core/U_RunContext.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "gfx/Canvas.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <thread>

using namespace phototest;

namespace {

constexpr uint32_t kCreated = 0xFF102030;  // what the runner's surface holds before the routine

// For the 20 by 16 size used here red reaches 19 * 9 = 171 and green 15 * 13 = 195, so neither
// wraps and each pixel has its own colour: a copy from the wrong offset shows.
gfx::ImagePtr Shown(int w, int h) {
    return MakeImage(w, h, [](int x, int y) { return Px(x * 9 % 256, y * 13 % 256, 77); });
}

struct FrameFixture : ::testing::Test {
    RecordingHost host;
    void TearDown() override {
        Work().VAzImage = nullptr;
        Work().FEraseBdChecked = true;
        SetKeptPictureOverride(nullptr);
    }
    // Runs the start-canvas step as a run with the given preview rectangle would.
    gfx::SurfacePtr Start(bool preview, const QRect& pr, bool hasTransparency, TStartCanvas* out = nullptr) {
        // The options are snapshotted here, so a test sets Work() before calling this. The scope
        // must last through PrepareStartCanvas, which runs under this context.
        auto ctx = std::make_shared<TRunContext>();
        ctx->IsPreview = preview;
        ctx->PreviewRect = pr;
        ctx->Options = SnapshotEffectOptions();
        TRunContextScope scope(ctx);
        const int w = preview ? pr.width() : 20, h = preview ? pr.height() : 16;
        gfx::SurfacePtr s = gfx::Surface::MakeRaster(w, h);
        s->canvas().clear(kCreated);
        s->canvas().flush();
        TStartCanvas st = PrepareStartCanvas(*s, preview, EmptyCanvasColour(hasTransparency));
        if (out) *out = st;
        return s;
    }
};

// Every run kind against the erase switch and the shown picture.
TEST_F(FrameFixture, StartCanvasMatrix) {
    const gfx::ImagePtr shown = Shown(20, 16);
    // Unequal offsets make swapped axes show. Surface pixel (0, 0) stands for (5, 4) of the shown
    // picture.
    const QRect pr(5, 4, 8, 6);
    struct Case {
        const char* name;
        bool preview, erase, hasPicture, transparency;
        TStartCanvasKind kind;
        bool doClear;
    };
    // Only the full run with erase off and no picture leaves the surface as created; a preview in
    // the same state is emptied instead. Transparency picks between the clear and the white empty
    // canvas.
    const Case cases[] = {
        {"preview, erase off, shown", true, false, true, false, TStartCanvasKind::PaintOver, false},
        {"preview, erase on (opaque source)", true, true, true, false, TStartCanvasKind::Empty, true},
        {"preview, erase on (transparent source)", true, true, true, true, TStartCanvasKind::Empty, true},
        {"preview, nothing shown", true, false, false, false, TStartCanvasKind::Empty, true},
        {"full, erase on", false, true, true, false, TStartCanvasKind::Empty, true},
        {"full, erase off, shown", false, false, true, false, TStartCanvasKind::PaintOver, false},
        {"full, erase off, nothing shown", false, false, false, false, TStartCanvasKind::AsCreated, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Work().FEraseBdChecked = c.erase;
        Work().VAzImage = c.hasPicture ? shown : nullptr;
        TStartCanvas st;
        gfx::SurfacePtr s = Start(c.preview, pr, c.transparency, &st);
        EXPECT_EQ(st.Kind, c.kind);
        EXPECT_EQ(st.DoClear, c.doClear);
        const QPoint off = c.preview ? pr.topLeft() : QPoint(0, 0);
        for (int y = 0; y < s->height(); ++y)
            for (int x = 0; x < s->width(); ++x) {
                uint32_t want = kCreated;
                if (c.kind == TStartCanvasKind::Empty) want = c.transparency ? 0u : 0xFFFFFFFFu;
                if (c.kind == TStartCanvasKind::PaintOver) want = At(*shown, x + off.x(), y + off.y());
                ASSERT_EQ(At(*s, x, y), want) << x << "," << y;
            }
    }
}

// The part of the preview that lies off the shown picture starts transparent, not as created.
TEST_F(FrameFixture, PreviewPartlyOffThePictureIsTransparentThere) {
    Work().FEraseBdChecked = false;
    Work().VAzImage = Shown(20, 16);
    // The rectangle begins at (16, 12) and the picture ends at (19, 15), so only the first 4 by 4
    // pixels are covered; x = 4 would be column 20.
    gfx::SurfacePtr s = Start(true, QRect(16, 12, 8, 8), false);
    EXPECT_EQ(At(*s, 0, 0), At(*Work().VAzImage, 16, 12));
    EXPECT_EQ(At(*s, 3, 3), At(*Work().VAzImage, 19, 15));
    EXPECT_EQ(At(*s, 4, 0), 0u);
    EXPECT_EQ(At(*s, 7, 7), 0u);
}

// An effect-brush render paints over its own picture, set on the worker's thread, not the shown one.
TEST_F(FrameFixture, KeptPictureOverrideWinsAndIsReadOnTheWorker) {
    Work().FEraseBdChecked = false;
    Work().VAzImage = Shown(20, 16);
    const gfx::ImagePtr kept = MakeImage(20, 16, [](int, int) { return Px(1, 2, 3); });
    std::atomic<bool> done{false};
    gfx::SurfacePtr s;
    TStartCanvas st;
    auto options = SnapshotEffectOptions();
    std::thread worker([&] {
        auto ctx = std::make_shared<TRunContext>();
        ctx->Options = options;
        TRunContextScope scope(ctx);
        SetKeptPictureOverride(kept);
        s = gfx::Surface::MakeRaster(20, 16);
        st = PrepareStartCanvas(*s, false, gfx::kWhite);
        SetKeptPictureOverride(nullptr);
        done = true;
    });
    // Queued UI calls are served while waiting; with a bare join, a worker waiting for such a call
    // would never finish.
    ProcessQueuedUiCallsUntil([&] { return done.load(); }, 5000);
    worker.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(st.Kind, TStartCanvasKind::PaintOver);
    EXPECT_EQ(At(*s, 7, 9), Px(1, 2, 3));
}

TEST(FrameTransparency, CountsPixelsBelowOpaque) {
    const gfx::ImagePtr img = MakeImage(10, 10, [](int x, int y) { return (x == 3 && y < 4) ? Px(9, 9, 9, 254) : Px(9, 9, 9); });
    EXPECT_EQ(TranslucentPixelCount(*img), 4);
    EXPECT_TRUE(AnyTranslucentPixel(*img));
    EXPECT_FALSE(AnyTranslucentPixel(*MakeImage(4, 4, [](int, int) { return Px(1, 1, 1); })));
}

// Counting stops after the row where the total first passes the limit, also across the blocks
// of rows counted side by side, in the eight-pixel groups and the rest of a row.
TEST(FrameTransparency, CountStopsAfterTheRowThatPassesTheLimit) {
    // Row 0: three (first lane, a middle group, the tail); row 600: five; row 1099: one.
    const gfx::ImagePtr img = MakeImage(37, 1100, [](int x, int y) {
        // A row of 37 is four groups of eight and a tail of five. Columns 30 to 34 run from the
        // last group into the tail, and the alphas there alternate between 0 and 254.
        const bool t = (y == 0 && (x == 0 || x == 8 || x == 36)) || (y == 600 && x >= 30 && x < 35) ||
                       (y == 1099 && x == 17);
        return t ? Px(0, 0, 0, x % 2 ? 254 : 0) : Px(9, 9, 9);
    });
    // With a limit of 2 the three of row 0 pass it and the count ends at 3; with 3 they only equal
    // it, so counting goes on to row 600 and returns the whole 8.
    const struct {
        int64_t stopAbove, count;
    } cases[] = {{0, 3}, {2, 3}, {3, 8}, {7, 8}, {8, 9}, {INT64_MAX, 9}};
    for (const auto& c : cases) EXPECT_EQ(TranslucentPixelCount(*img, c.stopAbove), c.count) << c.stopAbove;
}

// ---- helpers ----

TEST(PaperTable, OnePixelPictureFillsTheRestWith128) {
    TPaperTable t;
    FillPaperTable(MakeImage(1, 1, [](int, int) { return Px(200, 10, 20); }).get(), t);
    ASSERT_TRUE(t.PaperTableLoaded);
    // One 200 among 786432 cells lifts the mean by less than 0.0001, which the whole-number mean
    // drops.
    EXPECT_EQ(t.PaperTableMean, 128);
    EXPECT_EQ(t.At(0, 0), 200);
    EXPECT_EQ(t.At(1, 0), 128);
    EXPECT_EQ(t.At(0, 1), 128);
    EXPECT_EQ(t.At(1023, 767), 128);
}

// Only the top-left 1024 x 768 counts; the table is x-major and reads the red channel.
TEST(PaperTable, LargePictureUsesTopLeftOnly) {
    const gfx::ImagePtr big = MakeImage(2000, 1000, [](int x, int y) {
        // Red 255 outside the used corner would lift the mean if it were read; no value inside
        // passes 199.
        if (x >= 1024 || y >= 768) return Px(255, 0, 0);
        return Px((x + 2 * y) % 200, 250, 3);
    });
    TPaperTable t;
    FillPaperTable(big.get(), t);
    ASSERT_TRUE(t.PaperTableLoaded);
    EXPECT_EQ(t.At(5, 7), 19);
    EXPECT_EQ(t.PaperTable[size_t(5) * 768 + 7], 19);
    EXPECT_EQ(t.At(1023, 767), (1023 + 2 * 767) % 200);
    uint64_t sum = 0;
    for (int y = 0; y < 768; ++y)
        for (int x = 0; x < 1024; ++x) sum += uint64_t((x + 2 * y) % 200);
    EXPECT_EQ(t.PaperTableMean, int(sum / (1024 * 768)));
}

TEST(PaperTable, MissingPictureKeepsContentsButIsNotLoaded) {
    TPaperTable t;
    FillPaperTable(MakeImage(2, 2, [](int, int) { return Px(40, 0, 0); }).get(), t);
    EXPECT_EQ(t.PaperTableMean, 40);
    // A null picture only drops the loaded flag; the earlier cells and mean remain, so a reader
    // has to look at the flag.
    FillPaperTable(nullptr, t);
    EXPECT_FALSE(t.PaperTableLoaded);
    EXPECT_EQ(t.PaperTableMean, 40);
    EXPECT_EQ(t.At(1, 1), 40);
}

// The repository's paper: not loaded while the repository is missing, then built once and the
// same table for every caller and thread.
TEST(PaperTable, RepositoryTableIsBuiltOnceAndShared) {
    ResetUiThreadForTesting();
    SetUiThread();
    ASSERT_EQ(Form3, nullptr);  // no other test of this file creates it
    // Asked twice without a repository, to show that a failed attempt is not kept: the load after
    // CreateForm3 has to succeed.
    EXPECT_FALSE(LoadWatercolorPaperTable().PaperTableLoaded);
    EXPECT_FALSE(LoadWatercolorPaperTable().PaperTableLoaded);
    ASSERT_NE(CreateForm3(), nullptr);
    ASSERT_TRUE(Form3->VCLwatercolortexture);
    const TPaperTable* first = &LoadWatercolorPaperTable();
    ASSERT_TRUE(first->PaperTableLoaded);
    const TPaperTable* other = nullptr;
    std::thread([&] { other = &LoadWatercolorPaperTable(); }).join();
    EXPECT_EQ(first, other);
    TPaperTable fresh;
    FillPaperTable(Form3->VCLwatercolortexture.get(), fresh);
    EXPECT_EQ(first->PaperTableMean, fresh.PaperTableMean);
    EXPECT_TRUE(first->PaperTable == fresh.PaperTable);
}

TEST(BrushWorkCoverage, EmptyGridAndLimit) {
    EXPECT_EQ(BrushWorkCoverage(TBrushWork{}, 10), 1.0f);
    TBrushWork g;
    // Cells at the limit count: 0, 5 and 10 are within 10, which is 3 of 4. The empty grid above
    // restricts nothing and gives 1.
    g.Dist = std::make_shared<std::vector<int>>(std::vector<int>{0, 5, 10, 20});
    g.Cols = 2;
    g.Rows = 2;
    EXPECT_FLOAT_EQ(BrushWorkCoverage(g, 10), 0.75f);
    EXPECT_FLOAT_EQ(BrushWorkCoverage(g, -1), 0.0f);
}

TEST(SmoothCircularIntArray, WrapsAcrossIndexZero) {
    // The centre weight 1 and the weights 0.607, 0.135 and 0.011 on each side sum to 2.506, so the
    // 70 leaves 27.9 at its place, 16.9 beside it and 3.8 two away, rounded; indices 9 and 8 get
    // theirs across the seam.
    std::vector<int> v = {70, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    SmoothCircularIntArray(v, 10, 1.0f);
    EXPECT_EQ(v, (std::vector<int>{28, 17, 4, 0, 0, 0, 0, 0, 4, 17}));
}

TEST(SmoothCircularIntArray, ConstantRingAndTailUntouched) {
    std::vector<int> v(16, 37);
    v.push_back(999);  // beyond RingLength
    SmoothCircularIntArray(v, 16, 2.5f);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(v[size_t(i)], 37);
    EXPECT_EQ(v[16], 999);
}

// Short ring: taps wrap more than once around three values.
TEST(SmoothCircularIntArray, ShortRingWrapsRepeatedly) {
    std::vector<int> v = {30, 0, 0};
    SmoothCircularIntArray(v, 3, 1.0f);
    // Each value sees index 0 at offsets -3, 0, 3 (or -2, 1 / -1, 2).
    const double w[4] = {1.0, std::exp(-0.5), std::exp(-2.0), std::exp(-4.5)};
    const double total = w[0] + 2 * (w[1] + w[2] + w[3]);
    EXPECT_EQ(v[0], int(std::lround(30 * (w[0] + 2 * w[3]) / total)));
    EXPECT_EQ(v[1], int(std::lround(30 * (w[1] + w[2]) / total)));
    EXPECT_EQ(v[1], v[2]);
}

TEST(ImageDifference, SamplesEveryTenthPixel) {
    const gfx::ImagePtr a = MakeImage(25, 25, [](int x, int y) { return Px(x, y, 5); });
    EXPECT_EQ(ImageDifference(a, a), 0.0);
    // Different sizes and a missing picture also give 0, so 0 does not prove two pictures equal.
    EXPECT_EQ(ImageDifference(a, MakeImage(24, 25, [](int, int) { return 0u; })), 0.0);
    EXPECT_EQ(ImageDifference(a, nullptr), 0.0);
    // Off the sample grid: invisible.
    EXPECT_EQ(ImageDifference(a, MakeImage(25, 25, [](int x, int y) { return (x % 10 && y % 10) ? 0u : Px(x, y, 5); })), 0.0);
    // On it: (3^2 + 4^2 + 0) at (10, 20) and (20, 0), alpha ignored.
    const gfx::ImagePtr b = MakeImage(25, 25, [](int x, int y) {
        // The addition raises red by 3 and green by 4 without a carry, and the exclusive-or
        // changes alpha alone. Each of the two samples adds 9 + 16 = 25; the sum is not divided by
        // the sample count.
        if ((x == 10 && y == 20) || (x == 20 && y == 0)) return (Px(x, y, 5) + 0x00030400u) ^ 0x80000000u;
        return Px(x, y, 5);
    });
    EXPECT_EQ(ImageDifference(a, b), 50.0);
}

TEST(HasVisiblePixels, AlphaAboveTen) {
    EXPECT_FALSE(HasVisiblePixels(nullptr));
    // Alpha 10 is still invisible, 11 is visible, and a single such pixel in the last corner must
    // be found.
    EXPECT_FALSE(HasVisiblePixels(MakeImage(8, 8, [](int, int) { return 0x0A0A0A0Au; }).get()));
    EXPECT_TRUE(HasVisiblePixels(MakeImage(8, 8, [](int x, int y) { return x == 7 && y == 7 ? 0x0B000000u : 0u; }).get()));
}

TEST(BrushPrincipalAngle, Bars) {
    const double pi = 3.14159265358979323846;
    auto bar = [](int w, int h, const std::function<bool(int, int)>& on) {
        return MakeImage(w, h, [&](int x, int y) { return on(x, y) ? 0xFF000000u : 0u; });
    };
    EXPECT_NEAR(BrushPrincipalAngle(bar(40, 40, [](int, int y) { return y >= 18 && y < 22; })), 0.0, 1e-6);
    // An upright bar has no preferred sign, as pi / 2 and -pi / 2 are the same line, hence the
    // absolute value. With y growing down the picture, the x = y diagonal gives a positive angle.
    EXPECT_NEAR(std::fabs(BrushPrincipalAngle(bar(40, 40, [](int x, int) { return x >= 18 && x < 22; }))), pi / 2, 1e-6);
    EXPECT_NEAR(BrushPrincipalAngle(bar(40, 40, [](int x, int y) { return std::abs(x - y) <= 1; })), pi / 4, 1e-6);
    EXPECT_NEAR(BrushPrincipalAngle(bar(40, 40, [](int x, int y) { return std::abs(x + y - 39) <= 1; })), -pi / 4, 1e-6);
    EXPECT_EQ(BrushPrincipalAngle(bar(9, 9, [](int, int) { return false; })), 0.0f);
    EXPECT_EQ(BrushPrincipalAngle(nullptr), 0.0f);
}

}  // namespace
