// The space-filling mosaics end to end: slider quantities, orientations, coverage, transparency,
// the effect brush, determinism at a fixed worker count, and what differs between 500, 502, 503.
#include "core/U_BrushWork.h"
#include "core/U_RunContext.h"
#include "core/U_RunRandom.h"
#include "core/U_WorkState.h"
#include "core/U_Workers.h"
#include "effects/stylize/U_SpaceFilling.h"
#include "effects/stylize/U_SpaceFillingCircles.h"
#include "effects/stylize/U_SpaceFillingDots.h"
#include "effects/stylize/U_SpaceFillingTriangles.h"
#include "../photo/PhotoTestSupport.h"
#include "gfx/Canvas.h"
#include <gtest/gtest.h>
#include <memory>

using namespace phototest;

namespace {

// Four flat regions with hard borders and a soft ramp, the kind of picture mosaics are made of.
gfx::ImagePtr Regions(int w, int h) {
    return MakeImage(w, h, [w, h](int x, int y) {
        if (x < w / 2 && y < h / 2) return Px(200, 40, 40);
        if (x >= w / 2 && y < h / 2) return Px(40, 160, 60);
        if (x < w / 3) return Px(30, 30, 200);
        return Px(120 + x * 100 / w, 120, 60 + y * 60 / h);
    });
}

QByteArray PixelsOf(gfx::Surface& s) {
    QByteArray out;
    for (int y = 0; y < s.height(); ++y) out.append(reinterpret_cast<const char*>(s.row(y)), s.width() * 4);
    return out;
}

using TProc = void (*)(const gfx::ImagePtr&, gfx::Surface&, int, int, int, int, int, bool);

gfx::SurfacePtr RunSfd(TProc proc, const gfx::ImagePtr& src, int p1, int p2, int p3, int p4, int p5, bool preview = false,
                    uint32_t pivotSeed = 7) {
    RunRandom().SetSeed(pivotSeed);
    return RunEffect(proc, src, p1, p2, p3, p4, p5, preview);
}

class SpaceFilling : public ::testing::Test {
protected:
    void SetUp() override { SetEffectThreadCount(3); }
    void TearDown() override {
        SetEffectThreadCount(0);
        SetBrushWork(TBrushWork{});
        Work().FDrawContourChecked = false;
        Work().FContourColor = 0xFF000000u;
    }
};

TSFDRunStats Stats(TSFDShape shape, const gfx::ImagePtr& src, int p1, int p2, int p3) {
    RunRandom().SetSeed(3);
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(src->width(), src->height());
    TSFDRunStats st;
    RunSpaceFilling(shape, src, *s, p1, p2, p3, 35, 25, false, &st);
    return st;
}

int Darkness(gfx::Surface& s) {
    int64_t d = 0;
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x) d += 255 - G(At(s, x, y));
    return int(d / (int64_t(s.width()) * s.height()));
}

TEST(SpaceFillingSettings, SliderQuantities) {
    struct Case { int p[5]; int w, h; bool preview; int T0; float Hmin, Hmax, TolSq; int Rmax, Levels; } cases[] = {
        // Defaults of 500 on a large picture, full run: sizes divided by 1.5.
        {{20, 20, 80, 35, 25}, 2000, 1500, false, 4100, float(float(0.2 * 6.5 + 1.5) / 1.5), float(float(0.8 * 58 + 2) / 1.5),
         float((0.35 * 115 + 5) * (0.35 * 115 + 5)), 6, 40},
        // Hmin above 0.7 Hmax becomes max(1.5, Hmax / 2); a full run then divides both.
        {{0, 100, 0, 0, 100}, 2000, 1500, false, 500, 1.0f, 1.3333334f, 25.0f, 14, 4},
        // A preview keeps the sizes; a small picture limits Hmax to 0.45 of its short side.
        {{100, 0, 100, 100, 0}, 60, 40, true, 18500, 1.5f, 18.0f, 14400.0f, 4, 35},
    };
    for (const Case& c : cases) {
        const TSFDSettings s = SFDSettings(c.p[0], c.p[1], c.p[2], c.p[3], c.p[4], c.w, c.h, c.preview);
        EXPECT_EQ(s.T0, c.T0);
        EXPECT_FLOAT_EQ(s.Hmin, c.Hmin);
        EXPECT_FLOAT_EQ(s.Hmax, c.Hmax);
        EXPECT_FLOAT_EQ(s.TolSq, c.TolSq);
        EXPECT_EQ(s.Rmax, c.Rmax);
        EXPECT_EQ(s.Levels, c.Levels) << c.p[1] << " " << c.p[2];
    }
}

TEST(SpaceFillingSettings, OrientationsPerSize) {
    struct Case { float half; int rmax, n; } cases[] = {
        {2, 14, 1}, {2.01f, 14, 14}, {5, 14, 14}, {5.5f, 14, 5}, {12, 4, 4}, {12.5f, 14, 3}, {25, 14, 3}, {25.5f, 14, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(SFDNumRotations(c.half, c.rmax), c.n) << c.half;
}

TEST_F(SpaceFilling, TooSmallPictureOrDestinationIsLeftAlone) {
    // A picture under the minimum size, and destinations narrower or lower than the picture.
    struct Case { int sw, sh, dw, dh; } cases[] = {{3, 100, 3, 100}, {60, 40, 30, 40}, {60, 40, 60, 20}};
    for (const Case& c : cases) {
        const gfx::ImagePtr src = MakeImage(c.sw, c.sh, [](int, int) { return Px(10, 20, 30); });
        gfx::SurfacePtr s = gfx::Surface::MakeRaster(c.dw, c.dh);
        for (TProc proc : {SpaceFillingDots, SpaceFillingCircles, SpaceFillingTriangles})
            for (bool preview : {false, true}) {
                s->canvas().clear(0xFF123456u);
                s->canvas().flush();
                proc(src, *s, 20, 20, 80, 35, 25, preview);
                EXPECT_EQ(At(*s, 1, c.dh / 2), 0xFF123456u) << c.sw << " " << c.dw << " " << c.dh << " " << preview;
            }
    }
}

TEST_F(SpaceFilling, EveryOpaquePixelIsCoveredAndTransparentOnesStayEmpty) {
    // Top quarter alpha 0..127, then a band of alpha 128..254, then opaque.
    const int w = 80, h = 64;
    const gfx::ImagePtr src = MakeImage(w, h, [](int x, int y) {
        if (y < 16) return Px(200, 100, 50, (x * 127) / 79);
        if (y < 32) return Px(60, 180, 90, 128 + (x * 126) / 79);
        return Px(40 + x, 90, 160 - y);
    });
    for (TProc proc : {SpaceFillingDots, SpaceFillingCircles, SpaceFillingTriangles}) {
        gfx::SurfacePtr s = RunSfd(proc, src, 0, 20, 30, 35, 25);
        int holes = 0, filledTransparent = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int a = A(At(*s, x, y));
                if (y < 16 && a > 40) ++filledTransparent;
                if (y >= 16 && a == 0) ++holes;
            }
        // Anti-aliased rims of shapes next to the transparent part may bleed by a fraction of a pixel.
        EXPECT_LE(filledTransparent, w) << "shapes over transparent pixels";
        EXPECT_EQ(holes, 0) << "pixels with alpha >= 128 left empty";
    }
}

TEST_F(SpaceFilling, ShapesNeverOverlapAndEveryWorkablePixelEndsCovered) {
    const gfx::ImagePtr src = Regions(80, 60);
    for (TSFDShape shape : {TSFDShape::Square, TSFDShape::Disc, TSFDShape::Triangle}) {
        const TSFDRunStats st = Stats(shape, src, 0, 20, 60);
        EXPECT_EQ(st.Workable, 80 * 60);
        EXPECT_EQ(st.Covered, st.Workable);
        EXPECT_EQ(st.Overlaps, 0) << "a pixel was marked by two shapes";
        EXPECT_GT(st.Shapes, 20);
        // Gaps too narrow for the smallest shape are left to the last pass, pixel by pixel.
        EXPECT_LT(st.Leftovers, st.Workable / 4) << "shapes, not single pixels, cover most of the picture";
    }
}

TEST_F(SpaceFilling, NothingWorkableMeansNoShape) {
    SetBrushWork({std::make_shared<std::vector<int>>(12, 100000), 4, 3});
    const TSFDRunStats st = Stats(TSFDShape::Square, Regions(64, 48), 0, 20, 60);
    EXPECT_EQ(st.Workable, 0);
    EXPECT_EQ(st.Shapes, 0);
    EXPECT_EQ(st.Leftovers, 0);
}

TEST_F(SpaceFilling, OutlinesOfDiscsAreThickerAndDrawnOnceAtTheContourAlpha) {
    const gfx::ImagePtr white = MakeImage(64, 48, [](int, int) { return Px(255, 255, 255); });
    Work().FDrawContourChecked = true;
    Work().FContourColor = 0xFF000000u;
    // Tiny shapes: discs keep a 2.5-pixel outline, squares and triangles go down to 0.5.
    gfx::SurfacePtr disc = RunSfd(SpaceFillingCircles, white, 0, 0, 0, 35, 25);
    gfx::SurfacePtr square = RunSfd(SpaceFillingDots, white, 0, 0, 0, 35, 25);
    gfx::SurfacePtr tri = RunSfd(SpaceFillingTriangles, white, 0, 0, 0, 35, 25);
    EXPECT_GT(Darkness(*disc), 2 * Darkness(*square));
    EXPECT_GT(Darkness(*disc), 2 * Darkness(*tri));
    EXPECT_GT(Darkness(*square), 10);
    // Half-transparent black: overlapping outlines still darken only once, to about half.
    Work().FContourColor = 0x80000000u;
    gfx::SurfacePtr half = RunSfd(SpaceFillingCircles, white, 0, 0, 0, 35, 25);
    int darkest = 255;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) darkest = std::min(darkest, G(At(*half, x, y)));
    EXPECT_GE(darkest, 124);
    EXPECT_LE(darkest, 130);
}

TEST_F(SpaceFilling, FlatRegionsGetTheirOwnColourAndBordersAreRespected) {
    const gfx::ImagePtr src = Regions(120, 90);
    gfx::SurfacePtr s = RunSfd(SpaceFillingDots, src, 20, 20, 80, 35, 25);
    // Well inside each flat region the mosaic shows that region's colour.
    EXPECT_EQ(At(*s, 20, 20), Px(200, 40, 40));
    EXPECT_EQ(At(*s, 100, 20), Px(40, 160, 60));
    EXPECT_EQ(At(*s, 15, 75), Px(30, 30, 200));
}

TEST_F(SpaceFilling, FixedWorkerCountRepeatsTheRun) {
    const gfx::ImagePtr src = Regions(64, 48);
    for (TProc proc : {SpaceFillingDots, SpaceFillingCircles, SpaceFillingTriangles}) {
        for (bool preview : {false, true}) {
            gfx::SurfacePtr a = RunSfd(proc, src, 0, 20, 60, 35, 25, preview);
            gfx::SurfacePtr b = RunSfd(proc, src, 0, 20, 60, 35, 25, preview);
            EXPECT_EQ(PixelsOf(*a), PixelsOf(*b)) << "preview " << preview;
        }
    }
}

TEST_F(SpaceFilling, BrushExcludingEverythingDrawsNothing) {
    const gfx::ImagePtr src = Regions(64, 48);
    // Every cell is far from the brush.
    SetBrushWork({std::make_shared<std::vector<int>>(12, 100000), 4, 3});
    gfx::SurfacePtr s = RunSfd(SpaceFillingDots, src, 10, 20, 60, 35, 25);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(At(*s, x, y), 0xFFFFFFFFu) << x << "," << y;
}

TEST_F(SpaceFilling, OnlySquaresKeepToTheBrushGrid) {
    const gfx::ImagePtr src = Regions(64, 48);
    // Left half of the cells allowed, right half far away.
    auto dist = std::make_shared<std::vector<int>>(12, 0);
    for (int cy = 0; cy < 3; ++cy)
        for (int cx = 2; cx < 4; ++cx) (*dist)[cy * 4 + cx] = 100000;
    SetBrushWork({dist, 4, 3});
    gfx::SurfacePtr sq = RunSfd(SpaceFillingDots, src, 10, 20, 60, 35, 25);
    EXPECT_EQ(At(*sq, 60, 10), 0xFFFFFFFFu) << "excluded cell stays white";
    EXPECT_NE(At(*sq, 5, 5), 0xFFFFFFFFu);
    for (TProc proc : {SpaceFillingCircles, SpaceFillingTriangles}) {
        gfx::SurfacePtr s = RunSfd(proc, src, 10, 20, 60, 35, 25);
        EXPECT_NE(At(*s, 60, 10), 0xFFFFFFFFu) << "discs and triangles fill the whole picture";
    }
}

TEST_F(SpaceFilling, DiscsIgnoreTheOrientationSlider) {
    const gfx::ImagePtr src = Regions(64, 48);
    gfx::SurfacePtr a = RunSfd(SpaceFillingCircles, src, 0, 30, 80, 35, 0);
    gfx::SurfacePtr b = RunSfd(SpaceFillingCircles, src, 0, 30, 80, 35, 100);
    EXPECT_EQ(PixelsOf(*a), PixelsOf(*b));
    gfx::SurfacePtr c = RunSfd(SpaceFillingDots, src, 0, 30, 80, 35, 0);
    gfx::SurfacePtr d = RunSfd(SpaceFillingDots, src, 0, 30, 80, 35, 100);
    EXPECT_NE(PixelsOf(*c), PixelsOf(*d)) << "squares do use it";
}

TEST_F(SpaceFilling, PreviewReturnsThePictureAtItsOwnSize) {
    const gfx::ImagePtr src = Regions(64, 48);
    gfx::SurfacePtr s = RunSfd(SpaceFillingTriangles, src, 0, 30, 50, 35, 25, true);
    ASSERT_EQ(s->width(), 64);
    ASSERT_EQ(s->height(), 48);
    EXPECT_NEAR(R(At(*s, 10, 10)), 200, 30);
    EXPECT_NEAR(G(At(*s, 10, 10)), 40, 30);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(A(At(*s, x, y)), 255) << x << "," << y;
}

// Pixels lighter by more than 12 luma levels than both neighbours across or both along: a light
// line, where the start canvas shows through between two shapes.
int LightSeams(gfx::Surface& s) {
    auto luma = [&](int x, int y) {
        const uint32_t p = At(s, x, y);
        return (299 * R(p) + 587 * G(p) + 114 * B(p)) / 1000;
    };
    int seams = 0;
    for (int y = 1; y < s.height() - 1; ++y)
        for (int x = 1; x < s.width() - 1; ++x) {
            const int l = luma(x, y);
            if ((l > luma(x - 1, y) + 12 && l > luma(x + 1, y) + 12) ||
                (l > luma(x, y - 1) + 12 && l > luma(x, y + 1) + 12))
                ++seams;
        }
    return seams;
}

TEST_F(SpaceFilling, NeighbouringShapesLeaveNoLightSeams) {
    // Two dark flat colours in wide bands on the white start canvas: every shape is flat, so a
    // pixel lighter than its neighbours on both sides can only be canvas showing through.
    const gfx::ImagePtr src = MakeImage(160, 120, [](int x, int) {
        return (x / 40) % 2 ? Px(30, 70, 60) : Px(70, 30, 90);
    });
    struct Case { TProc proc; const char* name; int p[5]; } cases[] = {
        {SpaceFillingTriangles, "triangles", {10, 30, 50, 35, 25}},
        {SpaceFillingTriangles, "small triangles", {10, 0, 20, 35, 25}},
    };
    for (const Case& c : cases)
        for (bool preview : {false, true}) {
            gfx::SurfacePtr s = RunSfd(c.proc, src, c.p[0], c.p[1], c.p[2], c.p[3], c.p[4], preview);
            EXPECT_EQ(LightSeams(*s), 0) << c.name << (preview ? " preview" : " full run");
        }
}

TEST_F(SpaceFilling, APreviewTriesItsShareOfTheWholePicture) {
    // The same cut-out, previewed alone and as a part of pictures of 1 and 4 times its area.
    const gfx::ImagePtr cut = Regions(64, 48);
    auto preview = [&](const gfx::ImagePtr& whole, TSFDRunStats& st) {
        auto ctx = std::make_shared<TRunContext>();
        ctx->IsPreview = true;
        ctx->WholeSource = whole;
        TRunContextScope scope(ctx);
        RunRandom().SetSeed(3);
        gfx::SurfacePtr s = gfx::Surface::MakeRaster(cut->width(), cut->height());
        RunSpaceFilling(TSFDShape::Triangle, cut, *s, 10, 30, 50, 35, 25, true, &st);
        return PixelsOf(*s);
    };
    TSFDRunStats alone, same, quarter;
    const QByteArray a = preview(nullptr, alone), b = preview(cut, same);
    preview(Regions(128, 96), quarter);
    EXPECT_EQ(a, b) << "a preview of the whole picture keeps every trial";
    EXPECT_EQ(alone.Trials, same.Trials);
    EXPECT_LT(quarter.Trials, alone.Trials * 3 / 10);
    EXPECT_EQ(quarter.Covered, quarter.Workable) << "fewer trials still cover every pixel";
}

// Flat islands are tried ahead in parallel batches; whatever the batch, the picture and the counts
// must be those of trying them one by one (batch 1), for every shape, with islands that overlap,
// crowd one another and take the generator's angles in turn.
TEST_F(SpaceFilling, IslandBatchesGiveTheOneByOnePicture) {
    const gfx::ImagePtr src = MakeImage(100, 76, [](int x, int y) {
        if ((x / 37 + y / 29) % 3 == 0) return Px(200, 40, 40);
        if ((x / 23 + y / 41) % 2 == 0) return Px(40, 160, 60);
        return Px(120 + (x * 7 + y * 3) % 9, 120, 60);
    });
    for (TSFDShape shape : {TSFDShape::Square, TSFDShape::Disc, TSFDShape::Triangle})
        for (bool preview : {false, true}) {
            QByteArray pictures[3];
            TSFDRunStats stats[3];
            const int batches[3] = {1, 3, 0};
            for (int b = 0; b < 3; ++b) {
                SetSFDIslandBatchForTesting(batches[b]);
                RunRandom().SetSeed(5);
                gfx::SurfacePtr s = gfx::Surface::MakeRaster(src->width(), src->height());
                RunSpaceFilling(shape, src, *s, 0, 10, 100, 35, 25, preview, &stats[b]);
                pictures[b] = PixelsOf(*s);
            }
            SetSFDIslandBatchForTesting(0);
            for (int b = 1; b < 3; ++b) {
                EXPECT_EQ(pictures[b], pictures[0]) << int(shape) << " batch " << batches[b] << " preview " << preview;
                EXPECT_EQ(stats[b].Shapes, stats[0].Shapes);
                EXPECT_EQ(stats[b].Covered, stats[0].Covered);
                EXPECT_EQ(stats[b].Trials, stats[0].Trials);
            }
        }
}

}  // namespace
