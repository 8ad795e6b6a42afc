/*
 * Draws small generated pictures through the pencil sketch effect and checks settings, texture
 * table, alpha limit, colour share and random seeding. Most tests go through RunWith, which takes
 * ready-made settings and a grey table, so a test can swap the texture while everything else stays
 * equal. The last two also call PencilSketch itself with raw slider values, one for fixed seeds
 * and one for cancelling. Comparing two drawings needs the same seed on both sides, because the
 * routine draws random numbers.
 */
#include "effects/drawing/U_PencilSketch.h"
#include "core/U_EffectSeed.h"
#include "core/U_RunRandom.h"
#include "tests/effects/photo/PhotoTestSupport.h"

using namespace phototest;

namespace {

// A run of the routine with a given table at a given seed.
gfx::SurfacePtr RunWith(const gfx::ImagePtr& src, const TPencilSketchSettings& s, const TPencilGreyTable& t,
                        uint32_t seed = 1969) {
    // Reseeding before each drawing makes two calls with equal arguments comparable; otherwise the
    // second would carry on from where the first left the generator.
    RunRandom().SetSeed(seed);
    gfx::SurfacePtr out = gfx::Surface::MakeRaster(src->width(), src->height());
    PencilSketchWith(src, *out, s, t, false);
    return out;
}

// Compares only width * 4 bytes of each row, so padding at a row's end cannot matter. The size is
// taken from a alone, so b must be at least as large.
bool SamePixels(gfx::Surface& a, gfx::Surface& b) {
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.row(y), b.row(y), size_t(a.width()) * 4) != 0) return false;
    return true;
}

// A texture whose grey values vary by row and column.
gfx::ImagePtr StripedTexture(int w, int h) {
    return MakeImage(w, h, [](int x, int y) {
        // The sum wraps at 256: (2, 1) gives 14 + 31 = 45, and (40, 0) gives 280 mod 256 = 24.
        const int v = (x * 7 + y * 31) % 256;
        return Px(v, v, v);
    });
}

}  // namespace

TEST(PencilSketch, SettingsFromSliders) {
    const TPencilSketchSettings s = PencilSketchSettings(20, 50, 65, 5, 80);
    EXPECT_EQ(s.EdgeThreshold, 20);
    EXPECT_EQ(s.EdgeDarkness, 50);
    EXPECT_EQ(s.Brightness, 166);  // 165.75
    EXPECT_EQ(s.Contrast, 6);      // 6.4
    EXPECT_EQ(s.ColorShare, 80);
    // 30 * 2.55 is 76.5 and the expected value is 76, so a half is not rounded up here, while
    // 165.75 above does go up to 166.
    EXPECT_EQ(PencilSketchSettings(0, 0, 30, 50, 140).Brightness, 76);
    EXPECT_EQ(PencilSketchSettings(0, 0, 50, 50, 140).Contrast, 64);
    // A slider value above 100 is clamped: 140 gives a share of 100.
    EXPECT_EQ(PencilSketchSettings(0, 0, 50, 50, 140).ColorShare, 100);
}

TEST(PencilSketch, GreyTableFromTextureAndFallbacks) {
    const gfx::ImagePtr tex = MakeImage(512, 166, [](int x, int y) { return Px(x % 256, y, 30); });
    const TPencilGreyTable t = PencilGreyTable(tex);
    ASSERT_EQ(t.W, 512);
    ASSERT_EQ(t.H, 166);
    // At takes the row first, then the column. Column 300 holds red 300 mod 256 = 44, green is the
    // row 10 and blue is 30, so the plain mean is 84 / 3 = 28.
    EXPECT_EQ(t.At(10, 300), (44 + 10 + 30) / 3);
    // Missing, or too small for the row walk (y mod (H - 2), Random(H - 3)): a flat table.
    for (const gfx::ImagePtr& bad : {gfx::ImagePtr(), StripedTexture(3, 40), StripedTexture(40, 2)}) {
        const TPencilGreyTable f = PencilGreyTable(bad);
        EXPECT_EQ(f.W, 100);
        EXPECT_EQ(f.H, 100);
        EXPECT_TRUE(std::all_of(f.G.begin(), f.G.end(), [](uint8_t v) { return v == 128; }));
    }
    // The smallest usable texture draws without reading outside it.
    const gfx::SurfacePtr out = RunWith(MakeScene(40, 30), PencilSketchSettings(20, 50, 65, 5, 80),
                                        PencilGreyTable(StripedTexture(4, 3)));
    EXPECT_GT(A(At(*out, 20, 15)), 0);
}

TEST(PencilSketch, AlphaBelowTenIsTransparent) {
    const TPencilSketchSettings s = PencilSketchSettings(20, 50, 65, 5, 80);
    const TPencilGreyTable t = PencilGreyTable(nullptr);
    struct Case { int alpha; bool drawn; };
    // The cases sit on both sides of the limit: 9 is dropped and 10 is drawn.
    for (const Case c : {Case{0, false}, Case{9, false}, Case{10, true}, Case{255, true}}) {
        const gfx::ImagePtr src = MakeImage(40, 30, [&](int, int) { return Px(120, 90, 60, c.alpha); });
        const gfx::SurfacePtr out = RunWith(src, s, t);
        EXPECT_EQ(A(At(*out, 20, 15)) > 0, c.drawn) << c.alpha;
        // A dropped pixel must be 0 as a whole word, colour bytes included, since premultiplied
        // colour cannot exceed its alpha.
        if (!c.drawn)
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 40; ++x) ASSERT_EQ(At(*out, x, y), 0u) << c.alpha;
    }
}

TEST(PencilSketch, CornersOutsideTheTurnedPictureStayTransparent) {
    const gfx::SurfacePtr out = RunWith(MakeScene(60, 40), PencilSketchSettings(20, 50, 65, 5, 80), PencilGreyTable(nullptr));
    EXPECT_GT(A(At(*out, 30, 20)), 200);
    // The result buffer's last two rows and columns are never written; turned back they cut the
    // picture's right and bottom border.
    EXPECT_LT(A(At(*out, 59, 39)), 255);
}

TEST(PencilSketch, NoColourShareGivesGrey) {
    const gfx::SurfacePtr out = RunWith(MakeScene(48, 36), PencilSketchSettings(20, 50, 65, 5, 0), PencilGreyTable(nullptr));
    int coloured = 0;
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 48; ++x) {
            const uint32_t p = At(*out, x, y);
            // The comparison adds 1 for each pixel whose three channels are not all equal.
            coloured += R(p) != G(p) || G(p) != B(p);
        }
    EXPECT_EQ(coloured, 0);
    // The same scene at full share must show colour, which proves that the grey result above comes
    // from the share of 0 and not from a grey scene.
    const gfx::SurfacePtr colour = RunWith(MakeScene(48, 36), PencilSketchSettings(20, 50, 65, 5, 100), PencilGreyTable(nullptr));
    EXPECT_NE(R(At(*colour, 36, 28)), G(At(*colour, 36, 28)));  // the red corner keeps its colour
}

TEST(PencilSketch, ZeroEdgeThresholdNeverReadsTheTexture) {
    const gfx::ImagePtr src = MakeScene(50, 40);
    // The tables differ in size as well as content, 100 x 100 against 512 x 166, so equal drawings
    // also show that the table's dimensions had no effect.
    const TPencilGreyTable flat = PencilGreyTable(nullptr), striped = PencilGreyTable(StripedTexture(512, 166));
    const gfx::SurfacePtr a = RunWith(src, PencilSketchSettings(0, 50, 65, 5, 80), flat);
    const gfx::SurfacePtr b = RunWith(src, PencilSketchSettings(0, 50, 65, 5, 80), striped);
    EXPECT_TRUE(SamePixels(*a, *b));
    // With edges rare, the shading shows the texture.
    const gfx::SurfacePtr c = RunWith(src, PencilSketchSettings(200, 50, 65, 5, 80), flat);
    // Without this counterpart the equality above would also hold for a routine that ignored its
    // texture altogether.
    const gfx::SurfacePtr d = RunWith(src, PencilSketchSettings(200, 50, 65, 5, 80), striped);
    EXPECT_FALSE(SamePixels(*c, *d));
}

TEST(PencilSketch, FixedSeedReproducesTheDrawing) {
    const gfx::ImagePtr src = MakeScene(64, 48);
    auto run = [&](int seed) {
        // Only the fixed seed is set here, not RunRandom's, so equal drawings depend on
        // PencilSketch picking it up. It is switched off again after the drawing so that later
        // tests do not inherit it.
        SetFixedSeed(true, seed);
        gfx::SurfacePtr out = gfx::Surface::MakeRaster(64, 48);
        PencilSketch(src, *out, 20, 50, 65, 5, 80, false);
        SetFixedSeed(false, 0);
        return out;
    };
    const gfx::SurfacePtr a = run(7), b = run(7), c = run(8);
    EXPECT_TRUE(SamePixels(*a, *b));
    EXPECT_FALSE(SamePixels(*a, *c));
}

TEST(PencilSketch, EmptyOrCancelledRuns) {
    // A fully transparent picture gives a fully transparent result.
    const gfx::SurfacePtr clear = RunWith(MakeImage(30, 20, [](int, int) { return 0u; }), PencilSketchSettings(20, 50, 65, 5, 80),
                                          PencilGreyTable(nullptr));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) ASSERT_EQ(At(*clear, x, y), 0u);
    // A cancelled full run composes what it has and ends with the silent abort.
    RecordingHost host;
    // The flag is set before the call, so the run is already cancelled when it starts.
    Work().FCancel = true;
    gfx::SurfacePtr out = gfx::Surface::MakeRaster(30, 20);
    EXPECT_THROW(PencilSketch(MakeScene(30, 20), *out, 20, 50, 65, 5, 80, false), EAbort);
}
