// The painting run driver: the layer radii, progress from 5 to 97, a cancelled run freeing its
// painter and map, the abstract effect's slider tuning and the analysis-only run.
#include "PainterFixtures.h"
#include "painters/U_CPRun.h"
#include "painters/U_CPVeduta.h"
#include <gtest/gtest.h>

using namespace painter_test;

namespace {

// Starting from RMax * U, each radius is the previous one times the ratio until the next would
// fall below RMin * U. The last case runs 16, 8 and stops, because 4 is under 3 * 2 = 6.
TEST(CPRun, LayerRadii) {
    struct Case {
        float RMax, RMin, Ratio, Fine, U;
        std::vector<float> Want;
        // Expected value of g, which leaves out the extra fine radius: 40, 20, 10, 5, 2.75 is five
        // radii but counts 4.
        int Geometric;
    };
    const Case cases[] = {
        {1, 1, 0.5f, 1, 1, {1.5f}, 1},                      // both ends at most 1.5: one radius, no extra
        {40, 3, 0.5f, 0, 1, {40, 20, 10, 5}, 4},          // 2.5 would be below RMin * 0.999
        {40, 3, 0.5f, 1, 1, {40, 20, 10, 5, 2.75f}, 4},   // the extra radius, 45 % finer
        {40, 3, 0.5f, 0.4f, 1, {40, 20, 10, 5, 4.1f}, 4},  // 18 % finer
        {40, 3, 0.5f, 0.2f, 1, {40, 20, 10, 5}, 4},       // 9 % finer only: not added
        {20, 10, 1, 0, 1, std::vector<float>(13, 20.0f), 13},  // ratio 1: always 13
        {8, 3, 0.5f, 0, 2, {16, 8}, 2},                     // in units U
    };
    for (const Case& c : cases) {
        TCPStyle st = CPDefaultStyle();
        st.RMax = c.RMax, st.RMin = c.RMin, st.LayerRatio = c.Ratio, st.FineLayer = c.Fine;
        int g = 0;
        const std::vector<float> r = CPLayerRadii(st, c.U, g);
        // Must be an assertion, since the loop below indexes Want by the size of r.
        ASSERT_EQ(r.size(), c.Want.size()) << c.RMax << " " << c.Fine;
        for (size_t i = 0; i < r.size(); ++i) EXPECT_FLOAT_EQ(r[i], c.Want[i]) << i;
        EXPECT_EQ(g, c.Geometric);
    }
}

TEST(CPRun, ProgressRisesFromFiveTo97) {
    std::vector<int> seen;
    TOPImage out;
    const TCPStyle st = CPStyleForEffect(600, 50, 50, 50, 50, 50);
    CPPaintImage(Busy(120, 90), out, st, [&](int p, const TOPImage& img) {
        seen.push_back(p);
        EXPECT_EQ(img.W, 120);
    }, 0, 0, 0, 0, 0, nullptr, 1);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 5);
    // Sorted allows repeats, so two ticks may report the same percentage, but none may fall back.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GE(seen.back(), 95);
    EXPECT_LE(seen.back(), 97);
    EXPECT_EQ(out.W, 120);
    EXPECT_EQ(out.H, 90);
}

// Raised by the factory below and lowered by the deleter; atomic because a shared_ptr runs its
// deleter on whichever thread drops the last owner.
std::atomic<int> g_mapsAlive{0};

TEST(CPRun, RaisingTickFreesPainterAndMap) {
    // The factory is global state reached by reference, so the old one is kept here and put back
    // at the end for later tests.
    const TVedutaMapFactory before = VedutaMapCreateV2();
    VedutaMapCreateV2() = [](const TOPImage& img, bool regions) {
        EXPECT_FALSE(regions);
        ++g_mapsAlive;
        // The real map, its release watched.
        return std::shared_ptr<TVedutaMap>(TVedutaMap::CreateV2(img, regions).release(), [](TVedutaMap* m) {
            delete m;
            --g_mapsAlive;
        });
    };
    TCPStyle st = CPStyleForEffect(600, 50, 50, 50, 50, 50);
    st.Veduta = 2;
    // The run has to tick at least six times, or the last round never throws and EXPECT_THROW
    // fails.
    for (int at : {1, 3, 6}) {
        int calls = 0;
        TOPImage out;
        EXPECT_THROW(CPPaintImage(Busy(100, 80), out, st, [&](int, const TOPImage&) {
            if (++calls == at) throw std::runtime_error("cancelled");
        }, 0, 0, 0, 0, 0, nullptr, 3),
                     std::runtime_error);
        EXPECT_EQ(g_mapsAlive.load(), 0) << at;
    }
    VedutaMapCreateV2() = before;
}

TEST(CPRun, AbstractSliderTuning) {
    const TCPStyle base = CPStyleByKey("abstract");
    struct Case {
        int P5, Facets;
    };
    for (const Case c : {Case{0, 0}, Case{25, 2}, Case{50, 3}, Case{51, 4}, Case{100, 40}})
        EXPECT_EQ(CPAbstractStyle(50, 50, 50, 50, c.P5, 1).Facets, c.Facets) << c.P5;
    // Sliders at alternating ends change the preset by factors of two: its 16 planes become 32 and
    // its PlaneMin of 30 becomes 15. Cubist ends at 0.01 rather than 0.
    const TCPStyle t = CPAbstractStyle(100, 0, 100, 0, 50, 7);
    EXPECT_FLOAT_EQ(t.Planes, base.Planes * 2);
    EXPECT_FLOAT_EQ(t.PlaneMin, base.PlaneMin * 0.5f);
    EXPECT_FLOAT_EQ(t.CubistTol, base.CubistTol * 2);
    EXPECT_FLOAT_EQ(t.Cubist, 0.01f);
    EXPECT_EQ(t.Seed, 7);
}

TEST(CPRun, AnalysisGivesTheScenePlanesAsAPicture) {
    const TOPImage img = Busy(90, 60);
    TOPImage out;
    std::vector<int> seen;
    // Starts with one stale entry, so finding the list empty afterwards shows that the analysis
    // clears it.
    std::vector<TCPShape> shapes{{1, {}}};
    CPAnalyse(img, out, NeutralStyle(), 0, 0, 0, 0, 0, [&](int p) { seen.push_back(p); }, &shapes);
    EXPECT_EQ(seen, (std::vector<int>{5, 90}));
    ASSERT_EQ(out.W, 90);
    ASSERT_EQ(out.H, 60);
    EXPECT_TRUE(shapes.empty()) << "no facets without a cubist style";
    // The neutral scene is close to the picture itself.
    double d = 0;
    // The sum is averaged over the whole picture, so single values may differ by far more than 12.
    // The size assertions above come first because img is indexed by the length of out.
    for (size_t i = 0; i < out.Px.size(); ++i) d += std::abs(int(out.Px[i]) - int(img.Px[i]));
    EXPECT_LT(d / double(out.Px.size()), 12.0);
}

}  // namespace
