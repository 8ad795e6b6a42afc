/*
 * Checks the crosshatch effect from its parts up to whole pictures. The early tests call the
 * slider conversion, random generator, tone curve, box smoothing and stroke tracing directly on
 * tiny inputs with hand-checkable results. The later ones render small scenes through
 * CrosshatchWith, mostly by way of RunHatch, and inspect output pixels or the stroke counts. Those
 * counts describe the latest run, so they have to be read before another picture is rendered.
 */
#include "effects/drawing/U_Crosshatch.h"
#include "gfx/Canvas.h"
#include "tests/effects/photo/PhotoTestSupport.h"

using namespace phototest;

namespace {

// Reads the source's size to make an output of equal dimensions, so src must not be null; the null
// case below therefore calls CrosshatchWith itself. The slider defaults match the first row of the
// settings table.
gfx::SurfacePtr RunHatch(const gfx::ImagePtr& src, const TPenFrame& frame = {}, int p1 = 75, int p2 = 50,
                         int p3 = 35, int p4 = 25, int p5 = 20) {
    gfx::SurfacePtr out = gfx::Surface::MakeRaster(src->width(), src->height());
    CrosshatchWith(src, *out, p1, p2, p3, p4, p5, false, frame);
    return out;
}

// Adds up the per-pass counts left by the latest run, so call it straight after the run in
// question.
int TotalStrokes() {
    int n = 0;
    for (int c : LastCrosshatchStrokes()) n += c;
    return n;
}

gfx::ImagePtr Grey(int w, int h, int v) {
    return MakeImage(w, h, [v](int, int) { return Px(v, v, v); });
}

}  // namespace

// The rows fit straight lines: s = 30 - 0.28 p1 (75 gives 9), u = (p3 - 50) / 50 (35 gives -0.3),
// L = 3 + 1.47 p4 (25 gives 39.75) and Wd = 0.3 + 0.032 p5 (20 gives 0.94). Box equals s in two
// rows but stays at 24 when s is 30.
TEST(Crosshatch, SettingsAndPassTable) {
    struct Case {
        int p1, p3, p4, p5;
        float s, u, L, Wd;
        int box;
    } cases[] = {
        {75, 35, 25, 20, 9, -0.3f, 39.75f, 0.94f, 9},
        {0, 50, 0, 0, 30, 0, 3, 0.3f, 24},
        {100, 100, 100, 100, 2, 1, 150, 3.5f, 2},
    };
    for (const Case& c : cases) {
        const TCrosshatchSettings v = CrosshatchSettings(c.p1, 50, c.p3, c.p4, c.p5);
        EXPECT_FLOAT_EQ(v.s, c.s) << c.p1;
        EXPECT_FLOAT_EQ(v.u, c.u) << c.p3;
        EXPECT_FLOAT_EQ(v.L, c.L) << c.p4;
        EXPECT_FLOAT_EQ(v.Wd, c.Wd) << c.p5;
        EXPECT_EQ(v.Box, c.box) << c.p1;
    }
    EXPECT_FLOAT_EQ(kCrosshatchPasses[0].Thr, 0.84f);
    EXPECT_FLOAT_EQ(kCrosshatchPasses[3].Offset, 135);
    EXPECT_FLOAT_EQ(kCrosshatchPasses[5].Spacing, 0.72f);
}

// Each draw advances the generator, so the three values must be taken in this order from one fresh
// instance. A changed sequence would move the strokes of rendered pictures.
TEST(Crosshatch, GeneratorSequence) {
    TCrosshatchRandom r(0x9E3779B1u);
    EXPECT_FLOAT_EQ(r.Next(), 0.25789874792099f);
    EXPECT_FLOAT_EQ(r.Next(), 0.18510597944259644f);
    EXPECT_FLOAT_EQ(r.Next(), 0.7707626819610596f);
}

TEST(Crosshatch, ToneCurve) {
    struct Case {
        int v;
        float u, want;
    } cases[] = {
        {255, -0.3f, 1.0f},      // white stays white (limited)
        {0, -0.3f, 0.0f},        // black stays black (limited)
        {128, -0.3f, 0.50243f},  // the middle barely moves
        {64, 1.0f, 0.0f},        // full contrast crushes dark greys
        {200, 0, 0.89889f},
    };
    for (const Case& c : cases) EXPECT_NEAR(CrosshatchTone(c.v, c.v, c.v, c.u), c.want, 2e-5) << c.v << " " << c.u;
}

TEST(Crosshatch, BoxSmoothing) {
    float line[5] = {0, 0, 3, 0, 0};
    CrosshatchBoxSmooth(line, 5, 1, 1);
    const float wantLine[5] = {0, 1, 1, 1, 0};  // the ends average over fewer values
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(line[i], wantLine[i]) << i;
    // The window is cut at the borders and divided by the cells it really covers: the centre 9 is
    // shared over 9 cells in the middle (1), 6 at a side (1.5) and 4 in a corner (2.25).
    float sq[9] = {0, 0, 0, 0, 9, 0, 0, 0, 0};
    CrosshatchBoxSmooth(sq, 3, 3, 1);
    const float wantSq[9] = {2.25f, 1.5f, 2.25f, 1.5f, 1, 1.5f, 2.25f, 1.5f, 2.25f};
    for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(sq[i], wantSq[i]) << i;
    // Radius 0 has to leave the values as they are.
    float keep[3] = {1, 5, 2};
    CrosshatchBoxSmooth(keep, 3, 1, 0);
    EXPECT_FLOAT_EQ(keep[1], 5);
}

// The wanted lengths fit a walk in steps of 1.5 that returns the last distance still accepted.
// From 5 going right, distance 4.5 reaches 9.5, which lands on the 0.9 half, so the result is 3.
// With a reference of 0.62, the tone 0.5 is 0.12 away and passes, while 0.9 is 0.28 away and stops
// the line.
TEST(Crosshatch, TraceStopsAtToneChangesAndTheBorder) {
    std::vector<float> tone(20, 0.5f);
    for (int x = 10; x < 20; ++x) tone[size_t(x)] = 0.9f;
    struct Case {
        float px, dx, max, t0, want;
    } cases[] = {
        {5, 1, 20, 0.5f, 3.0f},   // x 6, 8, 10: the step at 10 ends it 1.5 earlier
        {5, 1, 2, 0.5f, 2.0f},    // limit first
        {17, 1, 20, 0.9f, 1.5f},  // x 18, then 20 is outside
        {5, -1, 20, 0.5f, 4.5f},  // x 4, 2, 0, then -2 is outside
        {5, 1, 20, 0.62f, 3.0f},  // within 0.16 of the reference tone
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(CrosshatchTrace(tone.data(), 20, 1, c.px, 0, c.dx, 0, c.max, c.t0), c.want) << c.px << " " << c.dx;
}

TEST(Crosshatch, LightUniformPicturesGetNoStrokes) {
    struct Case {
        int grey;
        bool strokes;
    } cases[] = {{240, false}, {255, false}, {200, true}, {30, true}};
    for (const Case& c : cases) {
        gfx::SurfacePtr out = RunHatch(Grey(120, 90, c.grey), {}, 75, 0);
        EXPECT_EQ(TotalStrokes() > 0, c.strokes) << c.grey;
        if (!c.strokes) EXPECT_EQ(At(*out, 60, 45), 0xFFFFFFFFu) << c.grey;
    }
    // Darker tones are hatched by more passes.
    RunHatch(Grey(120, 90, 200), {}, 75, 0);
    // Copied before the next run, because the counts are replaced by each rendering. Index 5 is
    // the last pass looked at here: it stays empty at grey 200 and has strokes at grey 30.
    const std::vector<int> light = LastCrosshatchStrokes();
    RunHatch(Grey(120, 90, 30), {}, 75, 0);
    const std::vector<int> dark = LastCrosshatchStrokes();
    EXPECT_EQ(light[5], 0);
    EXPECT_GT(dark[5], 0);
}

TEST(Crosshatch, ErasedPaperIsGreyAndTheBaseShowsOtherwise) {
    const gfx::ImagePtr src = MakeScene(160, 120);
    gfx::SurfacePtr grey = RunHatch(src);
    int inked = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            const uint32_t p = At(*grey, x, y);
            ASSERT_TRUE(R(p) == G(p) && G(p) == B(p)) << x << "," << y;
            inked += G(p) < 128;
        }
    // Without a minimum of dark pixels, a blank white page would pass the grey check above.
    EXPECT_GT(inked, 500);
    TPenFrame over;
    // With clearing off, the base picture shows between the strokes. Its red exceeds its green by
    // 190, so the margin of 40 still counts paper partly darkened by ink; a quarter of the area
    // must qualify.
    over.DoClear = false;
    over.BaseImg = MakeImage(160, 120, [](int, int) { return Px(230, 40, 40); });
    gfx::SurfacePtr red = RunHatch(src, over);
    int reddish = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) reddish += R(At(*red, x, y)) > G(At(*red, x, y)) + 40;
    EXPECT_GT(reddish, 160 * 120 / 4);
}

TEST(Crosshatch, TransparencyRule) {
    const gfx::ImagePtr src = MakeSceneWithAlpha(160, 120);
    gfx::SurfacePtr out = RunHatch(src);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            const uint32_t in = At(*src, x, y), o = At(*out, x, y);
            // Partial alpha is not carried over: below 10 the pixel becomes zero, from 10 upwards
            // it becomes fully opaque.
            if ((in >> 24) < 10) ASSERT_EQ(o, 0u) << x << "," << y;
            else ASSERT_EQ(o >> 24, 255u) << x << "," << y;
        }
}

// Strokes depend on random numbers, so equal pictures require that no generator state leaks from
// one run into the next. The comparison takes rows as packed, 200 x 4 bytes each.
TEST(Crosshatch, SameInputSamePicture) {
    const gfx::ImagePtr src = MakeScene(200, 150);
    gfx::SurfacePtr a = RunHatch(src), b = RunHatch(src);
    EXPECT_EQ(0, std::memcmp(a->snapshot()->pixels(), b->snapshot()->pixels(), size_t(200) * 150 * 4));
}

// A null source or one with a side of 1 must return before touching the destination, so the fill
// colour survives both calls.
TEST(Crosshatch, TinyOrMissingSourcesDrawNothing) {
    gfx::SurfacePtr out = gfx::Surface::MakeRaster(4, 4);
    out->canvas().clear(0xFF123456u);
    out->canvas().flush();
    CrosshatchWith(nullptr, *out, 75, 50, 35, 25, 20, false, {});
    CrosshatchWith(MakeScene(1, 4), *out, 75, 50, 35, 25, 20, false, {});
    EXPECT_EQ(At(*out, 0, 0), 0xFF123456u);
}
