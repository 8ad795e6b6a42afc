// The classic painter bridge with recording stand-ins for its engines: the geometry a preview,
// an effect-brush render and a full run hand on, the whole picture for 611 and 614 previews, what
// an abstract run leaves as pending vector result and vector document; and two real full runs.
#include "painters/U_ClassicPainterBridge.h"
#include "core/U_EffectProgress.h"
#include "core/U_EffectServices.h"
#include "core/U_RunContext.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "painters/U_PainterBridge.h"
#include "tests/painters/PainterTestPictures.h"
#include "vector/U_VectDocument.h"
#include <atomic>
#include <cstring>
#include <thread>
#include <gtest/gtest.h>

namespace {

// The colour arguments come in the byte order of the pixels: blue, green, red, then an alpha of
// 255.
gfx::ImagePtr Picture(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < px.size(); i += 4) px[i] = b, px[i + 1] = g, px[i + 2] = r, px[i + 3] = 255;
    return gfx::Image::CopyPixels(w, h, px.data(), size_t(w) * 4);
}

// The three colour bytes keep their order; only the alpha byte is added.
gfx::ImagePtr FromOP(const TOPImage& img) {
    std::vector<uint8_t> px(size_t(img.W) * size_t(img.H) * 4);
    for (size_t i = 0; i < size_t(img.W) * img.H; ++i)
        for (int c = 0; c < 3; ++c) px[4 * i + size_t(c)] = img.Px[3 * i + size_t(c)], px[4 * i + 3] = 255;
    return gfx::Image::CopyPixels(img.W, img.H, px.data(), size_t(img.W) * 4);
}

// The tests replace entries in tables shared by the whole program, so the fixture saves the
// entries first and puts them back after each test, also when a check has failed.
class ClassicBridge : public ::testing::Test {
protected:
    void SetUp() override {
        // Makes the test's thread the interface thread, which RunAbstract relies on when it serves
        // queued calls and asks IsUiThread.
        SetUiThread();
        ResetEffectProgressForTesting();
        saved_ = ClassicEngines();
        savedCommit_ = EffectServices().CommitPendingVectorRegions;
    }
    void TearDown() override {
        ClassicEngines() = saved_;
        EffectServices().CommitPendingVectorRegions = savedCommit_;
        Work().FPaletteKnifeVector = false;
        // Queued calls run before the pending result and the document are cleared; a call left in
        // the queue could otherwise carry state into the next test.
        ProcessQueuedUiCalls();
        ClearPendingVector();
        ResetVectorDocumentForTesting();
        ResetEffectProgressForTesting();
    }
    TClassicEngines saved_;
    std::function<gfx::ImagePtr(bool)> savedCommit_;
};

// The arguments PaintImage received. The defaults of -1 cannot be mistaken for the zeros a full
// run passes, and a map of 0 by 0 stands for a null map.
struct TGeom {
    int RefLong = -1, OffX = -1, OffY = -1, FullW = -1, FullH = -1, MapW = 0, MapH = 0;
    bool operator==(const TGeom&) const = default;
};
std::ostream& operator<<(std::ostream& o, const TGeom& g) {
    return o << g.RefLong << " " << g.OffX << "," << g.OffY << " " << g.FullW << "x" << g.FullH << " map " << g.MapW
             << "x" << g.MapH;
}

enum class TKind { Preview, Brush, Full };

// Builds the context one kind of run works in. A full run gets no whole source, because its own
// source is the whole picture; a preview gets its position as a rectangle, a brush render as an
// origin.
std::shared_ptr<TRunContext> Context(TKind kind, const gfx::ImagePtr& whole, QPoint at) {
    auto ctx = std::make_shared<TRunContext>();
    ctx->IsPreview = kind == TKind::Preview;
    ctx->Generation = Work().FPreviewGeneration.load();
    ctx->Options = SnapshotEffectOptions();
    if (kind != TKind::Full) ctx->WholeSource = whole;
    // Only the corner matters: the rectangle is 1 by 1, yet the tests expect sizes taken from the
    // crop and the whole picture.
    if (kind == TKind::Preview) ctx->PreviewRect = QRect(at, QSize(1, 1));
    if (kind == TKind::Brush) {
        ctx->KeptOverride = whole;
        ctx->BrushOriginSet = true;
        ctx->BrushOrigin = at;
    }
    return ctx;
}

TEST_F(ClassicBridge, GeometryOfPreviewsBrushRendersAndFullRuns) {
    TGeom g;
    int seed = 0;
    // Stands in for the engine: it notes the arguments and returns the source as the painting, so
    // the bridge gets a result of the right size.
    ClassicEngines().PaintImage = [&](const TOPImage& s, TOPImage& d, const TCPStyle& st, const TPainterProgress&,
                                      int ref, int ox, int oy, int fw, int fh, const TOPImage* map) {
        g = {ref, ox, oy, fw, fh, map ? map->W : 0, map ? map->H : 0};
        seed = st.Seed;
        d = s;
    };
    const gfx::ImagePtr whole = Picture(300, 200, 5, 6, 7), crop = Picture(60, 40, 5, 6, 7);
    struct Case {
        int Effect;
        TKind Kind;
        gfx::ImagePtr Src;
        TGeom Want;
    };
    // The wanted values are the reference length, the offset, the full size and the map size; a
    // map left out is 0 by 0. For the 60 by 40 crop the reference is 300, the longer side of the
    // 300 by 200 picture. When the preview covers everything, the reference and the full width
    // become 0, while the offset and the height of 200 are still passed.
    const Case cases[] = {
        {600, TKind::Preview, crop, {300, 120, 70, 300, 200}},
        {600, TKind::Brush, crop, {300, 33, 44, 300, 200}},
        {600, TKind::Full, crop, {0, 0, 0, 0, 0}},
        // A preview covering the whole picture paints with the values of a full run.
        {600, TKind::Preview, whole, {0, 120, 70, 0, 200}},
        // The city view builds its map from the whole picture, in previews and brush renders.
        {611, TKind::Preview, crop, {300, 120, 70, 300, 200, 300, 200}},
        {611, TKind::Brush, crop, {300, 33, 44, 300, 200, 300, 200}},
        {611, TKind::Full, crop, {0, 0, 0, 0, 0}},
        {605, TKind::Preview, crop, {300, 120, 70, 300, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Effect << " kind " << int(c.Kind));
        // The brush gets another position than the preview, so a mix-up of the two sources of the
        // offset would show.
        const QPoint at = c.Kind == TKind::Brush ? QPoint(33, 44) : QPoint(120, 70);
        // The context holds for this pass of the loop only, so no case sees the settings of the
        // one before.
        TRunContextScope scope(Context(c.Kind, whole, at));
        gfx::SurfacePtr d = gfx::Surface::MakeRaster(c.Src->width(), c.Src->height());
        RunClassicPainter(c.Src, *d, c.Kind == TKind::Preview, c.Effect, 50, 50, 50, 50, 50);
        EXPECT_EQ(g, c.Want);
        EXPECT_EQ(seed, 1) << "the presets' seed unless a fixed seed is set";
    }
}

TEST_F(ClassicBridge, PopArtPreviewGetsTheWholePictureAndItsRectangle) {
    // The picture size and the rectangle the engine received; -1 means it was not called.
    struct TGot {
        int W = 0, H = 0, X = -1, Y = -1, RW = -1, RH = -1;
        bool operator==(const TGot&) const = default;
    } got;
    ClassicEngines().Tazmere = [&](const TOPImage& s, TOPImage& d, int, int, int, int, int, int x, int y, int w, int h,
                                   const TCPPercentProgress&) {
        got = {s.W, s.H, x, y, w, h};
        // A rectangle of zero size means the whole source. For a preview the result has the size
        // of the rectangle, 60 by 40, and not that of the 300 by 200 source, so it fits the
        // destination.
        InitOPImage(d, w > 0 ? w : s.W, h > 0 ? h : s.H);
    };
    const gfx::ImagePtr whole = Picture(300, 200, 5, 6, 7), crop = Picture(60, 40, 5, 6, 7);
    const std::pair<TKind, TGot> cases[] = {{TKind::Preview, {300, 200, 120, 70, 60, 40}},
                                            {TKind::Brush, {60, 40, 0, 0, 0, 0}},  // the brush: its own crop
                                            {TKind::Full, {60, 40, 0, 0, 0, 0}}};
    for (const auto& [kind, want] : cases) {
        TRunContextScope scope(Context(kind, whole, QPoint(120, 70)));
        gfx::SurfacePtr d = gfx::Surface::MakeRaster(60, 40);
        TazmereEffect(crop, *d, 50, 50, 50, 50, 50, kind == TKind::Preview);
        EXPECT_TRUE(got == want) << int(kind) << ": " << got.W << "x" << got.H << " " << got.X << "," << got.Y;
    }
}

TEST_F(ClassicBridge, MissingEngineFailsTheRun) {
    // An empty std::function would throw std::bad_function_call, which is no runtime_error, so the
    // check passes only if the bridge raises its own error. TearDown puts the engine back.
    ClassicEngines().Tazmere = nullptr;
    gfx::SurfacePtr d = gfx::Surface::MakeRaster(8, 8);
    EXPECT_THROW(TazmereEffect(Picture(8, 8, 1, 2, 3), *d, 50, 50, 50, 50, 50, false), std::runtime_error);
}

// What one run showed from outside. The number of regions is taken inside the commit call, to
// prove that they were already stored at that time.
struct TAbstractRun {
    gfx::ImagePtr Picture;
    bool ShapesAsked = false;
    int Commits = 0;
    bool CommitOnUi = false;
    size_t RegionsAtCommit = 0;
};

// One 507 run on a worker thread, as the runner makes it, while this thread serves the interface.
TAbstractRun RunAbstract(TKind kind, bool vector) {
    TAbstractRun out;
    std::atomic<bool> asked{false};
    ClassicEngines().Abstract = [&asked](const TOPImage& s, TOPImage& d, int, int, int, int, int, int, int, int, int,
                                         int, const TCPPercentProgress& p, std::vector<TCPShape>* shapes, int) {
        p(50);
        asked = shapes != nullptr;
        // A red rectangle from 2,2 to 20,12, with an area of 18 * 10 = 180, and a blue triangle. A
        // null list means the bridge wants no shapes.
        if (shapes) *shapes = {{0xFF0000, {{2, 2}, {20, 2}, {20, 12}, {2, 12}}}, {0x0000FF, {{24, 16}, {36, 16}, {30, 26}}}};
        d = s;
    };
    EffectServices().CommitPendingVectorRegions = [&out](bool render) {
        ++out.Commits;
        out.CommitOnUi = IsUiThread();
        out.RegionsAtCommit = PendingVector().Regions.size();
        EXPECT_FALSE(render);
        return gfx::ImagePtr();
    };
    Work().FPaletteKnifeVector = vector;
    // The source is green 200 and the whole picture is grey 9, so a pixel tells which picture it
    // came from.
    const gfx::ImagePtr src = Picture(40, 30, 0, 200, 0);
    auto ctx = Context(kind, Picture(40, 30, 9, 9, 9), QPoint(0, 0));
    gfx::SurfacePtr dest = gfx::Surface::MakeRaster(40, 30);
    std::atomic<bool> done{false};
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            TRunContextScope scope(ctx);
            AbstractEffect(src, *dest, 50, 50, 50, 50, 50, kind == TKind::Preview);
        } catch (...) {
            // An exception that leaves a thread function ends the program, so it is kept here and
            // thrown again after the join.
            error = std::current_exception();
        }
        // Set after a failure too, so that the serving loop below can end.
        done = true;
    });
    // This thread must serve the queue before it joins: a call the worker waits for could not run
    // while join blocks.
    ProcessQueuedUiCallsUntil([&] { return done.load(); }, 10000);
    worker.join();
    // Runs what was queued shortly before the worker finished, so the counts read below are
    // complete.
    ProcessQueuedUiCalls();
    if (error) std::rethrow_exception(error);
    out.Picture = dest->snapshot();
    out.ShapesAsked = asked;
    return out;
}

TEST_F(ClassicBridge, AbstractRunsPendingResultAndDocument) {
    for (TKind kind : {TKind::Preview, TKind::Brush, TKind::Full})
        for (bool vector : {false, true}) {
            SCOPED_TRACE(testing::Message() << "kind " << int(kind) << " vector " << vector);
            ClearPendingVector();
            const TAbstractRun r = RunAbstract(kind, vector);
            // Only a full run leaves a pending result; previews and brush renders leave no regions
            // and make no commit.
            const bool store = kind == TKind::Full;
            // A full run asks for shapes even when it shows the raster picture, since it stores
            // them for later.
            EXPECT_EQ(r.ShapesAsked, vector || store);
            // Column 5 of row 5 lies in the red rectangle, and column 2 of row 28 lies outside
            // both shapes. Rows are byte pointers, hence the factor 4.
            const uint8_t* inRed = r.Picture->row(5) + 5 * 4;
            const uint8_t* outside = r.Picture->row(28) + 2 * 4;
            if (vector) {
                EXPECT_EQ(inRed[2], 255);
                EXPECT_EQ(inRed[1], 0);
                EXPECT_EQ(outside[1], 255) << "shapes on white";
            } else {
                EXPECT_EQ(inRed[1], 200);
            }
            const TPendingVector& p = PendingVector();
            if (!store) {
                EXPECT_TRUE(p.Regions.empty());
                EXPECT_EQ(r.Commits, 0);
                continue;
            }
            ASSERT_EQ(p.Regions.size(), 2u);
            // The shape colour 0xFF0000 gains a full alpha on its way into the region.
            EXPECT_EQ(p.Regions[0].Color, 0xFFFF0000u);
            EXPECT_EQ(p.Regions[0].Area, 180);
            // The three corners of the triangle give two segments, so the closing side is not
            // among them.
            EXPECT_EQ(p.Regions[1].Loops[0].Segments.size(), 2u);
            EXPECT_EQ(p.Shown, vector);
            ASSERT_TRUE(p.Image);
            // Byte 8 is column 2, the pixel that is white in the vector picture. Green 200 there
            // proves that the stored picture is the raster one in both modes.
            EXPECT_EQ((p.Image->row(28) + 8)[1], 200) << "the pending picture is the raster result";
            EXPECT_EQ(r.Commits, vector ? 1 : 0);
            if (vector) {
                EXPECT_TRUE(r.CommitOnUi) << "the document is made on the interface thread";
                EXPECT_EQ(r.RegionsAtCommit, 2u);
            }
        }
}

TEST_F(ClassicBridge, TwoFullRunsGiveTheSamePixels) {
    const gfx::ImagePtr src = FromOP(PainterScene(96, 64));
    // Both runs share one context and so the same options. The whole picture may be null because a
    // full run does not use it.
    TRunContextScope scope(Context(TKind::Full, nullptr, QPoint()));
    gfx::SurfacePtr a = gfx::Surface::MakeRaster(96, 64), b = gfx::Surface::MakeRaster(96, 64);
    ClassicOilEffect(src, *a, 50, 50, 50, 50, 50, false);
    ClassicOilEffect(src, *b, 50, 50, 50, 50, 50, false);
    const gfx::ImagePtr pa = a->snapshot(), pb = b->snapshot();
    bool same = true, painted = false;
    for (int y = 0; y < 64; ++y) {
        same &= std::memcmp(pa->row(y), pb->row(y), 96 * 4) == 0;
        // One differing row is enough. Without this check, two runs that merely copied the source
        // would pass as equal.
        painted |= std::memcmp(pa->row(y), src->row(y), 96 * 4) != 0;
    }
    EXPECT_TRUE(same);
    EXPECT_TRUE(painted);
}

}  // namespace
