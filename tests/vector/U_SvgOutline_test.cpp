// The self-union of flat outlines: its loops filled even-odd cover what the polygons cover by
// their own rule (checked against Qt's filling of the polygons), it declines edges lying on each
// other, and it tells when the polygons already are their own union.
#include "vector/U_SvgOutline.h"
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <string>

namespace {

QPainterPath ToPath(const std::vector<TSvgPolygon>& polys, bool evenOdd) {
    QPainterPath p;
    p.setFillRule(evenOdd ? Qt::OddEvenFill : Qt::WindingFill);
    for (const TSvgPolygon& poly : polys) {
        if (poly.empty()) continue;
        p.moveTo(poly[0]);
        for (size_t i = 1; i < poly.size(); ++i) p.lineTo(poly[i]);
        p.closeSubpath();
    }
    return p;
}

QImage Fill(const QPainterPath& p) {
    QImage img(120, 120, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter g(&img);
    g.fillPath(p, Qt::black);  // no anti-aliasing: pixel centres inside or out
    return img;
}

// Qt's filler rounds points to a fine grid, so a loop point placed at a crossing can move a pixel
// centre lying almost on an edge to the other side (Qt's own self-union, simplified(), does the
// same on these walks).
constexpr int kEdgePixels = 4;

// Pixels covered by one fill and not the other.
int Differing(const std::vector<TSvgPolygon>& polys, bool evenOdd) {
    std::vector<TSvgPolygon> out;
    EXPECT_TRUE(SvgPolygonSelfUnion(polys, evenOdd, out));
    const QImage a = Fill(ToPath(polys, evenOdd)), b = Fill(ToPath(out, true));
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += (a.pixel(x, y) != b.pixel(x, y)) ? 1 : 0;
    return n;
}

TSvgPolygon Square(double x, double y, double s, bool clockwise = true) {
    TSvgPolygon p{{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}};
    if (!clockwise) std::reverse(p.begin(), p.end());
    return p;
}

}  // namespace

TEST(SvgOutline, CoversWhatThePolygonsCover) {
    const TSvgPolygon star{{60.3, 5.2}, {92.1, 100.4}, {10.7, 40.6}, {110.2, 40.1}, {28.4, 100.9}};
    struct Case {
        const char* name;
        std::vector<TSvgPolygon> polys;
        size_t loopsNonzero;  // loops of the nonzero union; 0 where pieces meet at a point, which
                              // may join them into one loop or two
    } cases[] = {
        {"star", {star}, 1},
        {"bow tie", {{{10.5, 10.5}, {100.5, 100.5}, {100.5, 10.5}, {10.5, 100.5}}}, 0},
        {"nested squares, same turn", {Square(10.3, 10.3, 90), Square(30.3, 30.3, 40)}, 1},
        {"nested squares, opposite turns", {Square(10.3, 10.3, 90), Square(30.3, 30.3, 40, false)}, 2},
        {"two overlapping squares", {Square(10.3, 10.3, 50), Square(40.6, 35.2, 60)}, 1},
        {"corner on another edge", {{{10.5, 10.5}, {100.5, 10.5}, {100.5, 100.5}, {10.5, 100.5}},
                                    {{55.5, 10.5}, {80.5, -20.5}, {30.5, -20.5}}}, 0},
        {"one corner visited twice", {{{10.5, 10.5}, {50.5, 50.5}, {90.5, 10.5}, {90.5, 90.5}, {50.5, 50.5}, {10.5, 90.5}}}, 0},
    };
    for (const Case& c : cases) {
        for (bool evenOdd : {false, true}) {
            EXPECT_LE(Differing(c.polys, evenOdd), kEdgePixels) << c.name << (evenOdd ? " even-odd" : " nonzero");
        }
        std::vector<TSvgPolygon> out;
        ASSERT_TRUE(SvgPolygonSelfUnion(c.polys, false, out)) << c.name;
        if (c.loopsNonzero) {
            EXPECT_EQ(out.size(), c.loopsNonzero) << c.name;
        }
    }
    // Random walks closed back to their start, as drawings made of relative moves often are.
    std::mt19937 rng(31);
    std::uniform_real_distribution<double> u(-25, 25);
    for (int k = 0; k < 300; ++k) {
        TSvgPolygon walk{{60.25, 60.25}};
        for (int i = 0; i < 14; ++i) walk.push_back(walk.back() + QPointF(u(rng), u(rng)));
        ASSERT_LE(Differing({walk}, false), kEdgePixels) << "walk " << k;
    }
}

TEST(SvgOutline, DeclinesEdgesOnEachOtherAndNotesUnchangedOutlines) {
    std::vector<TSvgPolygon> out;
    // Two squares sharing part of an edge: left to the caller.
    EXPECT_FALSE(SvgPolygonSelfUnion({Square(10, 10, 40), Square(50, 20, 40)}, false, out));
    // An edge running back over itself (a spike).
    EXPECT_FALSE(SvgPolygonSelfUnion({{{10, 10}, {90, 10}, {50, 10}, {50, 60}}}, false, out));
    // More edges than allowed.
    TSvgPolygon many;
    for (int i = 0; i <= kMaxSvgOutlineEdges; ++i) many.emplace_back(std::cos(i * 0.001) * 50, std::sin(i * 0.001) * 50);
    EXPECT_FALSE(SvgPolygonSelfUnion({many}, false, out));

    struct Case {
        const char* name;
        std::vector<TSvgPolygon> polys;
        bool unchanged;
    } cases[] = {
        {"triangle", {{{0, 0}, {10, 0}, {0, 10}}}, true},
        {"square with a hole turned the other way", {Square(0, 0, 90), Square(20, 20, 40, false)}, true},
        {"hole turned the same way", {Square(0, 0, 90), Square(20, 20, 40)}, false},
        {"bow tie", {{{0, 0}, {10, 10}, {10, 0}, {0, 10}}}, false},
    };
    for (const Case& c : cases) {
        bool unchanged = !c.unchanged;
        ASSERT_TRUE(SvgPolygonSelfUnion(c.polys, false, out, &unchanged)) << c.name;
        EXPECT_EQ(unchanged, c.unchanged) << c.name;
    }
}
