// The painter bridges with recording stand-ins for the engines: the values each effect hands on,
// alpha, progress, cancellation, and what a palette-knife run leaves as picture, pending vector
// result and vector document.
#include "painters/U_PainterBridge.h"
#include "core/U_EffectHost.h"
#include "tests/painters/PainterTestPictures.h"
#include "core/U_EffectProgress.h"
#include "core/U_EffectSeed.h"
#include "core/U_EffectServices.h"
#include "core/U_EffectTypes.h"
#include "core/U_KeptPicture.h"
#include "core/U_RunContext.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "gfx/Canvas.h"
#include "vector/U_VectDocument.h"
#include "vector/U_VectPending.h"
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <gtest/gtest.h>

namespace {

struct TRecHost : IEffectHost {
    std::vector<int> Progress;
    void UpdateProgressBar(int p) override { Progress.push_back(p); }
};

// Premultiplied BGRA picture, every pixel (b, g, r, a) unpremultiplied.
gfx::ImagePtr Picture(int w, int h, uint8_t b, uint8_t g, uint8_t r, uint8_t a = 255) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        // Integer division rounds down, so a premultiplied colour byte cannot exceed its alpha:
        // 200 at alpha 128 gives 25600 / 255 = 100. At alpha 255 the value comes through
        // unchanged.
        px[i] = uint8_t(b * a / 255);
        px[i + 1] = uint8_t(g * a / 255);
        px[i + 2] = uint8_t(r * a / 255);
        px[i + 3] = a;
    }
    return gfx::Image::CopyPixels(w, h, px.data(), size_t(w) * 4);
}

// Goes through row(y), so it holds whatever the row stride is. The four bytes read blue, green,
// red, alpha, which is why the checks below find red at index 2 and alpha at index 3.
const uint8_t* PixelAt(const gfx::ImagePtr& img, int x, int y) { return img->row(y) + size_t(x) * 4; }

// Engines, services, host and Work() are shared by the whole process, so anything a test replaces
// would reach the next test if it were not put back here.
class PainterBridge : public ::testing::Test {
protected:
    void SetUp() override {
        // RunKnife asks IsUiThread() inside the commit, so the thread running the test has to be
        // registered as the interface thread before any effect starts.
        SetUiThread();
        ResetEffectProgressForTesting();
        saved_ = PainterEngines();
        savedCommit_ = EffectServices().CommitPendingVectorRegions;
        // Each read moves the clock on by 2000, so two reads never give the same time and progress
        // tests need no real waiting. The lambda reads tick_ through this, which ties it to the
        // life of the fixture.
        SetEffectTickSourceForTesting([this] { return tick_ += 2000; });
    }
    void TearDown() override {
        PainterEngines() = saved_;
        EffectServices().CommitPendingVectorRegions = savedCommit_;
        SetEffectTickSourceForTesting(nullptr);
        // Hosts are locals of the test bodies, already destroyed at this point. The pointer is
        // cleared before the queue is served below.
        SetEffectHost(nullptr);
        Work().FCancel = false;
        Work().FPaletteKnifeVector = false;
        ProcessQueuedUiCalls();
        ClearPendingVector();
        ResetVectorDocumentForTesting();
        ResetEffectProgressForTesting();
    }
    TPainterEngines saved_;
    std::function<gfx::ImagePtr(bool)> savedCommit_;
    uint32_t tick_ = 0;
};

// The -1 entries lie outside the 0 to 255 range of a mean colour, so an engine that was handed no
// mean cannot pass for one handed black. Called separates a run that handed on zeros from one that
// never reached the engine.
struct TGot {
    int V[5] = {};
    int Mean[3] = {-1, -1, -1};
    bool Called = false;
};

// Stand-ins that record their values and hand back their source.
void RecordingEngines(TGot& got) {
    TPainterEngines& e = PainterEngines();
    // Captured by value in the engine lambdas because it is a local of this function, while got
    // stays a reference to the test's record and must outlive the runs. Handing the source back
    // gives the effect a picture of the right size to draw.
    auto keep = [&got](const TOPImage& s, TOPImage& d, int a, int b, int c, int dd, int ee) {
        got = {{a, b, c, dd, ee}, {-1, -1, -1}, true};
        d = s;
    };
    e.Knife = [keep](const TOPImage& s, TOPImage& d, int a, int b, int c, int dd, int ee, const TOPProgress&,
                     const std::vector<TOPBrush>&, const TOPQuadSink&) { keep(s, d, a, b, c, dd, ee); };
    e.Strokes = [keep](const TOPImage& s, TOPImage& d, int a, int b, int c, int dd, int ee, bool, const TOPProgress&,
                       bool) { keep(s, d, a, b, c, dd, ee); };
    e.Watercolor = [keep, &got](const TOPImage& s, TOPImage& d, int a, int b, int c, int dd, int ee, int r, int g,
                                int bl, const TOPProgress&) {
        // The call to keep overwrites the whole record and sets the means to -1, so the means must
        // be written after it. They are stored red first, unlike the pixel bytes.
        keep(s, d, a, b, c, dd, ee);
        got.Mean[0] = r, got.Mean[1] = g, got.Mean[2] = bl;
    };
    e.Stamps = [keep, &got](const TOPImage& s, TOPImage& d, int a, int b, int c, int dd, int ee, int r, int g, int bl,
                            const TOPProgress&, const std::vector<TOPBrush>&) {
        keep(s, d, a, b, c, dd, ee);
        got.Mean[0] = r, got.Mean[1] = g, got.Mean[2] = bl;
    };
}

}  // namespace

TEST(MapSlider, Table) {
    struct Case {
        int P, A, B, Want;
    };
    // The wanted values lie on two straight lines, from (0, 0) to (B, A) and on to (100, 255),
    // with P held to 0..100 and the result rounded to nearest. For 4, 20, 8: 4 * 20 / 8 = 10. For
    // 54, 80, 31: 80 + 23 * 175 / 69 = 138.3, so 138. With A and B both 0 only the second line is
    // left, and 50 gives 127.5, so 128.
    const Case cases[] = {{-5, 20, 8, 0}, {0, 20, 8, 0}, {8, 20, 8, 20}, {31, 80, 31, 80}, {50, 0, 0, 128},
                          {100, 0, 0, 255}, {100, 200, 78, 255}, {150, 20, 8, 255}, {4, 20, 8, 10}, {54, 80, 31, 138}};
    for (const Case& c : cases) EXPECT_EQ(MapSlider(c.P, c.A, c.B), c.Want) << c.P << " " << c.A << " " << c.B;
}

TEST(DrawOPImageOnSurface, AlphaPlaneGivesValidPremultipliedPixels) {
    TOPImage img;
    InitOPImage(img, 3, 1);
    // Three bytes a pixel, so the pixels begin with 200, 203 and 206; the middle one is the 203
    // expected below.
    for (size_t i = 0; i < 9; ++i) img.Px[i] = uint8_t(200 + i);
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(3, 1);
    DrawOPImageOnSurface(img, {0, 128, 255}, 3, 1, *s);
    const gfx::ImagePtr out = s->snapshot();
    const uint8_t* p = out->row(0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(p[k], 0) << "alpha 0 is transparent black";
    // The middle pixel is scaled by its alpha and rounded down: 203 * 128 / 255 = 101.
    EXPECT_EQ(p[4], 203 * 128 / 255);
    EXPECT_EQ(p[7], 128);
    // The rule of premultiplied pixels: no colour byte may be larger than the alpha of its pixel.
    for (int x = 0; x < 3; ++x)
        for (int c = 0; c < 3; ++c) EXPECT_LE(p[4 * x + c], p[4 * x + 3]);
    // Draws on the same surface again, so the first pixel, left transparent by the first call, has
    // to be replaced as well.
    DrawOPImageOnSurface(img, {}, 3, 1, *s);
    EXPECT_EQ(s->snapshot()->row(0)[3], 255) << "without a plane the picture is opaque";
    EXPECT_EQ(s->snapshot()->row(0)[0], 200);
}

// Opaque rows go eight pixels a step where the processor allows: every width around the step's end
// and its tail, from a picture as wide as the result and from a wider one, against the bytes one
// by one.
TEST(DrawOPImageOnSurface, OpaqueRowsAtEveryTailLength) {
    for (int w : {1, 7, 8, 9, 10, 11, 12, 17, 18, 19, 25, 26, 33, 64, 67})
        for (int extra : {0, 5}) {
            TOPImage img;
            // With extra at 5 the picture's rows are longer than the result's, so a copy that ran
            // on from one row into the next would go wrong from the second row.
            InitOPImage(img, w + extra, 3);
            // 37 is odd, so any 256 consecutive bytes are all different, and a byte shifted or
            // swapped within a row shows up as a mismatch.
            for (size_t i = 0; i < img.Px.size(); ++i) img.Px[i] = uint8_t(i * 37 + 11);
            gfx::SurfacePtr s = gfx::Surface::MakeRaster(w, 4);
            DrawOPImageOnSurface(img, {}, w, 4, *s);
            const gfx::ImagePtr out = s->snapshot();
            // The surface's fourth row lies below the picture: transparent.
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint8_t* p = out->row(y) + size_t(x) * 4;
                    for (int c = 0; c < 4; ++c) {
                        // The row test comes first so that OPImageRow is not asked for row 3 of a
                        // picture with only three rows. The source has three bytes a pixel and the
                        // surface four, hence 3 * x + c against p[c].
                        const int want = y == 3 ? 0 : c == 3 ? 255 : OPImageRow(img, y)[3 * x + c];
                        ASSERT_EQ(p[c], want) << w << "+" << extra << " at " << x << "," << y << " byte " << c;
                    }
                }
        }
}

TEST(AtlasBrushMasks, CellsFollowTheSheetWidth) {
    // 512 x 1024: two cells a row. Cell k carries alpha 10 + k.
    std::vector<uint8_t> px(size_t(512) * 1024 * 4, 0);
    // The cell number is the row of cells times two plus the column: x 300, y 600 lies in cell 2 *
    // 2 + 1 = 5 and carries alpha 15.
    for (int y = 0; y < 1024; ++y)
        for (int x = 0; x < 512; ++x) px[(size_t(y) * 512 + size_t(x)) * 4 + 3] = uint8_t(10 + (y / 256) * 2 + x / 256);
    const gfx::ImagePtr narrow = gfx::Image::CopyPixels(512, 1024, px.data(), 512 * 4);
    // The limit of 100 is above the eight cells the sheet holds, so the sheet's size decides the
    // count; the call with 3 further down shows the limit deciding.
    const auto masks = AtlasBrushMasks(narrow, 100);
    ASSERT_EQ(masks.size(), 8u);
    for (size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(masks[k][0], 10 + k) << k;
        // Index 65535 is the last byte of a 256 x 256 mask. Checking the first and last bytes
        // catches a cell cut from the wrong place at either corner.
        EXPECT_EQ(masks[k][65535], 10 + k) << k;
    }
    EXPECT_EQ(AtlasBrushMasks(narrow, 3).size(), 3u);
    const gfx::ImagePtr wide = Picture(2048, 1024, 0, 0, 0, 255);
    // 2048 / 256 = 8 cells across and 1024 / 256 = 4 down make 32, below the limit of 40.
    EXPECT_EQ(AtlasBrushMasks(wide, 40).size(), 32u);
    // One pixel short of a cell's width, so no whole cell fits and the list is empty.
    EXPECT_TRUE(AtlasBrushMasks(Picture(255, 1024, 0, 0, 0), 5).empty());
    const auto brushes = BrushesFromAtlas(wide, 1);
    ASSERT_EQ(brushes.size(), 1u);
    EXPECT_EQ(brushes[0].Px[0], 0) << "mask 255 becomes black colour bytes";
    EXPECT_EQ(brushes[0].Px[3], 255);
}

TEST(QuadRegion, OpaqueParallelogramWithOneStraightLoop) {
    // The colour goes in without alpha and comes out with 0xFF on top. The area is base 10 times
    // height 5. Three segments are enough for four corners because the edge back to Start is
    // implied.
    const TVectorizeRegion r = QuadRegion({{0, 0}, {10, 0}, {12, 5}, {2, 5}}, 0x123456);
    EXPECT_EQ(r.Color, 0xFF123456u);
    EXPECT_EQ(r.Area, 50);
    ASSERT_EQ(r.Loops.size(), 1u);
    EXPECT_EQ(r.Loops[0].Start, QPointF(0, 0));
    ASSERT_EQ(r.Loops[0].Segments.size(), 3u);
    for (const TVectorizeSegment& s : r.Loops[0].Segments) EXPECT_FALSE(s.IsCurve);
    EXPECT_EQ(r.Loops[0].Segments[2].P, QPointF(2, 5));
}

TEST_F(PainterBridge, ValuesHandedOnByEveryEffect) {
    TGot got;
    RecordingEngines(got);
    TCameraStyleParams camParams;
    bool camIllustration = false;
    PainterEngines().Camera = [&](const TOPImage& s, TOPImage& d, bool ill, const TCameraStyleParams& p, int, int, int,
                                  const TCameraStyleProgress&) {
        camParams = p;
        camIllustration = ill;
        got.Called = true;
        d = s;
    };
    struct Case {
        TEffectProc Proc;
        int P[5];
        int Want[5];
    };
    // The first palette-knife row follows the MapSlider lines for values 1, 2 and 5: 8 gives 20,
    // 31 gives 80, 12 gives 30. Value 3 passes through, held to 0..100, so 150 becomes 100. Value
    // 4 runs backwards: slider 100 gives 0 and slider 0 gives 255.
    const Case cases[] = {
        {PaletteKnife, {8, 31, 25, 100, 12}, {20, 80, 25, 0, 30}},
        {PaletteKnife, {0, 100, 150, 0, -4}, {0, 255, 100, 255, 0}},
        {ImpressionistEffect, {20, 20, 50, 51, 51}, {50, 50, 50, 130, 130}},
        {Watercolor3Effect, {35, 43, 25, 55, 20}, {90, 110, 25, 140, 50}},
        {OldBrushstrokes, {4, 78, -3, 12, 75}, {10, 200, 0, 30, 190}},
    };
    const gfx::ImagePtr src = Picture(8, 6, 10, 20, 30);
    for (const Case& c : cases) {
        gfx::SurfacePtr d = gfx::Surface::MakeRaster(8, 6);
        // Clears Called and the values of the case before, so an effect that does not reach its
        // engine cannot pass on old results.
        got = {};
        c.Proc(src, *d, c.P[0], c.P[1], c.P[2], c.P[3], c.P[4], true);
        ASSERT_TRUE(got.Called);
        for (int k = 0; k < 5; ++k) EXPECT_EQ(got.V[k], c.Want[k]) << "case P1 " << c.P[0] << " value " << k + 1;
    }
    for (int mode = 0; mode < 2; ++mode) {
        gfx::SurfacePtr d = gfx::Surface::MakeRaster(8, 6);
        got = {};
        (mode ? CameraIllustrationEffect : CameraWatercolorEffect)(src, *d, 30, 40, 50, 60, 70, true);
        ASSERT_TRUE(got.Called);
        TCameraStyleParams want = CameraStyleParamsFromUI(mode == 1, 30, 40, 50, 60, 70);
        // The effect hands the seed on through EffectSeed, so the expected parameters need the
        // same step before the two structures are compared byte for byte.
        want.Seed = EffectSeed(want.Seed);
        EXPECT_EQ(std::memcmp(&camParams, &want, sizeof want), 0) << "mode " << mode;
        EXPECT_EQ(camIllustration, mode == 1);
    }
}

TEST_F(PainterBridge, MeanColourIsThePlainIntegerMean) {
    TGot got;
    RecordingEngines(got);
    // Blue 10, 10, 11 (mean 10.33), green 0, 0, 2, red 255 each.
    std::vector<uint8_t> px = {10, 0, 255, 255, 10, 0, 255, 255, 11, 2, 255, 255};
    const gfx::ImagePtr src = gfx::Image::CopyPixels(3, 1, px.data(), 12);
    for (TEffectProc proc : {Watercolor3Effect, OldBrushstrokes}) {
        gfx::SurfacePtr d = gfx::Surface::MakeRaster(3, 1);
        proc(src, *d, 50, 50, 50, 50, 50, true);
        EXPECT_EQ(got.Mean[0], 255);  // red
        // Green sums to 2 over three pixels. Rounding to nearest would give 1, so the 0 shows that
        // the division cuts off; blue, at 31 / 3, would give 10 either way.
        EXPECT_EQ(got.Mean[1], 0);
        EXPECT_EQ(got.Mean[2], 10);
    }
}

TEST_F(PainterBridge, ResultAlphaIsSourceAlpha) {
    TGot got;
    RecordingEngines(got);
    std::vector<uint8_t> px(4 * 4 * 4);
    for (int i = 0; i < 16; ++i) {
        // Sixteen pixels in steps of 17 cover alpha from 0 to 15 * 17 = 255, both ends included.
        const uint8_t a = uint8_t(i * 17);
        px[size_t(4 * i)] = uint8_t(100 * a / 255);
        px[size_t(4 * i + 1)] = uint8_t(50 * a / 255);
        px[size_t(4 * i + 2)] = uint8_t(200 * a / 255);
        px[size_t(4 * i + 3)] = a;
    }
    const gfx::ImagePtr src = gfx::Image::CopyPixels(4, 4, px.data(), 16);
    gfx::SurfacePtr d = gfx::Surface::MakeRaster(4, 4);
    PaletteKnife(src, *d, 8, 31, 25, 100, 12, true);
    const gfx::ImagePtr out = d->snapshot();
    for (int i = 0; i < 16; ++i) {
        const uint8_t* p = PixelAt(out, i % 4, i / 4);
        EXPECT_EQ(p[3], i * 17) << i;
        for (int c = 0; c < 3; ++c) EXPECT_LE(p[c], p[3]) << i;
    }
    TOPImage img;
    std::vector<uint8_t> alpha;
    ASSERT_TRUE(SourceToOPImage(Picture(5, 5, 1, 2, 3), img, alpha));
    EXPECT_TRUE(alpha.empty()) << "an opaque source keeps no plane";
    // The same img and alpha are used again after the opaque picture, and the plane now has one
    // byte for each of the 16 pixels.
    ASSERT_TRUE(SourceToOPImage(src, img, alpha));
    EXPECT_EQ(alpha.size(), 16u);
}

TEST_F(PainterBridge, ProgressAtOrBelowZeroShowsAsOneAndTheEndIs101) {
    TRecHost host;
    SetEffectHost(&host);
    PainterEngines().Knife = [](const TOPImage& s, TOPImage& d, int, int, int, int, int, const TOPProgress& p,
                                const std::vector<TOPBrush>&, const TOPQuadSink&) {
        // Zero and a negative percentage both have to reach the host as 1, while 40 arrives as it
        // is.
        p(0, s);
        p(-3, s);
        p(40, s);
        d = s;
    };
    gfx::SurfacePtr d = gfx::Surface::MakeRaster(8, 8);
    PaletteKnife(Picture(8, 8, 1, 2, 3), *d, 8, 31, 25, 100, 12, false);
    // Reports may still be waiting in the interface queue when the effect returns, so the queue is
    // served before the host's list is read.
    ProcessQueuedUiCalls();
    // The engine never reports 101; the bridge adds it at the end of the run.
    EXPECT_EQ(host.Progress, (std::vector<int>{1, 1, 40, 101}));

    host.Progress.clear();
    PainterEngines().Camera = [](const TOPImage& s, TOPImage& d, bool, const TCameraStyleParams&, int, int, int,
                                 const TCameraStyleProgress& p) {
        p(-1);
        p(60);
        d = s;
    };
    CameraWatercolorEffect(Picture(8, 8, 1, 2, 3), *d, 50, 50, 50, 50, 50, false);
    ProcessQueuedUiCalls();
    EXPECT_EQ(host.Progress, (std::vector<int>{1, 60, 101}));
}

TEST_F(PainterBridge, CancelInsideACallbackDrawsNothingAndKeepsThePendingResult) {
    TRecHost host;
    SetEffectHost(&host);
    TPendingVector marker;
    marker.Regions.push_back(QuadRegion({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 0x010203));
    marker.Image = Picture(2, 2, 0, 0, 0);
    // A recognisable earlier result, so the checks can tell whether the cancelled run touched it.
    PublishPendingVector(marker);
    int commits = 0;
    EffectServices().CommitPendingVectorRegions = [&](bool) {
        ++commits;
        return gfx::ImagePtr();
    };
    PainterEngines().Knife = [](const TOPImage& s, TOPImage& d, int, int, int, int, int, const TOPProgress& p,
                                const std::vector<TOPBrush>&, const TOPQuadSink& sink) {
        // A quad has already been handed over when the cancel comes, so the run has something it
        // could wrongly publish.
        sink({{0, 0}, {4, 0}, {4, 4}, {0, 4}}, 0xFF0000);
        Work().FCancel = true;  // the user's cancel arrives while the engine reports
        p(50, s);
        d = s;
    };
    for (bool vector : {false, true}) {
        Work().FPaletteKnifeVector = vector;
        gfx::SurfacePtr d = gfx::Surface::MakeRaster(8, 8);
        // A known colour in the destination: 0xFF336699 is stored as blue 0x99, green 0x66, red
        // 0x33, and must still be there after the cancelled run.
        d->canvas().clear(0xFF336699u);
        d->canvas().flush();
        EXPECT_THROW(PaletteKnife(Picture(8, 8, 1, 2, 3), *d, 8, 31, 25, 100, 12, false), EAbort);
        // The flag stays set until someone clears it, and the second pass has to start as an
        // uncancelled run.
        Work().FCancel = false;
        const uint8_t* p = PixelAt(d->snapshot(), 3, 3);
        EXPECT_EQ(p[0], 0x99);
        EXPECT_EQ(p[2], 0x33);
        EXPECT_EQ(PendingVector().Regions.size(), 1u);
        // The count above is not enough, since the cancelled run also collected exactly one quad.
        // The same image object shows that the pending result is still the marker.
        EXPECT_EQ(PendingVector().Image, marker.Image);
    }
    EXPECT_EQ(commits, 0);
}

namespace {

// RunKnife turns these into context fields: Preview sets IsPreview, EffectBrush sets KeptOverride,
// and Full sets neither. Only Full is expected to replace the pending result.
enum class TRunKind { Preview, Full, EffectBrush };

struct TMatrixRun {
    gfx::ImagePtr Picture;
    bool SinkGiven = false;
    int Commits = 0;
    bool CommitOnUi = false;
    size_t RegionsAtCommit = 0;
};

// One 309 run as the runner makes it: on a worker thread with the run's options, while this
// thread serves the interface queue.
TMatrixRun RunKnife(TRunKind kind, bool vector) {
    TMatrixRun out;
    std::atomic<bool> sink{false};
    PainterEngines().Knife = [&sink](const TOPImage& s, TOPImage& d, int, int, int, int, int, const TOPProgress&,
                                     const std::vector<TOPBrush>&, const TOPQuadSink& q) {
        sink = bool(q);
        if (q) {
            // The quads overlap from (10, 6) to (20, 12). The sample points used later, (5, 4) and
            // (25, 15), each lie in one quad only, and (36, 27) lies in neither.
            q({{2, 2}, {20, 2}, {20, 12}, {2, 12}}, 0xFF0000);   // red
            q({{10, 6}, {30, 6}, {30, 20}, {10, 20}}, 0x0000FF);  // blue, over it
        }
        d = s;
    };
    EffectServices().CommitPendingVectorRegions = [&out](bool render) {
        ++out.Commits;
        out.CommitOnUi = IsUiThread();
        // Counts the pending regions at the moment of the commit. Two means the run published its
        // quads first; the marker alone would give one.
        out.RegionsAtCommit = PendingVector().Regions.size();
        EXPECT_FALSE(render);
        return gfx::ImagePtr();
    };
    Work().FPaletteKnifeVector = vector;
    auto ctx = std::make_shared<TRunContext>();
    ctx->IsPreview = kind == TRunKind::Preview;
    ctx->Generation = Work().FPreviewGeneration.load();
    // The snapshot must come after FPaletteKnifeVector is set above, or the run would carry the
    // output mode of the case before.
    ctx->Options = SnapshotEffectOptions();
    const gfx::ImagePtr src = Picture(40, 30, 0, 200, 0);  // green
    if (kind == TRunKind::EffectBrush) ctx->KeptOverride = Picture(40, 30, 9, 9, 9);
    gfx::SurfacePtr dest = gfx::Surface::MakeRaster(40, 30);
    std::atomic<bool> done{false};
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            TRunContextScope scope(ctx);
            PaletteKnife(src, *dest, 8, 31, 25, 100, 12, kind == TRunKind::Preview);
        } catch (...) {
            // An exception leaving a thread's function ends the program, so it is carried over and
            // thrown again on the test's thread.
            error = std::current_exception();
        }
        // Set on failure too, otherwise the loop below would wait out its whole limit.
        done = true;
    });
    // The vector commit has to run on this thread while the worker is still busy, so the queue is
    // served here before joining; a plain join would leave such calls unserved.
    ProcessQueuedUiCallsUntil([&] { return done.load(); }, 10000);
    worker.join();
    ProcessQueuedUiCalls();
    // Thrown only after the join, because destroying a std::thread that is still joinable
    // terminates the program.
    if (error) std::rethrow_exception(error);
    out.Picture = dest->snapshot();
    out.SinkGiven = sink;
    return out;
}

}  // namespace

TEST_F(PainterBridge, PaletteKnifeMatrixOfPicturePendingResultAndDocument) {
    const gfx::ImagePtr markerImage = Picture(2, 2, 0, 0, 0);
    for (TRunKind kind : {TRunKind::Preview, TRunKind::Full, TRunKind::EffectBrush})
        for (bool vector : {true, false}) {
            SCOPED_TRACE(testing::Message() << "kind " << int(kind) << " vector " << vector);
            TPendingVector marker;
            marker.Regions.push_back(QuadRegion({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 0x010203));
            marker.Image = markerImage;
            // Published anew for each combination, since a full run replaces it and the next case
            // needs a known starting point.
            PublishPendingVector(marker);
            const TMatrixRun r = RunKnife(kind, vector);
            const bool store = kind == TRunKind::Full;
            // Quads are collected when they are to be shown or stored. A raster preview or raster
            // effect-brush run does neither and gets an empty sink.
            EXPECT_EQ(r.SinkGiven, vector || store);
            // Vector output shows the quads on white; raster output the engine's picture.
            const uint8_t* inRed = PixelAt(r.Picture, 5, 4);
            const uint8_t* inBlue = PixelAt(r.Picture, 25, 15);
            const uint8_t* outside = PixelAt(r.Picture, 36, 27);
            if (vector) {
                EXPECT_EQ(inRed[2], 255);
                EXPECT_EQ(inRed[1], 0);
                EXPECT_EQ(inBlue[0], 255);
                EXPECT_EQ(inBlue[2], 0);
                EXPECT_EQ(outside[0], 255);
                EXPECT_EQ(outside[1], 255);
            } else {
                EXPECT_EQ(inRed[1], 200);
                EXPECT_EQ(outside[1], 200);
                EXPECT_EQ(outside[2], 0);
            }
            const TPendingVector& p = PendingVector();
            if (!store) {
                EXPECT_EQ(p.Regions.size(), 1u);
                // Preview and effect-brush runs must leave the earlier pending result alone, down
                // to the same image object.
                EXPECT_EQ(p.Image, markerImage);
                EXPECT_EQ(r.Commits, 0);
                continue;
            }
            ASSERT_EQ(p.Regions.size(), 2u);
            // The regions keep the order in which the engine painted them, red and then blue over
            // it.
            EXPECT_EQ(p.Regions[0].Color, 0xFFFF0000u);
            EXPECT_EQ(p.Regions[1].Color, 0xFF0000FFu);
            EXPECT_EQ(p.Shown, vector);
            EXPECT_EQ(p.Stroke, 1.0f);
            EXPECT_FALSE(bool(p.Source));
            ASSERT_TRUE(p.Image);
            EXPECT_EQ(PixelAt(p.Image, 36, 27)[1], 200) << "the pending picture is the raster painting";
            // A raster full run stores its quads as pending but does not turn them into a
            // document; only vector output commits.
            EXPECT_EQ(r.Commits, vector ? 1 : 0);
            if (vector) {
                EXPECT_TRUE(r.CommitOnUi) << "the document is made on the interface thread";
                EXPECT_EQ(r.RegionsAtCommit, 2u) << "published before the commit";
            }
        }
}

TEST_F(PainterBridge, FullVectorRunBecomesTheVectorDocument) {
    InstallVectorServices();
    savedCommit_ = EffectServices().CommitPendingVectorRegions;  // the real one, kept after the run
    PainterEngines().Knife = [](const TOPImage& s, TOPImage& d, int, int, int, int, int, const TOPProgress&,
                                const std::vector<TOPBrush>&, const TOPQuadSink& q) {
        q({{2, 2}, {20, 2}, {20, 12}, {2, 12}}, 0xFF0000);
        d = s;
    };
    Work().FPaletteKnifeVector = true;
    gfx::SurfacePtr dest = gfx::Surface::MakeRaster(40, 30);
    PaletteKnife(Picture(40, 30, 0, 200, 0), *dest, 8, 31, 25, 100, 12, false);
    // Read without serving the queue: the run was made on the interface thread itself, so the
    // commit must have happened before the effect returned.
    const TVectDocument& doc = VectDoc();
    EXPECT_EQ(doc.Width, 40);
    EXPECT_EQ(doc.Height, 30);
    ASSERT_EQ(doc.regions().size(), 1u);
    EXPECT_EQ(doc.regions()[0].Color, 0xFFFF0000u);
}

TEST_F(PainterBridge, CameraStyleSeesTheWholePictureFromAPreviewCrop) {
    struct TGeom {
        int RefLong = 0, OffX = -1, OffY = -1;
    } g;
    PainterEngines().Camera = [&g](const TOPImage& s, TOPImage& d, bool, const TCameraStyleParams&, int ref, int ox,
                                   int oy, const TCameraStyleProgress&) {
        g = {ref, ox, oy};
        d = s;
    };
    const gfx::ImagePtr whole = Picture(300, 200, 5, 6, 7);
    const gfx::ImagePtr crop = Picture(60, 40, 5, 6, 7);
    struct Case {
        bool Preview, Brush;
        TGeom Want;
    };
    // RefLong is the longer side of the reference picture: 300 for the 300 x 200 whole, 60 for the
    // 60 x 40 crop on its own.
    const Case cases[] = {
        {true, false, {300, 120, 70}},  // a preview: the crop's place in the whole picture
        {false, true, {300, 0, 0}},     // the effect brush: whole-picture scale, own origin
        {false, false, {60, 0, 0}},     // a full run of the crop alone
    };
    for (const Case& c : cases) {
        auto ctx = std::make_shared<TRunContext>();
        ctx->IsPreview = c.Preview;
        ctx->Generation = Work().FPreviewGeneration.load();
        if (c.Preview || c.Brush) {
            ctx->WholeSource = whole;
            // The brush case leaves the rectangle empty, and the offsets are then expected at 0
            // although the whole picture is known.
            ctx->PreviewRect = c.Preview ? QRect(120, 70, 60, 40) : QRect();
        }
        if (c.Brush) ctx->KeptOverride = whole;
        // Lives for one pass of the loop, so each case runs under its own context and none is left
        // behind for the next.
        TRunContextScope scope(ctx);
        gfx::SurfacePtr d = gfx::Surface::MakeRaster(60, 40);
        CameraIllustrationEffect(crop, *d, 50, 50, 50, 50, 50, c.Preview);
        EXPECT_EQ(g.RefLong, c.Want.RefLong) << c.Preview << c.Brush;
        EXPECT_EQ(g.OffX, c.Want.OffX) << c.Preview << c.Brush;
        EXPECT_EQ(g.OffY, c.Want.OffY) << c.Preview << c.Brush;
    }
}

TEST_F(PainterBridge, FullRunKeepsOneFeedbackPictureOnItsWay) {
    // Adds a redraw count to the recorded percentages, so one run shows how pictures and numbers
    // are treated differently.
    struct TCountHost : TRecHost {
        int Redraws = 0;
        void RedrawCanvas() override { ++Redraws; }
    } host;
    SetEffectHost(&host);
    PainterEngines().Knife = [](const TOPImage& s, TOPImage& d, int, int, int, int, int, const TOPProgress& p,
                                const std::vector<TOPBrush>&, const TOPQuadSink&) {
        for (int k = 1; k <= 4; ++k) p(10 * k, s);  // the interface thread serves nothing meanwhile
        d = s;
    };
    gfx::SurfacePtr d = gfx::Surface::MakeRaster(8, 8);
    PaletteKnife(Picture(8, 8, 1, 2, 3), *d, 8, 31, 25, 100, 12, false);
    ProcessQueuedUiCalls();
    // Four reports each brought a picture, but with the queue unserved only one redraw may be
    // waiting. The percentages are not merged: all four arrive, then the closing 101.
    EXPECT_EQ(host.Redraws, 1);
    EXPECT_EQ(host.Progress, (std::vector<int>{10, 20, 30, 40, 101}));
}

namespace {

gfx::ImagePtr ImageOf(const TOPImage& o) {
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(o.W, o.H);
    // The empty plane makes the result opaque, so the camera tests start from pixels without
    // transparency.
    DrawOPImageOnSurface(o, {}, o.W, o.H, *s);
    return s->snapshot();
}

gfx::ImagePtr Cut(const gfx::ImagePtr& img, const QRect& r) {
    // Starts at the rectangle's top left pixel and steps by the whole picture's row length, so r
    // must lie inside img. For r at (90, 50) the copy begins in row 50 at byte 360.
    return gfx::Image::CopyPixels(r.width(), r.height(), img->row(r.top()) + size_t(r.left()) * 4, img->rowBytes());
}

// Mean byte difference of a (the crop's own result) against b's place r, leaving out a margin
// where neighbourhood filters see different surroundings.
double MeanDiffInside(const gfx::ImagePtr& a, const gfx::ImagePtr& b, const QRect& r, int margin) {
    double sum = 0;
    long n = 0;
    // Both sides of r must be longer than twice the margin, or no byte is counted and the division
    // below has nothing to divide by. A 100 x 80 crop with margin 16 leaves 68 * 48 pixels, 9792
    // colour bytes.
    for (int y = margin; y < r.height() - margin; ++y)
        for (int x = margin; x < r.width() - margin; ++x)
            for (int c = 0; c < 3; ++c, ++n) sum += std::abs(int(PixelAt(a, x, y)[c]) - int(PixelAt(b, r.left() + x, r.top() + y)[c]));
    return sum / double(n);
}

}  // namespace

TEST_F(PainterBridge, CameraStylePreviewMatchesTheFullRunAtItsPlace) {
    // The real engine: the noise and texture of a preview crop line up with the full run's.
    const gfx::ImagePtr whole = ImageOf(PainterScene(240, 160));
    const QRect r(90, 50, 100, 80);
    const gfx::ImagePtr crop = Cut(whole, r);
    for (int mode = 0; mode < 2; ++mode) {
        SCOPED_TRACE(mode);
        const TEffectProc proc = mode ? CameraIllustrationEffect : CameraWatercolorEffect;
        gfx::SurfacePtr full = gfx::Surface::MakeRaster(240, 160);
        proc(whole, *full, 50, 50, 50, 50, 50, false);
        gfx::SurfacePtr alone = gfx::Surface::MakeRaster(r.width(), r.height());
        // No context is set here, so the crop counts as a picture of its own, with its own scale
        // and origin. It serves as the counterexample to the preview.
        proc(crop, *alone, 50, 50, 50, 50, 50, false);
        auto ctx = std::make_shared<TRunContext>();
        ctx->IsPreview = true;
        ctx->Generation = Work().FPreviewGeneration.load();
        ctx->WholeSource = whole;
        ctx->PreviewRect = r;
        gfx::SurfacePtr preview = gfx::Surface::MakeRaster(r.width(), r.height());
        {
            TRunContextScope scope(ctx);
            proc(crop, *preview, 50, 50, 50, 50, 50, true);
        }
        const double dPreview = MeanDiffInside(preview->snapshot(), full->snapshot(), r, 16);
        const double dAlone = MeanDiffInside(alone->snapshot(), full->snapshot(), r, 16);
        // Exactly zero, not merely small: inside the margin the preview must reproduce the full
        // run byte for byte.
        EXPECT_EQ(dPreview, 0.0);
        EXPECT_GT(dAlone, 0.1) << "a crop run alone has noise of its own, so the comparison can tell";
    }
}
