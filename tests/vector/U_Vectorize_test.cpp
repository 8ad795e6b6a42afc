// The Vectorize driver: what a full run leaves in the vector document (or the current patch),
// what previews take from the statistics cache, and that a cancelled run changes nothing.
#include "tests/vector/VectorizeTestSupport.h"
#include "core/U_EffectTypes.h"
#include "core/U_RunContext.h"
#include "core/U_WorkState.h"
#include "gfx/Canvas.h"
#include "tests/support/TestPictures.h"
#include "vector/U_VectDocument.h"
#include "vector/U_Vectorize.h"
#include "vector/U_VectorizeArcDumps.h"
#include "vector/U_VectorizeDumps.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>

using namespace vectorize;

namespace {

class VectorizeDriver : public ::testing::Test {
protected:
    // The document and the statistics cache outlive a test, so both are emptied first. The preview
    // test counts nested passes from an empty cache, and other tests read a BaseStamp of 0 as "no
    // run has written here".
    void SetUp() override {
        ResetVectorDocumentForTesting();
        ClearVectHistCacheForTesting();
    }
    // This also runs after a failed ASSERT has left a test early, so whatever a test may switch on
    // (stage hook, dump folder, cancel flag) is switched off here and not at the end of each test.
    // A cancel flag left set would abort the next test's run.
    void TearDown() override {
        SetStageHookForTesting(nullptr);
        SetVectDumpFolder(QString());
        Work().FCancel = false;
        ResetVectorDocumentForTesting();
    }
    phototest::RecordingHost host;
};

// Runs Vectorize on a surface filled beforehand with an opaque marker colour. Pixels that still
// hold 0xFF123456 were not touched, while 0 means that the run cleared them, so the tests can tell
// "drew nothing" from "drew transparency".
gfx::SurfacePtr RunVect(const gfx::ImagePtr& src, bool preview, int p1 = 30, int p2 = 15, int p3 = 50, int p4 = 35,
                    int p5 = 35) {
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(src->width(), src->height());
    s->canvas().clear(0xFF123456u);
    Vectorize(src, *s, p1, p2, p3, p4, p5, preview);
    return s;
}

bool SamePixels(gfx::Surface& a, gfx::Surface& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    // Rows are compared one by one over width * 4 bytes, so padding at the end of a row cannot
    // make equal pictures differ.
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.row(y), b.row(y), size_t(a.width()) * 4) != 0) return false;
    return true;
}

// Reads the pixel as one 32-bit word. The tests take its top byte as alpha, and the draw mode test
// takes the low 16 bits as green and blue.
uint32_t PixelAt(gfx::Surface& s, int x, int y) { return reinterpret_cast<const uint32_t*>(s.row(y))[x]; }

gfx::ImagePtr Photo() {
    // The static keeps one image for the whole process: the file is decoded at the first call, and
    // later runs get the same image object.
    static const gfx::ImagePtr img = qltest::LoadTestPicture(QStringLiteral(QL_TESTDATA_DIR "/photos/chelsea.png"));
    return img;
}

// A marker document the runner might have left: the run must replace it or leave it exactly.
void MarkDocument() {
    // The region has a start point but no segments, since the tests compare the shared Regions
    // pointer and the stamp and do not draw it. Stamp 7 is the value to look for: still 7 means
    // untouched, and the cancel test expects another value after a completed run.
    TVectorizeRegion r;
    r.Color = 0xFF00FF00u;
    r.Loops.resize(1);
    r.Loops[0].Start = QPointF(1, 1);
    TVectDocument& d = VectDoc();
    d.Regions = ShareRegions({r});
    d.BaseStamp = 7;
    d.StampCounter = 7;
}

}  // namespace

TEST_F(VectorizeDriver, PicturesOnePixelWideOrHighDrawNothing) {
    // One size for each direction, so a check of the width alone or the height alone would not
    // pass.
    for (const auto& size : {std::pair{1, 30}, std::pair{30, 1}}) {
        MarkDocument();
        const TRegionsPtr before = VectDoc().Regions;
        gfx::SurfacePtr s = RunVect(phototest::MakeScene(size.first, size.second), false);
        EXPECT_EQ(PixelAt(*s, 0, 0), 0xFF123456u);
        // This compares pointers, not contents: the run must leave the very same shared array in
        // place, not an equal copy.
        EXPECT_EQ(VectDoc().Regions, before);
        EXPECT_EQ(VectDoc().BaseStamp, 7);
    }
}

TEST_F(VectorizeDriver, FullRunWritesTheDocumentLargestRegionFirst) {
    gfx::SurfacePtr s = RunVect(Photo(), false);
    const TVectDocument& d = VectDoc();
    ASSERT_GT(d.regions().size(), 20u);
    EXPECT_EQ(d.Width, Photo()->width());
    EXPECT_EQ(d.Height, Photo()->height());
    EXPECT_EQ(d.Stroke, 1.25f);
    // The reset document has stamp 0, so a positive one proves that this run wrote it.
    EXPECT_GT(d.BaseStamp, 0);
    EXPECT_EQ(d.PatchStamp, d.BaseStamp);
    EXPECT_EQ(d.Backdrop, d.regions()[0].Color);  // no transparent part: the largest region's colour
    for (size_t i = 1; i < d.regions().size(); ++i) {
        // Equal areas may follow each other, hence GE. The order among equals is checked in
        // EqualAreasAreDrawnInRegionOrder.
        EXPECT_GE(d.regions()[i - 1].Area, d.regions()[i].Area);
        EXPECT_EQ(d.regions()[i].Color2, 0u);
    }
    // No seams: every pixel is covered opaquely.
    for (int y = 0; y < s->height(); ++y)
        for (int x = 0; x < s->width(); ++x) ASSERT_EQ(PixelAt(*s, x, y) >> 24, 255u) << x << "," << y;
}

TEST_F(VectorizeDriver, TransparentPartsAreNeverTracedAndLeaveNoBackdrop) {
    const int w = 80, h = 60;
    // Alpha below 128 on the left half counts as transparent, whatever its colour.
    const gfx::ImagePtr half = phototest::MakeImage(w, h, [](int x, int y) {
        // For x from 0 to 39 the alpha x * 3 runs from 0 to 117, so the left half stays below 128
        // but is not simply zero. On the right, x * 3 reaches 237 and y * 4 reaches 236, so the
        // colours do not wrap around.
        return x < 40 ? phototest::Px(200, 30, 30, (x * 3) % 128) : phototest::Px(x * 3, y * 4, 90);
    });
    gfx::SurfacePtr s = RunVect(half, false);
    const TVectDocument& d = VectDoc();
    ASSERT_FALSE(d.regions().empty());
    EXPECT_EQ(d.Backdrop, 0u);
    for (const TVectorizeRegion& r : d.regions())
        for (const TVectorizeLoop& l : r.Loops) {
            // The opaque half begins at x = 40. Smoothing and curve fitting may move a point a
            // little, so one pixel of play is allowed.
            EXPECT_GE(l.Start.x(), 39.0);
            for (const TVectorizeSegment& sg : l.Segments) EXPECT_GE(sg.P.x(), 39.0);
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 38; ++x) ASSERT_EQ(PixelAt(*s, x, y), 0u) << x << "," << y;

    // A wholly transparent picture: an empty document, a transparent result.
    gfx::SurfacePtr t = RunVect(phototest::MakeImage(w, h, [](int, int) { return 0u; }), false);
    // No regions but a positive stamp: the run did write a document, and it is an empty one. A run
    // that gave up early would also have no regions, but its stamp would not tell of a new
    // document.
    EXPECT_TRUE(VectDoc().regions().empty());
    EXPECT_GT(VectDoc().BaseStamp, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(PixelAt(*t, x, y), 0u);
}

TEST_F(VectorizeDriver, PreviewsOfPartOfThePictureUseTheStatisticsCache) {
    const gfx::ImagePtr whole = phototest::MakeScene(160, 120);
    const gfx::ImagePtr part = whole->subset(QRect(20, 10, 90, 70));
    ASSERT_TRUE(part);
    // The context tells the run that it is a preview and which whole picture the part was cut
    // from. The cache is expected to follow that whole picture, not the part handed to Vectorize.
    auto ctx = std::make_shared<TRunContext>();
    ctx->IsPreview = true;
    ctx->Generation = Work().FPreviewGeneration.load();
    ctx->WholeSource = whole;
    TRunContextScope scope(ctx);
    // A new picture of the same size and pixels is a new picture: its own statistics.
    const gfx::ImagePtr other = whole->subset(QRect(0, 0, 160, 120));
    ASSERT_TRUE(other);
    ASSERT_NE(other->uniqueId(), whole->uniqueId());
    struct Step {
        const char* what;
        gfx::ImagePtr src;
        int p1, p2, p3;
        // How many nested passes this step may add: 2 when statistics must be computed, 0 when the
        // cache or the source itself serves.
        uint64_t nested;
        gfx::ImagePtr in = nullptr;  // the whole picture when not the first one
    };
    // The order of the steps matters, as each relies on what the ones before left in the cache.
    // Changing p1 and p3 costs nothing, while moving p2 from 15 to 40 costs two passes. The whole
    // picture needs none even with a new p2 of 70. The last step repeats earlier values and still
    // costs 2, because the other picture has taken the first one's place.
    const Step steps[] = {
        {"first preview", part, 30, 15, 50, 2},
        {"same smoothing", part, 30, 15, 50, 0},
        {"other colours and detail", part, 60, 15, 20, 0},
        {"other smoothing", part, 30, 40, 50, 2},
        {"whole picture", whole, 30, 70, 50, 0},
        {"another picture", part, 30, 40, 50, 2, other},
        {"back to the first", part, 30, 40, 50, 2},
    };
    for (const Step& st : steps) {
        // Each step changes a copy of the context, so the other picture set for one step does not
        // carry over to the next.
        auto stepCtx = std::make_shared<TRunContext>(*ctx);
        if (st.in) stepCtx->WholeSource = st.in;
        TRunContextScope stepScope(stepCtx);
        // The counter keeps running across steps, so only the difference around one run says
        // anything about that run.
        const uint64_t before = NestedPassCount();
        gfx::SurfacePtr s = RunVect(st.src, true, st.p1, st.p2, st.p3);
        EXPECT_EQ(NestedPassCount() - before, st.nested) << st.what;
        EXPECT_EQ(PixelAt(*s, 5, 5) >> 24, 255u) << st.what;
    }
    // Previews write no document.
    EXPECT_EQ(VectDoc().BaseStamp, 0);
}

TEST_F(VectorizeDriver, PatchModeFillsOnlyTheCurrentPatch) {
    MarkDocument();
    const TRegionsPtr before = VectDoc().Regions;
    // The mode is copied by value before the run. A reference would follow the document and the
    // comparison below could not fail.
    const TVectDrawModeValues mode = VectDoc().Mode;
    VectDoc().PatchMode = true;
    RunVect(phototest::MakeScene(90, 70), false);
    const TVectDocument& d = VectDoc();
    EXPECT_EQ(d.Regions, before);
    EXPECT_EQ(d.BaseStamp, 7);
    EXPECT_EQ(d.Mode.PathsOnly, mode.PathsOnly);
    // The pointer is checked first, and with ASSERT, because the lines after it read the regions
    // through it.
    ASSERT_TRUE(d.CurrentPatch.Regions);
    EXPECT_FALSE(d.CurrentPatch.regions().empty());
    EXPECT_EQ(d.CurrentPatch.Width, 90);
    EXPECT_EQ(d.CurrentPatch.Height, 70);
    EXPECT_EQ(d.CurrentPatch.Stroke, 1.25f);
}

// For each named stage the hook raises the cancel flag as the run reports that stage, and the run
// must then end with EAbort and leave the marker document as it was.
TEST_F(VectorizeDriver, CancelAtAnyStageLeavesTheDocumentAsItWas) {
    const gfx::ImagePtr src = phototest::MakeScene(90, 70);
    for (const char* stage : {"prefilter", "quantize", "hysteresis", "label", "merge", "sliver+merge2",
                              "chatter+vibrance", "trace", "fit"}) {
        SCOPED_TRACE(stage);
        MarkDocument();
        const TRegionsPtr before = VectDoc().Regions;
        // A std::string makes the comparison in the hook go by text. Two const char pointers would
        // be compared by address.
        const std::string want = stage;
        bool reached = false;
        SetStageHookForTesting([&](const char* s) {
            if (want == s) {
                reached = true;
                Work().FCancel = true;
            }
        });
        gfx::SurfacePtr s = gfx::Surface::MakeRaster(90, 70);
        EXPECT_THROW(Vectorize(src, *s, 30, 15, 50, 35, 35, false), EAbort);
        // Shows that the abort came from the stage under test. If a stage is renamed, this line
        // tells that its name was not reported.
        EXPECT_TRUE(reached);
        EXPECT_EQ(VectDoc().Regions, before);
        EXPECT_EQ(VectDoc().BaseStamp, 7);
        // The flag must be down before the next round, or that run could stop before it reaches
        // its own stage.
        Work().FCancel = false;
        host.Drain();
    }
    // The last hook refers to want and reached, which ended with the loop, so it has to go before
    // another run calls it. The full run after it shows that the cancelled ones left nothing
    // behind that blocks a later one.
    SetStageHookForTesting(nullptr);
    RunVect(src, false);
    EXPECT_NE(VectDoc().BaseStamp, 7);
}

TEST_F(VectorizeDriver, ValuesBeyondTheSlidersAreHeldToTheirRange) {
    const gfx::ImagePtr src = phototest::MakeScene(70, 50);
    // Each value lies outside 0..100 and pairs with the nearest limit in the second call: 500,
    // 100000 and 300 with 100, and -20 and -7 with 0.
    gfx::SurfacePtr wild = RunVect(src, true, 500, 100000, -20, 300, -7);
    gfx::SurfacePtr held = RunVect(src, true, 100, 100, 0, 100, 0);
    EXPECT_TRUE(SamePixels(*wild, *held));
}

TEST_F(VectorizeDriver, DumpsChangeNothingAndWriteTheirFiles) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The run without a dump folder comes first and is the yardstick for pixels and region count.
    gfx::SurfacePtr off = RunVect(Photo(), false);
    const size_t regionsOff = VectDoc().regions().size();
    SetVectDumpFolder(dir.path());
    gfx::SurfacePtr on = RunVect(Photo(), false);
    EXPECT_TRUE(SamePixels(*off, *on));
    EXPECT_EQ(VectDoc().regions().size(), regionsOff);
    for (const char* f : {"25_region_loops.csv", "26_arc_chain.csv", "27_arc_fit.csv", "28_arcs.csv", "29_safety.csv",
                          "00_timing.csv", "40_chatter.png"})
        EXPECT_TRUE(QFile::exists(QDir(dir.path()).filePath(QString::fromLatin1(f)))) << f;
    QFile chain(QDir(dir.path()).filePath(QStringLiteral("26_arc_chain.csv")));
    ASSERT_TRUE(chain.open(QIODevice::ReadOnly));
    const QByteArray text = chain.readAll();
    EXPECT_TRUE(text.startsWith("# broken joins: 0 over ")) << text.left(80).constData();
    EXPECT_TRUE(text.contains("\r\n# non-axis raw steps: 0 (worst 0 px)\r\n"));
}

TEST_F(VectorizeDriver, ArcChainDumpListsAtMostThreeHundredBrokenJoins) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SetVectDumpFolder(dir.path());
    // The run is filled by hand because broken joins are wanted here, while the test above expects
    // none from a real run.
    TVectorizeRun run;
    run.Begin(100, 100);
    // 350 loops of two arcs that do not meet: each loop has two broken joins.
    for (int i = 0; i < 350; ++i) {
        TVectArc a, b;
        a.Pts = {{0, i}, {5, i}};
        // In loop i the first arc ends at (5, i) and this one starts at (7, i), a gap of 2. This
        // one ends at (0, i + 1) and the first starts at (0, i), a gap of 1. Its own step goes 7
        // across and 1 down, which the dump reports as 8.
        b.Pts = {{7, i}, {0, i + 1}};
        run.Arcs.push_back(a);
        run.Arcs.push_back(b);
        TRawLoop l;
        l.Region = 0;
        l.Arcs = {{2 * i, false}, {2 * i + 1, false}};
        run.RawLoops.push_back(l);
    }
    DumpArcChain(run);
    QFile f(QDir(dir.path()).filePath(QStringLiteral("26_arc_chain.csv")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Splitting at the line feed leaves the carriage return on each line, so the expected strings
    // end in \r.
    const QList<QByteArray> lines = f.readAll().split('\n');
    EXPECT_EQ(lines[0], "# broken joins: 700 over 350 loops, 700 arcs\r");
    int joins = 0, steps = 0;
    // The first three lines are the head of the file and are skipped. The empty piece after the
    // last line feed is not counted either.
    for (const QByteArray& l : lines.mid(3)) {
        if (l.startsWith("RAWSTEP;")) ++steps;
        else if (!l.isEmpty()) ++joins;
    }
    // The list stops at 300 although the first line counts all 700.
    EXPECT_EQ(joins, 300);
    // The first broken join of loop 0: from 5,0 to 7,0, with the gap of 2 at the end.
    EXPECT_EQ(lines[3], "0;0;2;0;0;0;5,0;1;0;7,0;2\r");
    // The second arcs step diagonally: 350 counted, 200 listed.
    EXPECT_EQ(lines[1], "# non-axis raw steps: 350 (worst 8 px)\r");
    EXPECT_EQ(steps, 200);
}

TEST_F(VectorizeDriver, DrawModeComesFromTheRunsOwnOptions) {
    // The live window says "fills"; the run was started with outlines only.
    auto opt = std::make_shared<TEffectOptions>();
    opt->FSvgPathsOnly = true;
    opt->FSvgPathColor = 0xFFFF0000u;
    opt->FSvgPathWidth = 2.5f;
    auto ctx = std::make_shared<TRunContext>();
    ctx->Options = opt;
    TRunContextScope scope(ctx);
    gfx::SurfacePtr s = RunVect(phototest::MakeScene(90, 70), false);
    const TVectDocument& d = VectDoc();
    EXPECT_TRUE(d.Mode.PathsOnly);
    EXPECT_EQ(d.Mode.PathColor, 0xFFFF0000u);
    EXPECT_EQ(d.Mode.PathWidth, 2.5f);
    // Outlines only: no backdrop, and every drawn pixel is the path colour.
    int drawn = 0, clear = 0;
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 90; ++x) {
            const uint32_t p = PixelAt(*s, x, y);
            if (p == 0) {
                ++clear;
                continue;
            }
            ++drawn;
            // Edge pixels are partly covered, so alpha and red vary. Half coverage gives about
            // 0x80800000, and green and blue stay 0 at any coverage.
            ASSERT_EQ(p & 0x0000FFFFu, 0u) << x << "," << y;  // premultiplied red only
        }
    // Both kinds of pixel must occur, otherwise the loop above would also accept an empty picture
    // or one filled with red.
    EXPECT_GT(drawn, 0);
    EXPECT_GT(clear, 0);
}

TEST_F(VectorizeDriver, EqualAreasAreDrawnInRegionOrder) {
    // 40 equal red squares on white: after the background they come in raster order of their
    // first pixel (the order of their labels), run after run.
    const int cell = 12, cols = 8, rows = 5;
    const gfx::ImagePtr grid = phototest::MakeImage(cols * cell, rows * cell, [](int x, int y) {
        // Each cell of 12 x 12 holds a square of 6 x 6 pixels, from 3 to 8 in both directions,
        // which gives the area of 36 checked below. The white gaps keep the squares from joining
        // into one region.
        const bool in = x % cell >= 3 && x % cell < 9 && y % cell >= 3 && y % cell < 9;
        return in ? phototest::Px(220, 20, 20) : phototest::Px(255, 255, 255);
    });
    QByteArray first;
    for (int run = 0; run < 2; ++run) {
        RunVect(grid, false, 30, 0, 0, 35, 35);
        const TVectorizeRegions& regs = VectDoc().regions();
        ASSERT_EQ(regs.size(), size_t(cols * rows + 1));
        QByteArray order;
        // Region 0 is the white background: 96 * 60 pixels less 40 * 36 leaves 4320, far more than
        // any square.
        for (size_t i = 1; i < regs.size(); ++i) {
            ASSERT_EQ(regs[i].Area, 36);
            double top = 1e9, left = 1e9;
            for (const TVectorizeSegment& sg : regs[i].Loops[0].Segments) {
                top = std::min(top, sg.P.y());
                left = std::min(left, sg.P.x());
            }
            // The top left point gives the cell. In row 2, column 3 it lies near (39, 27), so 2 *
            // 8 + 3 = 19, the region at index 20. The margin of 3 pixels absorbs small shifts from
            // the fitting.
            const int cellNo = int(top / cell) * cols + int(left / cell);
            EXPECT_EQ(cellNo, int(i) - 1);
            order += char(cellNo);
        }
        if (run == 0) first = order;
        else EXPECT_EQ(order, first);
    }
}
