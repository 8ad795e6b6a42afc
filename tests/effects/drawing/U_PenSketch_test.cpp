/*
 * Tests the pen sketch through whole runs, with the slider conversion checked separately. A run
 * takes a frame that gives the full picture's size and, for a preview, the crop's origin in it;
 * scale and paper position follow from that frame and not from the source passed in. Most results
 * are read as pixels, while scale, seed and stroke counts come from the statistics of the last
 * run, which have to be read or copied before the next run replaces them.
 */
#include "effects/drawing/U_PenSketch.h"
#include "core/U_EffectSeed.h"
#include "gfx/Codec.h"
#include "gfx/Sampling.h"
#include "tests/effects/photo/PhotoTestSupport.h"

using namespace phototest;

namespace {

gfx::SurfacePtr RunPen(const gfx::ImagePtr& src, const TPenFrame& frame, bool preview, int p1 = 40, int p2 = 80,
                    int p3 = 60, int p4 = 50, int p5 = 60) {
    gfx::SurfacePtr out = gfx::Surface::MakeRaster(src->width(), src->height());
    PenSketchWith(src, *out, p1, p2, p3, p4, p5, preview, frame);
    return out;
}

TPenFrame WholeFrame(int w, int h) {
    TPenFrame f;
    f.FullW = w;
    f.FullH = h;
    return f;
}

double Luma(uint32_t p) { return 0.299 * R(p) + 0.587 * G(p) + 0.114 * B(p); }

struct Stats {
    double mean = 0, ink = 0;  // mean luma, share of pixels well below the paper
};
// Only the size of r is used; its position is ignored, and the area starts at the point passed as
// at. An empty rectangle would divide by zero.
Stats Measure(gfx::Surface& s, const QRect& r, const QPoint& at = {}) {
    Stats st;
    for (int y = 0; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x) {
            const double l = Luma(At(s, at.x() + x, at.y() + y));
            st.mean += l;
            // Adds 1 for a pixel darker than 180, so the sum divided by n is a share between 0 and
            // 1.
            st.ink += l < 180;
        }
    const double n = double(r.width()) * r.height();
    st.mean /= n;
    st.ink /= n;
    return st;
}

gfx::ImagePtr Photo() {
    gfx::DecodeResult d = gfx::DecodeFile(QStringLiteral(QL_TESTDATA_DIR "/photos/chelsea.png"));
    // A missing photo fails the test here without ending it, since a fatal assertion cannot be
    // used in a function that returns a value. The synthetic scene then stands in, so no empty
    // image is read.
    EXPECT_TRUE(d.ok());
    // Large enough that its pen scale (1.2) differs from that of a crop on its own.
    return gfx::Resize(d.ok() ? *d.image : *MakeScene(451, 300), 1800, 1200);
}

}  // namespace

TEST(PenSketch, SettingsFromSliders) {
    const TPenSketchSettings v = PenSketchSettings(40, 80, 60, 50, 60, 2);
    EXPECT_FLOAT_EQ(v.Sigma1, (0.44f + 0.5f) * 2);
    EXPECT_FLOAT_EQ(v.Eps, -0.002f);
    EXPECT_FLOAT_EQ(v.Phi, 33);
    // For a slider of 60 this is 0.58 x 0.775 + 0.3 = 0.749.
    EXPECT_NEAR(v.T1, 0.58 * std::sqrt(0.6) + 0.3, 1e-6);
    EXPECT_NEAR(v.Thr[5], v.T1 * 0.32, 1e-6);
    EXPECT_FLOAT_EQ(v.hs, 20);
    EXPECT_FLOAT_EQ(v.j, 0.4f);
    EXPECT_EQ(v.Dil, 1);  // 1.2
    EXPECT_NEAR(v.ext, 0.2, 1e-6);
    EXPECT_EQ(v.NoiseCell, 2);
    // Out-of-range sliders are limited; no darkening gives no threshold.
    const TPenSketchSettings w = PenSketchSettings(-5, 300, 0, 50, 100, 0.5f);
    EXPECT_FLOAT_EQ(w.Phi, 40);
    // The formula above would still give 0.3 at slider 0, so zero darkening has to be handled as a
    // case of its own.
    EXPECT_EQ(w.T1, 0.0f);
    EXPECT_EQ(w.j, 0.0f);
    EXPECT_EQ(w.NoiseCell, 1);
}

TEST(PenSketch, CropPreviewOfPlainPaperEqualsTheFullRun) {
    // Nothing to draw: the result is paper alone, whose blocks are laid over the whole picture.
    const gfx::ImagePtr src = MakeImage(3200, 120, [](int, int) { return Px(230, 230, 230); });
    const gfx::SurfacePtr full = RunPen(src, WholeFrame(3200, 120), false, 40, 0, 0);
    const QRect crop(1003, 37, 400, 60);
    TPenFrame pf = WholeFrame(3200, 120);
    // The origin tells the run where the crop lies. Without it the paper would be laid from the
    // crop's own corner and the pixels would not match.
    pf.OriginX = crop.left();
    pf.OriginY = crop.top();
    const gfx::SurfacePtr prev = RunPen(src->subset(crop), pf, true, 40, 0, 0);
    // The scale is the long side over 1500, rounded to four decimals: 3200 / 1500 = 2.1333. The
    // crop's own 400 columns play no part.
    EXPECT_EQ(LastPenSketchStats().Scale, 2.1333f);
    for (int y = 0; y < crop.height(); ++y)
        for (int x = 0; x < crop.width(); ++x)
            ASSERT_EQ(At(*prev, x, y), At(*full, crop.left() + x, crop.top() + y)) << x << "," << y;
}

TEST(PenSketch, CropPreviewDrawsLikeTheSameRegionOfTheFullRun) {
    const gfx::ImagePtr src = Photo();
    const int W = src->width(), H = src->height();
    SetFixedSeed(true, 5);
    const gfx::SurfacePtr full = RunPen(src, WholeFrame(W, H), false);
    // A copy, because the preview run below overwrites the statistics.
    const TPenSketchStats fullStats = LastPenSketchStats();
    const QRect crop(W / 3, H / 3, 500, 400);
    TPenFrame pf = WholeFrame(W, H);
    pf.OriginX = crop.left();
    pf.OriginY = crop.top();
    const gfx::SurfacePtr prev = RunPen(src->subset(crop), pf, true);
    const TPenSketchStats prevStats = LastPenSketchStats();
    SetFixedSeed(false, 0);
    EXPECT_EQ(prevStats.Scale, fullStats.Scale);
    EXPECT_EQ(prevStats.Seed, fullStats.Seed);
    // Strokes of the same sizes at the same density: tone and ink cover match closely.
    const QRect inner(0, 0, crop.width(), crop.height());
    // The preview is measured from its own corner and the full picture from the crop's corner, so
    // both cover the same region.
    const Stats a = Measure(*prev, inner), b = Measure(*full, inner, crop.topLeft());
    EXPECT_NEAR(a.mean, b.mean, 6.0);
    // The tolerance grows with the ink: a share of 0.30 in the full run allows a difference of
    // 0.08.
    EXPECT_NEAR(a.ink, b.ink, 0.05 + 0.1 * b.ink);
    // A crop taken as a whole picture of its own would draw finer strokes.
    RunPen(src->subset(crop), WholeFrame(crop.width(), crop.height()), true);
    EXPECT_LT(LastPenSketchStats().Scale, fullStats.Scale);
}

TEST(PenSketch, TransparencyIsKept) {
    const gfx::ImagePtr src = MakeSceneWithAlpha(80, 60);
    const gfx::SurfacePtr out = RunPen(src, WholeFrame(80, 60), false);
    EXPECT_TRUE(PremulValid(*out));
    // Alpha must equal the source's at each pixel, including partly transparent ones; strokes and
    // paper change colour only.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) ASSERT_EQ(A(At(*out, x, y)), A(At(*src, x, y))) << x << "," << y;
    EXPECT_EQ(At(*out, 10, 5), 0u);  // transparent in, transparent out
}

TEST(PenSketch, NoDarkeningDrawsContoursOnly) {
    const gfx::ImagePtr src = MakeScene(120, 90);
    // The surface is a temporary whose pixels nobody reads; this test needs only the stroke
    // counts.
    PenSketchWith(src, *gfx::Surface::MakeRaster(120, 90), 40, 80, 0, 50, 60, false, WholeFrame(120, 90));
    EXPECT_EQ(LastPenSketchStats().Hatches, 0);
    EXPECT_GT(LastPenSketchStats().Contours, 0);
    PenSketchWith(src, *gfx::Surface::MakeRaster(120, 90), 40, 80, 60, 50, 60, false, WholeFrame(120, 90));
    EXPECT_GT(LastPenSketchStats().Hatches, 0);
}

TEST(PenSketch, DrawsOverTheBasePicture) {
    const gfx::ImagePtr src = MakeImage(60, 40, [](int x, int) { return x < 30 ? Px(250, 250, 250) : Px(250, 250, 250); });
    TPenFrame f = WholeFrame(60, 40);
    // Without clearing, the drawing starts on the base picture. Its last ten columns are
    // transparent, so one run shows both the base and the paper.
    f.DoClear = false;
    f.BaseImg = MakeImage(60, 40, [](int x, int) { return x < 50 ? Px(200, 20, 20) : 0u; });
    const gfx::SurfacePtr out = RunPen(src, f, false);
    EXPECT_EQ(At(*out, 10, 10), Px(200, 20, 20));
    // Where the base is transparent, paper shows.
    const uint32_t paper = At(*out, 55, 10);
    EXPECT_GE(R(paper), 245);
    EXPECT_GE(G(paper), 244);
    EXPECT_GE(B(paper), 240);
}

TEST(PenSketch, FixedSeedRepeatsAFullRun) {
    const gfx::ImagePtr src = MakeScene(96, 72);
    SetFixedSeed(true, 11);
    // Both runs start under the same fixed seed, which is released before the comparison so that
    // later tests are not tied to it.
    const gfx::SurfacePtr a = RunPen(src, WholeFrame(96, 72), false), b = RunPen(src, WholeFrame(96, 72), false);
    SetFixedSeed(false, 0);
    EXPECT_EQ(MaxDiff(*a, *b->snapshot()), 0);
}

TEST(PenSketch, CancelledRunRaisesTheSilentAbort) {
    RecordingHost host;
    Work().FCancel = true;
    gfx::SurfacePtr out = gfx::Surface::MakeRaster(40, 30);
    EXPECT_THROW(PenSketch(MakeScene(40, 30), *out, 40, 80, 60, 50, 60, false), EAbort);
    // The surface was never drawn on, so a zero pixel shows that the run stopped before laying
    // paper.
    EXPECT_EQ(At(*out, 5, 5), 0u);
}

TEST(PenSketch, TinyOrMissingSourcesDrawNothing) {
    gfx::SurfacePtr out = gfx::Surface::MakeRaster(1, 1);
    PenSketch(MakeScene(1, 1), *out, 40, 80, 60, 50, 60, false);
    // One pixel is too small to draw: not even paper appears, and the null source below behaves
    // the same way.
    EXPECT_EQ(At(*out, 0, 0), 0u);
    PenSketch(nullptr, *out, 40, 80, 60, 50, 60, false);
    EXPECT_EQ(At(*out, 0, 0), 0u);
}
