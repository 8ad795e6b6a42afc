/*
 * Checks the denoiser from two sides: the settings derived from its sliders as plain numbers, and
 * whole runs on small generated pictures or a photo crop. The runs cover noise reduction, edge
 * position, alpha, tiny sizes, progress and cancellation. Two tests flip SetDenoiseVectorRows, a
 * switch that outlives the call, and leave it on when they finish. One of them compares the vector
 * and plain paths with pinned digests, the other compares them with each other.
 */
#include "effects/photo/U_Denoise.h"
#include "PhotoTestSupport.h"
#include "gfx/Codec.h"
#include <gtest/gtest.h>
#include <array>
#include <random>

using namespace phototest;

TEST(Denoise, DerivedValuesAtDefaults) {
    const TDenoiseSettings s = DenoiseSettings(20, 40, 60, 50, 25);
    EXPECT_EQ(s.DespeckleThreshold, 50);
    EXPECT_EQ(s.BilateralRadius, 2);
    EXPECT_FLOAT_EQ(s.RangeSigma, 7.0f);
    // Equals 8 * sigma * sigma: 8 * 7 * 7 = 392.
    EXPECT_FLOAT_EQ(s.EdgeRef, 392.0f);
    EXPECT_EQ(s.A, 16);
    EXPECT_EQ(s.MaskRadius, 32);
    EXPECT_EQ(s.FlowRadius, 4);
    EXPECT_EQ(s.ChromaRadius, 3);
    // This and the next value match the square root of the second and fourth sliders over 100:
    // sqrt(0.40) is about 0.632 and sqrt(0.50) about 0.707, so a low slider already has a fairly
    // strong effect.
    EXPECT_FLOAT_EQ(s.LumaStrength, std::sqrt(0.4f));
    EXPECT_FLOAT_EQ(s.ChromaStrength, std::sqrt(0.5f));
    EXPECT_FLOAT_EQ(s.UnblurAmount, 0.2f);
}

TEST(Denoise, SliderEdgeValues) {
    struct Case { int p1, p2, p3, p4; int thresh; float sigma; float edge; int mask; };
    // The first two rows sit on rounding ties. Half goes to the even number, so sliders 1 and 3
    // give 60 - 0 and 60 - 2; rounding halves up would give 59 for slider 1. The edge reference
    // follows 8 * sigma * sigma where the second slider is above 0 (8 * 2 * 2 = 32 in the last
    // row), but stays at 392 where that slider is 0, although sigma is 3 there.
    const Case cases[] = {
        {1, 0, 0, 0, 60, 3.0f, 392.0f, 8},       // round(0.5) = 0
        {3, 0, 0, 10, 58, 3.0f, 392.0f, 20},     // round(1.5) = 2; chroma on: mask radius 2 A
        {100, 100, 100, 0, 10, 18.0f, 8 * 18.0f * 18.0f, 25},
        {0, 1, 100, 0, 60, 2.0f, 32.0f, 8},      // sigma raised to 2
    };
    for (const Case& c : cases) {
        const TDenoiseSettings s = DenoiseSettings(c.p1, c.p2, c.p3, c.p4, 0);
        EXPECT_EQ(s.DespeckleThreshold, c.thresh) << c.p1;
        EXPECT_FLOAT_EQ(s.RangeSigma, c.sigma) << c.p2;
        EXPECT_FLOAT_EQ(s.EdgeRef, c.edge) << c.p2;
        EXPECT_EQ(s.MaskRadius, c.mask) << c.p2 << "," << c.p4;
    }
}

TEST(Denoise, AllSlidersZeroOnlyConvertsThroughTheLumaAndChromaPlanes) {
    const gfx::ImagePtr src = MakeScene(40, 30);
    gfx::SurfacePtr out = RunEffect(Denoise, src, 0, 0, 0, 0, 0);
    // Going to luma and chroma planes and back rounds the values, so two levels of difference are
    // accepted instead of exact equality.
    EXPECT_LE(MaxDiff(*out, *src), 2);
}

namespace {

// A vertical step from 60 to 190 at x = 32 with independent Gaussian noise in each channel.
struct NoisyStep {
    gfx::ImagePtr clean, noisy;
    // The clean picture has to exist first, because the noisy one is made by reading it back pixel
    // by pixel. The fixed seed repeats the same noise from run to run, but the standard leaves the
    // algorithm of normal_distribution open, so another standard library may produce a different
    // picture. Checks on it therefore need margins, not exact bytes.
    NoisyStep(int w, int h, double sigma) {
        clean = MakeImage(w, h, [w](int x, int) { return x < w / 2 ? Px(60, 70, 80) : Px(190, 180, 170); });
        std::mt19937 rng(12345);
        std::normal_distribution<double> n(0.0, sigma);
        noisy = MakeImage(w, h, [&](int x, int y) {
            const uint32_t c = At(*clean, x, y);
            auto add = [&](int v) { return std::clamp(int(std::lround(v + n(rng))), 0, 255); };
            return Px(add(R(c)), add(G(c)), add(B(c)));
        });
    }
};

// Averages the squared error over the three colour channels (shifts 0, 8 and 16, so alpha is left
// out) and puts it on a decibel scale. Noise of sigma 14 has a mean square near 196, which gives
// 10 * log10(65025 / 196), about 25.2 dB. Identical pictures give infinity.
double Psnr(gfx::Surface& s, const gfx::Image& ref) {
    double se = 0;
    int n = 0;
    for (int y = 0; y < ref.height(); ++y)
        for (int x = 0; x < ref.width(); ++x)
            for (int sh = 0; sh < 24; sh += 8, ++n) {
                const double d = Ch(At(s, x, y), sh) - Ch(At(ref, x, y), sh);
                se += d * d;
            }
    return 10 * std::log10(255.0 * 255.0 / (se / n));
}

}  // namespace

TEST(Denoise, RaisesPsnrOfANoisyStepAndKeepsTheEdge) {
    const NoisyStep step(64, 64, 14.0);
    gfx::SurfacePtr before = gfx::Surface::MakeFromImage(*step.noisy);
    gfx::SurfacePtr out = RunEffect(Denoise, step.noisy, 20, 40, 60, 50, 25);
    const double p0 = Psnr(*before, *step.clean), p1 = Psnr(*out, *step.clean);
    // A gain of 4 dB means the mean squared error fell by a factor of about 2.5 or more.
    EXPECT_GT(p1, p0 + 4.0) << p0 << " -> " << p1;
    // The edge stays within two pixels: column means either side are near their clean values.
    auto colMean = [&](int x) {
        // Averaging 48 rows shrinks noise of sigma 14 to about 14 / sqrt(48) = 2, so the
        // tolerances of 10 and 14 below measure how far the step has smeared, not leftover noise.
        // The top and bottom eight rows are skipped.
        double s = 0;
        for (int y = 8; y < 56; ++y) s += R(At(*out, x, y));
        return s / 48;
    };
    EXPECT_NEAR(colMean(29), 60, 10);
    EXPECT_NEAR(colMean(30), 60, 14);
    EXPECT_NEAR(colMean(33), 190, 14);
    EXPECT_NEAR(colMean(34), 190, 10);
}

TEST(Denoise, DespeckleReplacesAnIsolatedSpeck) {
    const gfx::ImagePtr src = MakeImage(9, 9, [](int x, int y) { return x == 4 && y == 4 ? Px(255, 255, 255) : Px(100, 100, 100); });
    gfx::SurfacePtr out = RunEffect(Denoise, src, 100, 0, 0, 0, 0);
    // Slider 100 lowers the threshold to 10, and the speck stands 155 above its neighbours. The
    // corner pixel checks that flat parts keep their value.
    EXPECT_LE(std::abs(R(At(*out, 4, 4)) - 100), 1);
    EXPECT_LE(std::abs(R(At(*out, 0, 0)) - 100), 1);
}

TEST(Denoise, AlphaIsKeptAndColourNeverExceedsIt) {
    const gfx::ImagePtr src = MakeSceneWithAlpha(40, 40);
    gfx::SurfacePtr out = RunEffect(Denoise, src, 20, 40, 60, 50, 25);
    EXPECT_TRUE(PremulValid(*out));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(A(At(*out, x, y)), A(At(*src, x, y)));
    // The whole word must be zero, so no colour may bleed from neighbours into a fully transparent
    // pixel.
    EXPECT_EQ(At(*out, 3, 3), 0u);
}

TEST(Denoise, OnePixelWideAndHighPicturesKeepTheirValues) {
    // The mask radius is 32 at these sliders, more than either side of these pictures, so the
    // windows reach past the borders. A flat grey must survive that.
    for (auto [w, h] : {std::pair{1, 30}, std::pair{30, 1}, std::pair{1, 1}}) {
        const gfx::ImagePtr src = MakeImage(w, h, [](int x, int y) { return Px(120, 120, 120); });
        gfx::SurfacePtr out = RunEffect(Denoise, src, 20, 40, 60, 50, 25);
        EXPECT_LE(MaxDiff(*out, *src), 2) << w << "x" << h;
    }
}

TEST(Denoise, FullRunProgressRisesAndEndsAt95) {
    RecordingHost host;
    RunEffect(Denoise, MakeScene(64, 64), 20, 40, 60, 50, 25);
    const std::vector<int> p = host.Drain();
    // Stops here when too little was recorded, since front() and back() need a non-empty list.
    ASSERT_GT(p.size(), 20u);
    EXPECT_EQ(p.front(), 5);
    EXPECT_EQ(p.back(), 95);
    // The last entry is left out of the order check: progress may climb as far as 99 before the
    // closing 95, which would then be a step back.
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end() - 1));
    EXPECT_LE(*std::max_element(p.begin(), p.end()), 99);
}

TEST(Denoise, CancelledRunRaisesTheSilentAbort) {
    RecordingHost host;
    Work().FCancel = true;
    const gfx::ImagePtr src = MakeScene(20, 20);
    gfx::SurfacePtr out = gfx::Surface::MakeRaster(20, 20);
    // Calls Denoise directly instead of through RunEffect, so the surface belongs to the test and
    // can still be inspected after the exception.
    EXPECT_THROW(Denoise(src, *out, 20, 40, 60, 50, 25, false), EAbort);
    EXPECT_EQ(At(*out, 5, 5), 0u);  // nothing drawn
}

// Pins the exact output on a photo crop at several slider settings, so that faster passes are
// checked to give the same bytes.
TEST(Denoise, PhotoCropOutputIsPinned) {
    const gfx::DecodeResult r = gfx::DecodeFile(QStringLiteral(QL_TESTDATA_DIR "/photos/chelsea.png"));
    ASSERT_TRUE(r.ok());
    const gfx::ImagePtr crop = r.image->subset(QRect(120, 60, 203, 151));
    struct Case { int p1, p2, p3, p4, p5; bool preview; uint64_t hash; };
    const Case cases[] = {
        {20, 40, 60, 50, 25, false, 3495307587680851831ull},
        {90, 100, 10, 100, 100, false, 6765260622054125586ull},
        {0, 0, 0, 60, 0, true, 13119072310384260578ull},
        {0, 15, 80, 0, 40, false, 16861325137251109646ull},
    };
    // Both row paths must reach the same digest, so one stored number per case serves the two. A
    // deliberate change of the output needs new numbers here.
    for (const bool vectorRows : {true, false}) {
        SetDenoiseVectorRows(vectorRows);
        for (const Case& c : cases) {
            gfx::SurfacePtr out = RunEffect(Denoise, crop, c.p1, c.p2, c.p3, c.p4, c.p5, c.preview);
            EXPECT_EQ(RowsDigest(*out), c.hash)
                << c.p1 << "," << c.p2 << "," << c.p3 << "," << c.p4 << "," << c.p5 << " vector rows " << vectorRows;
        }
    }
    // The switch stays set after the test and would carry over to later ones. The checks in the
    // loop are EXPECT, which continue after a failure, so this line is still reached.
    SetDenoiseVectorRows(true);
}

// The vector rows against the plain loops on noisy pictures with specks, edges and flat parts, at
// widths that leave row tails and strips too narrow for a vector block.
TEST(Denoise, VectorRowsGiveThePlainLoopsBytes) {
    struct Size { int w, h; };
    const Size sizes[] = {{77, 41}, {40, 9}, {9, 40}, {33, 33}, {34, 2}};
    const std::array<int, 5> sliders[] = {{20, 40, 60, 50, 25}, {90, 100, 10, 100, 100}, {100, 0, 0, 0, 60}};
    for (const Size& sz : sizes) {
        // The seed depends on the size (77 x 41 gives 77041), so each size has its own repeatable
        // picture.
        std::mt19937 rng(uint32_t(sz.w * 1000 + sz.h));
        std::normal_distribution<double> noise(0.0, 12.0);
        std::uniform_int_distribution<int> speck(0, 40);
        const gfx::ImagePtr src = MakeImage(sz.w, sz.h, [&](int x, int y) {
            // The range 0 to 40 includes both ends, so about one pixel in 41 becomes a speck, near
            // white or near black depending on the parity of x + y.
            if (speck(rng) == 0) return (x + y) % 2 ? Px(255, 250, 245) : Px(0, 5, 10);
            const int base = (x * 3 + y * 2) % 50 < 25 ? 70 : 180;  // diagonal stripes
            auto ch = [&](int off) { return std::clamp(int(std::lround(base + off + noise(rng))), 0, 255); };
            return Px(ch(0), ch(-20), ch(15));
        });
        for (const auto& p : sliders) {
            SetDenoiseVectorRows(true);
            gfx::SurfacePtr vec = RunEffect(Denoise, src, p[0], p[1], p[2], p[3], p[4]);
            SetDenoiseVectorRows(false);
            gfx::SurfacePtr plain = RunEffect(Denoise, src, p[0], p[1], p[2], p[3], p[4]);
            SetDenoiseVectorRows(true);
            EXPECT_EQ(RowsDigest(*vec), RowsDigest(*plain)) << sz.w << "x" << sz.h << " sliders " << p[0] << "," << p[1];
        }
    }
}
