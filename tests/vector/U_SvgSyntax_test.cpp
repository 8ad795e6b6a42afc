// The SVG syntax layer: tag scanning, numbers, lengths, colours, transforms, CSS precedence and
// the opacity product, each as a table of cases.
#include "vector/U_SvgSyntax.h"
#include <gtest/gtest.h>
#include <cmath>
#include <string>

namespace {

// Runs the definitions pass, so the returned state already holds the gradients and CSS rules found
// in the text. The colour and style tests need that pass done before they resolve a url(#id) or
// compute a style.
TSvgParseState State(const std::string& text) {
    TSvgParseState s;
    s.Text = text;
    ScanSvgDefinitions(s);
    return s;
}

// Walks the text with one NextSvgTag call per tag, pos carrying the place between calls. A slash
// in front marks a closing tag and one behind marks a self-closing tag, so "</g>" reads "/g" and
// "<g/>" reads "g/".
std::vector<std::string> TagNames(const std::string& text) {
    TSvgParseState s;
    s.Text = text;
    std::vector<std::string> r;
    size_t pos = 0;
    TSvgTag t;
    while (NextSvgTag(s, pos, t)) r.push_back((t.IsClose ? "/" : "") + t.Name + (t.SelfClose ? "/" : ""));
    return r;
}

}  // namespace

// Names come back lower-cased and without their namespace prefix. Prologs, comments and CDATA
// yield no tags even when they contain markup, and an unterminated one ends the scan.
TEST(SvgSyntax, TagScanner) {
    using V = std::vector<std::string>;
    struct Case {
        const char* text;
        V names;
    } cases[] = {
        {"<svg:path d='M0 0'/>", {"path/"}},
        {"<?xml version='1.0'?><!DOCTYPE svg><!-- <rect/> --><g><![CDATA[<rect/>]]></g>", {"g", "/g"}},
        {"<g/><!-- never closed <rect/>", {"g/"}},
        {"<RECT></Rect >", {"rect", "/rect"}},
        {"<?xml unterminated", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(TagNames(c.text), c.names) << c.text;

    // An unquoted value drops the attribute and its value; a later duplicate wins; single quotes.
    const std::string t = "<rect width=100 x='1' x=\"2\" fill='red' data-x = \"a b\" lone>";
    TSvgParseState s;
    s.Text = t;
    size_t pos = 0;
    TSvgTag tag;
    ASSERT_TRUE(NextSvgTag(s, pos, tag));
    EXPECT_FALSE(tag.Attrs.Has("width"));
    // The dropped value must not be picked up as an attribute name of its own.
    EXPECT_FALSE(tag.Attrs.Has("100"));
    EXPECT_EQ(SvgAttr(tag.Attrs, "x"), "2");
    EXPECT_EQ(SvgAttr(tag.Attrs, "fill"), "red");
    EXPECT_EQ(SvgAttr(tag.Attrs, "data-x"), "a b");
    // x, fill and data-x remain: the second x replaces the first, and lone has no value, so it is
    // not stored.
    EXPECT_EQ(tag.Attrs.Items().size(), 3u);
    // The scan stops just past the closing bracket, which is where the next call has to start.
    EXPECT_EQ(pos, t.size());

    // Many duplicate attributes (hostile text) still resolve to the last value.
    std::string many = "<g";
    // The 5000 values share 50 names, so a7 is written at i = 7, 57 and so on up to 4957, the
    // value that must survive.
    for (int i = 0; i < 5000; ++i) many += " a" + std::to_string(i % 50) + "='" + std::to_string(i) + "'";
    many += ">";
    s.Text = many;
    pos = 0;
    // The same tag object is used again, so the count of 50 also shows that attributes from the
    // earlier tag are cleared.
    ASSERT_TRUE(NextSvgTag(s, pos, tag));
    EXPECT_EQ(tag.Attrs.Items().size(), 50u);
    EXPECT_EQ(SvgAttr(tag.Attrs, "a7"), "4957");
}

// A malformed or overflowing token still yields one entry, 0, so later numbers keep their
// position: "1.2.3 4" gives 0 and 4. A minus starts a new number except after an exponent's e, and
// a lone sign or a letter gives nothing.
TEST(SvgSyntax, NumbersAndLengths) {
    struct Case {
        const char* text;
        std::vector<float> numbers;
    } cases[] = {
        {"1.2.3 4", {0, 4}},
        {"10-5", {10, -5}},
        {"1e3,-.5e-1", {1000, -0.05f}},
        {"+3 - x", {3}},
        {"1e999 -1e39 2", {0, 0, 2}},  // no infinity reaches a shape
        {"2em", {2}},
    };
    for (const Case& c : cases) {
        const std::vector<float> v = ParseSvgNumbers(c.text);
        // A fatal check, because the loop below indexes the expected list by the parsed size.
        ASSERT_EQ(v.size(), c.numbers.size()) << c.text;
        for (size_t i = 0; i < v.size(); ++i) EXPECT_FLOAT_EQ(v[i], c.numbers[i]) << c.text;
    }
    // The fallback passed in is -7, which no valid case produces, so it marks a rejected length.
    // Units scale at 96 per inch: 3pt is 3 * 96 / 72 = 4. Unknown or upper-case units are ignored
    // and the number kept, while 1e38in overflows a float and falls back.
    struct LCase {
        const char* text;
        float value;
    } lengths[] = {
        {"50%", -7}, {"", -7}, {"px", -7}, {" 12 ", 12}, {"2mm", float(2 * 96 / 25.4)}, {"1cm", float(96 / 2.54)},
        {"1in", 96}, {"3pt", 4}, {"2pc", 32}, {"2em", 2}, {"2MM", 2}, {"1e38in", -7},
    };
    for (const LCase& c : lengths) EXPECT_FLOAT_EQ(ParseSvgLength(c.text, -7), c.value) << c.text;
}

TEST(SvgSyntax, Colours) {
    // A gradient is reduced to one flat colour, that of its first stop, so Grad is red and its
    // blue stop is not used. The c0 to c8 chain probes the limit on followed links.
    const std::string defs =
        "<defs><linearGradient id='Grad'><stop offset='0' stop-color='red'/><stop offset='1' stop-color='blue'/>"
        "</linearGradient><linearGradient id='Link' href='#grad'/>"
        "<radialGradient id='St'><stop style='stop-opacity:1;stop-color: #00ff00 ;'/></radialGradient>"
        "<linearGradient id='Own' xlink:href='#Grad'><stop stop-color='#000001'/></linearGradient>"
        "<linearGradient id='c0' href='#c1'/><linearGradient id='c1' href='#c2'/><linearGradient id='c2' href='#c3'/>"
        "<linearGradient id='c3' href='#c4'/><linearGradient id='c4' href='#c5'/><linearGradient id='c5' href='#c6'/>"
        "<linearGradient id='c6' href='#c7'/><linearGradient id='c7' href='#c8'/>"
        "<linearGradient id='c8'><stop stop-color='white'/></linearGradient></defs>";
    const TSvgParseState s = State(defs);
    // Colours are 0xAARRGGBB with alpha forced to FF, so the 0.1 in rgba() and the 44 in #11223344
    // are dropped. Channels are clamped, and 50% is 127.5 truncated to 7F. A url that cannot be
    // resolved still succeeds, with grey.
    struct Case {
        const char* text;
        bool ok;
        gfx::Color color;
    } cases[] = {
        {"url(#Grad)", true, 0xFFFF0000},
        {"URL( '#Link' )", true, 0xFFFF0000},  // lower-cased, quotes and blanks dropped, link followed
        {"url(#St)", true, 0xFF00FF00},
        {"url(#Own)", true, 0xFF000001},       // its own stop wins over its link
        {"url(#c1)", true, 0xFFFFFFFF},        // seven links then the colour: within eight lookups
        {"url(#c0)", true, 0xFF808080},        // eight links: too long
        {"url(#missing)", true, 0xFF808080},
        {"rgb(100%, 0%, 50%)", true, 0xFFFF007F},
        {"rgba(0, 0, 255, 0.1)", true, 0xFF0000FF},
        {"rgb(300,-4,7)", true, 0xFFFF0007},
        {"rgb(1,2)", false, 0},
        {"#abc", true, 0xFFAABBCC},
        {"#abcd", true, 0xFFAABBCC},
        {"#abcde", false, 0},
        {"#11223344", true, 0xFF112233},
        {"#zzzzzz", true, 0xFF000000},
        {" CurrentColor ", true, 0xFF000000},
        {"DarkSlateBlue", true, 0xFF483D8B},
        {"none", false, 0},
        {"transparent", false, 0},
        {"", false, 0},
        {"notacolour", false, 0},
        {"255", true, 0xFF0000FF},
    };
    for (const Case& c : cases) {
        gfx::Color col = 0;
        EXPECT_EQ(ParseSvgColor(s, c.text, col), c.ok) << c.text;
        // The output is compared only on success; a refused colour promises nothing about it.
        if (c.ok) {
            EXPECT_EQ(col, c.color) << c.text;
        }
    }
}

// The rightmost transform in a list applies first: (1,1) is scaled to (2,2), then moved to (12,2).
// For the matrix case x = 1 + 3 + 5 = 9 and y = 2 + 4 + 6 = 12.
TEST(SvgSyntax, Transforms) {
    struct Case {
        const char* text;
        QPointF in, out;
    } cases[] = {
        {"translate(10) scale(2)", {1, 1}, {12, 2}},
        {"rotate(90 50 50)", {60, 50}, {50, 60}},
        {"skewX(45)", {0, 10}, {10, 10}},
        {"skewY(45)", {10, 0}, {10, 10}},
        {"matrix(1,2,3,4,5,6)", {1, 1}, {9, 12}},
        {"scale(2,3)", {1, 1}, {2, 3}},
        {"translate(5,6", {1, 1}, {1, 1}},  // no closing bracket: the list ends
        {"bogus(3) translate(1 2)", {0, 0}, {1, 2}},
    };
    for (const Case& c : cases) {
        const QPointF p = ParseSvgTransform(c.text).map(c.in);
        // Rotation and skew go through trigonometry, so an exact comparison could fail on
        // rounding.
        EXPECT_NEAR(p.x(), c.out.x(), 1e-9) << c.text;
        EXPECT_NEAR(p.y(), c.out.y(), 1e-9) << c.text;
    }
}

TEST(SvgSyntax, StylePrecedenceAndOpacity) {
    // The comment and the two unsupported selectors, "g path" and "a:hover", must leave no trace;
    // otherwise gold or lime could show up as a fill below.
    const std::string css =
        "<style><![CDATA[ /* path { fill: gold } */ .a, path { fill: red; stroke: blue } g path { fill: lime }"
        " a:hover { fill: lime } .a { stroke: green } #i { fill: navy } .b{stroke-width:3} ]]></style>";
    const TSvgParseState s = State(css);
    EXPECT_EQ(s.Css.count("g path"), 0u);
    EXPECT_EQ(s.Css.count("a:hover"), 0u);
    // Where a case sets no stroke or width, the defaults "none" and 1 show through. In the third
    // case class x has no rule, .a gives the green stroke and .b the width 3.
    struct Case {
        const char* tag;
        const char* fill;
        const char* stroke;
        float width;
    } cases[] = {
        {"<path fill='white'/>", "red", "blue", 1},            // the element rule beats the attribute
        {"<rect class='a'/>", "red", "green", 1},              // two .a rules joined, the later wins
        {"<path class='x a b' id='i'/>", "navy", "green", 3},  // id over class over element name
        {"<path id='i' style='fill:Teal'/>", "teal", "blue", 1},  // style over every rule
        {"<circle fill=' Olive ' stroke-width='2mm'/>", "olive", "none", float(2 * 96 / 25.4)},
    };
    for (const Case& c : cases) {
        const std::string t = c.tag;
        TSvgParseState ts = s;
        ts.Text = t;
        size_t pos = 0;
        TSvgTag tag;
        ASSERT_TRUE(NextSvgTag(ts, pos, tag));
        TSvgStyle st;
        ComputeSvgStyle(s, st, tag.Attrs, tag.Name);
        EXPECT_EQ(st.Fill, c.fill) << c.tag;
        EXPECT_EQ(st.Stroke, c.stroke) << c.tag;
        EXPECT_FLOAT_EQ(st.StrokeWidth, c.width) << c.tag;
    }

    // Opacity multiplies down the tree; display and visibility hide for good.
    TSvgStyle st;
    ApplySvgProperty(st, "opacity", "0.5");
    ApplySvgProperty(st, "opacity", "0.03");
    EXPECT_FLOAT_EQ(st.Opacity, 0.015f);
    // Values that do not parse leave the field alone, so stroke opacity stays 1 and the miter
    // limit 4. The declaration with no name is skipped without ending the list.
    ApplySvgDeclarations(st, "fill-opacity: 0.5; stroke-opacity:x; fill-rule:evenodd; stroke-linecap:round;"
                             "stroke-linejoin:bevel; stroke-miterlimit:z; :nothing; visibility:collapse");
    EXPECT_FLOAT_EQ(st.FillOpacity, 0.5f);
    EXPECT_FLOAT_EQ(st.StrokeOpacity, 1);
    EXPECT_TRUE(st.EvenOdd);
    EXPECT_EQ(st.Cap, gfx::Cap::Round);
    EXPECT_EQ(st.Join, gfx::Join::Bevel);
    EXPECT_FLOAT_EQ(st.Miter, 4);
    EXPECT_TRUE(st.Hidden);
    ApplySvgProperty(st, "visibility", "visible");
    EXPECT_TRUE(st.Hidden);

    // The element's transform applies before the inherited one.
    TSvgStyle parent;
    // Translating first takes (1,1) to (2,1) and then (4,2); the opposite order would give (3,2).
    parent.Matrix = QTransform::fromScale(2, 2);
    const std::string t = "<g transform='translate(1 0)'>";
    TSvgParseState ts;
    ts.Text = t;
    size_t pos = 0;
    TSvgTag tag;
    ASSERT_TRUE(NextSvgTag(ts, pos, tag));
    // The style passed in is both the inherited one and the result, updated in place.
    ComputeSvgStyle(ts, parent, tag.Attrs, tag.Name);
    EXPECT_EQ(parent.Matrix.map(QPointF(1, 1)), QPointF(4, 2));
}

TEST(SvgSyntax, CssIsLinearInRules) {
    // Many rules in one sheet: read in one walk (cutting each rule off the front is quadratic).
    std::string css = "<style>";
    for (int i = 0; i < 200000; ++i) css += ".c" + std::to_string(i) + "{fill:red}";
    css += "</style>";
    const TSvgParseState s = State(css);
    EXPECT_EQ(s.Css.size(), 200000u);
    // Finding the last rule shows that the walk reached the end of the sheet; the body is stored
    // without its braces.
    EXPECT_EQ(s.Css.at(".c199999"), "fill:red");
}
