// Paint mixing: the Kubelka-Munk mix and layer at their ends and symmetries, the load of an
// opacity, and the stroke gain pre-test.
#include "PainterFixtures.h"
#include "painters/U_CPMixing.h"
#include <gtest/gtest.h>

using namespace painter_test;

namespace {

TEST(CPMixing, MixCopiesKeepsAndIsSymmetric) {
    const float C[3] = {0.8f, 0.35f, 0.1f}, P[3] = {0.05f, 0.3f, 0.9f};
    for (float t : {1.0f, 1.5f}) {
        float r = C[0], g = C[1], b = C[2];
        KMMix(r, g, b, P[0], P[1], P[2], t);
        EXPECT_EQ(r, P[0]);
        EXPECT_EQ(g, P[1]);
        EXPECT_EQ(b, P[2]);
    }
    for (float t : {0.0f, -0.5f}) {
        float r = C[0], g = C[1], b = C[2];
        KMMix(r, g, b, P[0], P[1], P[2], t);
        EXPECT_EQ(r, C[0]);
        EXPECT_EQ(g, C[1]);
        EXPECT_EQ(b, C[2]);
    }
    for (float t : {0.1f, 0.37f, 0.5f, 0.9f}) {
        float a[3] = {C[0], C[1], C[2]}, b[3] = {P[0], P[1], P[2]};
        KMMix(a[0], a[1], a[2], P[0], P[1], P[2], t);
        KMMix(b[0], b[1], b[2], C[0], C[1], C[2], 1 - t);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[c], b[c], 1e-3f) << "T " << t << " channel " << c;
        // Pigments darken: a blue into an orange gives no channel above both.
        for (int c = 0; c < 3; ++c) EXPECT_LE(a[c], std::max(C[c], P[c]) + 1e-3f);
    }
    float r = C[0], g = C[1], b = C[2];
    KMMix(r, g, b, C[0], C[1], C[2], 0.5f);
    EXPECT_NEAR(r, C[0], 2e-3f);
    EXPECT_NEAR(g, C[1], 2e-3f);
    EXPECT_NEAR(b, C[2], 2e-3f);
}

TEST(CPMixing, LayerThinShowsTheGroundThickHidesIt) {
    const TCPTables& t = CPTables();
    for (float bg : {0.0f, 0.2f, 0.73f, 1.0f, 1.3f}) {
        const float want = CPEncodeLinear(t.Lin[CPDecodeIndex(bg)]);
        EXPECT_EQ(KMLayer(0.9f, bg, 0.99e-4f), want) << bg;
        EXPECT_EQ(KMLayer(0.1f, bg, 0.0f), want) << bg;
    }
    for (float p : {0.05f, 0.4f, 0.95f}) {
        const int i = CPDecodeIndex(p);
        const double a = double(t.KS[i]) + 1, b = t.KB[i];
        const float T = float(12.0 / b);  // h = b T = 12 > 9
        const float opaque = CPEncodeLinear(a - b);
        EXPECT_NEAR(KMLayer(p, 0.0f, T), opaque, 1e-3f) << p;
        EXPECT_EQ(KMLayer(p, 0.0f, T), KMLayer(p, 1.0f, T)) << p;
        // In between the layer lies between ground and paint.
        const float mid = KMLayer(p, 0.5f, 0.3f);
        EXPECT_GE(mid, std::min(0.5f, opaque) - 1e-3f);
        EXPECT_LE(mid, std::max(0.5f, opaque) + 1e-3f);
    }
}

TEST(CPMixing, OpacityToLoadEndsAndInverse) {
    EXPECT_EQ(OpacityToLoad(0.995f), 40.0f);
    EXPECT_EQ(OpacityToLoad(1.2f), 40.0f);
    EXPECT_EQ(OpacityToLoad(0.01f), 0.005f);
    EXPECT_EQ(OpacityToLoad(-1.0f), 0.005f);
    for (float x : {0.05f, 0.3f, 0.7f, 0.95f}) {
        const double t = std::tanh(0.75 * OpacityToLoad(x));
        EXPECT_NEAR(2 * t / (0.75 + 1.25 * t), x, 1e-5) << x;
    }
}

TEST(CPMixing, KMRatiosAreTheTableRatios) {
    float kr, kg, kb, l;
    KMRatios(0.0f, 0.5f, 1.0f, kr, kg, kb, l);
    EXPECT_FLOAT_EQ(kr, float(0.998 * 0.998 / 0.004));  // reflectance clamped to 0.002
    EXPECT_FLOAT_EQ(kb, float(0.002 * 0.002 / (2 * 0.998)));
    EXPECT_NEAR(l, KMLightness(0.0f, 0.5f, 1.0f), 1e-7);
    EXPECT_GT(kg, kb);
}

TEST(CPMixing, StrokeGainOutsideIsZeroAndRewardsTheReference) {
    auto p = Make(Flat(40, 30, 200, 60, 40), NeutralStyle());
    p->SetReference(1);
    p->TestR = 200 / 255.0f, p->TestG = 60 / 255.0f, p->TestB = 40 / 255.0f;
    const TPointF outside[] = {{-20, -20}, {-10, -25}, {60, 50}};
    EXPECT_EQ(p->StrokeGain(outside, 3, 0.5f, 0.5f, 0.5f), 0.0f);
    // Painting the reference colour over bare ground gains; painting the ground colour loses.
    const TPointF path[] = {{10, 15}, {20, 15}, {30, 15}};
    EXPECT_GT(p->StrokeGain(path, 4, 0.5f, 0.5f, 0.5f), 0.1f);
    // A one-point path samples its pixel three times: the same gain as that pixel alone.
    const TPointF one[] = {{12.5f, 7.5f}};
    const TPointF three[] = {{12.5f, 7.5f}, {12.5f, 7.5f}, {12.5f, 7.5f}};
    EXPECT_FLOAT_EQ(p->StrokeGain(one, 4, 0.5f, 0.5f, 0.5f), p->StrokeGain(three, 4, 0.5f, 0.5f, 0.5f));
    p->TestR = p->St.GroundR, p->TestG = p->St.GroundG, p->TestB = p->St.GroundB;
    p->BareW = 0;
    EXPECT_LE(p->StrokeGain(path, 4, 0.5f, 0.5f, 0.5f), 0.0f);
}

}  // namespace
