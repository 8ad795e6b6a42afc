/*
 * Checks the pen-drawing building blocks one by one against small hand-worked inputs: random
 * numbers and noise, mask thinning, ink colour, scale and seed, stroke lists, the stroke cap and
 * the composing of layers. The pixel tests share one path: strokes go into a TPenStrokeList,
 * PenSketchDrawRange draws a slice of the lists onto a white surface, the canvas is flushed, and
 * single pixels are read back. The progress count and the abort flag travel in a TPenDrawCtx, new
 * for each call. Only the stroke cap test touches global state, the debug log switch, and it turns
 * that off again.
 */
#include "effects/drawing/U_PenToolkit.h"
#include "core/U_DebugLog.h"
#include "gfx/Surface.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include "tests/support/TempHome.h"
#include <QFile>

using namespace phototest;

namespace {

// The control point is the midpoint of the ends, so the curve is straight, and both tail lengths
// are 0, so ink stays between the ends.
TPenStroke Line(float x0, float y0, float x1, float y1, float a = 1) {
    return {x0, y0, (x0 + x1) / 2, (y0 + y1) / 2, x1, y1, 2, 0, 0, a};
}

gfx::SurfacePtr WhiteSurface(int w, int h) {
    gfx::SurfacePtr s = PenNewSurface(w, h);
    s->canvas().clear(gfx::kWhite);
    return s;
}

// Compares with opaque white, so even a faint antialiased edge counts as ink; the surface must
// have been cleared to white first.
bool Inked(gfx::Surface& s, int x, int y) { return At(s, x, y) != 0xFFFFFFFFu; }

}  // namespace

TEST(PenToolkit, XorshiftSequence) {
    TPenRandom r(1);
    // Marsaglia's 13/17/5 sequence from 1.
    const uint32_t states[] = {270369u, 67634689u, 2647435461u, 307599695u, 2398689233u};
    for (uint32_t s : states) {
        const float v = r.Next();
        EXPECT_EQ(r.State(), s);
        // The top 24 bits of the state become the value: 270369 >> 8 = 1056, over 2^24. A float
        // holds 24 bits exactly, so the comparison can be exact and the largest result stays below
        // 1.
        EXPECT_EQ(v, float(s >> 8) / 16777216.0f);
    }
    TPenRandom big(0xFFFFFFFFu);
    for (int i = 0; i < 1000; ++i) {
        const float v = big.Next();
        ASSERT_GE(v, 0.0f);
        ASSERT_LT(v, 1.0f);
    }
}

TEST(PenToolkit, ValueNoiseHitsLatticeValuesAndIsContinuous) {
    for (int i : {-3, 0, 5})
        for (int j : {-1, 0, 7}) EXPECT_EQ(ValueNoise2D(i * 16.0f, j * 16.0f, 16, 23), ValueNoiseHash(i, j, 23));
    EXPECT_NE(ValueNoiseHash(1, 2, 23), ValueNoiseHash(1, 2, 29));
    // Across a lattice line the noise moves only a little.
    for (float y : {3.0f, 11.5f}) {
        EXPECT_NEAR(ValueNoise2D(31.999f, y, 16, 37), ValueNoise2D(32.001f, y, 16, 37), 1e-3);
        // Here y serves as the x coordinate and the line crossed is 0, where truncating instead of
        // flooring would put both sides in the same cell.
        EXPECT_NEAR(ValueNoise2D(y, -0.001f, 16, 37), ValueNoise2D(y, 0.001f, 16, 37), 1e-3);
    }
    for (int k = 0; k < 500; ++k) {
        const float v = ValueNoise2D(k * 1.37f - 200, k * 0.71f, 21, 13);
        ASSERT_GE(v, 0.0f);
        ASSERT_LT(v, 1.0f);
    }
}

TEST(PenToolkit, ThinningLeavesTheMiddleOfABar) {
    const int W = 30, H = 9;
    std::vector<uint8_t> mask(W * H, 0), depth;
    for (int y = 3; y <= 5; ++y)
        for (int x = 3; x < 27; ++x) mask[size_t(y) * W + x] = 200;
    const std::vector<uint8_t> before = mask;
    PenThin(mask, depth, W, H, 24);
    ASSERT_EQ(depth.size(), size_t(W * H));
    // The bar spans columns 3 to 26; three columns at each end are left out, as thinning may also
    // eat into the ends.
    for (int x = 6; x < 24; ++x) {
        EXPECT_EQ(mask[size_t(3) * W + x], 0) << x;
        EXPECT_EQ(mask[size_t(4) * W + x], 200) << x;
        EXPECT_EQ(mask[size_t(5) * W + x], 0) << x;
        EXPECT_EQ(depth[size_t(3) * W + x], 1) << x;
        EXPECT_EQ(depth[size_t(5) * W + x], 1) << x;
        EXPECT_EQ(depth[size_t(4) * W + x], 0) << x;
    }
    // Only pixels of the bar are removed, and every removed pixel carries its depth.
    for (size_t i = 0; i < mask.size(); ++i) {
        EXPECT_LE(mask[i], before[i]);
        // Holds both ways: a depth of 0 marks background and surviving pixels alike, so the mask
        // is needed to tell them apart.
        EXPECT_EQ(depth[i] != 0, before[i] != 0 && mask[i] == 0) << i;
    }
}

TEST(PenToolkit, ThinningOfTinyPlanesChangesNothing) {
    struct Case { int w, h; };
    for (const Case c : {Case{2, 10}, Case{10, 2}}) {
        // The depth plane starts with a wrong size and stale 9s, so it must be resized and zeroed
        // even when nothing is thinned.
        std::vector<uint8_t> mask(size_t(c.w * c.h), 255), depth(3, 9);
        PenThin(mask, depth, c.w, c.h, 24);
        EXPECT_TRUE(std::all_of(mask.begin(), mask.end(), [](uint8_t v) { return v == 255; }));
        EXPECT_EQ(depth, std::vector<uint8_t>(size_t(c.w * c.h), 0));
    }
}

TEST(PenToolkit, InkColour) {
    struct Case { float a; uint32_t alpha; };
    // Alpha is 192 times the strength, limited to 0..255: 1.2 gives 230.4, so 230, and 2 gives
    // 384, so 255.
    for (const Case c : {Case{0, 0}, Case{0.5f, 96}, Case{1, 192}, Case{1.2f, 230}, Case{2, 255}, Case{-1, 0}})
        EXPECT_EQ(PenInkColor(c.a), (c.alpha << 24) | 0x304098u) << c.a;
}

TEST(PenToolkit, ScaleAndSeedFromTheWholePicture) {
    struct Case { int w, h; float s; };
    // The scale is the longer side over 1500, held within 0.5 and 4: 900 gives 0.6, 300 gives 0.2
    // and so 0.5, 9000 gives 6 and so 4.
    for (const Case c : {Case{1500, 1000, 1.0f}, Case{600, 900, 0.6f}, Case{300, 200, 0.5f}, Case{4384, 2740, 2.9227f},
                         Case{2740, 4384, 2.9227f}, Case{3000, 2000, 2.0f}, Case{9000, 100, 4.0f}})
        EXPECT_FLOAT_EQ(PenScale(c.w, c.h), c.s) << c.w << "x" << c.h;
    EXPECT_EQ(PenSeed(1500, 1000, 0), (1500u << 16) ^ 1000u ^ 0x9E3779B9u);
    EXPECT_EQ(PenSeed(1500, 1000, 77), PenSeed(1500, 1000, 0) ^ 77u);
    EXPECT_NE(PenSeed(1500, 1000, 0), PenSeed(1000, 1500, 0));
    // A seed that comes out 0 becomes 1.
    const int zeroing = int((3u << 16) ^ 4u ^ 0x9E3779B9u);
    // The third argument equals the hash of the size, so the xor cancels to 0. A xorshift
    // generator started at 0 would return 0 forever.
    EXPECT_EQ(PenSeed(3, 4, zeroing), 1u);
}

TEST(PenToolkit, PaperTintIsBlockedAndInRange) {
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const int e = PaperTint(x, y, 4);
            ASSERT_GE(e, 0);
            ASSERT_LE(e, 6);
            EXPECT_EQ(e, PaperTint(x / 4 * 4, y / 4 * 4, 4));
        }
    // A block size of 0 acts as 1, which avoids a division by zero.
    EXPECT_EQ(PaperTint(5, 5, 0), PaperTint(5, 5, 1));
}

TEST(PenToolkit, DrawRangeCountsInStepsOf256) {
    TPenStrokeList a, b;
    for (int i = 0; i < 200; ++i) a.Add(Line(1, 1, 3, 3));
    for (int i = 0; i < 150; ++i) b.Add(Line(1, 1, 3, 3));
    // Items is the allocated capacity, not the number of strokes; Count holds that.
    EXPECT_EQ(a.Items.size(), 1024u);
    const std::vector<const TPenStrokeList*> lists{&a, &b};
    gfx::SurfacePtr s = WhiteSurface(8, 8);
    gfx::Paint pen, tail;
    pen.style = tail.style = gfx::PaintStyle::Stroke;
    struct Case { int64_t lo, hi, drawn; };
    // Ranges are half-open over the 350 joined strokes and cut at their end: 340..999 draws 10,
    // 180..350 crosses from a to b at 200, and a reversed range draws none.
    for (const Case c : {Case{10, 10, 0}, Case{20, 5, 0}, Case{0, 300, 300}, Case{180, 350, 170}, Case{340, 999, 10}}) {
        TPenDrawCtx ctx;
        PenSketchDrawRange(lists, c.lo, c.hi, s->canvas(), pen, tail, ctx);
        EXPECT_EQ(ctx.Drawn.load(), c.drawn) << c.lo << ".." << c.hi;
    }
    // An abort is seen at the first 256-stroke mark.
    TPenDrawCtx aborted;
    aborted.Abort = true;
    // The flag is set before the call, yet 256 strokes are drawn, so a caller must expect some
    // drawing after an abort. The mark falls inside b, past the first list.
    PenSketchDrawRange(lists, 0, 350, s->canvas(), pen, tail, aborted);
    EXPECT_EQ(aborted.Drawn.load(), 256);
}

TEST(PenToolkit, DrawRangeDrawsExactlyItsSliceOfTheLists) {
    // Stroke g of the concatenated lists is a short line in column 4 g + 2.
    TPenStrokeList a, b;
    for (int g = 0; g < 6; ++g) (g < 2 ? a : b).Add(Line(4.0f * g + 2, 4, 4.0f * g + 2, 12));
    const std::vector<const TPenStrokeList*> lists{&a, &b};
    gfx::SurfacePtr s = WhiteSurface(26, 16);
    gfx::Paint pen, tail;
    pen.antiAlias = true;
    pen.style = tail.style = gfx::PaintStyle::Stroke;
    TPenDrawCtx ctx;
    // The slice 1..4 takes the second stroke of a and the first two of b, so indexes must carry
    // over between lists.
    PenSketchDrawRange(lists, 1, 4, s->canvas(), pen, tail, ctx);
    s->canvas().flush();
    for (int g = 0; g < 6; ++g) EXPECT_EQ(Inked(*s, 4 * g + 2, 8), g >= 1 && g < 4) << g;
    // Ink is the pen's blue.
    const uint32_t p = At(*s, 6, 8);
    EXPECT_GT(B(p), R(p));
}

TEST(PenToolkit, TailsRunBeyondTheEndsAwayFromTheControlPoint) {
    gfx::Paint pen, tail;
    pen.antiAlias = tail.antiAlias = true;
    pen.style = tail.style = gfx::PaintStyle::Stroke;
    TPenStrokeList l;
    // The start tail of 6 covers x from 4 to 10, so x = 6 is inked; the end tail is 0, so x = 34
    // stays white.
    TPenStroke s{10, 10, 20, 10, 30, 10, 2, 6, 0, 1};  // start tail to the left
    l.Add(s);
    // With no distance from start to control point there is no direction for a tail, but the
    // stroke itself is still drawn.
    TPenStroke noTail{10, 30, 10, 30, 30, 30, 2, 6, 0, 1};  // control point on the start: no tail
    l.Add(noTail);
    gfx::SurfacePtr surf = WhiteSurface(40, 40);
    TPenDrawCtx ctx;
    PenSketchDrawRange({&l}, 0, 2, surf->canvas(), pen, tail, ctx);
    surf->canvas().flush();
    EXPECT_TRUE(Inked(*surf, 6, 10));
    EXPECT_FALSE(Inked(*surf, 34, 10));
    EXPECT_FALSE(Inked(*surf, 6, 30));
    EXPECT_TRUE(Inked(*surf, 20, 30));
}

TEST(PenToolkit, StrokeListsGrowByDoubling) {
    TPenStrokeList l;
    for (int i = 0; i < 1025; ++i) l.Add(Line(0, 0, 1, 1));
    EXPECT_EQ(l.Count, 1025);
    EXPECT_EQ(l.Items.size(), 2048u);
    TPHStrokeList ph;
    std::vector<QPointF> pts(9000, QPointF(1, 1));
    ph.Add(pts.data(), 3, 1, 0xFF000000u);
    EXPECT_EQ(ph.Pts.size(), 8192u);
    // 3 + 8190 = 8193 points, one more than 8192, which forces the doubling. Strokes refer to
    // their points by start index, so they stay valid when the pool grows.
    ph.Add(pts.data(), 8190, 1, 0xFF000000u);
    EXPECT_EQ(ph.Pts.size(), 16384u);
    EXPECT_EQ(ph.PtCount, 8193);
    EXPECT_EQ(ph.Items[1].Start, 3);
    EXPECT_EQ(ph.Items[1].Len, 8190);
}

TEST(PenToolkit, StrokeCapWidensSpacingAndLogs) {
    qltest::TempHome home;
    SetDebugLogEnabledForTesting(true);
    // The counted strokes fall as the spacing widens: n = 1000 / m^2.
    float m = 1;
    int attempts = 0;
    // The callback sees the widened m through its reference: 1000 strokes give m = sqrt(1000 /
    // 300) x 1.05 = 1.917, and the second try counts 272, within the cap.
    const int n = PenStrokeCap("PenSketch", m, [&] {
        ++attempts;
        return int(1000 / (m * m));
    }, 300);
    // Switched off before the assertions, since a failed ASSERT leaves the test at once and would
    // keep logging on for later tests.
    SetDebugLogEnabledForTesting(false);
    EXPECT_EQ(attempts, 2);
    EXPECT_LE(n, 300);
    EXPECT_NEAR(m, std::sqrt(1000.0 / 300.0) * 1.05, 1e-4);
    QFile f(home.documents() + "/Quillory_debug.log");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("PenSketch: 1000 strokes exceed the cap of 300, widening spacing x1.92"));
    // An attempt that never fits stops after six tries.
    float m2 = 1;
    int tries = 0;
    PenStrokeCap("PenHatch", m2, [&] { return ++tries, 5000; }, 300);
    EXPECT_EQ(tries, 6);
}

TEST(PenToolkit, FeedbackMultipliesLayersOntoTheBase) {
    const gfx::ImagePtr base = MakeImage(4, 4, [](int, int) { return Px(200, 100, 50); });
    gfx::SurfacePtr l0 = WhiteSurface(4, 4), l1 = WhiteSurface(4, 4);
    l0->canvas().clear(0xFF808080u);
    // Grey 128 scales each channel by 128 / 255, so 200 becomes about 100; the white layer l1
    // changes nothing.
    gfx::SurfacePtr out = PenSketchComposeFeedback(base, {l0, l1}, 1, 4, 4);
    const uint32_t p = At(*out, 1, 1);
    EXPECT_NEAR(R(p), 100, 1);
    EXPECT_NEAR(G(p), 50, 1);
    EXPECT_NEAR(B(p), 25, 1);
    EXPECT_EQ(A(p), 255);
}
