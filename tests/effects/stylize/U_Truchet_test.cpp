// Effect 504 "Truchet tiles": the grid anchored to the whole picture, previews matching the full
// run, the tile set's turning, the layer's opacity and transparent sources.
#include "core/U_RunContext.h"
#include "core/U_UiThread.h"
#include "effects/stylize/U_Truchet.h"
#include "effects/stylize/U_TruchetDraw.h"
#include "../photo/PhotoTestSupport.h"
#include <gtest/gtest.h>
#include <cstring>

using namespace phototest;

namespace {

// Runs 504 as the runner would, with the tile set stored (or not) and a preview's place.
gfx::SurfacePtr Run504(const gfx::ImagePtr& src, std::array<int, 5> p, const TTruchetTileSet* set = nullptr,
                    bool preview = false, QPoint origin = {}) {
    auto opt = std::make_shared<TEffectOptions>();
    if (set) {
        opt->StoredTruchetValid = true;
        opt->StoredTruchetTile = std::make_shared<TTruchetTileSet>(*set);
    }
    auto ctx = std::make_shared<TRunContext>();
    ctx->IsPreview = preview;
    ctx->Options = opt;
    ctx->PreviewOrigin = origin;
    if (preview) ctx->PreviewRect = QRect(origin, QSize(src->width(), src->height()));
    TRunContextScope scope(ctx);
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(src->width(), src->height());
    TruchetTiles(src, *s, p[0], p[1], p[2], p[3], p[4], preview);
    ProcessQueuedUiCalls();
    return s;
}

bool SameRect(gfx::Surface& a, int ax, int ay, gfx::Surface& b, int bx, int by, int w, int h) {
    for (int y = 0; y < h; ++y)
        if (std::memcmp(a.row(ay + y) + size_t(ax) * 4, b.row(by + y) + size_t(bx) * 4, size_t(w) * 4) != 0) return false;
    return true;
}

class TruchetEffect : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SetUiThread(); }
};

TEST_F(TruchetEffect, PreviewTilesEqualTheFullRun) {
    const gfx::ImagePtr whole = MakeScene(160, 120);
    const TTruchetTileSet arcs = DefaultTruchetTileSets()[2];
    // P1 = 7 gives 16-pixel tiles; the preview starts at x = 37, 5 pixels into column 2.
    gfx::SurfacePtr full = Run504(whole, {7, 50, 70, 50, 100}, &arcs);
    const QRect cut(37, 21, 90, 70);
    gfx::SurfacePtr prev = Run504(whole->subset(cut), {7, 50, 70, 50, 100}, &arcs, true, cut.topLeft());
    // Whole tiles of the preview start 11 pixels in (48 - 37) and 11 down (32 - 21): columns 3..6
    // and rows 2..4 of the whole picture's grid, pixel for pixel. (Cut tiles at the edges sample
    // only their visible part, so their colour may differ.)
    EXPECT_TRUE(SameRect(*prev, 11, 11, *full, 48, 32, 64, 48));
    // Anchored elsewhere, the same picture gets another grid.
    gfx::SurfacePtr shifted = Run504(whole->subset(cut), {7, 50, 70, 50, 100}, &arcs, true, QPoint(0, 0));
    EXPECT_FALSE(SameRect(*shifted, 11, 11, *full, 48, 32, 64, 48));
}

// The 16 x 16 pixels of tile (q, r) of a 16-pixel grid.
QByteArray Tile(gfx::Surface& s, int q, int r) {
    QByteArray b;
    for (int y = 1; y < 15; ++y) b.append(reinterpret_cast<const char*>(s.row(r * 16 + y) + (q * 16 + 1) * 4), 14 * 4);
    return b;
}

TEST_F(TruchetEffect, JitterDecidesTurning) {
    // On an even grey every block is flat, so turning comes from the hash alone.
    const gfx::ImagePtr grey = MakeImage(128, 128, [](int, int) { return Px(90, 90, 90); });
    TTruchetTileSet set = DefaultTruchetTileSets()[0];
    set.Jitter = 0;
    gfx::SurfacePtr still = Run504(grey, {7, 50, 70, 50, 100}, &set);
    set.Jitter = 1;
    gfx::SurfacePtr turned = Run504(grey, {7, 50, 70, 50, 100}, &set);
    int differ = 0;
    for (int r = 0; r < 8; ++r)
        for (int q = 0; q < 8; ++q) {
            EXPECT_EQ(Tile(*still, q, r), Tile(*still, 0, 0));
            differ += Tile(*turned, q, r) != Tile(*still, q, r);
        }
    EXPECT_GT(differ, 30);  // about three in four tiles turn
    EXPECT_LT(differ, 64);

    // A picture showing the triangle's own pattern turned gets that turn wherever it is clear.
    const gfx::ImagePtr diag = MakeImage(128, 128, [](int x, int y) {
        return (x % 16) < (y % 16) ? Px(20, 20, 20) : Px(235, 235, 235);  // dark lower-left halves
    });
    gfx::SurfacePtr fit = Run504(diag, {7, 50, 0, 50, 100}, &set);
    gfx::SurfacePtr ref = Run504(grey, {7, 50, 0, 50, 100}, &set);
    // Lower-left ink means orientation 3; check the dark corner of each whole tile is inked.
    int inked = 0;
    for (int r = 0; r < 8; ++r)
        for (int q = 0; q < 8; ++q) inked += R(At(*fit, q * 16 + 3, r * 16 + 12)) < 128;
    EXPECT_EQ(inked, 64);
    (void)ref;
}

TEST_F(TruchetEffect, OpacityLaysTilesOverTheSource) {
    const gfx::ImagePtr src = MakeScene(96, 64);
    gfx::SurfacePtr none = Run504(src, {7, 50, 70, 50, 0});
    EXPECT_EQ(MaxDiff(*none, *src), 0);  // the source alone
    gfx::SurfacePtr all = Run504(src, {7, 50, 70, 50, 100});
    gfx::SurfacePtr half = Run504(src, {7, 50, 70, 50, 50});
    int worst = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x) {
            const uint32_t s = At(*src, x, y), a = At(*all, x, y), h = At(*half, x, y);
            for (int sh : {0, 8, 16}) worst = std::max(worst, std::abs(Ch(h, sh) - (Ch(s, sh) + Ch(a, sh)) / 2));
        }
    EXPECT_LE(worst, 2);
    EXPECT_GT(MaxDiff(*all, *src), 100);  // the tiles hide the picture
}

TEST_F(TruchetEffect, TransparentPartsGetNoTiles) {
    const gfx::ImagePtr clear = MakeImage(64, 64, [](int, int) { return 0u; });
    gfx::SurfacePtr s = Run504(clear, {7, 50, 70, 50, 100});
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(At(*s, x, y), 0u);
    // Left half opaque dark, right half clear: tiles only on the left.
    const gfx::ImagePtr half = MakeImage(64, 64, [](int x, int) { return x < 32 ? Px(30, 60, 90) : 0u; });
    gfx::SurfacePtr h = Run504(half, {7, 50, 70, 50, 100});
    EXPECT_EQ(At(*h, 50, 20), 0u);
    EXPECT_NE(At(*h, 10, 20), At(*half, 10, 20));
    // Too small a source leaves Dest untouched.
    gfx::SurfacePtr thin = gfx::Surface::MakeRaster(1, 40);
    thin->canvas().clear(0xFF123456u);
    thin->canvas().flush();
    TruchetTiles(MakeScene(1, 40), *thin, 10, 50, 70, 50, 100, false);
    EXPECT_EQ(At(*thin, 0, 5), 0xFF123456u);
}

TEST_F(TruchetEffect, TileSizeAndLineThickness) {
    const gfx::ImagePtr src = MakeScene(160, 160);
    // P2 = 0 leaves hairlines for a line kind: far less ink than at the default.
    const TTruchetTileSet arcs = DefaultTruchetTileSets()[2];
    auto ink = [&](gfx::Surface& s) {
        double sum = 0;
        for (int y = 0; y < 160; ++y)
            for (int x = 0; x < 160; ++x) sum += 255 - G(At(s, x, y));
        return sum;
    };
    gfx::SurfacePtr thin = Run504(src, {30, 0, 70, 50, 100}, &arcs), normal = Run504(src, {30, 50, 70, 50, 100}, &arcs);
    EXPECT_LT(ink(*thin) * 2, ink(*normal));
    // P1 = 0: 6-pixel tiles, so the pattern repeats at 6 pixels on an even source.
    const gfx::ImagePtr grey = MakeImage(60, 60, [](int, int) { return Px(80, 80, 80); });
    TTruchetTileSet still = arcs;
    still.Jitter = 0;
    gfx::SurfacePtr small = Run504(grey, {0, 50, 70, 50, 100}, &still);
    EXPECT_EQ(At(*small, 8, 9), At(*small, 14, 15));
    EXPECT_EQ(At(*small, 8, 9), At(*small, 44, 51));
}

}  // namespace
