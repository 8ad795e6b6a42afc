// The generic SVG reader: skipped elements, shapes and their styles, fill rules, the viewBox
// mapping and the open sizes, the loop builder, and the document it makes.
#include "core/U_AdvancedParams.h"
#include "tests/vector/VectTestSupport.h"
#include "vector/U_SvgGeneric.h"
#include <QPainter>
#include <cmath>
#include <string>

using namespace vtest;

namespace {

// The root string goes into the svg tag as it stands and replaces the default size, so a caller
// that passes its own must state width and height itself. An empty root leaves an svg without a
// size.
std::string Svg(const std::string& body, const std::string& root = "width='100' height='100'") {
    return "<svg xmlns='http://www.w3.org/2000/svg' " + root + ">" + body + "</svg>";
}

std::string Repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

// The member old is initialised before the constructor body runs, so it holds the setting from
// before v is stored. The destructor puts it back even when an ASSERT leaves the test early.
struct OpenSizeScope {
    int old = SvgOpenSize.load();
    explicit OpenSizeScope(int v) { SvgOpenSize = v; }
    ~OpenSizeScope() { SvgOpenSize = old; }
};

}  // namespace

// Counts the shapes the walk lets through; a fill and a stroke of one element count as two. The
// group opacity multiplies the element's: 0.5 * 0.03 = 0.015 is too faint to draw, while 0.5 alone
// draws. Nine scale(1e38) make 1e342, more than a double holds, so that transform is infinite and
// its rect is dropped.
TEST(SvgGeneric, WhatIsDrawn) {
    // The scope needs a name: an unnamed temporary would restore the setting at the end of this
    // line instead of at the end of the test.
    const OpenSizeScope size(0);
    struct Case {
        const char* name;
        std::string text;
        int shapes;
    } cases[] = {
        {"text and image are skipped", Svg("<text x='1'>A</text><image width='9' height='9' href='x.png'/>"), 0},
        {"all hidden", Svg("<g display='none'><rect width='9' height='9'/></g><rect visibility='hidden' width='9' height='9'/>"), 0},
        {"opacity product 0.015", Svg("<g opacity='0.5'><rect opacity='0.03' width='9' height='9'/></g>"), 0},
        {"fill-opacity 0.5 draws", Svg("<rect fill-opacity='0.5' width='9' height='9'/>"), 1},
        {"defs, symbol, clipPath in any case", Svg("<DEFS><rect width='9' height='9'/></DEFS><symbol><g><rect width='9' height='9'/></g>"
                                                    "</symbol><clipPath><rect width='9' height='9'/></clipPath><use href='#a'/>"), 0},
        {"self-closing skipped element skips nothing", Svg("<defs/><rect width='9' height='9'/>"), 1},
        {"line under a filled group", Svg("<g fill='red'><line x1='0' y1='0' x2='9' y2='9'/></g>"), 0},
        {"stroked line", Svg("<line x1='0' y1='0' x2='9' y2='9' stroke='red' stroke-width='2'/>"), 1},
        {"fill and stroke apart", Svg("<circle cx='5' cy='5' r='4' fill='red' stroke='blue'/>"), 2},
        {"width 50% drops the rect", Svg("<rect width='50%' height='9'/>"), 0},
        {"a stray mark after Z ends the path data", Svg("<path d='M0 0L9 0L9 9z#'/><path d='M0 0L9 0L9 9Z 5'/>"), 0},
        {"unreadable paint and path data", Svg("<rect width='9' height='9' fill='nocolour'/><path d='M0 0 X'/>"), 0},
        {"ellipse needs both radii", Svg("<ellipse cx='5' cy='5' rx='4'/><ellipse cx='5' cy='5' rx='4' ry='2'/>"), 1},
        {"infinite transform never reaches a shape",
         Svg("<g transform='" + Repeat("scale(1e38) ", 9) + "'><rect width='9' height='9'/></g>"), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(int(WalkSvgShapes(c.text).size()), c.shapes) << c.name;
}

TEST(SvgGeneric, ShapeOutlines) {
    const OpenSizeScope size(0);
    struct Case {
        const char* name;
        std::string el;
        // A rounded rectangle is a move, four lines, four corner curves and a close, 10 in all; a
        // plain one is a move, three lines and a close. The polyline loses its fifth number, which
        // leaves a move and one line, and the polygon's close adds a fourth verb to its three
        // points.
        int verbs;  // of the fill path
    } cases[] = {
        {"rx alone gives ry", "<rect width='20' height='20' rx='5'/>", 10},
        {"neither: plain rectangle", "<rect width='20' height='20'/>", 5},
        {"odd polyline number dropped", "<polyline points='0,0 10,0 10'/>", 2},
        {"polygon closed", "<polygon points='0,0 10,0 10,10'/>", 4},
    };
    for (const Case& c : cases) {
        const std::deque<TSvgShape> s = WalkSvgShapes(Svg(c.el));
        // Fatal, because s[0] below must not be read from an empty result.
        ASSERT_EQ(s.size(), 1u) << c.name;
        EXPECT_EQ(s[0].Path.countVerbs(), c.verbs) << c.name;
    }
    // rx alone is the same outline as rx and ry both given.
    EXPECT_EQ(WalkSvgShapes(Svg("<rect width='20' height='20' rx='5'/>"))[0].Path.points(),
              WalkSvgShapes(Svg("<rect width='20' height='20' rx='5' ry='5'/>"))[0].Path.points());
}

// Both squares run the same way round, so the winding number inside the inner one is 2. Nonzero
// covers it and only the outer loop is left; even-odd takes it as a hole and keeps both loops.
TEST(SvgGeneric, FillRulesBecomeLoops) {
    const OpenSizeScope size(0);
    const std::string squares = "d='M0 0H40V40H0Z M10 10H30V30H10Z'";
    struct Case {
        const char* rule;
        size_t loops;
    } cases[] = {{"evenodd", 2}, {"nonzero", 1}};
    for (const Case& c : cases) {
        TGenericSvg g;
        ASSERT_TRUE(BuildGenericSvg(Svg("<path fill-rule='" + std::string(c.rule) + "' " + squares + "/>"), g));
        ASSERT_EQ(g.Regions.size(), 1u) << c.rule;
        EXPECT_EQ(g.Regions[0].Loops.size(), c.loops) << c.rule;
        // The path names no fill, so it gets the SVG default, opaque black.
        EXPECT_EQ(g.Regions[0].Color, 0xFF000000u);
    }
}

// A circle's stroke is made as the ring between two circles, its curves kept: it covers the
// points within half the stroke width of the circle, and a stroke wider than the circle a disc
// (Qt's stroker, filled by its winding rule, leaves a small hole there).
TEST(SvgGeneric, CircleStrokeIsARing) {
    qltest::EnsureGuiApplication();
    const OpenSizeScope size(0);
    const double cx = 50.3, cy = 49.6, radius = 30;
    // Width 8 gives a ring from radius 26 to 34. Width 70 reaches 35 to each side, past the centre
    // of a circle of radius 30, so the inner circle vanishes and a disc of radius 65 is left; the
    // corners of the picture, about 70 from the centre, still lie outside it.
    for (const double width : {8.0, 70.0}) {
        TGenericSvg g;
        ASSERT_TRUE(BuildGenericSvg(Svg("<circle cx='50.3' cy='49.6' r='30' fill='none' stroke='red' stroke-width='" +
                                        std::to_string(width) + "'/>"),
                                    g));
        ASSERT_EQ(g.Regions.size(), 1u);
        const TVectorizeRegion& r = g.Regions[0];
        ASSERT_EQ(r.Loops.size(), width < 2 * radius ? 2u : 1u) << width;
        // A straight segment here would mean that the circle had been flattened on its way to the
        // region.
        for (const TVectorizeLoop& l : r.Loops)
            for (const TVectorizeSegment& s : l.Segments) EXPECT_TRUE(s.IsCurve);
        QImage img(100, 100, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        // The painter is a temporary, so it has finished with the picture before the pixels are
        // read. Without anti-aliasing a pixel is either painted or left transparent, which the
        // alpha test below relies on.
        QPainter(&img).fillPath(RegionToPath(r).qpath(), Qt::black);
        int wrong = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x) {
                // The signed distance of the pixel centre to the edge of the stroke, negative
                // inside. For width 8 a point 27 from the centre gives |27 - 30| - 4 = -1; for
                // width 70 the centre itself gives 30 - 35 = -5, so a hole there would be counted
                // as wrong.
                const double off = std::fabs(std::hypot(x + 0.5 - cx, y + 0.5 - cy) - radius) - width / 2;
                // Pixel centres within 0.1 of the edge are left out, as rounding may put them on
                // either side.
                if (std::fabs(off) > 0.1) wrong += (off < 0) != (qAlpha(img.pixel(x, y)) != 0) ? 1 : 0;
            }
        EXPECT_EQ(wrong, 0) << width;
    }
}

TEST(SvgGeneric, ViewBoxAndOpenSizes) {
    struct Case {
        const char* name;
        // Zero keeps the drawing's own size, -1 brings the small drawing's longer side up to 1024,
        // and a positive value is the longer side wanted. The 8192 cap holds for each of them.
        int openSize;
        std::string text;
        int w, h;
        // A 100 by 100 viewBox in a 200 by 100 drawing keeps scale 1 and splits the spare 100, so
        // it starts at 50. The unsized drawing takes the whole-pixel box of its shape, 0 to 11 by
        // 1 to 7, which moves y from 1.5 to 0.5. At 20000 by 100 the scale is 0.4096: the region
        // is 40.96 high, the picture 41.
        QRectF firstBounds;  // of the first region's points
    } cases[] = {
        {"viewBox centred", 0, Svg("<rect width='100' height='100'/>", "width='200' height='100' viewBox='0 0 100 100'"), 200, 100,
         QRectF(50, 0, 100, 100)},
        {"viewBox centred, opened at 400", 400, Svg("<rect width='100' height='100'/>", "width='200' height='100' viewBox='0 0 100 100'"),
         400, 200, QRectF(100, 0, 200, 200)},
        {"extent from the shapes", 0, Svg("<rect x='0.5' y='1.5' width='10' height='5'/>", ""), 11, 6, QRectF(0.5, 0.5, 10, 5)},
        {"automatic enlarges", -1, Svg("<rect width='100' height='50'/>", "width='100' height='50'"), 1024, 512,
         QRectF(0, 0, 1024, 512)},
        {"own size", 0, Svg("<rect width='100' height='50'/>", "width='100' height='50'"), 100, 50, QRectF(0, 0, 100, 50)},
        {"large drawing to 8192", 8192, Svg("<rect width='20000' height='100'/>", "width='20000' height='100'"), 8192, 41,
         QRectF(0, 0, 8192, 40.96)},
        {"own size still capped", 0, Svg("<rect width='20000' height='100'/>", "width='20000' height='100'"), 8192, 41,
         QRectF(0, 0, 8192, 40.96)},
        {"width 1e9", -1, Svg("<rect width='1e9' height='1e9'/>", "width='1e9' height='1e9'"), 8192, 8192,
         QRectF(0, 0, 8192, 8192)},
        {"viewBox with 1e999 is unusable", 0, Svg("<rect width='10' height='10'/>", "width='10' height='10' viewBox='0 0 1e999 5'"),
         10, 10, QRectF(0, 0, 10, 10)},
    };
    for (const Case& c : cases) {
        const OpenSizeScope size(c.openSize);
        TGenericSvg g;
        ASSERT_TRUE(BuildGenericSvg(c.text, g)) << c.name;
        EXPECT_EQ(g.Width, c.w) << c.name;
        EXPECT_EQ(g.Height, c.h) << c.name;
        ASSERT_FALSE(g.Regions.empty());
        const TVectorizeLoop& l = g.Regions[0].Loops[0];
        // Start is held apart from the segments, so it seeds the bounds. Curve control points are
        // not looked at, which is enough for rectangles made of straight edges.
        double x0 = l.Start.x(), y0 = l.Start.y(), x1 = x0, y1 = y0;
        for (const TVectorizeSegment& s : l.Segments) {
            x0 = std::min(x0, s.P.x()), x1 = std::max(x1, s.P.x());
            y0 = std::min(y0, s.P.y()), y1 = std::max(y1, s.P.y());
        }
        EXPECT_NEAR(x0, c.firstBounds.left(), 1e-3) << c.name;
        EXPECT_NEAR(y0, c.firstBounds.top(), 1e-3) << c.name;
        EXPECT_NEAR(x1, c.firstBounds.right(), 1e-3) << c.name;
        EXPECT_NEAR(y1, c.firstBounds.bottom(), 1e-3) << c.name;
    }
    const OpenSizeScope size(-1);
    TGenericSvg g;
    // With nothing to draw there is no result, even though the root states a size; empty text ends
    // the same way.
    EXPECT_FALSE(BuildGenericSvg(Svg("<text>only</text>"), g));
    EXPECT_FALSE(BuildGenericSvg("", g));
}

TEST(SvgGeneric, LoopBuilder) {
    TLoopBuilder b;
    b.LineTo(QPointF(1, 1));  // no loop open: ignored
    b.MoveTo(QPointF(0, 0));
    b.MoveTo(QPointF(1, 0));  // the empty loop is dropped
    // These 40 lines and the curve after them make the 41 segments expected below.
    for (int i = 0; i < 40; ++i) b.LineTo(QPointF(i, 1));
    // The quadratic is raised to a cubic from the start point given here, not from the last line's
    // end at (39, 1). C1 = (0,0) + 2/3 * (3,3) = (2,2) and C2 = (6,0) + 2/3 * (-3,3) = (4,2).
    b.QuadTo(QPointF(0, 0), QPointF(3, 3), QPointF(6, 0));
    b.Flush();
    ASSERT_EQ(b.Loops.size(), 1u);
    const TVectorizeLoop& l = b.Loops[0];
    EXPECT_EQ(l.Start, QPointF(1, 0));
    ASSERT_EQ(l.Segments.size(), 41u);
    const TVectorizeSegment& q = l.Segments.back();
    EXPECT_TRUE(q.IsCurve);
    EXPECT_NEAR(q.C1.x(), 2, 1e-6);
    EXPECT_NEAR(q.C1.y(), 2, 1e-6);
    EXPECT_NEAR(q.C2.x(), 4, 1e-6);
    EXPECT_NEAR(q.C2.y(), 2, 1e-6);
    EXPECT_EQ(q.P, QPointF(6, 0));

    // A circle's conics come as four quadratics each, every point on the circle.
    gfx::Path c;
    c.addCircle(10, 10, 5);
    const TVectorizeRegion r = SkPathToRegion(c, 0xFF00FF00);
    ASSERT_EQ(r.Loops.size(), 1u);
    EXPECT_EQ(r.Loops[0].Segments.size(), 16u);
    for (const TVectorizeSegment& s : r.Loops[0].Segments)
        EXPECT_NEAR(std::hypot(s.P.x() - 10, s.P.y() - 10), 5, 1e-9);
    // The area is that of the bounding box, 10 by 10; the disc itself would have about 78.5.
    EXPECT_EQ(r.Area, 100);
}

class SvgGenericDocTest : public VectorTest {};

// A drawing with nothing to read must leave the current document as it was, which its unchanged
// stamp shows; a readable one replaces it whole, down to regions, patches, backdrop and draw mode.
TEST_F(SvgGenericDocTest, BecomesTheDocumentOrLeavesIt) {
    const OpenSizeScope size(0);
    SetDoc({Rect(0, 0, 5, 5, 0xFF0000FF)}, 5, 5);
    const int stamp = VectDoc().BaseStamp;
    EXPECT_EQ(ParseGenericSvg(Svg("<text>x</text>")), nullptr);
    EXPECT_EQ(VectDoc().BaseStamp, stamp);

    const gfx::ImagePtr img = ParseGenericSvg(Svg("<rect x='10' y='10' width='20' height='20' fill='#ff0000'/>"));
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width(), 100);
    EXPECT_TRUE(IsVectorResultImage(img));
    // (20, 20) lies inside the rect from 10 to 30. (5, 5) lies outside it and stays transparent,
    // though the old document had a region next to it.
    EXPECT_EQ(Px(*img, 20, 20), 0xFFFF0000u);
    EXPECT_EQ(Px(*img, 5, 5), 0u);
    const TVectDocument& d = VectDoc();
    EXPECT_EQ(d.regions().size(), 1u);
    EXPECT_TRUE(d.patches().empty());
    EXPECT_EQ(d.Backdrop, 0u);
    EXPECT_FALSE(d.Mode.Overlay);
}
