/*
 * Tests the pen hatching from its parts up to whole pictures. Slider conversion is checked by
 * value, and the stroke generator is driven by hand on small synthetic planes, where BeginLine has
 * to choose the family and line before a run is split or an extent is measured. Whole runs then
 * check tone, transparency, repeatability and refused sources, partly through the statistics of
 * the last run. Two helpers the drawing relies on, the maximum filter and the single-pixel blur,
 * are tested here as well.
 */
#include "effects/drawing/U_PenHatch.h"
#include "gfx/Filters.h"
#include "tests/effects/photo/PhotoTestSupport.h"

using namespace phototest;

namespace {

// Only the full size is set and the other fields keep their defaults, so the source counts as the
// whole picture.
TPenFrame WholeFrame(int w, int h) {
    TPenFrame f;
    f.FullW = w;
    f.FullH = h;
    return f;
}

gfx::SurfacePtr RunHatch(const gfx::ImagePtr& src, int p1 = 60, int p2 = 50, int p3 = 60, int p4 = 40, int p5 = 45) {
    gfx::SurfacePtr out = gfx::Surface::MakeRaster(src->width(), src->height());
    PenHatchWith(src, *out, p1, p2, p3, p4, p5, false, WholeFrame(src->width(), src->height()));
    return out;
}

// Planes of a W x H picture for driving the stroke generator by hand.
struct Planes {
    int w, h;
    // The order of declaration matters: level is initialised first, and the constructor then
    // copies it into copy and takes its size for stop.
    std::vector<uint8_t> level, copy, stop;
    std::vector<uint32_t> color;
    Planes(int W, int H, uint8_t lv) : w(W), h(H), level(size_t(W) * H, lv), copy(level), stop(level.size(), 0) {}
    TPenHatchPlanes View(bool withColor = false) const {
        // The view holds bare pointers into the vectors, so the planes must outlive the generator
        // and must not be resized while it works. A null colour plane selects black ink.
        return {w, h, level.data(), copy.data(), stop.data(), withColor ? color.data() : nullptr};
    }
};

}  // namespace

TEST(PenHatch, SettingsFromSliders) {
    // Lengths grow with the last argument, the scale: at 2 the look-ahead is 5 x 2 = 10, the
    // shortest stroke 3 x 2 = 6 and the longest 120 x 2 = 240.
    const TPenHatchSettings v = PenHatchSettings(60, 50, 60, 40, 45, 2);
    EXPECT_FLOAT_EQ(v.ci, 0.6f);
    EXPECT_NEAR(v.Eps, -0.02, 1e-6);
    EXPECT_FLOAT_EQ(v.Phi, 22.5f);
    EXPECT_NEAR(v.T, 0.58, 1e-6);
    EXPECT_NEAR(v.Thr[3], 0.58 * 0.3, 1e-6);
    EXPECT_NEAR(v.hs, (4.4 + 3) * 2, 1e-5);
    EXPECT_EQ(v.Dil, 2);  // 3 x 0.45 x 2 = 2.7
    EXPECT_NEAR(v.ext, 0.7, 1e-5);
    EXPECT_FLOAT_EQ(v.LookAhead, 10);
    EXPECT_FLOAT_EQ(v.MinLen, 6);
    EXPECT_FLOAT_EQ(v.Lmax, 240);
    EXPECT_EQ(v.NoiseCell, 2);
    // No shading gives no threshold; the look-ahead never drops below 3 pixels; sliders are limited.
    const TPenHatchSettings w = PenHatchSettings(-3, 0, 0, 140, 0, 0.5f);
    EXPECT_EQ(w.T, 0.0f);
    EXPECT_EQ(w.ci, 0.0f);
    EXPECT_FLOAT_EQ(w.LookAhead, 3);
    EXPECT_FLOAT_EQ(w.hs, 7);
    EXPECT_EQ(w.Dil, 0);
    EXPECT_EQ(w.NoiseCell, 1);
}

TEST(PenHatch, SplitRunRules) {
    // R = 0: no extension past the run's ends, so the lengths below are the run's own.
    const TPenHatchSettings v = PenHatchSettings(0, 50, 60, 40, 0, 1);
    struct Case {
        float a, b;
        int minStrokes, maxStrokes;
    } cases[] = {
        {10, 12.9f, 0, 0},    // shorter than 3 s
        {10, 13.5f, 1, 1},    // just long enough
        {0, 119, 1, 1},       // one stroke up to 120 s
        {0, 1000, 8, 15},     // cut into segments of 0.6 .. 1.1 Lmax with gaps
    };
    for (const Case& c : cases) {
        Planes p(1200, 40, 4);
        TPHStrokeList lists[4];
        TPenHatchGen gen(p.View(), v, 1, lists);
        gen.BeginLine(2, 0);  // horizontal through the middle
        // Positions along the line count from the middle of the picture, so column 600 of the 1200
        // becomes 0 and the run 0 to 1000 is passed as -600 to 400.
        gen.SplitRun(c.a - 600, c.b - 600);
        EXPECT_GE(lists[2].Count, c.minStrokes) << c.a << ".." << c.b;
        EXPECT_LE(lists[2].Count, c.maxStrokes) << c.a << ".." << c.b;
        for (int i = 0; i < lists[2].Count; ++i) {
            const TPHStroke& s = lists[2].Items[size_t(i)];
            // Strokes of one list share a single point array; Start and Len cut out a stroke's
            // part. With fewer than two points there would be no chord to measure.
            const QPointF a = lists[2].Pts[size_t(s.Start)], b = lists[2].Pts[size_t(s.Start + s.Len - 1)];
            EXPECT_LE(std::hypot(b.x() - a.x(), b.y() - a.y()), 1.1 * 120 + 1);
            EXPECT_GE(s.Len, 2);
        }
    }
}

TEST(PenHatch, FreeExtentStopsBeforeAStopUnlessTheToneGoesOn) {
    const TPenHatchSettings v = PenHatchSettings(0, 50, 60, 40, 0, 1);  // look-ahead 5
    TPenHatchGen::TShape S;
    S.qx = 20.5;
    S.qy = 10.5;
    S.half = 15;
    // From x = 20.5 in steps of one pixel, 7 steps forward reach 27.5 and the eighth enters stop
    // column 28. Backward, 9 steps reach 11.5 and the tenth enters column 10. Without a stop the
    // half length of 15 is the limit.
    struct Case {
        const char* what;
        int stopX;       // column of stop pixels, -1 for none
        int toneFromX;   // level copy is 4 from this column on (0 elsewhere)
        double forward, backward;
    } cases[] = {
        {"no stop", -1, 0, 15, 15},
        {"stop ahead, tone ends behind it", 28, 100, 7, 15},
        {"stop ahead, tone goes on behind it", 28, 0, 15, 15},
        {"stop behind", 10, 100, 15, 9},
    };
    for (const Case& c : cases) {
        Planes p(40, 20, 4);
        for (int x = 0; x < 40; ++x)
            for (int y = 0; y < 20; ++y) p.copy[size_t(y) * 40 + x] = x >= c.toneFromX ? 4 : 0;
        if (c.stopX >= 0)
            for (int y = 0; y < 20; ++y) p.stop[size_t(y) * 40 + size_t(c.stopX)] = 1;
        TPHStrokeList lists[4];
        TPenHatchGen gen(p.View(), v, 1, lists);
        gen.BeginLine(0, 0);
        EXPECT_DOUBLE_EQ(gen.FreeExtent(S, +1), c.forward) << c.what;
        EXPECT_DOUBLE_EQ(gen.FreeExtent(S, -1), c.backward) << c.what;
    }
}

TEST(PenHatch, InkColour) {
    Planes p(2, 2, 4);
    // Stored row by row: red and grey above, a transparent pixel and half-transparent red below.
    // The alpha 0xD9 expected in each case is 0.85 x 255, rounded to 217.
    p.color = {Px(255, 0, 0), Px(128, 128, 128), 0, Px(255, 0, 0, 128)};
    struct Case {
        int ci;
        float x, y;
        bool withColor;
        uint32_t want;
    } cases[] = {
        {60, 0, 0, false, 0xD9000000u},   // no colour plane: black
        {0, 0, 0, true, 0xD9000000u},     // colour plane of ci = 0 would be black too
        {100, 0, 0, true, 0xD9D90000u},   // saturated red, at most 85 %
        {60, 1, 0, true, 0xD9414141u},    // grey: round(128 / 255 x 0.85 x 0.6 x 255) = 65
        {100, 0, 1, true, 0xD9000000u},   // transparent pixel
        {100, 1.9f, 1.2f, true, 0xD9D90000u},  // half-transparent red is red
        {100, -4, 9, true, 0xD9000000u},  // clamped into the picture: (0, 1)
    };
    for (const Case& c : cases) {
        TPHStrokeList lists[4];
        TPenHatchGen gen(p.View(c.withColor), PenHatchSettings(c.ci, 50, 60, 40, 45, 1), 1, lists);
        EXPECT_EQ(gen.InkColorAt(c.x, c.y), c.want) << c.ci << " " << c.x << "," << c.y;
    }
}

TEST(PenHatch, DarkerTonesGetMoreFamilies) {
    // Four grey bands from light to dark.
    const gfx::ImagePtr src = MakeImage(400, 200, [](int x, int) {
        // Divided by 255 the greys are 0.94, 0.51, 0.31 and 0.08. The default shading of 60 gives
        // T = 0.58, so only the first band lies above it.
        static const int g[4] = {240, 130, 80, 20};
        const int v = g[x / 100];
        return Px(v, v, v);
    });
    gfx::SurfacePtr out = RunHatch(src, 0, 0);
    const TPenHatchStats& st = LastPenHatchStats();
    EXPECT_GT(st.Strokes[0], 0);
    EXPECT_GT(st.Strokes[3], 0);
    double mean[4] = {};
    for (int b = 0; b < 4; ++b) {
        // Margins of 20 rows and 15 columns keep strokes that cross a band's border out of the
        // mean, leaving 160 x 70 pixels for each band.
        for (int y = 20; y < 180; ++y)
            for (int x = b * 100 + 15; x < b * 100 + 85; ++x) mean[b] += G(At(*out, x, y));
        mean[b] /= 160.0 * 70;
    }
    for (int b = 1; b < 4; ++b) EXPECT_LT(mean[b], mean[b - 1] - 10) << b;
    // The lightest band (tone above T) is bare paper.
    EXPECT_GT(mean[0], 235);
}

TEST(PenHatch, NoShadingDrawsNoStrokes) {
    const gfx::ImagePtr src = MakeScene(200, 150);
    // With the shading slider at 0, T is 0 and no tone can fall below a threshold, whatever the
    // other sliders say.
    RunHatch(src, 60, 50, 0);
    const TPenHatchStats& st = LastPenHatchStats();
    EXPECT_EQ(st.Strokes[0] + st.Strokes[1] + st.Strokes[2] + st.Strokes[3], 0);
}

TEST(PenHatch, SameInputSamePicture) {
    const gfx::ImagePtr src = MakeScene(240, 160);
    gfx::SurfacePtr a = RunHatch(src), b = RunHatch(src);
    // The snapshots are temporaries that live until the end of this full expression, so both pixel
    // pointers stay valid during the comparison.
    EXPECT_EQ(0, std::memcmp(a->snapshot()->pixels(), b->snapshot()->pixels(), size_t(240) * 160 * 4));
}

TEST(PenHatch, TransparencyRule) {
    const gfx::ImagePtr src = MakeSceneWithAlpha(200, 160);
    gfx::SurfacePtr out = RunHatch(src);
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 200; ++x) {
            const uint32_t in = At(*src, x, y), o = At(*out, x, y);
            // There is no partial alpha in the result: an input alpha of 9 gives an empty pixel,
            // and 10 already gives opaque paper or ink.
            if ((in >> 24) <= 9) EXPECT_EQ(o, 0u) << x << "," << y;
            else EXPECT_EQ(o >> 24, 255u) << x << "," << y;
        }
}

TEST(PenHatch, TinyOrMissingSourcesDrawNothing) {
    gfx::SurfacePtr out = gfx::Surface::MakeRaster(4, 4);
    out->canvas().clear(0xFF123456u);
    out->canvas().flush();
    PenHatchWith(nullptr, *out, 60, 50, 60, 40, 45, false, WholeFrame(4, 4));
    // A picture one pixel wide is refused just like a null source, and the colour set above must
    // survive both calls.
    PenHatchWith(MakeScene(1, 4), *out, 60, 50, 60, 40, 45, false, WholeFrame(1, 4));
    EXPECT_EQ(At(*out, 0, 0), 0xFF123456u);
}

TEST(PenToolkit, MaxFilterGrowsByItsRadius) {
    std::vector<uint8_t> p(size_t(9) * 7, 0);
    // The single value sits at (4, 3), so radius 2 must fill the square from (2, 1) to (6, 5),
    // which just fits inside the 9 x 7 plane.
    p[3 * 9 + 4] = 3;
    PenMaxFilter(p.data(), 9, 7, 2);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(p[size_t(y) * 9 + x], (std::abs(x - 4) <= 2 && std::abs(y - 3) <= 2) ? 3 : 0) << x << "," << y;
}

TEST(PenHatch, InkSampledOnDemandMatchesTheBlurredPicture) {
    const gfx::ImagePtr src = MakeSceneWithAlpha(90, 70);
    std::vector<uint32_t> px(size_t(90) * 70), blurred;
    for (int y = 0; y < 70; ++y) std::memcpy(px.data() + size_t(y) * 90, src->row(y), 90 * 4);
    blurred = px;
    // Source and target are the same buffer, so the picture is blurred in place and px keeps the
    // unblurred pixels for the single-pixel version.
    gfx::GaussianBlurPixels(reinterpret_cast<uint8_t*>(blurred.data()), 90 * 4, reinterpret_cast<uint8_t*>(blurred.data()),
                            90 * 4, 90, 70, 3.2f, 3.2f, gfx::TileMode::Clamp);
    // The two opposite corners make the blur window reach past the picture, where both versions
    // must repeat the edge pixels.
    for (const QPoint at : {QPoint(0, 0), QPoint(45, 17), QPoint(89, 69), QPoint(3, 40), QPoint(60, 2)}) {
        const uint32_t a = BlurredPixelAt(px.data(), 90, 70, at.x(), at.y(), 3.2f), b = blurred[size_t(at.y()) * 90 + at.x()];
        for (int sh = 0; sh < 32; sh += 8) EXPECT_NEAR(int((a >> sh) & 255), int((b >> sh) & 255), 1) << at.x() << "," << at.y();
    }
}
