/*
 * Tests the camera-style engine from the bottom up: slider mapping, the row runner, each filter,
 * the seed, tone and dab stages, then whole pictures. Filters are compared with slow, direct
 * versions written here, mostly in double precision, and stages with properties that must hold
 * whatever the noise. Planes are interleaved floats in blue, green, red order, and most stages
 * overwrite their input, so a test copies the plane or computes its expected result before the
 * call. The final tests compare both modes with stored pictures and check that a throwing progress
 * callback leaves an empty result.
 */
#include "effects/painting/U_CameraStyle.h"
#include "tests/support/TestPictures.h"
#include <QImage>
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>

namespace {

using namespace camstyle;
using camstyle::TPlane;  // not the template of the same name

// Values lie in [0, 1), with C channels interleaved per pixel. The fixed seed makes a failure
// repeatable.
TPlane RandomPlane(int W, int H, int C, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    TPlane p(size_t(W) * H * C);
    for (float& v : p) v = u(g);
    return p;
}

// Drops the fourth byte of each pixel and packs the rows without padding; the channel order stays
// as it was.
TOPImage ToOP(const gfx::Image& img) {
    TOPImage o;
    InitOPImage(o, img.width(), img.height());
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            for (int c = 0; c < 3; ++c) o.Px[(size_t(y) * o.W + x) * 3 + c] = img.row(y)[x * 4 + c];
    return o;
}

TEST(CameraStyleParams, SlidersMapOntoTheRecord) {
    EXPECT_FLOAT_EQ(SliderFactor(0), 0.5f);
    EXPECT_FLOAT_EQ(SliderFactor(50), 1.0f);
    EXPECT_FLOAT_EQ(SliderFactor(100), 2.0f);
    // Out-of-range sliders are limited to 0..100 before mapping, so -20 acts as 0 and 170 as 100.
    EXPECT_FLOAT_EQ(SliderFactor(-20), 0.5f);
    EXPECT_FLOAT_EQ(SliderFactor(170), 2.0f);
    for (bool ill : {false, true}) {
        const TCameraStyleParams d = CameraStyleDefaultParams(ill), m = CameraStyleParamsFromUI(ill, 50, 50, 50, 50, 50);
        // Compares the raw bytes of the whole record, so a new field is covered without touching
        // this test. It also demands that the middle position reproduce the defaults exactly, not
        // just closely.
        EXPECT_EQ(std::memcmp(&d, &m, sizeof d), 0) << ill;
        EXPECT_FLOAT_EQ(d.Saturation, ill ? 1.15f : 1.0f);
    }
    // p holds the five sliders in argument order, and the member pointer picks the one field to
    // look at, so a row can check any float of the record.
    struct Case { bool ill; int p[5]; float TCameraStyleParams::*field; float want; };
    // Not every slider follows SliderFactor. PreBlur goes from 0.375 to 1.125, half to one and a
    // half times its middle value, while illustration Saturation doubles from 1.15 to 2.3.
    // LineStrength climbs in a straight line at first: 0, 0.5 and 1.0 at 0, 10 and 20.
    const Case cases[] = {
        {false, {0, 50, 50, 50, 50}, &TCameraStyleParams::Scale, 0.5f},
        {false, {50, 0, 50, 50, 50}, &TCameraStyleParams::PreBlur, 0.375f},
        {false, {50, 0, 50, 50, 50}, &TCameraStyleParams::BilateralRange, 0.0f},
        {false, {50, 100, 50, 50, 50}, &TCameraStyleParams::PreBlur, 1.125f},
        {false, {50, 100, 50, 50, 50}, &TCameraStyleParams::BilateralRange, 0.4f},
        {false, {50, 50, 100, 50, 50}, &TCameraStyleParams::DabLength, 21.6f},
        {false, {50, 50, 50, 0, 50}, &TCameraStyleParams::Sharpen1Amount, 0.0f},
        {false, {50, 50, 50, 0, 50}, &TCameraStyleParams::Sharpen2Amount, -0.6f},
        {false, {50, 50, 50, 100, 50}, &TCameraStyleParams::Sharpen2Amount, 1.5f},
        {false, {50, 50, 50, 100, 50}, &TCameraStyleParams::Sharpen1Amount, 1.58f},
        {false, {50, 50, 50, 50, 0}, &TCameraStyleParams::Saturation, 0.0f},
        {true, {50, 50, 0, 50, 50}, &TCameraStyleParams::LineSigma, 0.55f},
        {true, {50, 50, 50, 0, 50}, &TCameraStyleParams::LineStrength, 0.0f},
        {true, {50, 50, 50, 10, 50}, &TCameraStyleParams::LineStrength, 0.5f},
        {true, {50, 50, 50, 20, 50}, &TCameraStyleParams::LineStrength, 1.0f},
        {true, {50, 50, 50, 0, 50}, &TCameraStyleParams::LineEps, 0.024f},
        {true, {50, 50, 50, 100, 50}, &TCameraStyleParams::LineEps, 0.0f},
        {true, {50, 50, 50, 100, 50}, &TCameraStyleParams::LinePhi, 320.0f},
        {true, {50, 50, 100, 50, 50}, &TCameraStyleParams::DabLength, 10.8f},  // illustration keeps its dabs
        {true, {50, 50, 50, 50, 100}, &TCameraStyleParams::Saturation, 2.3f},
    };
    for (const Case& c : cases) {
        const TCameraStyleParams p = CameraStyleParamsFromUI(c.ill, c.p[0], c.p[1], c.p[2], c.p[3], c.p[4]);
        EXPECT_NEAR(p.*(c.field), c.want, 1e-6) << c.ill << " " << c.p[0] << c.p[1] << c.p[2] << c.p[3] << c.p[4];
    }
    // Slider 0 also sets BilateralRange to 0, and the colour weight divides by the range squared,
    // so the pass has to be dropped altogether. One step up brings it back.
    EXPECT_EQ(CameraStyleParamsFromUI(false, 50, 0, 50, 50, 50).BilateralPasses, 0);
    EXPECT_EQ(CameraStyleParamsFromUI(false, 50, 1, 50, 50, 50).BilateralPasses, 1);
    // The scale is the longer side over 1138, times the Scale parameter. A third argument of 0
    // means the picture's own size counts; otherwise it replaces it, as in 2276 / 1138 * 0.5 = 1
    // below.
    EXPECT_FLOAT_EQ(CameraStyleScale(1138, 600, 0, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ(CameraStyleScale(2276, 100, 0, 1.0f), 2.0f);
    EXPECT_FLOAT_EQ(CameraStyleScale(300, 200, 2276, 0.5f), 1.0f);  // a crop takes the whole picture's size
}

TEST(CameraStyleRowRunner, ChunksReportTheStageBandAndNeverFall) {
    std::vector<int> reports;
    TRowRunner run(100000, [&](int p) { reports.push_back(p); });
    // Wide rows make small chunks, but never fewer than 8 rows here; at width 1000 a chunk is 400
    // rows.
    EXPECT_EQ(run.ChunkRows(), 8);
    EXPECT_EQ(TRowRunner(1000, {}).ChunkRows(), 400);
    std::vector<int> seen(20, 0);
    run.Stage(10, 30);
    run.Rows(20, [&](int y) { ++seen[size_t(y)]; });
    run.Rows(20, [&](int y) { ++seen[size_t(y)]; });
    run.Stage(30, 38);
    run.Rows(4, [](int) {});
    // Twenty rows in chunks of 8 finish at 8, 16 and 20, which maps onto the band 10..30 as 18, 26
    // and 30. The second pass in the same stage would start again at 18, so it is held at 30 three
    // times. The four rows of the last stage form one chunk and jump to 38.
    EXPECT_EQ(reports, (std::vector<int>{18, 26, 30, 30, 30, 30, 38}));
    for (int v : seen) EXPECT_EQ(v, 2);
}

TEST(CameraStyleFilters, BorderKernelAndSampleRules) {
    // The mirror does not repeat the edge sample: -1 gives 1 and 5 gives 3. Indices may lie
    // several widths outside; for size 3 the pattern repeats every 4, so -7 lands on 1. Size 1 has
    // no such period and must give 0.
    EXPECT_EQ(Reflect(5, -1), 1);
    EXPECT_EQ(Reflect(5, 5), 3);
    EXPECT_EQ(Reflect(1, 7), 0);
    EXPECT_EQ(Reflect(3, -7), 1);
    struct Case { float sigma; int r; };
    // The radius is about four sigma, and below 0.0625 it is 0, which leaves a single weight of 1.
    // R starts at -1 so that a radius left unset would show.
    for (const Case& c : {Case{0.0624f, 0}, Case{0.0625f, 1}, Case{0.75f, 3}, Case{1.0f, 4}, Case{6.0f, 24}}) {
        int R = -1;
        const std::vector<float> k = GaussianKernel(c.sigma, R);
        EXPECT_EQ(R, c.r) << c.sigma;
        float s = 0;
        for (float v : k) s += v;
        EXPECT_NEAR(s, 1.0f, 1e-5);
    }
    const float v[4] = {0, 1, 2, 3};  // 2 x 2
    EXPECT_FLOAT_EQ(Bilinear(v, 2, 2, 1, 0, 0.5f, 0.5f), 1.5f);
    // The point is limited to x = 0, y = 1, which is v[2]. Swapped coordinates would end at v[1]
    // and give 1.
    EXPECT_FLOAT_EQ(Bilinear(v, 2, 2, 1, 0, -3.0f, 9.0f), 2.0f);  // limited to the plane
    EXPECT_EQ(Hash(0, 0, 0), 0u);
    // The hash must tell x from y, or the noise would be mirrored about the diagonal.
    EXPECT_NE(Hash(1, 0, 0), Hash(0, 1, 0));
}

// Direct separable Gaussian with the mirrored border, in double precision.
TPlane DirectGauss(const TPlane& A, int W, int H, int C, double sigma, int R) {
    // R is passed in and has to match the radius GaussianKernel picks for the same sigma, such as
    // 5 for 1.3 and 36 for 9, because a different cut-off changes the normalised weights.
    std::vector<double> k(size_t(2 * R + 1));
    double s = 0;
    for (int i = -R; i <= R; ++i) s += k[size_t(i + R)] = std::exp(-i * i / (2 * sigma * sigma));
    for (double& v : k) v /= s;
    TPlane out(A.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < C; ++c) {
                double acc = 0;
                // Sums the full square of taps instead of making two passes; the weights are
                // products, so the result is the same. Reflect is the engine's own, so the border
                // rule rests on the test above.
                for (int j = -R; j <= R; ++j)
                    for (int i = -R; i <= R; ++i)
                        acc += k[size_t(i + R)] * k[size_t(j + R)] *
                               A[(size_t(Reflect(H, y + j)) * W + Reflect(W, x + i)) * C + c];
                out[(size_t(y) * W + x) * C + c] = float(acc);
            }
    return out;
}

TEST(CameraStyleFilters, GaussMatchesADirectBlur) {
    TRowRunner run(13, {});
    TPlane a = RandomPlane(13, 9, 3, 1);
    // Worked out before the call, since Gauss overwrites the plane.
    const TPlane want = DirectGauss(a, 13, 9, 3, 1.3, 5);
    Gauss(run, a, 13, 9, 3, 1.3f);
    for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], want[i], 1e-5) << i;
    // A large sigma runs on a reduced grid: close to the true blur of a smooth picture.
    const int W = 90, H = 70;
    TPlane b(size_t(W) * H);
    // A step of 0.6 at x = 40 on a gentle vertical ramp. The reduced grid is an approximation,
    // hence the limit of 0.02 here against 1e-5 for the small sigma.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) b[size_t(y) * W + x] = (x > 40 ? 0.8f : 0.2f) + 0.004f * y;
    const TPlane wantB = DirectGauss(b, W, H, 1, 9.0, 36);
    TRowRunner run2(W, {});
    Gauss(run2, b, W, H, 1, 9.0f);
    double worst = 0;
    for (size_t i = 0; i < b.size(); ++i) worst = std::max(worst, double(std::fabs(b[i] - wantB[i])));
    EXPECT_LT(worst, 0.02);
    // Sigma below 0.0625 leaves the picture alone.
    TPlane c = RandomPlane(7, 5, 1, 2);
    const TPlane c0 = c;
    Gauss(run, c, 7, 5, 1, 0.06f);
    EXPECT_EQ(c, c0);
}

TEST(CameraStyleFilters, BilateralMatchesADirectComputation) {
    const int W = 12, H = 10;
    for (float ss : {0.5f, 2.0f}) {
        TPlane a = RandomPlane(W, H, 3, 3);
        const TPlane p = a;
        const float sr = 0.2f;
        // The reach is 1.5 sigma, rounded, but at least 1: sigma 0.5 gives 1 and sigma 2 gives 3.
        const int Rs = std::max(1, int(std::nearbyint(1.5 * ss)));
        TPlane want(a.size());
        int count = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                double sw = 0, s[3] = {0, 0, 0};
                count = 0;
                for (int dy = -Rs; dy <= Rs; ++dy)
                    for (int dx = -Rs; dx <= Rs; ++dx) {
                        // The window is a disc, not a square. At reach 1 the diagonal neighbours
                        // lie 1.41 away and drop out, which leaves the 5 taps checked below.
                        if (std::sqrt(double(dx * dx + dy * dy)) > Rs) continue;
                        ++count;
                        const float* q = &p[(size_t(Reflect(H, y + dy)) * W + Reflect(W, x + dx)) * 3];
                        const float* c0 = &p[(size_t(y) * W + x) * 3];
                        // One distance, summed over the three channels, gives one weight for all
                        // of them, so the channels cannot drift apart at an edge.
                        const double d = std::fabs(q[0] - c0[0]) + std::fabs(q[1] - c0[1]) + std::fabs(q[2] - c0[2]);
                        const double w = std::exp(-(dx * dx + dy * dy) / (2.0 * ss * ss)) * std::exp(-d * d / (2.0 * sr * sr));
                        sw += w;
                        for (int c = 0; c < 3; ++c) s[c] += w * q[c];
                    }
                for (int c = 0; c < 3; ++c) want[(size_t(y) * W + x) * 3 + c] = float(s[c] / sw);
            }
        if (ss == 0.5f) {
            EXPECT_EQ(count, 5);
        }
        TRowRunner run(W, {});
        // The range sigma comes before the spatial one. Both are floats, so swapping them would
        // still compile.
        Bilateral(run, a, W, H, sr, ss);
        for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], want[i], 1e-4) << ss << " " << i;
    }
}

TEST(CameraStyleFilters, FlowFollowsTheEdges) {
    const int W = 16, H = 16;
    // Paints f as a grey picture, since all three channels get the same value, and returns the
    // tangent at one pixel.
    auto run = [&](auto f, int x, int y) {
        TPlane a(size_t(W) * H * 3);
        for (int yy = 0; yy < H; ++yy)
            for (int xx = 0; xx < W; ++xx)
                for (int c = 0; c < 3; ++c) a[(size_t(yy) * W + xx) * 3 + c] = f(xx, yy);
        TRowRunner r(W, {});
        TPlane tx, ty;
        Flow(r, a, W, H, 1.0f, tx, ty);
        return std::pair<float, float>(tx[size_t(y) * W + x], ty[size_t(y) * W + x]);
    };
    auto flat = run([](int, int) { return 0.5f; }, 5, 5);
    // Without a gradient there is no direction to find, so the flow falls back to exactly (0, 1)
    // and stays a unit vector.
    EXPECT_EQ(flat.first, 0.0f);
    EXPECT_EQ(flat.second, 1.0f);
    auto vertical = run([](int x, int) { return x < 8 ? 0.1f : 0.9f; }, 8, 8);
    EXPECT_NEAR(vertical.first, 0.0f, 1e-6);
    // A tangent and its opposite describe the same line, so only the size of the component is
    // checked.
    EXPECT_NEAR(std::fabs(vertical.second), 1.0f, 1e-6);
    auto horizontal = run([](int, int y) { return y < 8 ? 0.1f : 0.9f; }, 8, 8);
    EXPECT_NEAR(std::fabs(horizontal.first), 1.0f, 1e-6);
    EXPECT_NEAR(horizontal.second, 0.0f, 1e-6);
    // An edge along the diagonal from top-left to bottom-right: the tangent runs along it.
    auto diagonal = run([](int x, int y) { return x > y ? 0.1f : 0.9f; }, 8, 8);
    // The product is 0.5 for either sign of the tangent; a line along the other diagonal would
    // give -0.5.
    EXPECT_NEAR(diagonal.first * diagonal.second, 0.5f, 1e-4);
}

TEST(CameraStyleFilters, AlongAveragesOnTheTangentLine) {
    const int W = 20, H = 6;
    TPlane a = RandomPlane(W, H, 1, 4);
    const TPlane p = a;
    // The tangent points along x at each pixel, so the expected value needs samples from one row
    // only.
    TPlane tx(size_t(W) * H, 1.0f), ty(size_t(W) * H, 0.0f);
    TRowRunner run(W, {});
    const float sigma = 1.5f;  // step 1, four taps each way
    Along(run, a, W, H, 1, tx, ty, sigma);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double s = p[size_t(y) * W + x], ws = 1;
            for (int k = 1; k <= 4; ++k) {
                const double w = std::exp(-k * k / (2.0 * sigma * sigma));
                // Samples beyond the plane take the edge value, unlike the mirrored border of
                // Gauss, and keep their full weight in ws.
                s += w * (p[size_t(y) * W + std::min(W - 1, x + k)] + p[size_t(y) * W + std::max(0, x - k)]);
                ws += 2 * w;
            }
            ASSERT_NEAR(a[size_t(y) * W + x], s / ws, 1e-6) << x << "," << y;
        }
}

TEST(CameraStyleStages, NoiseOfACropIsTheWholePicturesNoise) {
    TCameraStyleParams p = CameraStyleDefaultParams(false);
    p.Seed = 17;
    for (float F : {1.0f, 2.5f, 0.7f}) {
        TRowRunner run(60, {});
        TPlane whole, crop;
        Seeds(run, whole, 60, 40, 0, 0, p, F);
        Seeds(run, crop, 25, 17, 13, 9, p, F);
        // Crop pixel (0, 0) must equal whole pixel (13, 9) bit for bit. That holds only if the
        // noise depends on the position in the whole picture and the blur sees the same neighbours
        // past the crop's edge.
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 25; ++x)
                ASSERT_EQ(crop[size_t(y) * 25 + x], whole[size_t(y + 9) * 60 + x + 13]) << F << " " << x << "," << y;
    }
    // Without the grain the blurred lattice is scaled to unit deviation.
    p.SeedNoise = 0;
    TRowRunner run(200, {});
    TPlane n;
    Seeds(run, n, 200, 200, 0, 0, p, 1.0f);
    double m = 0, q = 0;
    for (float v : n) m += v;
    m /= double(n.size());
    for (float v : n) q += (v - m) * (v - m);
    // The limits are loose because blurring ties neighbours together, so 40000 pixels hold far
    // fewer independent values.
    EXPECT_NEAR(m, 0.0, 0.1);
    EXPECT_NEAR(std::sqrt(q / double(n.size())), 1.0, 0.15);
}

TEST(CameraStyleStages, LabConversionsAndTone) {
    double L, a, b;
    LabFromRGB(1, 1, 1, L, a, b);
    EXPECT_NEAR(L, 100, 1e-3);
    EXPECT_NEAR(a, 0, 1e-3);
    EXPECT_NEAR(b, 0, 1e-3);
    LabFromRGB(1, 0, 0, L, a, b);
    EXPECT_NEAR(L, 53.24, 0.01);
    EXPECT_NEAR(a, 80.09, 0.02);
    EXPECT_NEAR(b, 67.20, 0.02);
    LabFromRGB(0, 0, 0, L, a, b);
    EXPECT_NEAR(L, 0, 1e-9);
    std::mt19937 g(5);
    std::uniform_real_distribution<double> u(0, 1);
    for (int i = 0; i < 200; ++i) {
        const double r = u(g), gg = u(g), bb = u(g);
        double R, G, B;
        // Colours start inside the RGB cube, so the way back needs no clipping and must return the
        // same numbers.
        LabFromRGB(r, gg, bb, L, a, b);
        RGBFromLab(L, a, b, R, G, B);
        ASSERT_NEAR(R, r, 1e-4);
        ASSERT_NEAR(G, gg, 1e-4);
        ASSERT_NEAR(B, bb, 1e-4);
    }
    // A grey pixel takes ToneShiftA times Saturation; the illustration lifts black to ToneLift.
    TCameraStyleParams p = CameraStyleDefaultParams(true);
    TPlane px = {0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f};
    TRowRunner run(2, {});
    Tone(run, px, 2, 1, p, true);
    // Planes store blue first while LabFromRGB takes red first, so the indices run backwards.
    LabFromRGB(px[2], px[1], px[0], L, a, b);
    EXPECT_NEAR(a, -4.0 * 1.15, 0.05);
    LabFromRGB(px[5], px[4], px[3], L, a, b);
    EXPECT_NEAR(L, 14.8, 0.05);
    TPlane wc = {0.0f, 0.0f, 0.0f};
    Tone(run, wc, 1, 1, CameraStyleDefaultParams(false), false);
    LabFromRGB(wc[2], wc[1], wc[0], L, a, b);
    EXPECT_LT(L, 1.0);  // the watercolour never lifts
    // Saturation 0 turns every pixel grey.
    p.Saturation = 0;
    TPlane red = {0.1f, 0.2f, 0.9f};
    // The tone shift is scaled by Saturation as well, so at 0 it disappears and leaves no tint on
    // the grey.
    Tone(run, red, 1, 1, p, false);
    EXPECT_NEAR(red[0], red[1], 1e-3);
    EXPECT_NEAR(red[1], red[2], 1e-3);
}

TEST(CameraStyleStages, DabsTakeTheStrongestSeedAlongTheFlow) {
    // A seed value highest at its own pixel keeps the colour; with the colour test off a pixel
    // may take any colour along its line.
    const int W = 40, H = 3;
    TPlane a(size_t(W) * H * 3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c) a[(size_t(y) * W + x) * 3 + c] = x < 20 ? 0.1f : 0.9f;
    TPlane tx(size_t(W) * H, 1.0f), ty(size_t(W) * H, 0.0f);
    TCameraStyleParams p = CameraStyleDefaultParams(false);
    TRowRunner run(W, {});
    TPlane strict = a, loose = a;
    // The two halves differ by 0.8 in each channel, far over 0.05, so no dab may carry a colour
    // across x = 20. Exact equality also shows that a dab copies a colour and does not mix.
    p.DabTolerance = 0.05f;
    Dabs(run, strict, W, H, 0, 0, tx, ty, p, 1.0f);
    for (int x = 0; x < W; ++x) EXPECT_EQ(strict[(size_t(1) * W + x) * 3], x < 20 ? 0.1f : 0.9f) << x;
    // Zero switches the colour test off; it is not the strictest setting.
    p.DabTolerance = 0;
    Dabs(run, loose, W, H, 0, 0, tx, ty, p, 1.0f);
    int crossed = 0;
    for (int x = 0; x < W; ++x) crossed += loose[(size_t(1) * W + x) * 3] != (x < 20 ? 0.1f : 0.9f);
    // Which pixels cross depends on the seed noise, so only their existence is checked.
    EXPECT_GT(crossed, 0);
}

// The 64 x 64 pictures of both modes at F = 1, looked at once and kept; a compiler's float
// differences stay within the tolerance.
TEST(CameraStyleEffect, GoldenPicturesOfBothModes) {
    const gfx::ImagePtr in = qltest::LoadTestPicture(QStringLiteral(QL_TESTS_DIR "/effects/data/chelsea_64x64.png"));
    const TOPImage src = ToOP(*in);
    for (bool ill : {false, true}) {
        SCOPED_TRACE(ill);
        std::vector<int> reports;
        TOPImage dst;
        // Passing 1138 as the whole picture's size gives F = 1 although the picture is only 64
        // wide.
        CameraStyleEffect(src, dst, ill, CameraStyleDefaultParams(ill), 1138, 0, 0, [&](int v) { reports.push_back(v); });
        ASSERT_EQ(dst.W, 64);
        ASSERT_EQ(dst.H, 64);
        ASSERT_FALSE(reports.empty());
        for (size_t i = 1; i < reports.size(); ++i) ASSERT_GE(reports[i], reports[i - 1]);
        EXPECT_LE(reports.back(), 99);
        const QString name = QStringLiteral(QL_TESTS_DIR "/effects/data/camstyle_%1_64x64.png")
                                 .arg(ill ? QStringLiteral("illustration") : QStringLiteral("watercolor"));
        QImage out(64, 64, QImage::Format_RGB32);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const uint8_t* p = &dst.Px[(size_t(y) * 64 + x) * 3];
                out.setPixel(x, y, qRgb(p[2], p[1], p[0]));
            }
        // With this variable set the fresh picture replaces the stored one before the comparison,
        // which then passes by itself; look at the new pictures before keeping them.
        if (std::getenv("QL_WRITE_GOLDENS")) {
            ASSERT_TRUE(out.save(name));
        }
        const QImage want = QImage(name).convertToFormat(QImage::Format_RGB32);
        // A file that cannot be read loads as an empty image and fails here, with its name in the
        // message.
        ASSERT_EQ(want.size(), out.size()) << name.toStdString();
        int worst = 0;
        double sum = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const QRgb a = out.pixel(x, y), b = want.pixel(x, y);
                for (int d : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)}) {
                    worst = std::max(worst, std::abs(d));
                    sum += std::abs(d);
                }
            }
        EXPECT_LE(worst, 8);
        // Averaged over 12288 channel values, so a few pixels may be off by up to 8 but a slight
        // shift of the whole picture still fails.
        EXPECT_LE(sum / (64 * 64 * 3), 0.5);
        // The result is no copy of the photograph.
        double change = 0;
        for (size_t i = 0; i < dst.Px.size(); ++i) change += std::abs(int(dst.Px[i]) - int(src.Px[i]));
        // An average change above 2 levels rules out a stored picture that is merely the input.
        EXPECT_GT(change / double(dst.Px.size()), 2.0);
    }
}

TEST(CameraStyleEffect, ACancelledRunLeavesNoResult) {
    TOPImage src;
    InitOPImage(src, 40, 30);
    for (size_t i = 0; i < src.Px.size(); ++i) src.Px[i] = uint8_t(i * 7);
    TOPImage dst;
    // Starts with a size of its own, so that an untouched dst would be noticed after the throw.
    InitOPImage(dst, 2, 2);
    EXPECT_THROW(CameraStyleEffect(src, dst, false, CameraStyleDefaultParams(false), 0, 0, 0,
                                   [](int p) {
                                       // Throwing from the progress callback is the way to cancel;
                                       // the exception has to come out of CameraStyleEffect
                                       // itself.
                                       if (p >= 40) throw std::runtime_error("cancelled");
                                   }),
                 std::runtime_error);
    EXPECT_EQ(dst.W, 0);
    EXPECT_TRUE(dst.Px.empty());
    // An empty picture gives an empty result.
    CameraStyleEffect(TOPImage{}, dst, true, CameraStyleDefaultParams(true), 0, 0, 0);
    EXPECT_EQ(dst.W, 0);
}

}  // namespace
