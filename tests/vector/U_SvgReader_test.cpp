// The SVG reader: our own files read back equal to what the writer wrote, the open size, the
// fallbacks between the readers, text encodings, hostile files, and the asynchronous open.
#include "core/U_AdvancedParams.h"
#include "gfx/Codec.h"
#include "tests/vector/VectTestSupport.h"
#include "vector/U_SvgGeneric.h"
#include "vector/U_SvgReader.h"
#include "vector/U_VectSvg.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <bit>
#include <charconv>
#include <cmath>
#include <string>

using namespace vtest;

namespace {

// Takes the old value before storing the new one and puts it back when the scope ends, also when
// an ASSERT returns early.
struct OpenSizeScope {
    int old = SvgOpenSize.load();
    explicit OpenSizeScope(int v) { SvgOpenSize = v; }
    ~OpenSizeScope() { SvgOpenSize = old; }
};

// Writes out whatever document is current, so SetDoc has to come before it.
std::string Written() {
    const QByteArray b = VectorDocumentSvgText(true);
    return std::string(b.constData(), size_t(b.size()));
}

// Coordinates are written to two decimals.
void ExpectSameRegions(const TVectorizeRegions& a, const TVectorizeRegions& b, bool colours, const char* what) {
    // The fatal checks on sizes guard the indexing below. They return from this helper only, so
    // the calling test goes on to its next check.
    ASSERT_EQ(a.size(), b.size()) << what;
    for (size_t i = 0; i < a.size(); ++i) {
        if (colours) {
            EXPECT_EQ(a[i].Color, b[i].Color) << what << " region " << i;
            EXPECT_EQ(a[i].Color2, b[i].Color2) << what << " region " << i;
        }
        // A second colour of 0 means a flat fill, whose gradient points carry no meaning and are
        // not compared.
        if (a[i].Color2 != 0) {
            // Rounding to two decimals moves a value by at most 0.005; the little more allows for
            // floating point. 5.333, for one, comes back as 5.33.
            EXPECT_NEAR(a[i].GradFrom.x(), b[i].GradFrom.x(), 0.0051) << what;
            EXPECT_NEAR(a[i].GradFrom.y(), b[i].GradFrom.y(), 0.0051) << what;
            EXPECT_NEAR(a[i].GradTo.x(), b[i].GradTo.x(), 0.0051) << what;
            EXPECT_NEAR(a[i].GradTo.y(), b[i].GradTo.y(), 0.0051) << what;
        }
        ASSERT_EQ(a[i].Loops.size(), b[i].Loops.size()) << what << " region " << i;
        for (size_t l = 0; l < a[i].Loops.size(); ++l) {
            const TVectorizeLoop &x = a[i].Loops[l], &y = b[i].Loops[l];
            EXPECT_NEAR(x.Start.x(), y.Start.x(), 0.0051) << what;
            EXPECT_NEAR(x.Start.y(), y.Start.y(), 0.0051) << what;
            ASSERT_EQ(x.Segments.size(), y.Segments.size()) << what;
            for (size_t s = 0; s < x.Segments.size(); ++s) {
                const TVectorizeSegment &p = x.Segments[s], &q = y.Segments[s];
                EXPECT_EQ(p.IsCurve, q.IsCurve) << what;
                for (auto [u, v] : {std::pair{p.P, q.P}, std::pair{p.C1, q.C1}, std::pair{p.C2, q.C2}}) {
                    // A line has only its end point to compare. Its control points are passed over
                    // unless they happen to equal P.
                    if (!p.IsCurve && u != p.P) continue;
                    EXPECT_NEAR(u.x(), v.x(), 0.0051) << what;
                    EXPECT_NEAR(u.y(), v.y(), 0.0051) << what;
                }
            }
        }
    }
}

// The sizes and control points have a third decimal on purpose, so that the rounding of the writer
// is put to use. One side becomes a curve ending in the far corner, and a 2 by 2 square is added
// as a second loop.
TVectorizeRegion Curvy(double x, double y, gfx::Color c) {
    TVectorizeRegion r = Rect(x, y, 7.125, 5.333, c);
    r.Loops[0].Segments[1] = TVectorizeSegment{true, QPointF(x + 8.01, y + 1.004), QPointF(x + 7.5, y + 4.996),
                                               QPointF(x + 7.125, y + 5.333)};
    r.Loops.push_back(Rect(x + 1, y + 1, 2, 2, 0).Loops[0]);
    return r;
}

// Works on its own copy of the region. The axis is the same whichever region is passed, and its
// points need no more than two decimals.
TVectorizeRegion Gradient(TVectorizeRegion r, gfx::Color c2) {
    r.Color2 = c2;
    r.GradFrom = QPointF(1.25, 2.5);
    r.GradTo = QPointF(30.75, 18);
    return r;
}

// The share of pixels where a channel differs by more than 64, both pictures laid over white.
double ClearlyDifferent(const gfx::Image& a, const gfx::Image& b) {
    // The second picture is read at the coordinates of the first, so it must be at least as large;
    // an empty picture would divide by zero at the end.
    int64_t n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const uint32_t p = Px(a, x, y), q = Px(b, x, y);
            int worst = 0;
            for (int sh : {0, 8, 16}) {
                // Laying a premultiplied colour over white adds 255 - alpha to each channel. A
                // fully transparent pixel becomes 255, and half-covered red, 0x80800000, becomes
                // red 255 with green and blue 127.
                const int ca = int((p >> sh) & 255) + 255 - int(p >> 24);
                const int cb = int((q >> sh) & 255) + 255 - int(q >> 24);
                worst = std::max(worst, std::abs(ca - cb));
            }
            // A pixel counts once however many of its channels differ, because only its largest
            // difference is looked at.
            n += worst > 64;
        }
    return double(n) / (double(a.width()) * a.height());
}

class SvgReaderTest : public VectorTest {};

}  // namespace

// Each case goes from SetDoc through the writer to ParseOwnSvg, and what comes back is held
// against the values that went in. Where the file cannot carry everything, the case states
// separately what is expected.
TEST_F(SvgReaderTest, OwnFilesReadBackAsWritten) {
    const OpenSizeScope size(-1);
    // Lets a table row change a few fields of a draw mode and leave the others at their defaults.
    auto mode = [](auto set) {
        TVectorizeDrawMode m;
        set(m);
        return m;
    };
    // A ramp across the ten columns, from 0 to 9 * 25 = 225, which still fits a byte.
    const QString mask = MaskB64(10, 8, [](int x, int) { return uint8_t(x * 25); });
    struct Case {
        const char* name;
        TVectorizeRegions regions;
        TVectorizePatches patches;
        gfx::Color backdrop;
        float stroke;
        TVectorizeDrawMode mode;
        // Kept apart from mode because outlines under the fills do not come back as they went in:
        // three passes become one and their colours are lost.
        TVectorizeDrawMode expect;  // the draw mode that comes back
        bool colours = true;        // region colours come back
        // In paths-only mode the path width comes back as the stroke: 0.75 is expected although
        // the document's stroke was 1.
        float expectStroke = -1;    // -1: as written
    } cases[] = {
        {"gradients", {Curvy(1, 1, 0xFF102030), Gradient(Rect(20, 2, 10, 9, 0xFF0000FF), 0xFFFFFF00)}, {}, 0xFFEEDDCC, 1.5f,
         {}, {}},
        {"overlay over the fills",
         {Curvy(1, 1, 0xFF102030), Rect(20, 2, 10, 9, 0xFF0000FF)}, {}, 0, 1,
         mode([](TVectorizeDrawMode& m) {
             m.Overlay = true; m.OverlayColor = 0xFF204060; m.OverlayWidth = 2.5f; m.OverlayOpacity = 0.6f;
             m.OverlayMultiply = true; m.OverlayPasses = 2; m.OverlayRegions = {Rect(3, 3, 4, 4, 0xFF00FF00)};
         }),
         mode([](TVectorizeDrawMode& m) {
             m.Overlay = true; m.OverlayColor = 0xFF204060; m.OverlayWidth = 2.5f; m.OverlayOpacity = 0.6f;
             m.OverlayMultiply = true; m.OverlayPasses = 2; m.OverlayRegions = {Rect(3, 3, 4, 4, 0xFF00FF00)};
         })},
        {"overlay under the fills", {Rect(20, 2, 10, 9, 0xFF0000FF)}, {}, 0xFF010203, 1,
         mode([](TVectorizeDrawMode& m) {
             m.Overlay = true; m.OverlayUnder = true; m.OverlayColor = 0xFF204060; m.OverlayOpacity = 0.7f;
             m.OverlayMultiply = true; m.OverlayPasses = 3; m.OverlayRegions = {Rect(3, 3, 4, 4, 0xFF00FF00)};
         }),
         // One pass, and the outlines lose their colours to the overlay's own.
         mode([](TVectorizeDrawMode& m) {
             m.Overlay = true; m.OverlayUnder = true; m.OverlayColor = 0xFF204060; m.OverlayOpacity = 0.7f;
             m.OverlayMultiply = true; m.OverlayPasses = 1; m.OverlayRegions = {Rect(3, 3, 4, 4, 0)};
         })},
        {"paths only, one colour", {Curvy(1, 1, 0xFF102030), Rect(20, 2, 10, 9, 0xFF102030)}, {}, 0, 1,
         mode([](TVectorizeDrawMode& m) { m.PathsOnly = true; m.PathWidth = 0.75f; m.PathColor = 0xFF102030; }),
         mode([](TVectorizeDrawMode& m) { m.PathsOnly = true; m.PathWidth = 0.75f; m.PathColor = 0xFF102030; }),
         true, 0.75f},
        {"paths only, two colours", {Curvy(1, 1, 0xFF102030), Rect(20, 2, 10, 9, 0xFF0000FF)}, {}, 0, 1,
         mode([](TVectorizeDrawMode& m) { m.PathsOnly = true; m.PathWidth = 2; }),
         mode([](TVectorizeDrawMode& m) { m.PathsOnly = true; m.PathWidth = 2; }), true, 2},
        {"patches with masks and opacities", {Rect(0, 0, 5, 5, 0xFF0000FF)},
         {[&] {
              // Opacity and stroke differ from the other patch and from the document's 1.25, so a
              // value taken from the wrong place would show.
              TVectorizePatch p = Patch(12, 7, 10, 8, 0xFF00FF00, mask, {Curvy(0, 0, 0xFFFF0000)});
              p.Opacity = 0.5f;
              p.Stroke = 2.25f;
              return p;
          }(),
          Patch(-3, 20, 10, 8, 0, mask, {Gradient(Rect(1, 1, 3, 3, 0xFF123456), 0xFF654321)})},
         0xFFFFFFFF, 1.25f, {}, {}},
    };
    for (const Case& c : cases) {
        // Starts from an empty document, so nothing of the previous case can reach the text
        // written for this one.
        ResetVectorDocumentForTesting();
        SetDoc(c.regions, 40, 30, c.backdrop, c.patches, c.mode, c.stroke);
        const std::string text = Written();
        TOwnSvg o;
        ASSERT_TRUE(ParseOwnSvg(text, o)) << c.name;
        EXPECT_EQ(o.Width, 40) << c.name;
        EXPECT_EQ(o.Height, 30) << c.name;
        EXPECT_EQ(o.Backdrop, c.mode.PathsOnly ? 0u : c.backdrop) << c.name;
        // A negative expectStroke asks for the stroke that was written.
        EXPECT_FLOAT_EQ(o.Stroke, c.expectStroke >= 0 ? c.expectStroke : c.stroke) << c.name;
        ExpectSameRegions(c.regions, o.Regions, c.colours, c.name);
        const TVectorizeDrawMode& m = o.Mode;
        const TVectorizeDrawMode& e = c.expect;
        EXPECT_EQ(m.PathsOnly, e.PathsOnly) << c.name;
        EXPECT_EQ(m.PathColor, e.PathColor) << c.name;
        EXPECT_FLOAT_EQ(m.PathWidth, e.PathWidth) << c.name;
        EXPECT_EQ(m.Overlay, e.Overlay) << c.name;
        EXPECT_EQ(m.OverlayUnder, e.OverlayUnder) << c.name;
        EXPECT_EQ(m.OverlayColor, e.OverlayColor) << c.name;
        EXPECT_FLOAT_EQ(m.OverlayWidth, e.OverlayWidth) << c.name;
        EXPECT_NEAR(m.OverlayOpacity, e.OverlayOpacity, 0.0051) << c.name;
        EXPECT_EQ(m.OverlayMultiply, e.OverlayMultiply) << c.name;
        EXPECT_EQ(m.OverlayPasses, e.OverlayPasses) << c.name;
        ExpectSameRegions(e.OverlayRegions, m.OverlayRegions, true, c.name);
        ASSERT_EQ(o.Patches.size(), c.patches.size()) << c.name;
        for (size_t i = 0; i < c.patches.size(); ++i) {
            const TVectorizePatch &w = c.patches[i], &r = o.Patches[i];
            // The second patch begins at x = -3, left of the drawing, so its offset must come back
            // negative and not cut to 0.
            EXPECT_EQ(r.OffsetX, w.OffsetX) << c.name;
            EXPECT_EQ(r.OffsetY, w.OffsetY) << c.name;
            EXPECT_EQ(r.Width, w.Width) << c.name;
            EXPECT_EQ(r.Height, w.Height) << c.name;
            EXPECT_EQ(r.Backdrop, w.Backdrop) << c.name;
            EXPECT_FLOAT_EQ(r.Stroke, w.Stroke) << c.name;
            EXPECT_NEAR(r.Opacity, w.Opacity, 0.0051) << c.name;
            // The mask is compared as text: it has to pass through the file unchanged, not merely
            // decode to the same pixels.
            EXPECT_EQ(r.MaskPngB64, w.MaskPngB64) << c.name;
            ExpectSameRegions(w.regions(), r.regions(), true, c.name);
        }
    }
}

// Coordinates of an own file are the Single nearest the text's value (a leading plus dropped),
// whether the number is a plain decimal read digit by digit or anything else; bad ones are 0.
TEST_F(SvgReaderTest, OwnPathNumbersAreTheNearestSingle) {
    const char* nums[] = {"16.95", "-0", "123456789012345", "1234567890123456", ".5", "5.", "-.25",
                          "0.000000000000001", "99999999999999.9", "1e2", "+3", "-1.5E-1", "0.1",
                          "-9007199254740993", "1.2.3", "--5", "-", "7-2"};
    std::string d = "M0 0";
    // Each number gets a line of its own, so segment k belongs to nums[k]. The fixed y of 1 shows
    // that a bad number uses up exactly one place and does not shift what follows.
    for (const char* n : nums) d += std::string(" L") + n + " 1";
    const std::string text = "<!-- " + std::string(OwnSvgMark) +
                             " -->\n<svg width=\"10\" height=\"10\">\n<path fill=\"#102030\" d=\"" + d + "Z\"/>\n</svg>\n";
    TOwnSvg o;
    ASSERT_TRUE(ParseOwnSvg(text, o));
    ASSERT_EQ(o.Regions.size(), 1u);
    ASSERT_EQ(o.Regions[0].Loops.size(), 1u);
    const std::vector<TVectorizeSegment>& segs = o.Regions[0].Loops[0].Segments;
    ASSERT_EQ(segs.size(), std::size(nums));
    for (size_t k = 0; k < segs.size(); ++k) {
        std::string_view t = nums[k];
        // std::from_chars does not take a leading plus, so the reference drops it as the reader
        // does.
        if (t.starts_with('+')) t.remove_prefix(1);
        double v = 0;
        const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
        // The whole token has to convert. "1.2.3" stops after "1.2" and "7-2" after "7", so both
        // are expected as 0, while "1e2" is used up and gives 100.
        const float want = r.ec == std::errc() && r.ptr == t.data() + t.size() ? float(v) : 0.0f;
        // Compared by bits, because 0 and -0 are equal as numbers and the sign of "-0" has to
        // survive.
        EXPECT_EQ(std::bit_cast<uint32_t>(float(segs[k].P.x())), std::bit_cast<uint32_t>(want)) << nums[k];
        EXPECT_EQ(segs[k].P.y(), 1.0) << nums[k];
    }
}

// An own file is scaled as a document, regions included, and not just as a picture. A size of -1
// leaves this one at 1024 by 768, as 0 does.
TEST_F(SvgReaderTest, OpenSizeOfOwnFiles) {
    struct Case {
        int openSize;
        int w, h;
    } cases[] = {{512, 512, 384}, {-1, 1024, 768}, {0, 1024, 768}, {2048, 2048, 1536}};
    for (const Case& c : cases) {
        ResetVectorDocumentForTesting();
        SetDoc({Rect(100, 100, 400, 300, 0xFFFF0000)}, 1024, 768, 0xFF0000FF);
        const std::string text = Written();
        // Clears the document that the text was written from, so the checks below can only see
        // what was read back.
        ResetVectorDocumentForTesting();
        const OpenSizeScope size(c.openSize);
        const gfx::ImagePtr img = SvgTextToImage(text, false);
        ASSERT_NE(img, nullptr) << c.openSize;
        EXPECT_EQ(img->width(), c.w) << c.openSize;
        EXPECT_EQ(img->height(), c.h) << c.openSize;
        const TVectDocument& d = VectDoc();
        EXPECT_EQ(d.Width, c.w);
        EXPECT_TRUE(IsVectorResultImage(img)) << c.openSize;
        ASSERT_EQ(d.regions().size(), 1u);
        // At 512 the factor is 0.5: the rect's corner moves from 100 to 50 and the probe to (75,
        // 75), inside the red that now covers 50 to 250 by 50 to 200. The probe at (2, 2) stays on
        // the blue backdrop at each of the sizes.
        const double k = c.w / 1024.0;
        EXPECT_NEAR(d.regions()[0].Loops[0].Start.x(), 100 * k, 1e-3);
        EXPECT_EQ(Px(*img, int(150 * k), int(150 * k)), 0xFFFF0000u);
        EXPECT_EQ(Px(*img, 2, 2), 0xFF0000FFu);
    }
}

// Text is tried as an own file, then by the generic reader, and is rendered as a plain picture
// when neither makes a document of it. The mark alone is not enough for the first step: without a
// usable size or without paths the file falls through to the next.
TEST_F(SvgReaderTest, WhichReaderAnswers) {
    const OpenSizeScope size(0);
    const std::string mark = "<!-- " + std::string(OwnSvgMark) + " -->";
    struct Case {
        const char* name;
        std::string text;
        bool own;            // ParseOwnSvg accepts it
        bool vectorResult;   // the answer is the new document's rendering
        bool picture;        // any picture at all
    } cases[] = {
        {"mark without a sized svg tag", mark + "<svg viewBox='0 0 10 10'><path d='M0 0L10 0L10 10Z' fill='#FF0000'/></svg>",
         false, true, true},
        {"mark without content", mark + "<svg width='10' height='10'><circle cx='5' cy='5' r='4' fill='red'/></svg>", false,
         true, true},
        {"own file claiming 100000 x 1000",
         mark + "<svg width=\"100000\" height=\"1000\"><path fill=\"#FF0000\" d=\"M0 0L10 0L10 10Z\"/></svg>", false, true,
         true},
        {"own patch mask over the cap",
         mark + "<svg width=\"10\" height=\"10\"><g transform=\"translate(0 0)\"><mask width=\"20000\" height=\"20000\">"
                "</mask><g><path fill=\"#FF0000\" d=\"M0 0L10 0L10 10Z\"/></g></g></svg>",
         false, true, true},
        {"nothing for the generic reader: rendered", "<svg width='10' height='10'><text>A</text></svg>", false, false, true},
        {"not SVG", "hello", false, false, false},
    };
    for (const Case& c : cases) {
        ResetVectorDocumentForTesting();
        TOwnSvg o;
        // Asked separately, because the picture from SvgTextToImage does not tell whether the own
        // or the generic reader made the document.
        EXPECT_EQ(ParseOwnSvg(c.text, o), c.own) << c.name;
        const gfx::ImagePtr img = SvgTextToImage(c.text, false);
        EXPECT_EQ(img != nullptr, c.picture) << c.name;
        EXPECT_EQ(IsVectorResultImage(img), c.vectorResult) << c.name;
        if (img) {
            EXPECT_LE(img->width(), 8192) << c.name;
            EXPECT_LE(img->height(), 8192) << c.name;
        }
    }

    // "L10-5" is one token that does not convert: both numbers read as 0.
    TOwnSvg o;
    ASSERT_TRUE(ParseOwnSvg(mark + "<svg width=\"20\" height=\"20\"><path fill=\"#FF0000\" d=\"M1 2L10-5 Z\"/></svg>", o));
    ASSERT_EQ(o.Regions.size(), 1u);
    ASSERT_EQ(o.Regions[0].Loops.size(), 1u);
    ASSERT_EQ(o.Regions[0].Loops[0].Segments.size(), 1u);
    EXPECT_EQ(o.Regions[0].Loops[0].Segments[0].P, QPointF(0, 0));

    // A claimed size beyond the cap is refused before anything is allocated for it.
    EXPECT_FALSE(ParseOwnSvg(mark + "<svg width=\"100000\" height=\"100000\"><path fill=\"#FF0000\" d=\"M0 0L9 0L9 9Z\"/>"
                                    "</svg>", o));

    // Forced rendering never touches the document.
    ResetVectorDocumentForTesting();
    // The own text comes from an 8 by 6 document while a 5 by 5 one is current, so the widths
    // below tell the picture and the document apart.
    SetDoc({Rect(0, 0, 8, 6, 0xFF00FF00)}, 8, 6);
    const std::string own = Written();
    ResetVectorDocumentForTesting();
    SetDoc({Rect(0, 0, 5, 5, 0xFF0000FF)}, 5, 5);
    const int before = VectDoc().BaseStamp;
    // Even a file that the own reader accepts is only rendered here: the stamp and width of the
    // current document stay, and the picture is not its result image.
    const gfx::ImagePtr forced = SvgTextToImage(own, true);
    ASSERT_NE(forced, nullptr);
    EXPECT_EQ(forced->width(), 8);
    EXPECT_EQ(VectDoc().BaseStamp, before);
    EXPECT_EQ(VectDoc().Width, 5);
    EXPECT_FALSE(IsVectorResultImage(forced));
}

TEST_F(SvgReaderTest, TextEncodings) {
    struct Case {
        const char* name;
        // The UTF-16 rows hold zero bytes and need their length given, or the array would end at
        // the first of them: 2 bytes of mark and four characters of 2 bytes make 10.
        QByteArray bytes;
        std::string text;
    } cases[] = {
        {"UTF-8 mark", QByteArray("\xEF\xBB\xBF<g>\xC3\xA9"), "<g>\xC3\xA9"},
        {"UTF-16 LE", QByteArray("\xFF\xFE<\0g\0>\0\xE9\0", 10), "<g>\xC3\xA9"},
        {"UTF-16 BE", QByteArray("\xFE\xFF\0<\0g\0>\0\xE9", 10), "<g>\xC3\xA9"},
        {"plain UTF-8", QByteArray("<g>\xE2\x82\xAC"), "<g>\xE2\x82\xAC"},
        {"Latin-1", QByteArray("<g>\xE9\xFF"), "<g>\xC3\xA9\xC3\xBF"},
        {"overlong form is not UTF-8", QByteArray("\xC0\xBC"), "\xC3\x80\xC2\xBC"},
    };
    // Bytes that are not valid UTF-8 make the text count as Latin-1, where E9 becomes C3 A9. C0 BC
    // would be a two-byte spelling of "<"; read as Latin-1 it gives two other characters and no
    // tag.
    for (const Case& c : cases) EXPECT_EQ(DecodeSvgText(c.bytes), c.text) << c.name;
}

TEST_F(SvgReaderTest, HostileFilesAreBounded) {
    const OpenSizeScope size(-1);
    QTemporaryDir tmp;
    // A valid picture filled with red, so that following a reference to it would leave pixels that
    // the check below can see.
    const QString secret = tmp.filePath("secret.svg");
    {
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect width='10' height='10' fill='red'/></svg>");
    }
    // Each entity repeats the one before it ten times: a stands for 10 characters, b for 100, and
    // h for 10^8. The test can only end in reasonable time if they are not written out in full.
    const std::string laughs =
        "<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>"
        "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'><!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'>"
        "<!ENTITY e '&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;'><!ENTITY f '&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;'>"
        "<!ENTITY g '&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;'><!ENTITY h '&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;'>]>"
        "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><text>&h;</text></svg>";
    // Names the file by URL and by bare path, a picture on a local port, and a relative name
    // inside a use element.
    const std::string refs =
        "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='20' height='20'>"
        "<image width='20' height='20' xlink:href='file://" + secret.toStdString() + "'/>"
        "<image width='20' height='20' href='" + secret.toStdString() + "'/>"
        "<image width='20' height='20' href='http://127.0.0.1:9/x.png'/>"
        "<use href='secret.svg#x'/></svg>";
    for (const std::string* t : {&laughs, &refs}) {
        ResetVectorDocumentForTesting();
        const gfx::ImagePtr img = SvgTextToImage(*t, false);
        // Nothing outside the text is drawn: the picture stays fully transparent.
        if (img) {
            // Every seventh pixel is enough, as a picture that got loaded would cover the whole
            // drawing and not a single spot.
            for (int y = 0; y < img->height(); y += 7)
                for (int x = 0; x < img->width(); x += 7) ASSERT_EQ(Px(*img, x, y), 0u);
        }
    }

    // Deep nesting and many shapes: bounded by the text, not by nesting depth.
    std::string deep = "<svg width='10' height='10'>";
    // Deep enough that a walk calling itself once per level would risk running out of stack.
    for (int i = 0; i < 100000; ++i) deep += "<g>";
    deep += "<rect width='5' height='5'/>";
    for (int i = 0; i < 100000; ++i) deep += "</g>";
    deep += "<rect x='5' width='5' height='5' fill='red'/></svg>";
    const std::deque<TSvgShape> shapes = WalkSvgShapes(deep);
    // The second rect shows that the skipping counts the end tags correctly. If it lost track
    // among the 100000 of them, this shape would be skipped too and the result would be empty.
    ASSERT_EQ(shapes.size(), 1u);  // the rect nested beyond the bound is skipped content
    EXPECT_EQ(shapes[0].Color, 0xFFFF0000u);
}

// Each file is checked twice: the forced rendering against the reference picture, then the generic
// reader against a forced rendering without the text elements. The reference picture cannot serve
// for the second, as it contains the text that the generic reader leaves out.
TEST_F(SvgReaderTest, W3cFilesAgainstTheirReferences) {
    const OpenSizeScope size(0);
    const QDir dir(QStringLiteral(QL_TESTDATA_DIR "/svg/w3c-svg11"));
    const QStringList files = dir.entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name);
    // Without this a missing folder would pass, since the loop would not run at all.
    ASSERT_FALSE(files.isEmpty());
    for (const QString& name : files) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const std::string text = DecodeSvgText(f.readAll());
        // The reference lies beside the file, so "a.svg" goes with "a-ref.png". The copy of the
        // name is needed because replace changes the string it is called on.
        QFile rf(dir.filePath(QString(name).replace(QLatin1String(".svg"), QLatin1String("-ref.png"))));
        ASSERT_TRUE(rf.open(QIODevice::ReadOnly));
        const gfx::DecodeResult ref = gfx::DecodeImage(rf.readAll());
        ASSERT_TRUE(ref.ok()) << name.toStdString();
        const gfx::ImagePtr forced = SvgTextToImage(text, true);
        ASSERT_NE(forced, nullptr) << name.toStdString();
        // Sizes must agree before the comparison, which reads both pictures at the same
        // coordinates.
        ASSERT_EQ(forced->width(), ref.image->width()) << name.toStdString();
        ASSERT_EQ(forced->height(), ref.image->height()) << name.toStdString();
        // Both over white; text is drawn with other fonts here, so the measure is the share of
        // pixels that differ clearly, not the mean.
        const double off = ClearlyDifferent(*forced, *ref.image);
        // At most 6 in 100 pixels may differ clearly, which is fewer than 600 in a picture of 100
        // by 100.
        EXPECT_LT(off, 0.06) << name.toStdString();

        // The generic reader skips text: it is set beside librsvg's picture of the file without it.
        std::string noText = text;
        // Each turn removes the first text element left, so the string shrinks until none is
        // found. With the start at 10 and the end tag at 30, 30 + 7 - 10 = 27 characters go, the
        // end tag included. Without an end tag the rest of the file goes.
        for (size_t k; (k = noText.find("<text")) != std::string::npos;) {
            const size_t e = noText.find("</text>", k);
            noText.erase(k, e == std::string::npos ? std::string::npos : e + 7 - k);
        }
        const gfx::ImagePtr plain = SvgTextToImage(noText, true);
        // Forced rendering leaves the document alone, but the generic reader makes a new one, so
        // it starts from a cleared state.
        ResetVectorDocumentForTesting();
        const gfx::ImagePtr generic = SvgTextToImage(text, false);
        ASSERT_NE(generic, nullptr) << name.toStdString();
        // Shows that a reader made this picture. The fallback rendering would resemble the other
        // one without the generic reader having done anything.
        ASSERT_TRUE(IsVectorResultImage(generic)) << name.toStdString();
        ASSERT_EQ(generic->width(), plain->width());
        const double gen = ClearlyDifferent(*generic, *plain);
        // A flat first stop is far from a real gradient over much of the picture, so the share of
        // differing pixels is no measure here. Six points are probed for the exact colour instead.
        if (name.startsWith(QLatin1String("pservers-grad"))) {
            // Gradients come as their first stop: blue across both bars.
            for (int x : {40, 240, 440})
                for (int y : {60, 170}) EXPECT_EQ(Px(*generic, x, y), 0xFF0000FFu) << x << "," << y;
        } else {
            // Thin lines come out thicker: the document closes seams with a 1-pixel stroke.
            EXPECT_LT(gen, 0.06) << name.toStdString();
        }
    }
}

TEST_F(SvgReaderTest, AsynchronousOpen) {
    const OpenSizeScope size(-1);
    QTemporaryDir tmp;
    // The file is closed when the lambda returns, so its content is written out before the caller
    // opens it by the returned path.
    auto write = [&](const char* name, const std::string& text) {
        QFile f(tmp.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.data(), qint64(text.size()));
        return tmp.filePath(name);
    };
    SetDoc({Rect(10, 10, 30, 20, 0xFFFF0000)}, 60, 40, 0xFF0000FF);
    const QString own = write("own.svg", Written());
    const QString empty = write("empty.svg", "");
    const QString foreign = write("foreign.svg", "<svg width='50' height='25'><rect width='50' height='25' fill='lime'/></svg>");
    // Opens a file and works off the queued calls until the picture has arrived. The callback
    // writes to locals of this lambda, so the lambda must not return before the callback has run.
    auto open = [](const QString& file, const std::function<void()>& meanwhile = {}) {
        int calls = 0;
        gfx::ImagePtr got;
        LoadSVGImageAsync(file, [&](gfx::ImagePtr img) {
            ++calls;
            got = std::move(img);
        });
        // The reading thread ends by queueing the next step; "meanwhile" is queued behind it.
        EXPECT_TRUE(ProcessQueuedUiCallsUntil([] { return SvgReadThreadsRunning() == 0; }, 20000));
        if (meanwhile) QueueOnUi(meanwhile);
        // Waits for the drawing threads as well as for the callback, so that no thread of this
        // open runs on into the next one.
        EXPECT_TRUE(ProcessQueuedUiCallsUntil([&] { return calls > 0 && VectorDrawThreadsRunning() == 0; }, 20000));
        // One more round, so that a second callback still in the queue would be counted and fail
        // the check for exactly one.
        ProcessQueuedUiCalls();
        EXPECT_EQ(calls, 1);
        return got;
    };

    // Removes the document that own.svg was written from, so the result image below has to come
    // from the file.
    ResetVectorDocumentForTesting();
    gfx::ImagePtr img = open(own);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width(), 60);
    EXPECT_TRUE(IsVectorResultImage(img));
    EXPECT_EQ(Px(*img, 20, 20), 0xFFFF0000u);

    // Another document set while the rendering runs: the picture still arrives but does not
    // become the result image of that other document.
    ResetVectorDocumentForTesting();
    img = open(own, [] { SetDoc({Rect(0, 0, 5, 5, 0xFF00FF00)}, 5, 5); });
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width(), 60);
    EXPECT_FALSE(IsVectorResultImage(img));
    EXPECT_EQ(VectDoc().Width, 5);
    EXPECT_NE(VectDoc().ResultImage, img);

    // Failures are reported as well: the callback comes once, with null, and open() checks that it
    // came.
    EXPECT_EQ(open(empty), nullptr);
    EXPECT_EQ(open(tmp.filePath("missing.svg")), nullptr);
    EXPECT_EQ(open(tmp.path()), nullptr);  // a folder
    img = open(foreign);
    ASSERT_NE(img, nullptr);
    // Under -1 a foreign drawing of 50 by 25 is enlarged to 1024, while the own file above stayed
    // at its 60.
    EXPECT_EQ(img->width(), 1024);
    EXPECT_TRUE(IsVectorResultImage(img));
}

TEST_F(SvgReaderTest, CrashFilesOpenOrFailCleanly) {
    // At their own size: enlarged, librsvg's filters alone take tens of seconds on these.
    const OpenSizeScope size(0);
    // Counted so that the test fails when the folders are missing or empty, as the loops would
    // then check nothing.
    int files = 0;
    for (const char* folder : {"/svg/crash", "/svg/render-crash"}) {
        const QDir dir(QStringLiteral(QL_TESTDATA_DIR) + QLatin1String(folder));
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
            ++files;
            // Both ways through the loader are tried: the readers with their fallback, and
            // rendering alone.
            for (bool force : {false, true}) {
                ResetVectorDocumentForTesting();
                gfx::ImagePtr img;
                try {
                    img = LoadSvgFile(dir.filePath(name), force);
                } catch (const std::exception&) {
                    img = nullptr;
                }
                if (img) {
                    // A picture may be missing, but one that is returned has to keep within the
                    // cap on both sides.
                    EXPECT_LE(std::max(img->width(), img->height()), kMaxOwnSvgSide) << name.toStdString();
                }
            }
        }
    }
    EXPECT_GT(files, 0);
    // LoadSvgFile throws for a missing file, unlike LoadSVGImageAsync, which hands null to its
    // callback.
    EXPECT_THROW(LoadSvgFile(QStringLiteral("/nonexistent/x.svg"), false), std::runtime_error);

    // A file beyond the size limit is refused before it is read (a sparse file: no disk used).
    QTemporaryDir tmp;
    QFile big(tmp.filePath("big.svg"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // The file starts with a complete drawing, so its size is the only reason left to refuse it.
    big.write("<svg width='10' height='10'><rect width='10' height='10'/></svg>");
    ASSERT_TRUE(big.resize(kMaxSvgFileBytes + 1));
    big.close();
    EXPECT_THROW(LoadSvgFile(big.fileName(), false), std::runtime_error);
    // One byte less is exactly the limit, which is still accepted. The zero bytes that fill the
    // file after the closing tag do not keep the drawing from being read.
    ASSERT_TRUE(QFile::resize(big.fileName(), kMaxSvgFileBytes));
    EXPECT_NE(LoadSvgFile(big.fileName(), false), nullptr);
}
