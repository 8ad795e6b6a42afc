// The SVG writer: exact text, the draw-mode rules, hidden regions, number and colour formats, well
// formed files, atomic writing, and our rendering beside rsvg-convert's of the written file.
#include "gfx/Codec.h"
#include "tests/vector/VectTestSupport.h"
#include "vector/U_VectSvg.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace vtest;

namespace {

class VectSvgTest : public VectorTest {
protected:
    // Goes straight to the writer's text and touches no file. Latin-1 decoding maps each byte to
    // one character, so comparisons with expected strings are exact to the byte.
    static QString Text(bool aa = true) { return QString::fromLatin1(VectorDocumentSvgText(aa)); }
};

// The expected texts below are whole documents built on this prologue, so a change to what the
// writer puts before the root element has to be matched here.
const char* const kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- Created with Quillory Tessane - Vectorize effect -->\n";

// The gradient runs along the diagonal of the box, from the top left corner to the bottom right
// one. Colour a is also the region's plain Color, which paths-only writing uses for the stroke.
TVectorizeRegion Gradient(double x, double y, double w, double h, gfx::Color a, gfx::Color b) {
    TVectorizeRegion r = Rect(x, y, w, h, a);
    r.Color2 = b;
    r.GradFrom = QPointF(x, y);
    r.GradTo = QPointF(x + w, y + h);
    return r;
}

}  // namespace

// Whole-text comparison fixes the order as well as the content: backdrop, regions, then patches.
// The reset before each further document restarts the stamps, which the last case relies on.
TEST_F(VectSvgTest, ExactTextOfSmallDocuments) {
    SetDoc({Rect(0, 0, 10, 10, 0xFF112233)}, 10, 10, 0xFFFFFFFF);
    EXPECT_EQ(Text(), QString(kHead) +
                          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\" viewBox=\"0 0 10 10\" "
                          "fill-rule=\"evenodd\" stroke-width=\"1\">\n"
                          "<rect width=\"10\" height=\"10\" fill=\"#FFFFFF\"/>\n"
                          "<path fill=\"#112233\" stroke=\"#112233\" d=\"M0 0L10 0L10 10L0 10Z\"/>\n"
                          "</svg>\n");
    // Empty: declaration, comment, root and "</svg>".
    ResetVectorDocumentForTesting();
    // A backdrop of 0 writes no rect, and the document's stroke of 1.5 appears only on the root.
    SetDoc({}, 4, 3, 0, {}, {}, 1.5f);
    EXPECT_EQ(Text(), QString(kHead) +
                          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"3\" viewBox=\"0 0 4 3\" "
                          "fill-rule=\"evenodd\" stroke-width=\"1.5\">\n</svg>\n");
    // A curve and two loops in one path; a patch with its mask, translated, opacity and stroke.
    ResetVectorDocumentForTesting();
    TVectorizeRegion r = Rect(0, 0, 4, 4, 0xFF000000);
    // Replaces the right edge with a curve that ends at the same corner (4, 4), so the rest of the
    // loop still fits. The 3.333 shows control points being cut to two decimals.
    r.Loops[0].Segments[1] = TVectorizeSegment{true, QPointF(4.5, 1), QPointF(4.25, 3.333), QPointF(4, 4)};
    // Only the loop is taken, so the colour 0 given here is never used. Both loops land in one d
    // attribute, where the even-odd rule of the root turns the inner square into a hole.
    r.Loops.push_back(Rect(1, 1, 1, 1, 0).Loops[0]);
    // The mask string appears unchanged in the image's href, so the expected text can be compared
    // without encoding a real mask.
    TVectorizePatch p = Patch(2, 3, 4, 5, 0xFF00FF00, QStringLiteral("QUJD"), {Rect(0, 0, 1, 1, 0xFFFF0000)});
    p.Opacity = 0.5f;
    // Differs from the document's stroke of 1, so the patch's path has to carry its own
    // stroke-width; the region above inherits the root's.
    p.Stroke = 2;
    SetDoc({r}, 8, 8, 0, {p});
    // After the reset the document has stamp 1 and its patch stamp 2. The patch is shown while
    // PatchStamp is at least its own stamp, so 1 here would drop the whole mask group from the
    // text.
    VectDoc().PatchStamp = 1 + 1;
    EXPECT_EQ(Text(false), QString(kHead) +
                               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\" viewBox=\"0 0 8 8\" "
                               "fill-rule=\"evenodd\" stroke-width=\"1\" shape-rendering=\"crispEdges\" "
                               "image-rendering=\"pixelated\">\n"
                               "<path fill=\"#000000\" stroke=\"#000000\" "
                               "d=\"M0 0L4 0C4.5 1 4.25 3.33 4 4L0 4ZM1 1L2 1L2 2L1 2Z\"/>\n"
                               "<g transform=\"translate(2 3)\">\n"
                               "<mask id=\"vpm0\" maskUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" width=\"4\" height=\"5\">"
                               "<image x=\"0\" y=\"0\" width=\"4\" height=\"5\" href=\"data:image/png;base64,QUJD\"/>"
                               "</mask>\n"
                               "<g mask=\"url(#vpm0)\" opacity=\"0.5\">\n"
                               "<rect width=\"4\" height=\"5\" fill=\"#00FF00\"/>\n"
                               "<path fill=\"#FF0000\" stroke=\"#FF0000\" stroke-width=\"2\" d=\"M0 0L1 0L1 1L0 1Z\"/>\n"
                               "</g></g>\n"
                               "</svg>\n");
}

TEST_F(VectSvgTest, PathsOnlyRules) {
    TVectorizeDrawMode m;
    m.PathsOnly = true;
    m.PathWidth = 2.5f;
    // Set together with PathsOnly to show that paths-only wins: no outlines group and no overlay
    // data may appear.
    m.Overlay = true;
    // Everything here that is not an outline must vanish from the text: the white backdrop, the
    // patch's green one and its mask, and the gradient. The document stroke of 3 must lose to
    // PathWidth, 2.5.
    SetDoc({Rect(0, 0, 2, 2, 0xFF112233), Gradient(2, 2, 2, 2, 0xFF445566, 0xFF778899)}, 6, 6, 0xFFFFFFFF,
           {Patch(0, 0, 3, 3, 0xFF00FF00, FullMask(3, 3), {Rect(0, 0, 1, 1, 0xFFABCDEF)})}, m, 3);
    const QString t = Text();
    EXPECT_TRUE(t.contains("fill-rule=\"evenodd\" stroke-width=\"2.5\">\n"));
    EXPECT_FALSE(t.contains("<rect"));
    EXPECT_FALSE(t.contains("linearGradient"));
    EXPECT_FALSE(t.contains("outlines") || t.contains("data-ql-"));
    // Two document regions and the one inside the patch make three strokes. The width stands once,
    // on the root, so the patch adds none of its own.
    EXPECT_EQ(t.count("<path fill=\"none\" stroke=\"#"), 3);
    EXPECT_EQ(t.count("stroke-width"), 1);
    EXPECT_TRUE(t.contains("stroke=\"#445566\" d=")) << "a gradient region is a plain stroke";
    // While PathColor is left at its default, each region is stroked in its own colour. Once set,
    // it replaces the colour of all three, the patch's region included.
    VectDoc().Mode.PathColor = 0xFF010203;
    EXPECT_EQ(Text().count("stroke=\"#010203\""), 3);
}

TEST_F(VectSvgTest, RenderingHintsOverlayPassesAndOpacities) {
    SetDoc({Rect(0, 0, 2, 2, 0xFF112233)}, 4, 4);
    // The closing bracket is part of the match, so this also proves that no image-rendering hint
    // is written when the document has no patches.
    EXPECT_TRUE(Text(false).contains("shape-rendering=\"crispEdges\">"));
    EXPECT_FALSE(Text(true).contains("shape-rendering"));
    // Any patch, also an undone one, asks for pixelated images.
    SetDoc({Rect(0, 0, 2, 2, 0xFF112233)}, 4, 4, 0, {Patch(0, 0, 2, 2, 0, FullMask(2, 2))});
    // Stamp 0 lies below the patch's own stamp, so the patch counts as undone. Its mask
    // disappears, but the image hint stays because it depends on the patch being in the list, not
    // on its being shown.
    VectDoc().PatchStamp = 0;
    EXPECT_TRUE(Text(false).contains("shape-rendering=\"crispEdges\" image-rendering=\"pixelated\">"));
    EXPECT_FALSE(Text(false).contains("<mask"));

    struct Case {
        bool under;
        int passes;
        float opacity;
        const char* wanted;
        const char* unwanted;
    };
    // Pass counts of 0 and -3 are written as 1. Opacity 0.9995 counts as full and gets no
    // attribute, while 0.998 does not, yet two decimals round it to 1, so the text reads
    // opacity="1". The cut-off lies somewhere between those two values.
    const Case cases[] = {
        {false, 0, 0.5f, "data-ql-passes=\"1\" data-ql-opacity=\"0.5\">", nullptr},
        {false, -3, 1, "data-ql-passes=\"1\" data-ql-opacity=\"1\">", nullptr},
        {true, 1, 0.9995f, "<g id=\"fills\">", "opacity=\"1\""},
        {true, 1, 0.998f, "<g id=\"fills\" opacity=\"1\">", nullptr},
    };
    for (const Case& c : cases) {
        ResetVectorDocumentForTesting();
        TVectorizeDrawMode m;
        m.Overlay = true;
        m.OverlayUnder = c.under;
        m.OverlayOpacity = c.opacity;
        SetDoc({Rect(0, 0, 2, 2, 0xFF112233)}, 4, 4, 0, {}, m);
        // Changed in the stored mode after the document is set, so the writer meets the raw count,
        // zero or negative, and has to raise it to 1 itself.
        VectDoc().Mode.OverlayPasses = c.passes;
        const QString t = Text();
        EXPECT_TRUE(t.contains(c.wanted)) << t.toStdString();
        if (c.unwanted) EXPECT_FALSE(t.contains(c.unwanted)) << t.toStdString();
        EXPECT_EQ(t.contains("style=\"isolation:isolate\""), c.under);
    }
    // The same thresholds on a patch.
    for (auto [opacity, attr] : {std::pair{0.9995f, false}, std::pair{0.998f, true}}) {
        ResetVectorDocumentForTesting();
        TVectorizePatch p = Patch(0, 0, 2, 2, 0, FullMask(2, 2), {Rect(0, 0, 1, 1, 0xFF00FF00)});
        p.Opacity = opacity;
        SetDoc({}, 4, 4, 0, {p});
        // Both opacities would print as 1, so only the presence of the attribute tells them apart:
        // absent for 0.9995, present for 0.998.
        EXPECT_EQ(Text().contains("<g mask=\"url(#vpm0)\" opacity=\"1\">"), attr) << opacity;
    }
}

TEST_F(VectSvgTest, RegionsHiddenOnlyUnderOpaquePatches) {
    // An opaque patch (backdrop, full mask) over the left half hides the region lying inside it.
    struct Case {
        float opacity;
        bool hidden;
    };
    // These values bracket the limit from which a patch counts as opaque: 0.996 still hides what
    // lies below, 0.995 no longer does.
    for (const Case c : {Case{0.996f, true}, Case{0.995f, false}, Case{1.0f, true}}) {
        ResetVectorDocumentForTesting();
        TVectorizePatch p = Patch(0, 0, 10, 20, 0xFF00FF00, FullMask(10, 20));
        p.Opacity = c.opacity;
        // The first region spans 2 to 6 and lies inside the patch, which ends at x = 10. The
        // second starts at 12 and must be written in every case, which shows that hiding is
        // decided region by region.
        SetDoc({Rect(2, 2, 4, 4, 0xFF111111), Rect(12, 2, 4, 4, 0xFF222222)}, 20, 20, 0, {p});
        const QString t = Text();
        EXPECT_EQ(!t.contains("#111111"), c.hidden) << c.opacity;
        EXPECT_TRUE(t.contains("#222222"));
    }
    // A patch hidden by an opaque one above it is left out; ids keep the patch index (vpm1 only).
    TVectorizePatch top = Patch(0, 0, 20, 20, 0xFF00FF00, FullMask(20, 20));
    // The lower patch spans 2 to 7 on both axes, wholly inside the opaque one that follows it in
    // the list. Later patches lie above earlier ones.
    SetDoc({}, 20, 20, 0, {Patch(2, 2, 5, 5, 0xFF0000FF, FullMask(5, 5), {Rect(0, 0, 2, 2, 0xFF333333)}), top});
    QString t = Text();
    EXPECT_FALSE(t.contains("vpm0"));
    EXPECT_TRUE(t.contains("id=\"vpm1\""));
    // An undone patch is never written and hides nothing.
    VectDoc().PatchStamp = VectDoc().patches()[0].Stamp;
    // Patch stamps rise in list order, so stopping at the first patch's stamp undoes only the
    // covering one, and the lower patch comes back into the text.
    t = Text();
    EXPECT_TRUE(t.contains("id=\"vpm0\""));
    EXPECT_FALSE(t.contains("vpm1"));
    // A mask reaching outside the document covers nothing there (and nothing breaks).
    ResetVectorDocumentForTesting();
    // With the patch at -5, the region at 2 to 6 falls on mask pixels 7 to 11, so the offset has
    // to be taken into account when mask and document are matched.
    SetDoc({Rect(2, 2, 4, 4, 0xFF111111)}, 20, 20, 0, {Patch(-5, -5, 30, 30, 0xFF00FF00, FullMask(30, 30))});
    EXPECT_FALSE(Text().contains("#111111"));
    // Paths-only mode hides nothing.
    TVectorizeDrawMode m;
    m.PathsOnly = true;
    // The same kind of full opaque patch hid the region above. Here its backdrop is not painted,
    // so it cannot cover anything and the outline must stay.
    SetDoc({Rect(2, 2, 4, 4, 0xFF111111)}, 20, 20, 0, {Patch(0, 0, 20, 20, 0xFF00FF00, FullMask(20, 20))}, m);
    EXPECT_TRUE(Text().contains("#111111"));
}

// Gradient numbers run on from one call to the next instead of restarting, so two texts made in
// one process do not share ids. Other tests may have used numbers before, so only offsets from the
// first one found are checked.
TEST_F(VectSvgTest, GradientIdsContinueAcrossSaves) {
    SetDoc({Gradient(0, 0, 2, 2, 0xFF000000, 0xFFFFFFFF), Gradient(2, 0, 2, 2, 0xFF000000, 0xFFFFFFFF)}, 4, 2);
    const QString a = Text(), b = Text();
    // Takes the digits between the first id="g and the next quote. With two gradients per text,
    // the first call uses this number and the next, and the second call the two after them.
    const int first = a.section("id=\"g", 1, 1).section('"', 0, 0).toInt();
    EXPECT_TRUE(a.contains(QStringLiteral("id=\"g%1\"").arg(first + 1)));
    EXPECT_TRUE(b.contains(QStringLiteral("id=\"g%1\"").arg(first + 2)));
    EXPECT_TRUE(b.contains(QStringLiteral("<path fill=\"url(#g%1)\" stroke=\"none\" d=").arg(first + 3)));
    EXPECT_TRUE(a.contains("<linearGradient id=\"g" + QString::number(first) +
                           "\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"0\" x2=\"2\" y2=\"2\"><stop offset=\"0\" "
                           "stop-color=\"#000000\"/><stop offset=\"1\" stop-color=\"#FFFFFF\"/></linearGradient>\n"));
}

TEST_F(VectSvgTest, OverlayStrokeColor) {
    struct Case {
        gfx::Color overlay;
        float opacity;
        bool multiply;
        int passes;
        gfx::Color region, want;
    };
    // Worked for the first row: C8, 64 and 32 are 200, 100 and 50, which half opacity over black
    // turns into 100, 50 and 25, or 64, 32 and 19. Squaring 80 gives 128 x 128 / 255 = 64, or 40.
    // In the last row multiplying by black at half opacity halves 200 twice, to 50, or 32.
    const Case cases[] = {
        {0xFF000000, 0.5f, false, 1, 0xFFC86432, 0xFF643219},  // halfway to black
        {0xFF000000, 0.5f, false, 0, 0xFFC86432, 0xFF643219},  // passes <= 0 count as one
        {0xFF000000, 1.0f, false, 3, 0xFFC86432, 0xFF000000},
        {0xFFFFFFFF, 1.0f, true, 2, 0xFFC86432, 0xFFC86432},   // multiplying by white keeps it
        {0, 1.0f, true, 1, 0x80808080, 0xFF404040},            // own colour squared, opaque
        {0xFF000000, 0.5f, true, 2, 0xFFC8C8C8, 0xFF323232},   // a quarter after two passes
    };
    for (const Case& c : cases) {
        // OverlayStrokeColor takes only the region's colour and reads the rest from the document's
        // mode, so no shapes are needed. All four fields are set for each case, so nothing carries
        // over from the one before.
        TVectDrawModeValues& m = VectDoc().Mode;
        m.OverlayColor = c.overlay;
        m.OverlayOpacity = c.opacity;
        m.OverlayMultiply = c.multiply;
        m.OverlayPasses = c.passes;
        EXPECT_EQ(OverlayStrokeColor(c.region), c.want) << std::hex << c.region << " " << c.passes;
    }
    // The flattened group writes it, and the real colour beside it for the overlay's own shapes.
    TVectorizeDrawMode m;
    m.Overlay = true;
    m.OverlayColor = 0xFF000000;
    m.OverlayOpacity = 0.5f;
    // The region's C86432 at half opacity under black becomes 643219 in the stroke, as in the
    // first case above, while data-c keeps the unblended colour.
    m.OverlayRegions = {Rect(0, 0, 1, 1, 0xFFC86432)};
    SetDoc({Rect(0, 0, 2, 2, 0xFF112233)}, 4, 4, 0, {}, m);
    EXPECT_TRUE(Text().contains("<g fill=\"none\" stroke-width=\"1\" id=\"outlines\" data-ql-passes=\"1\" "
                                "data-ql-opacity=\"0.5\" data-ql-stroke=\"#000000\">\n"
                                "<path stroke=\"#643219\" data-c=\"#C86432\" d=\"M0 0L1 0L1 1L0 1Z\"/>\n</g>\n"));
}

TEST_F(VectSvgTest, FormatSvgNumber) {
    struct Case {
        double v;
        const char* text;
    };
    // Two decimals, trailing zeros dropped, no exponent and no "-0". Exact ties go to the even
    // digit: 0.125 gives 0.12 and 0.375 gives 0.38. The others follow the stored binary value:
    // 2.675 lies slightly below its decimal form and gives 2.67, 0.005 slightly above and gives
    // 0.01.
    const Case cases[] = {
        {12.0, "12"},      {3.14159, "3.14"}, {0.5, "0.5"},     {-0.5, "-0.5"},     {0.125, "0.12"},
        {0.375, "0.38"},   {2.675, "2.67"},   {0.004, "0"},     {-0.004, "0"},      {-0.005, "-0.01"},
        {0.005, "0.01"},   {0.0051, "0.01"},  {1e-9, "0"},      {1e7, "10000000"},  {123456.789, "123456.79"},
        {1e20, "100000000000000000000"},      {-99.999, "-100"}, {0.1, "0.1"},      {1.10, "1.1"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatSvgNumber(c.v), QString(c.text)) << c.v;
    // The alpha byte is dropped, so 80 leaves no trace in the text.
    EXPECT_EQ(SvgColorHex(0x80ABCDEF), QStringLiteral("#ABCDEF"));
    EXPECT_EQ(SvgColorHex(0), QStringLiteral("#000000"));
}

TEST_F(VectSvgTest, WrittenFilesAreWellFormed) {
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    if (xmllint.isEmpty()) GTEST_SKIP() << "xmllint is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TVectorizeDrawMode over, under, paths;
    over.Overlay = true;
    over.OverlayMultiply = true;
    under = over;
    under.OverlayUnder = true;
    under.OverlayOpacity = 0.5f;
    paths.PathsOnly = true;
    const TVectorizeDrawMode modes[] = {{}, over, under, paths};
    int n = 0;
    for (const TVectorizeDrawMode& m : modes) {
        ResetVectorDocumentForTesting();
        SetDoc({Rect(0, 0, 5, 5, 0xFF112233), Gradient(5, 0, 5, 5, 0xFF000000, 0xFFFFFFFF)}, 10, 10, 0xFFFFFFFF,
               {Patch(2, 2, 4, 4, 0xFF00FF00, FullMask(4, 4), {Rect(0, 0, 2, 2, 0xFFFF0000)})}, m);
        const QString file = dir.filePath(QStringLiteral("doc%1.svg").arg(n++));
        // The counter was already raised when the name was made, so the flag is false for the
        // first and third mode and true for the second and fourth. Both antialiasing settings thus
        // reach the parser. An empty string means success.
        ASSERT_EQ(SaveVectorDocumentSvg(file, n % 2 == 0), QString());
        QProcess p;
        p.start(xmllint, {QStringLiteral("--noout"), file});
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        // Opened without the text flag, so a carriage return in the file would reach the check
        // below unaltered.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        EXPECT_FALSE(bytes.contains('\r'));
        EXPECT_TRUE(bytes.endsWith("</svg>\n"));
    }
}

TEST_F(VectSvgTest, AFailedWriteKeepsTheOldFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray folder = QFile::encodeName(dir.path());
    // The small file system is mounted over the folder before any file is made, so the old file
    // and the failing write share its 64 KB. Even root may be refused a mount, hence the skip.
    if (::mount("tmpfs", folder.constData(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
    const QString file = dir.filePath(QStringLiteral("old.svg"));
    {
        // The inner block closes the file, which flushes the old contents to disk before the
        // failing write starts.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old contents");
    }
    // A document whose text is far larger than the space left.
    TVectorizeRegions many;
    // Each region takes more than 70 characters of text, so 5000 of them need over 350,000 bytes
    // against the 64 KB available.
    for (int i = 0; i < 5000; ++i) many.push_back(Rect(i % 100, i / 100, 1.25, 1.25, 0xFF000000u + i));
    SetDoc(std::move(many), 100, 100);
    const QString error = SaveVectorDocumentSvg(file, true);
    EXPECT_FALSE(error.isEmpty());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("old contents"));
    // An open file would keep the mount busy, and the unmount below would then fail.
    f.close();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);  // no temporary file left
    ::umount(folder.constData());
}

// Our rendering against rsvg-convert's rendering of the written file. Tolerance: the mean channel
// difference stays below 1.5 levels and 96 % of the pixels within 24 levels (without overlay
// 99.9 %). What differs by design: a viewer sees the overlay outlines flattened over each region's
// own colour, not over what lies below them; edge antialiasing and the soft mask's resampling
// differ by a few levels.
TEST_F(VectSvgTest, RenderingMatchesRsvgConvert) {
    const QString rsvg = QStandardPaths::findExecutable(QStringLiteral("rsvg-convert"));
    if (rsvg.isEmpty()) GTEST_SKIP() << "rsvg-convert is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The ramp rises by 3 per step and is full from x + y = 85 on, so most of the patch is blended
    // through partial mask values.
    const QString soft = MaskB64(60, 40, [](int x, int y) { return uint8_t(std::min(255, (x + y) * 3)); });
    TVectorizeRegions regions;
    // Every third region is a gradient. The plain ones have fractional edges, and each starts 15
    // pixels right of the one before while being over 25 wide, so antialiasing and overlap are
    // both compared.
    for (int i = 0; i < 12; ++i)
        regions.push_back(i % 3 == 0 ? Gradient(i * 15, 10 + i * 5, 30, 40, 0xFF000000u + unsigned(i * 0x151515),
                                                0xFFFFEE00)
                                     : Rect(i * 15 + 0.5, 5 + i * 7, 25.5, 33.25, 0xFF2040A0u + unsigned(i * 0x0A1000)));
    TVectorizeDrawMode over, under;
    over.Overlay = true;
    over.OverlayColor = 0xFF102030;
    over.OverlayWidth = 2;
    over.OverlayOpacity = 0.6f;
    under = over;
    under.OverlayUnder = true;
    under.OverlayMultiply = true;
    const TVectorizeDrawMode modes[] = {{}, over, under};
    int n = 0;
    for (const TVectorizeDrawMode& m : modes) {
        ResetVectorDocumentForTesting();
        TVectorizePatch p = Patch(100, 60, 60, 40, 0xFFE0E0E0, soft, {Rect(10, 10, 30, 20, 0xFF00A040)});
        p.Opacity = 0.8f;
        SetDoc(regions, 200, 150, 0xFFFFFFFF, {p}, m);
        const QString svg = dir.filePath(QStringLiteral("r%1.svg").arg(n));
        const QString png = dir.filePath(QStringLiteral("r%1.png").arg(n++));
        ASSERT_EQ(SaveVectorDocumentSvg(svg, true), QString());
        QProcess proc;
        proc.start(rsvg, {QStringLiteral("-o"), png, svg});
        ASSERT_TRUE(proc.waitForFinished(60000));
        ASSERT_EQ(proc.exitCode(), 0) << proc.readAllStandardError().toStdString();
        const gfx::DecodeResult theirs = gfx::DecodeFile(png);
        ASSERT_TRUE(theirs.ok());
        // Drawn with antialiasing on, as the file was saved, since otherwise the edges would
        // differ for that reason alone.
        const gfx::ImagePtr ours = RenderVectorDocument(200, 150, true);
        ASSERT_TRUE(ours);
        // Optional dump of both pictures for comparison by eye. The comma joins the two calls into
        // one statement, so the condition governs both, and n - 1 is the current mode because the
        // counter has already moved on.
        if (qEnvironmentVariableIsSet("QL_VECT_DUMP"))
            (void)gfx::EncodeToFile(*ours, qEnvironmentVariable("QL_VECT_DUMP") + QStringLiteral("/ours%1.png").arg(n - 1),
                                    gfx::ImageFormat::Png),
                QFile::copy(png, qEnvironmentVariable("QL_VECT_DUMP") + QStringLiteral("/rsvg%1.png").arg(n - 1));
        ASSERT_EQ(theirs.image->width(), 200);
        double sum = 0;
        int64_t far = 0, count = 0;
        for (int y = 0; y < 150; ++y)
            for (int x = 0; x < 200; ++x) {
                const uint32_t a = Px(*ours, x, y), b = Px(*theirs.image, x, y);
                // A pixel is judged by its worst channel and counted as far at most once, while
                // the sum takes in all four channels, alpha included.
                int worst = 0;
                for (int sh : {0, 8, 16, 24}) {
                    const int d = std::abs(int((a >> sh) & 255) - int((b >> sh) & 255));
                    sum += d;
                    worst = std::max(worst, d);
                }
                far += worst > 24;
                ++count;
            }
        // With 200 x 150 = 30,000 pixels the sum is divided by 120,000 channel values.
        const double mean = sum / double(count * 4);
        EXPECT_LT(mean, 1.5) << "mode " << n - 1;
        // Only outlines lying over the fills get the loose limit, fewer than 1200 of the 30,000
        // pixels. The plain mode and the one with outlines underneath must stay below 30.
        EXPECT_LT(double(far) / double(count), m.Overlay && !m.OverlayUnder ? 0.04 : 0.001) << "mode " << n - 1;
        // Printed on success too, so a slow drift towards the limits shows in the log before a
        // check fails.
        std::printf("mode %d: mean difference %.3f, pixels over 24 levels %.3f %%\n", n - 1, mean,
                    100.0 * double(far) / double(count));
    }
}
