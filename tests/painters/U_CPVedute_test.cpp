/*
 * Checks how the city view finds straight edges in a picture and rules lines along them. The edge
 * tests send small drawn pictures through VeduteSegments and look at the segments and the
 * architecture plane it fills. The line tests skip that stage: they hand VLine or VeduteLines
 * ready-made input on a flat canvas of 0.8, so that a single condition decides what is drawn. Any
 * value that differs from 0.8 then counts as drawn. The last test runs PaintVedute on a whole
 * picture to compare seeds.
 */
#include "painters/U_CPPainter.h"
#include "PainterFixtures.h"
#include <gtest/gtest.h>
#include <cmath>

namespace {
using namespace painter_test;

// A full painter of the city view's ruled lines over Img (source luminance and scene kept).
std::unique_ptr<TPainter> Ruler(const TOPImage& Img, float U = 0, int seed = 1) {
    TCPStyle st = NeutralStyle();
    st.RuledLines = 1.25f;
    st.Seed = seed;
    auto p = TPainter::Create(Img, st, 0, false, 0, 0, 0, 0, nullptr, false, 1);
    // A U of 0 keeps the value Create worked out from the picture; only a positive one replaces
    // it.
    if (U > 0) p->U = U;
    return p;
}

// Drops the architecture plane; a test that needs it calls VeduteSegments itself.
std::vector<TVeduteSeg> Segments(TPainter& p) {
    std::vector<TVeduteSeg> s;
    TCPPlane arch;
    p.VeduteSegments(s, arch);
    return s;
}

TEST(CPVeduteEdges, AStraightStepGivesOneSegmentFacingTheLight) {
    const TOPImage img = Picture(120, 100, [](int x, int, uint8_t& r, uint8_t& g, uint8_t& b) { r = g = b = x < 60 ? 50 : 200; });
    auto p = Ruler(img);
    const auto segs = Segments(*p);
    ASSERT_EQ(segs.size(), 1u);
    const TVeduteSeg& s = segs[0];
    // Column 59 is dark and column 60 bright, so the border lies at 59.5.
    EXPECT_NEAR(s.X0, 59.5, 1.0);
    EXPECT_NEAR(s.X1, 59.5, 1.0);
    // The order of the end points is left open, so only the length counts: over 90 of the 100
    // rows.
    EXPECT_GT(std::fabs(s.Y1 - s.Y0), 90);
    EXPECT_NEAR(s.NX, 1, 1e-3);  // toward the bright side
    EXPECT_GT(s.Mag, 0.14f);
    // The steep segment is architecture: the plane is raised beside it, not far from it.
    std::vector<TVeduteSeg> again;
    TCPPlane arch;
    p->VeduteSegments(again, arch);
    // Planes are indexed as row times width plus column: row 50, first at column 60 on the edge,
    // then at column 5, far from it.
    EXPECT_GT(arch[size_t(50) * 120 + 60], 0.006f);
    EXPECT_EQ(arch[size_t(50) * 120 + 5], 0.0f);
    // The mirrored step faces the other way.
    const TOPImage mir = Picture(120, 100, [](int x, int, uint8_t& r, uint8_t& g, uint8_t& b) { r = g = b = x < 60 ? 200 : 50; });
    auto q = Ruler(mir);
    const auto ms = Segments(*q);
    ASSERT_EQ(ms.size(), 1u);
    EXPECT_NEAR(ms[0].NX, -1, 1e-3);
}

TEST(CPVeduteEdges, ShortAndBentEdgesGiveNone) {
    // The sides of the square are only 10 pixels long.
    const TOPImage square = Picture(80, 80, [](int x, int y, uint8_t& r, uint8_t& g, uint8_t& b) {
        r = g = b = (x >= 35 && x < 45 && y >= 35 && y < 45) ? 210 : 40;
    });
    auto p = Ruler(square);
    EXPECT_TRUE(Segments(*p).empty());
    // 22 rows of edge: straight it is one segment; bent by 25 degrees half way, neither half is
    // long enough and the two cannot be traced as one.
    auto edge = [](double turn) {
        return Picture(120, 24, [=](int x, int y, uint8_t& r, uint8_t& g, uint8_t& b) {
            const double e = 50 + (y < 12 ? 0.0 : (y - 12) * std::tan(turn * 3.14159265 / 180));
            // The pixel the edge runs through gets a mixed value, so the slanted half has no
            // stairs. With e = 50, column 49 gives 50, column 50 gives 50 + 150 * 0.5 = 125 and
            // column 51 gives 200.
            r = g = b = uint8_t(std::lround(50 + 150 * std::clamp(x + 0.5 - e, 0.0, 1.0)));
        });
    };
    auto straight = Ruler(edge(0));
    EXPECT_EQ(Segments(*straight).size(), 1u);
    auto q = Ruler(edge(25));
    EXPECT_TRUE(Segments(*q).empty());
    auto f = Ruler(Flat(60, 40, 120, 120, 120));
    EXPECT_TRUE(Segments(*f).empty());
}

TEST(CPVeduteEdges, ShortLinesAgainstTheSkyAreDropped) {
    // A dark wire 40 pixels long: with U = 2 the segments are short (under 30 U).
    auto wire = [](uint8_t r0, uint8_t g0, uint8_t b0) {
        // Both pictures hold the same wire and differ only in the colour around it, so the length
        // alone cannot explain different results.
        return Picture(100, 60, [=](int x, int y, uint8_t& r, uint8_t& g, uint8_t& b) {
            const bool on = x >= 30 && x < 70 && y >= 29 && y < 31;
            r = on ? 40 : r0, g = on ? 40 : g0, b = on ? 40 : b0;
        });
    };
    auto sky = Ruler(wire(150, 185, 225), 2);
    EXPECT_TRUE(Segments(*sky).empty());
    auto wall = Ruler(wire(120, 90, 70), 2);
    EXPECT_FALSE(Segments(*wall).empty());
}

// A painter with a flat light canvas for the ruling tests.
std::unique_ptr<TPainter> Canvas(int seed = 1) {
    auto p = Ruler(Flat(100, 80, 200, 200, 200), 0, seed);
    // Changed compares with exactly this value, so the fill and the comparison must use the same
    // constant.
    for (int c = 0; c < 3; ++c) std::fill(p->Cv[c]->begin(), p->Cv[c]->end(), 0.8f);
    return p;
}
int Changed(const TPainter& p) {
    int n = 0;
    // An exact float comparison works here because an untouched value keeps the very bits the fill
    // wrote.
    for (size_t j = 0; j < p.Cv[0]->size(); ++j) n += (*p.Cv[0])[j] != 0.8f;
    return n;
}

TEST(CPVeduteLines, VLineLengthAndDirection) {
    auto p = Canvas();
    p->VLine(10, 10, 10.9f, 10, 2, 0, 0, 0, 1, 3, true);
    EXPECT_EQ(Changed(*p), 0);
    p->VLine(50, 10, 50, 60, 2, 0, 0, 0, 1, 3, true);
    int inCol = 0, rows = 0;
    for (int y = 0; y < 80; ++y) {
        bool any = false;
        for (int x = 0; x < 100; ++x) {
            if ((*p->Cv[0])[size_t(y) * 100 + x] == 0.8f) continue;
            any = true;
            inCol += std::abs(x - 50) <= 3;
            // No changed pixel may lie more than 5 columns from the line, while the count above
            // takes those within 3.
            EXPECT_LE(std::abs(x - 50), 5);
        }
        rows += any;
    }
    EXPECT_GE(rows, 45);
    EXPECT_GT(inCol, 45);
    // Shading only darkens; covering with a light colour brightens.
    for (float v : *p->Cv[0]) ASSERT_LE(v, 0.8f);
    auto q = Canvas();
    q->VLine(10, 40, 90, 40, 2, 1, 1, 1, 1, 3, false);
    float mx = 0;
    for (float v : *q->Cv[0]) mx = std::max(mx, v);
    EXPECT_GT(mx, 0.8f);
}

TEST(CPVeduteLines, HorizontalLinesOnlyNearArchitecture) {
    // The values are the start point, the end point, the normal and the magnitude. The magnitude
    // of 0.1 is too weak for a light line.
    const std::vector<TVeduteSeg> segs = {{20, 40, 80, 41, 0, 1, 0.1f}};
    TCPPlane arch(8000, 0.0f);
    auto far = Canvas();
    // With no importance plane in either run, only the architecture values differ between them.
    far->ImpB.reset();
    far->VeduteLines(segs, arch);
    EXPECT_EQ(Changed(*far), 0);
    std::fill(arch.begin(), arch.end(), 0.01f);
    auto near = Canvas();
    near->ImpB.reset();
    near->VeduteLines(segs, arch);
    EXPECT_GT(Changed(*near), 40);
}

TEST(CPVeduteLines, ShortLinesNeedImportance) {
    // Steep, 20 px long: short at U = 100 / 1600 only when under 40 U = 2.5 px; so U = 1 here.
    const std::vector<TVeduteSeg> segs = {{50, 30, 50, 50, 1, 0, 0.1f}};
    // A steep line is drawn without architecture beside it, so a plane of zeros does not hide the
    // effect of importance.
    const TCPPlane arch(8000, 0.0f);
    // 29 and 30 lie on the two sides of the importance limit.
    for (uint8_t imp : {uint8_t(29), uint8_t(30)}) {
        auto p = Canvas();
        p->U = 1;
        p->ImpB = std::make_shared<TPlane<uint8_t>>(8000, imp);
        p->VeduteLines(segs, arch);
        if (imp == 29)
            EXPECT_EQ(Changed(*p), 0);
        else
            EXPECT_GT(Changed(*p), 10);
    }
}

TEST(CPVeduteLines, LightLinesOnlyOnStrongEdges) {
    const TCPPlane arch(8000, 0.0f);
    for (float mag : {0.14f, 0.15f}) {
        auto p = Canvas();
        p->ImpB.reset();
        // The line is 60 pixels long and steep, so neither its length nor the empty plane holds it
        // back.
        p->VeduteLines({{50, 10, 50, 70, 1, 0, mag}}, arch);
        // Dark lines only lower values and the canvas away from the line stays at 0.8, so the
        // maximum rises only when a light line is drawn.
        float mx = 0;
        for (float v : *p->Cv[0]) mx = std::max(mx, v);
        if (mag <= 0.14f)
            EXPECT_EQ(mx, 0.8f) << "no light line";
        else
            EXPECT_GT(mx, 0.8f) << "a light line";
    }
}

TEST(CPVeduteLines, TheSameSeedRepeatsTheLines) {
    const TOPImage img = Picture(120, 100, [](int x, int y, uint8_t& r, uint8_t& g, uint8_t& b) {
        // The four blocks give both upright and level borders.
        r = g = b = (x < 60) != (y > 70) ? 60 : 200;
    });
    auto run = [&](int seed) {
        auto p = Ruler(img, 0, seed);
        for (int c = 0; c < 3; ++c) std::fill(p->Cv[c]->begin(), p->Cv[c]->end(), 0.8f);
        p->PaintVedute();
        // Returns a copy of the plane, because the painter ends with this call.
        return *p->Cv[0];
    };
    const TCPPlane a = run(5), b = run(5), c = run(6);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

}  // namespace
